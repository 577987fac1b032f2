// The pictures of the meeting window's sharing: the share-screen menu that the home view's button
// opens at the pointer on a computer with two monitors, the request of another participant for
// control of the user's shared desktop, the sheet that tells the user a presenter refused control,
// and the alert that refuses the camera in a meeting whose host disabled it.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QWindow>

#include <cstdio>

namespace kivo {

namespace {

void settleSharingPictures()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QString sharingPictureShown(const QWidget* widget, const char* what)
{
    if (widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed())
        return {};
    return QString::fromLatin1(what) + QLatin1String(" is not on screen");
}

// The demo meeting in event mode, which the user neither organises nor presents, its call held and
// never joined.
std::shared_ptr<Meeting> sharingMeeting()
{
    auto meeting = std::make_shared<Meeting>();
    meeting->setModelId(702);
    meeting->setSummary(QStringLiteral("Demo Standup"));
    meeting->setIsEventMode(true);
    auto call = std::make_shared<Call>();
    call->setHost(QStringLiteral("audio.kivo.test:5000"));
    call->setUuid(QStringLiteral("demo-sharing-call"));
    auto user = std::make_shared<CallParticipation>();
    user->setProfile(Session::currentProfile());
    call->setParticipations({user});
    meeting->setCall(call);
    return meeting;
}

} // namespace

bool WindowScreenshots::saveMeetingSharing()
{
    const std::shared_ptr<ConferenceCallManager> manager = ConferenceCallManager::sharedInstance();
    if (!manager)
        return false;
    // The walk's X server has one screen: the window is told of a second monitor, as RandR would.
    MeetingWindowController::Environment environment;
    environment.screenCount = [] { return 2; };
    const std::shared_ptr<MeetingWindowController> window(
        new MeetingWindowController(*manager, sharingMeeting(), false, {}, environment),
        [](MeetingWindowController* made) { made->deleteLater(); });
    window->showWindow();
    bool ok = waitForPicture(window.get(), QStringLiteral("share-screen-menu"),
                             [&window] { return sharingPictureShown(window.get(), "the meeting window"); });

    // The home view's share button, clicked with the pointer over it.
    // The signed-in user's share button, by its automation identifier.
    QAbstractButton* button = nullptr;
    for (QAbstractButton* each : window->findChildren<QAbstractButton*>())
        if (each->objectName() == QLatin1String("button_shareScreenId_meetingMainWindow") && each->isVisible())
            button = each;
    if (ok && button) {
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        button->click();
        QMenu* menu = window->shareScreenMenu();
        ok = waitForPicture(window.get(), QStringLiteral("share-screen-menu"),
                            [menu] { return sharingPictureShown(menu, "the share-screen menu"); });
        if (!ok)
            std::fprintf(stderr, "kivo: picture share-screen-menu did not come: the menu is not open\n");
        if (ok) {
            const QRect area = window->frameGeometry().united(menu->geometry());
            QScreen* screen = window->screen();
            ok = store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                       QStringLiteral("share-screen-menu"));
        }
        menu->hide();
        settleSharingPictures();
    } else {
        std::fprintf(stderr, "kivo: picture share-screen-menu did not come: %s\n",
                     ok ? "the window has no share button" : "the window is not on screen");
        ok = false;
    }

    // Another participant asks for control of the user's desktop.
    window->screenClientShowJoinRequestDialog(nullptr, 0, QStringLiteral("Ada Park"), [](bool) {});
    const auto queuedSheet = [&window] { return WindowSheets::attachedSheet(window.get()); };
    ok &= saveAttachedSheet(window.get(), queuedSheet, QStringLiteral("remote-control-request"));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window.get());
    settleSharingPictures();

    // A presenter refused the user's request for control.
    window->screenClientDidRejectRemoteControl(nullptr);
    const auto denied = [&window]() -> QWidget* {
        auto* alert = qobject_cast<KivoAlert*>(WindowSheets::attachedSheet(window.get()));
        return alert && alert->messageText() == QLatin1String("Request Denied") ? alert : nullptr;
    };
    ok &= saveAttachedSheet(window.get(), denied, QStringLiteral("request-denied"));
    if (QWidget* sheet = denied())
        WindowSheets::endSheet(sheet, 0);
    settleSharingPictures();

    // The camera refused: the host disabled it in this meeting.
    window->startVideo(nullptr);
    const auto waiting = ErrorMessageCoodinator::sharedInstance().alertViews();
    const std::shared_ptr<Alert> refused = waiting.isEmpty() ? nullptr : waiting.last().alertView;
    const auto alertWindow = [refused] { return refused ? qobject_cast<QWidget*>(refused->window()) : nullptr; };
    const QString alertName = QStringLiteral("video-disabled-alert");
    if (refused && refused->windowTitle() == QLatin1String("Video Disabled")
        && waitForPicture(window.get(), alertName,
                          [&alertWindow] { return sharingPictureShown(alertWindow(), "the refusal"); }))
        ok &= saveScreenArea(alertWindow(), alertName);
    else
        ok = false;
    if (refused)
        ErrorMessageCoodinator::closeAlert(refused);

    window->leaveMeeting();
    settleSharingPictures();
    return ok;
}

} // namespace kivo
