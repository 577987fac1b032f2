// The pictures of the meeting window's menus and the windows they open: the meeting-ID menu above
// the control bar's button, the "Meeting Info" window of a meeting with every number and of one
// without the toll-free number, and the invite and add-presenters sheets over the demo account.

#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Panes/ParticipationsPickerViewController.h"
#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/MeetingRosterViewController.h"
#include "app/Meeting/Roster/RosterViewController.h"
#include "app/Meeting/Window/MeetingInfoWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

#include <cstdio>

namespace kivo {

namespace {

// Sends the posted DeferredDelete events by type, because processEvents() alone can leave objects
// handed to deleteLater() alive. Handling one round may post more events or deletions, so three
// rounds run before the next picture.
void settlePopoverPictures()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::shared_ptr<CallParticipation> rosterPerson(qint64 id, const QString& name, const QString& status)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    profile->setEmail(name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("@kivo.test"));
    profile->setRegistered(true);
    auto participation = std::make_shared<CallParticipation>();
    participation->setModelId(9000 + id);
    participation->setProfile(profile);
    participation->setStatus(status);
    return participation;
}

// The part of the screen that shows `widget` and, when given, `popover` beside it.
QRect rosterPictureArea(const QWidget* widget, const QWidget* popover)
{
    // A child widget's geometry() is relative to its parent, so the corner is mapped to the
    // screen. The popover is a window of its own, and its frameGeometry() is already in screen
    // coordinates.
    QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (popover)
        area = area.united(popover->frameGeometry());
    // Ten pixels are added on each side, so a 300 x 500 area is grabbed as 320 x 520.
    return area.adjusted(-10, -10, 10, 10);
}

// Returns an empty string once the widget's window is exposed, otherwise the reason it is not,
// which is the form the wait callbacks here use. A null widget counts as not shown. It suits
// top-level widgets: a plain child widget normally has no windowHandle() and would stay pending.
QString popoverPictureShown(const QWidget* widget, const char* what)
{
    if (widget && widget->windowHandle() && widget->windowHandle()->isExposed())
        return {};
    return QString::fromLatin1(what) + QLatin1String(" is not on screen");
}

} // namespace

