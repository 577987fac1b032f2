// The pictures of the meeting window's menus and the windows they open: the meeting-ID menu above
// the control bar's button, the "Meeting Info" window of a meeting with every number and of one
// without the toll-free number, and the invite and add-presenters sheets over the demo account.

#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Panes/ParticipationsPickerViewController.h"
#include "app/Meeting/Window/MeetingInfoWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

namespace kivo {

namespace {

void settlePopoverPictures()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QString popoverPictureShown(const QWidget* widget, const char* what)
{
    if (widget && widget->windowHandle() && widget->windowHandle()->isExposed())
        return {};
    return QString::fromLatin1(what) + QLatin1String(" is not on screen");
}

} // namespace

bool WindowScreenshots::saveMeetingPopovers(MeetingWindowController& window)
{
    const std::shared_ptr<Meeting> meeting = window.meeting();
    const std::shared_ptr<Call> call = window.call();
    if (!meeting || !call)
        return false;
    // Every fact of the demo meeting.
    meeting->setMeetingIdForDisplay(QStringLiteral("1234567890"));
    meeting->setPasscode(QStringLiteral("9876543210"));
    meeting->setMeetingJoinUrl(QStringLiteral("https://kivo.test/j/1234567890"));
    meeting->setInternationalDialinInfoUrl(QStringLiteral("https://kivo.test/international-dial-ins"));
    auto us = std::make_shared<Dialin>();
    us->setIso(QStringLiteral("us"));
    us->setToll(QStringLiteral("+1 650 555 0199"));
    us->setTollFree(QStringLiteral("+1 800 555 0100"));
    meeting->setDialins({us});
    // The sheets come only on a window without one: the reconnecting alert of the pictures before
    // goes first.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&window);
    settlePopoverPictures();
    bool ok = true;

    // The menu over the control bar's meeting-ID button, as a click on the button opens it.
    {
        MeetingControlsViewController bar(MeetingControlsViewController::Layout::Toolbar);
        bar.setAutoFillBackground(true);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            bar.move(screen->availableGeometry().center() - QPoint(bar.width() / 2, 0));
        bar.show();
        bar.updateMeetingPinButtonAndIcons();
        const bool barShown = waitForPicture(&bar, QStringLiteral("meeting-id-popover"),
                                             [&bar] { return popoverPictureShown(&bar, "the control bar"); });
        if (bar.meetingPinButton())
            bar.meetingPinButton()->click();
        KivoPopover* popover = window.meetingPinPopover();
        const bool menuShown = barShown && waitForPicture(popover, QStringLiteral("meeting-id-popover"), [popover] {
                                   return popover->isShown() ? QString() : QStringLiteral("the menu is closed");
                               });
        if (menuShown) {
            const QRect area = bar.frameGeometry().united(popover->frameGeometry()).adjusted(-10, -10, 10, 10);
            QScreen* screen = bar.screen();
            ok &= store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                        QStringLiteral("meeting-id-popover"));
        } else {
            ok = false;
        }
        // "Meeting Info" from the menu.
        if (MeetingPopoverContentViewController* content = window.meetingPinPopoverContentViewController())
            content->userClickedMeetingPinOptionTableView(0);
        popover->close();
    }
    MeetingInfoWindowController* info = window.meetingInfoWindowController();
    ok &= info && save(info, QStringLiteral("meeting-info-window"));
    if (info)
        info->close();

    // Without the toll-free number the lower rows go.
    us->setTollFree(QString());
    {
        MeetingInfoWindowController shortInfo(call);
        shortInfo.showWindow();
        ok &= save(&shortInfo, QStringLiteral("meeting-info-short"));
    }
    us->setTollFree(QStringLiteral("+1 800 555 0100"));

    // The invite sheet over the demo account's contacts.
    window.showAddCallersWindow(nullptr);
    ok &= saveAttachedSheet(
        &window, [&window]() -> QWidget* { return window.addCallersWindow(); }, QStringLiteral("invite-others-sheet"));
    window.cancelAddCallers();
    settlePopoverPictures();

    // The add-presenters sheet over the demo call's participants who do not present.
    auto demoCall = std::make_shared<Call>();
    demoCall->setModelId(900);
    const std::shared_ptr<Call> previous = Call::activeCall();
    Call::setActiveCall(demoCall);
    window.showAddPresentersWindow(nullptr);
    ok &= saveScreenArea(&window, QStringLiteral("add-presenters-sheet"), [&window]() -> QString {
        ParticipationsPickerViewController* picker = window.participationsViewController();
        if (!picker || picker->loadingContactsProgressIndicator()->isVisible())
            return QStringLiteral("the participants have not loaded");
        if (picker->potentialInviteeArray().isEmpty())
            return QStringLiteral("nobody to add");
        QWidget* sheet = window.addCallersWindow();
        if (!sheet || WindowSheets::attachedSheet(&window) != sheet || WindowSheets::isSliding(sheet))
            return QStringLiteral("the sheet is not attached");
        return popoverPictureShown(sheet, "the sheet");
    });
    window.cancelAddCallers();
    Call::setActiveCall(previous);
    settlePopoverPictures();
    return ok;
}

} // namespace kivo
