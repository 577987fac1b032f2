// The pictures of the control bar's menus in the meeting window: the more menu as the host sees
// it, the question before event mode, the screen menu while sharing and the settings menu with
// its audio list open.

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Attendance.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QScreen>
#include <QWindow>

namespace kivo {

namespace {

QString menuPictureShown(const QWidget* widget, const char* what)
{
    if (widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed())
        return {};
    return QString::fromLatin1(what) + QLatin1String(" is not on screen");
}

void settleMenuPictures()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

bool WindowScreenshots::saveMeetingMenus(MeetingWindowController& window)
{
    const std::shared_ptr<Meeting> meeting = window.meeting();
    const std::shared_ptr<Call> call = window.call();
    MeetingControlsViewController* bar = window.meetingControlsViewController();
    if (!meeting || !call || !bar)
        return false;
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&window);
    const std::shared_ptr<Call> previousActive = Call::activeCall();
    Call::setActiveCall(call);
    // The host of a meeting in event mode, able to lock it.
    const std::shared_ptr<Profile> previousOrganizer = meeting->organizer();
    const QList<std::shared_ptr<Attendance>> previousAttendances = meeting->attendances();
    meeting->setOrganizer(Session::currentProfile());
    if (const std::shared_ptr<Profile> me = Session::currentProfile()) {
        auto mine = std::make_shared<Attendance>();
        mine->setProfileId(me->profileId());
        mine->setBridgeLockable(true);
        meeting->setAttendances({mine});
    }
    meeting->setIsEventMode(true);
    window.updateLayout();
    settleMenuPictures();
    bool ok = true;

    // A menu popped under its button: the picture is read back from the screen, bar and menu.
    const auto saveMenu = [&](QWidget* button, QMenu* menu, const std::function<void()>& open, QMenu* submenu,
                              const QString& name) {
        open();
        if (submenu) {
            // The audio list, as the pointer over its item opens it.
            QAction* item = submenu->menuAction();
            menu->setActiveAction(item);
            submenu->popup(menu->mapToGlobal(menu->actionGeometry(item).topRight()));
        }
        bool shown = waitForPicture(menu, name, [&] {
            if (const QString pending = menuPictureShown(menu, "the menu"); !pending.isEmpty())
                return pending;
            return submenu ? menuPictureShown(submenu, "the submenu") : QString();
        });
        if (shown) {
            QRect area = menu->geometry().united(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
            if (submenu)
                area = area.united(submenu->geometry());
            area.adjust(-10, -10, 10, 10);
            QScreen* screen = menu->screen();
            shown = store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                          name);
        }
        if (submenu)
            submenu->hide();
        menu->hide();
        settleMenuPictures();
        ok &= shown;
    };

    if (bar->moreButton())
        saveMenu(
            bar->moreButton(), bar->moreMenu(), [bar] { bar->userClickedMoreButton(bar->moreButton()); }, nullptr,
            QStringLiteral("more-menu-host"));
    else
        ok = false;

    // The question before event mode, a sheet of the meeting window.
    meeting->setIsEventMode(false);
    bar->userClickedEventModeMenuItem(nullptr);
    QWidget* barWindow = bar->window();
    ok &= saveAttachedSheet(
        barWindow,
        [barWindow]() -> QWidget* {
            for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(barWindow))
                if (item.alertView->messageText() == QLatin1String("Enable Event Mode"))
                    return qobject_cast<QWidget*>(item.alertView->window());
            return nullptr;
        },
        QStringLiteral("event-mode-alert"));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(barWindow);
    settleMenuPictures();

    // The screen menu while the user shares and a viewer is open elsewhere.
    window.setIsSharing(true);
    window.setScreenPresenter(Session::currentProfile());
    saveMenu(
        bar->screenButton(), bar->screenMenu(), [bar] { bar->userClickedScreenButton(bar->screenButton()); }, nullptr,
        QStringLiteral("screen-menu-sharing"));
    window.setScreenPresenter(nullptr);
    window.setIsSharing(false);

    // The settings menu with the audio list open.
    saveMenu(
        bar->settingsButton(), bar->settingsMenu(), [bar] { bar->userClickedSettingsButton(bar->settingsButton()); },
        bar->audioDevicesMenu(), QStringLiteral("settings-menu"));

    meeting->setOrganizer(previousOrganizer);
    meeting->setAttendances(previousAttendances);
    Call::setActiveCall(previousActive);
    window.updateLayout();
    settleMenuPictures();
    return ok;
}

} // namespace kivo