// Returns false at once without a meeting or a call. After that a picture that fails only clears
// `ok`, and the later ones are still tried. The ID, passcode, links and dial-in set here stay on
// the meeting afterwards, while the active call is put back.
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
    // The pointer is kept because the toll-free number is cleared and set again through it further
    // down, without another setDialins().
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
        // A separate bar without a parent, living only in this block. The popover is closed before
        // the block ends and the bar is destroyed.
        MeetingControlsViewController bar(MeetingControlsViewController::Layout::Toolbar);
        bar.setAutoFillBackground(true);
        // Centred across the screen with its top edge at mid-height, which leaves the upper half
        // free for the menu. With an 800 pixel bar on a 1920 pixel screen starting at 0, the left
        // edge is 959 - 400 = 559.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            bar.move(screen->availableGeometry().center() - QPoint(bar.width() / 2, 0));
        bar.show();
        bar.updateMeetingPinButtonAndIcons();
        const bool barShown = waitForPicture(&bar, QStringLiteral("meeting-id-popover"),
                                             [&bar] { return popoverPictureShown(&bar, "the control bar"); });
        if (bar.meetingPinButton())
            bar.meetingPinButton()->click();
        // The popover belongs to the meeting window, not to this bar, so it is fetched there after
        // the click.
        KivoPopover* popover = window.meetingPinPopover();
        // When the bar never came up, the short circuit skips the second wait. Both waits go under
        // the same picture name, since they serve one picture.
        const bool menuShown = barShown && waitForPicture(popover, QStringLiteral("meeting-id-popover"), [popover] {
                                   return popover->isShown() ? QString() : QStringLiteral("the menu is closed");
                               });
        if (menuShown) {
            const QRect area = bar.frameGeometry().united(popover->frameGeometry()).adjusted(-10, -10, 10, 10);
            QScreen* screen = bar.screen();
            // The bar and the menu are two windows, so the picture is read from the screen, where
            // both appear together. Without a screen a null pixmap goes to store().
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
    // Fetched after the menu's row 0 was chosen, as that choice is what should open the window. A
    // null pointer here counts as a failed picture.
    MeetingInfoWindowController* info = window.meetingInfoWindowController();
    // The right side of &= is evaluated even when `ok` is already false, so an earlier failure
    // does not suppress this picture.
    ok &= info && save(info, QStringLiteral("meeting-info-window"));
    if (info)
        info->close();

    // Without the toll-free number the lower rows go.
    us->setTollFree(QString());
    {
        // Built directly from the call while the toll-free number is empty, and destroyed at the
        // end of the block, before the number is set again.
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
    // This call carries only an id and no participants of its own, so the picker has to load them.
    // The wait below allows for that.
    demoCall->setModelId(900);
    const std::shared_ptr<Call> previous = Call::activeCall();
    Call::setActiveCall(demoCall);
    window.showAddPresentersWindow(nullptr);
    // The conditions are tested in order and the first unmet one is reported. Loading comes before
    // the empty check, because a list still being fetched would otherwise be reported as having
    // nobody to add.
    ok &= saveScreenArea(&window, QStringLiteral("add-presenters-sheet"), [&window]() -> QString {
        ParticipationsPickerViewController* picker = window.participationsViewController();
        if (!picker || picker->loadingContactsProgressIndicator()->isVisible())
            return QStringLiteral("the participants have not loaded");
        if (picker->potentialInviteeArray().isEmpty())
            return QStringLiteral("nobody to add");
        QWidget* sheet = window.addCallersWindow();
        // A sheet that is still sliding is refused too, or the picture could catch it partway. The
        // presenters' sheet is reached through the same accessor as the invite sheet.
        if (!sheet || WindowSheets::attachedSheet(&window) != sheet || WindowSheets::isSliding(sheet))
            return QStringLiteral("the sheet is not attached");
        return popoverPictureShown(sheet, "the sheet");
    });
    // The sheet is dismissed while the demo call is still active, and only then does the previous
    // call return.
    window.cancelAddCallers();
    Call::setActiveCall(previous);
    settlePopoverPictures();
    return ok;
}

// Puts demo people, organizer and audio state into the live call and meeting, then restores them
// at the end. There is no return between the first change and the restoring, and a new early exit
// there would leave the demo data behind.
bool WindowScreenshots::saveMeetingRoster(MeetingWindowController& window)
{
    // The cast gives null for a missing pane or one of another class, and `roster` is then null as
    // well. Checking `roster` therefore covers `pane`.
    auto* pane = qobject_cast<MeetingRosterViewController*>(window.meetingRosterViewController());
    const std::shared_ptr<Call> call = window.call();
    const std::shared_ptr<Meeting> meeting = window.meeting();
    RosterViewController* roster = pane ? pane->rosterViewController() : nullptr;
    if (!roster || !call || !meeting) {
        std::fprintf(stderr, "kivo: the meeting window has no attendee pane\n");
        return false;
    }
    // The demo call's people: the user hosting with computer audio, two present (one with video),
    // one invited and one three minutes late.
    const QList<std::shared_ptr<CallParticipation>> before = call->participations();
    // Id 9001 stays clear of the 9101 to 9104 that rosterPerson() gives the others.
    auto own = std::make_shared<CallParticipation>();
    own->setModelId(9001);
    own->setProfile(Session::currentProfile());
    own->setStatus(QStringLiteral("present"));
    auto bo = rosterPerson(102, QStringLiteral("Bo Lind"), QStringLiteral("present"));
    bo->setVideoIndicator(QStringLiteral("present"));
    auto dee = rosterPerson(104, QStringLiteral("Dee Vance"), QStringLiteral("running_late"));
    // 210 seconds rather than 180: if the picture comes 20 seconds later, 190 remain, still three
    // whole minutes.
    dee->setLateETA(QDateTime::currentDateTime().addSecs(3 * 60 + 30));
    auto ada = rosterPerson(101, QStringLiteral("Ada Park"), QStringLiteral("present"));
    call->setParticipations(
        {own, ada, bo, dee, rosterPerson(103, QStringLiteral("Cy Moss"), QStringLiteral("invited"))});
    const std::shared_ptr<Profile> previousOrganizer = meeting->organizer();
    meeting->setOrganizer(Session::currentProfile());
    const bool audio = call->isAudioEnabled();
    call->setAudioEnabled(true);
    // The call is a toggle, so it is made only when the panel is collapsed; on an open panel it
    // would hide the pane.
    if (window.isRightPanelCollapsed())
        window.expandOrCollapseRightPanel();
    pane->updateUIWithCall(call);
    // The keys are the profile ids given above, 101 for Ada and 102 for Bo.
    pane->updateVolumeWithCallVolumeStatus({{101, 2}, {102, 0}});
    settlePopoverPictures();
    bool ok = true;

    // Reads the screen rather than rendering the pane, so that a popover or menu in its own window
    // is included.
    const auto grabArea = [&window](const QRect& area) {
        QScreen* screen = window.screen();
        return screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap();
    };
    const bool paneShown = waitForPicture(&window, QStringLiteral("roster-groups"), [pane] {
        return pane->isVisible() ? QString() : QStringLiteral("the pane is hidden");
    });
    ok &= paneShown && store(grabArea(rosterPictureArea(pane, nullptr)), QStringLiteral("roster-groups"));

    // Ada's popover, as a second over her name opens it.
    ConferenceRosterTableCellView* adaRow = roster->tableView()->cellAtRow(1);
    // The cell was looked up by row number, so changing the demo people or their order can put
    // someone else in Ada's place. A missing row fails the picture.
    if (adaRow) {
        adaRow->openPopover();
        QWidget* popover = adaRow->existingRosterPopover();
        const bool shown = popover && waitForPicture(popover, QStringLiteral("roster-hover-popover"), [popover] {
                               return popover->isVisible() ? QString() : QStringLiteral("the popover is closed");
                           });
        if (shown) {
            ok &= store(grabArea(rosterPictureArea(pane, popover)), QStringLiteral("roster-hover-popover"));
        } else {
            ok = false;
        }
        // Closed before the mute menu opens, to keep it out of the next picture.
        adaRow->closePopover();
    } else {
        ok = false;
    }

    // The host's mute menu above the mute button.
    roster->userClickedMutedButton(roster->muteButton());
    // Looked up only after the click that opens it. Null skips the wait and counts as a failure.
    QWidget* menu = roster->existingMutePopover();
    const bool menuShown = menu && waitForPicture(menu, QStringLiteral("roster-mute-menu"), [menu] {
                               return menu->isVisible() ? QString() : QStringLiteral("the menu is closed");
                           });
    if (menuShown) {
        ok &= store(grabArea(rosterPictureArea(pane, menu)), QStringLiteral("roster-mute-menu"));
    } else {
        ok = false;
    }
    if (menu)
        menu->hide();

    // The saved values go back before the pane is updated, so that it redraws from the original
    // call. The right panel stays open if it was expanded here.
    call->setAudioEnabled(audio);
    meeting->setOrganizer(previousOrganizer);
    call->setParticipations(before);
    pane->updateUIWithCall(call);
    settlePopoverPictures();
    return ok;
}

} // namespace kivo
