// The control bar's screen menu: starting, changing and stopping the user's own sharing through
// the meeting window, the view of another participant's screen and shared control of it.

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

namespace kivo {

void MeetingControlsViewController::buildScreenMenu()
{
    using C = MeetingControlsViewController;
    // Both a plain "Share Screen" item and a submenu are built, and updateShareControls shows one
    // or the other by the number of screens. Items start without text; setInitialMenuTitles and
    // the update methods supply it.
    QMenu* menu = m_screenMenu;
    m_shareScreenMenuItem = addMenuItem(menu, {}, "userTouchedShareScreenMenuItem", &C::userTouchedShareScreenMenuItem);
    m_shareScreenSubmenu = new QMenu(menu);
    // This entry gets no action name, so validateMenu never enables or disables it. The two items
    // inside are validated when the submenu itself opens.
    m_shareScreenSubmenuMenuItem = menu->addMenu(m_shareScreenSubmenu);
    m_selectScreenMenuItem =
        addMenuItem(m_shareScreenSubmenu, {}, "userTouchedSelectScreenMenuItem", &C::userTouchedSelectScreenMenuItem);
    m_shareAllScreensMenuItem = addMenuItem(m_shareScreenSubmenu, {}, "userTouchedShareAllScreensMenuItem",
                                            &C::userTouchedShareAllScreensMenuItem);
    m_shareOrSelectWindowMenuItem =
        addMenuItem(menu, {}, "userTouchedShareWindowMenuItem", &C::userTouchedShareWindowMenuItem);
    m_stopShareScreenMenuItem =
        addMenuItem(menu, {}, "userTouchedStopSharingScreenMenuItem", &C::userTouchedStopSharingScreenMenuItem);
    m_screenShareSeparatorMenuItem = menu->addSeparator();
    m_viewScreenShareMenuItem =
        addMenuItem(menu, {}, "userTouchedViewOtherScreenMenuItem", &C::userTouchedViewOtherScreenMenuItem);
    m_requestOrStopSharedControlMenuItem =
        addMenuItem(menu, {}, "sharedControlMenuItemAction", &C::sharedControlMenuItemAction);
}

// What the menu shows

void MeetingControlsViewController::updateShareControls()
{
    // Without a meeting window everything counts as not sharing. On two screens the submenu shows,
    // titled "Share Screen" when idle and "Change Screen" while sharing; on one screen the plain
    // item shows when idle and only the stop and window items remain while sharing.
    MeetingWindowController* window = meetingWindowController();
    const bool sharing = window && window->isSharingOrSelecting();
    const qsizetype screens = QGuiApplication::screens().size();
    m_stopShareScreenMenuItem->setVisible(sharing);
    m_shareScreenSubmenuMenuItem->setVisible(screens >= 2);
    // With one screen while sharing neither share-screen item shows.
    m_shareScreenMenuItem->setVisible(screens <= 1 && !sharing);
    if (screens >= 2)
        m_shareScreenSubmenuMenuItem->setText(applicationString(sharing ? "Change Screen" : "Share Screen"));
    // Uses isSharing, not the wider isSharingOrSelecting as above: while the user is still
    // selecting, the title stays "Share Window" although the stop item already shows.
    m_shareOrSelectWindowMenuItem->setText(
        applicationString(window && window->isSharing() ? "Select Window" : "Share Window"));
    // Comes along with each update, so the view item, shared control item, separator and button
    // image follow the same state as the share items.
    updateViewScreenControls();
}

void MeetingControlsViewController::updateViewScreenControls()
{
    MeetingWindowController* window = meetingWindowController();
    // The presenter decides the whole method: nobody, the user, or another participant. A non-null
    // presenter also proves that `window` is non-null, which the branch below relies on.
    const std::shared_ptr<Profile> presenter = window ? window->screenPresenter() : nullptr;
    if (presenter) {
        const std::shared_ptr<Profile> me = Session::currentProfile();
        // Without a current profile the presenter counts as somebody else, so the view item is
        // shown.
        const bool isMe = me && presenter->isEqualTo(me.get());
        hideOrShowRequestOrStopSharedControlMenuItem(isMe);
        m_viewScreenShareMenuItem->setVisible(!isMe);
        m_viewScreenShareMenuItem->setText(applicationString("View %1's Screen").arg(presenter->displayName()));
        if (m_screenButton) {
            // The toggled image shows the user's own sharing or selecting, while the tooltip names
            // the presenter. When another participant presents and the user does not share, the
            // button keeps its normal image but its tooltip says whose screen is shared.
            const bool sharing = window->isSharingOrSelecting();
            const QString toggle = QStringLiteral("call_control_screen_toggle");
            setImages(m_screenButton, sharing ? toggle : QStringLiteral("call_control_screen"),
                      sharing ? toggle : QStringLiteral("call_control_screen_hover"),
                      QStringLiteral("call_control_screen_press"));
            m_screenButton->setToolTip(
                isMe ? applicationString("My screen is being shared")
                     : applicationString("%1's screen is being shared").arg(presenter->displayName()));
        }
    } else {
        m_viewScreenShareMenuItem->setVisible(false);
        m_requestOrStopSharedControlMenuItem->setVisible(false);
        setImages(m_screenButton, QStringLiteral("call_control_screen"), QStringLiteral("call_control_screen_hover"),
                  QStringLiteral("call_control_screen_press"));
        if (m_screenButton)
            m_screenButton->setToolTip(applicationString("Share my screen"));
    }
    // Must come after both items are set, since the separator shows when at least one of them
    // does. QAction::isVisible gives the action's own flag, so this also works while the menu is
    // closed.
    m_screenShareSeparatorMenuItem->setVisible(m_viewScreenShareMenuItem->isVisible()
                                               || m_requestOrStopSharedControlMenuItem->isVisible());
}

void MeetingControlsViewController::hideOrShowRequestOrStopSharedControlMenuItem(bool presenterIsMe)
{
    MeetingWindowController* window = meetingWindowController();
    // Control can be requested only through an open screen view: if another participant presents
    // but there is no view controller, the item stays hidden.
    m_requestOrStopSharedControlMenuItem->setVisible(!presenterIsMe && window && window->screenViewController());
}

void MeetingControlsViewController::updateRemoteControlMenuItem(std::optional<bool> controlling)
{
    // Callers that know the state pass it; with no value it is read from the screen view, and
    // without a window or view it counts as not controlling. After this block the optional holds a
    // value, so the dereference below is valid.
    if (!controlling) {
        MeetingWindowController* window = meetingWindowController();
        MeetingScreenPane* viewer = window ? window->screenViewController() : nullptr;
        controlling = viewer && viewer->remoteControlStatus() == 2;
    }
    updateRemoteControlMenuItemTitle(*controlling);
}

void MeetingControlsViewController::updateRemoteControlMenuItemTitle(bool controlling)
{
    // Not symmetrical: while controlling, the item and separator are forced visible so that
    // control can be stopped, whereas the other branch changes only the title and leaves
    // visibility to updateViewScreenControls.
    if (controlling) {
        m_requestOrStopSharedControlMenuItem->setText(applicationString("Stop Shared Control"));
        m_requestOrStopSharedControlMenuItem->setVisible(true);
        m_screenShareSeparatorMenuItem->setVisible(true);
    } else {
        m_requestOrStopSharedControlMenuItem->setText(applicationString("Request Shared Control"));
    }
}

void MeetingControlsViewController::setIsSwitchingShareType()
{
    MeetingWindowController* window = meetingWindowController();
    if (!window)
        return;
    // Uses the floating controls only if they already exist and does not create them. The flag is
    // true when a share or selection is under way, which makes the coming start a switch, and
    // false for a first share.
    if (MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController())
        floating->setIsSwitchingShareType(window->isSharingOrSelecting());
}

// The actions

void MeetingControlsViewController::userTouchedShareScreenMenuItem(QObject* sender)
{
    startSharingWithType(kShareTypeScreen, sender);
}

void MeetingControlsViewController::userTouchedShareWindowMenuItem(QObject* sender)
{
    startSharingWithType(kShareTypeWindow, sender);
}

void MeetingControlsViewController::userTouchedSelectScreenMenuItem(QObject* sender)
{
    startSharingWithType(kShareTypeSelectScreen, sender);
}

void MeetingControlsViewController::userTouchedShareAllScreensMenuItem(QObject* sender)
{
    startSharingWithType(kShareTypeAllScreens, sender);
}

void MeetingControlsViewController::startSharingWithType(int type, QObject* sender)
{
    // The shared gate for all four share items. The account's permission is checked before the
    // meeting's, so a user who fails both sees the administrator's message. A missing profile is
    // refused, but a missing meeting is not, since there is then no host to forbid sharing.
    const std::shared_ptr<Profile> me = Session::currentProfile();
    if (!me || !me->hasScreenSharingPermission()) {
        showShareScreenOrVideoDisabledAlertWithTitle(
            applicationString("Feature Disabled"),
            applicationString("Your administrator has disabled screen sharing."));
        return;
    }
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (meeting && !meeting->isScreenShareAllowedForCurrentUser()) {
        showShareScreenOrVideoDisabledAlertWithTitle(
            applicationString("Screen Share Disabled"),
            applicationString("Sharing your screen has been disabled by the host."));
        return;
    }
    // The block may run much later, from the "Take Over" button, so the bar and the sender are
    // held weakly. If the bar has gone, nothing starts; if only the sender has gone, the window
    // receives null for it.
    const QPointer<MeetingControlsViewController> self(this);
    const QPointer<QObject> from(sender);
    startSharingWithBlock([self, type, from] {
        MeetingWindowController* window = self ? self->meetingWindowController() : nullptr;
        if (!window)
            return;
        // Must precede the switch, because setIsSwitchingShareType reads the sharing state from
        // before the new start. The range test depends on the numeric order of the kShareType
        // constants, so a new or renumbered one can fall in or out of it.
        if (type >= kShareTypeWindow && type <= kShareTypeAllScreens)
            self->setIsSwitchingShareType();
        switch (type) {
        case kShareTypeScreen: window->startSharingScreen(from); break;
        case kShareTypeWindow: window->startSharingWindow(from); break;
        case kShareTypeSelectScreen: window->userTouchedSelectScreenMenuItem(from); break;
        case kShareTypeAllScreens: window->startSharingAllScreens(from); break;
        default: break;
        }
    });
}

void MeetingControlsViewController::startSharingWithBlock(std::function<void()> block)
{
    MeetingWindowController* window = meetingWindowController();
    const std::shared_ptr<Profile> presenter = window ? window->screenPresenter() : nullptr;
    const std::shared_ptr<Profile> me = Session::currentProfile();
    // Runs the block at once when nobody presents or the user already does; only another
    // participant's presentation needs the question below. The callers' permission checks are not
    // repeated here.
    if (!presenter || (me && presenter->isEqualTo(me.get()))) {
        block();
        return;
    }
    // Alerts already attached to the window are removed first, so the takeover question does not
    // wait behind them or pile up when the user clicks several times. The window is non-null here
    // because the presenter came from it.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
    auto alert = std::make_shared<Alert>(applicationString("Presentation in Progress"),
                                         applicationString("%1 is now sharing a screen.").arg(presenter->fullName()),
                                         QStringList{applicationString("Take Over"), applicationString("Cancel")});
    alert->setAlertStyle(AlertStyle::Informational);
    // The queue closes the alert's window before it runs the button's work.
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeDefault, [block = std::move(block)](void*, int) { block(); }, nullptr, nullptr, window,
        nullptr);
}

void MeetingControlsViewController::showShareScreenOrVideoDisabledAlertWithTitle(const QString& title,
                                                                                 const QString& message)
{
    // The refusal text is the alert's main message and the informative text stays empty; the
    // heading goes into the window title instead.
    auto alert = std::make_shared<Alert>(message, QString(), QStringList{applicationString("OK")});
    alert->setWindowTitle(title);
    // Application-wide: a second refusal while the first is queued only replaces its texts.
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeNetwork, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MeetingControlsViewController::userTouchedStopSharingScreenMenuItem(QObject*)
{
    // The controls can exist without a meeting window, so this and the two handlers below do
    // nothing when there is none.
    if (MeetingWindowController* window = meetingWindowController())
        window->stopSharingScreenOrRemoteControl(false);
}

void MeetingControlsViewController::userTouchedViewOtherScreenMenuItem(QObject*)
{
    if (MeetingWindowController* window = meetingWindowController())
        window->showScreenViewWindow();
}

void MeetingControlsViewController::sharedControlMenuItemAction(QObject* sender)
{
    // One handler serves both titles, "Request Shared Control" and "Stop Shared Control". Which of
    // the two applies is left to the meeting window; this class only keeps the title in step
    // through updateRemoteControlMenuItem.
    if (MeetingWindowController* window = meetingWindowController())
        window->sharedControlMenuItemAction(sender);
}

} // namespace kivo
