// The control bar's menus as built in code, their validation, and the more menu: inviting,
// presenters, recording, lock, muting others, attendee unmute, event mode and the two toggles.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/MeetingSettings.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>

namespace kivo {

namespace {

// Reads back the name that addMenuItem stored on the item. Separators and submenu entries carry no
// such property, so they yield an empty string, which validateMenu takes as "leave alone".
QString menuItemAction(const QAction& item)
{
    return item.property(MeetingControlsViewController::kMenuItemActionProperty).toString();
}

// Turns a missing id into 0, so that the log lines can print it with %lld whether or not the model
// has an id yet.
qlonglong idOf(const std::optional<qint64>& id)
{
    return id.value_or(0);
}

// An informational alert of the bar's window; the first button runs `first`. The buttons carry the
// automation identifiers given in their order, and every "Cancel" button "button_cancel".
void pushBarAlert(QWidget* window, const QString& message, const QString& informative, const QStringList& buttons,
                  std::function<void()> first = {}, const QStringList& identifiers = {})
{
    // For example, buttons {"Unlock", "Cancel"} with the single identifier
    // "button_unlock_lockConfirmSheet" give index 0 that identifier and index 1 "button_cancel".
    // The alert is shared with the queue, which outlives this call.
    auto alert = std::make_shared<Alert>(message, informative, buttons);
    alert->setAlertStyle(AlertStyle::Informational);
    for (int index = 0; index < buttons.size(); ++index) {
        // The comparison is with the localized text, so callers must pass their cancel button
        // through applicationString("Cancel") too. QStringList::value gives an empty string past
        // the end, so a list shorter than the buttons is fine and the rest get no identifier.
        const QString identifier = buttons.at(index) == applicationString("Cancel") ? QStringLiteral("button_cancel")
                                                                                    : identifiers.value(index);
        if (!identifier.isEmpty())
            alert->setButtonIdentifier(index, identifier);
    }
    // Stays empty when the caller gave no `first`, as for the plain OK alerts. Wrapping an empty
    // std::function instead would throw as soon as the button was clicked.
    ErrorMessageCoodinator::ButtonClickedBlock firstBlock;
    if (first)
        firstBlock = [first = std::move(first)](void*, int) { first(); };
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, std::move(firstBlock), nullptr, nullptr,
                                          window, nullptr);
}

// The title names what a click will do, not the present state: with event mode on it reads
// "Disable Event Mode".
QString eventModeTitle(bool eventMode)
{
    return applicationString(eventMode ? "Disable Event Mode" : "Enable Event Mode");
}

// The argument is the meeting's negative flag, so true (unmuting is disabled) gives the "Enable"
// title.
QString attendeeUnmuteTitle(bool disabled)
{
    return applicationString(disabled ? "Enable Attendee Unmute" : "Disable Attendee Unmute");
}

} // namespace

// Building

QAction* MeetingControlsViewController::addMenuItem(QMenu* menu, const QString& title, const char* name,
                                                    void (MeetingControlsViewController::*action)(QObject*))
{
    // The item gets two links to its handler: the stored name, which validateMenuItem compares as
    // text, and the member pointer, which the click runs. Nothing ties them together at compile
    // time, so renaming a handler means changing the string here and in validateMenuItem as well.
    QAction* item = menu->addAction(title);
    item->setProperty(kMenuItemActionProperty, QLatin1String(name));
    // The item passes itself as the sender, which handlers such as userClickedRecordButton and
    // userTouchedNotifyForAllCallEventsMenuItem read or update. Only `triggered` is connected, so
    // setChecked calls during validation do not run the handler.
    connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    return item;
}

void MeetingControlsViewController::buildMenus()
{
    m_screenMenu = new QMenu(this);
    m_moreMenu = new QMenu(this);
    m_settingsMenu = new QMenu(this);
    // The builders must run before the loop below, because they create the submenus it connects,
    // such as m_shareScreenSubmenu in buildScreenMenu.
    buildMoreMenu();
    buildScreenMenu();
    buildSettingsMenu();
    // Submenus are connected separately since aboutToShow is emitted for the menu that opens and
    // validateMenu looks only at that menu's direct items.
    for (QMenu* menu : {m_screenMenu.data(), m_moreMenu.data(), m_settingsMenu.data(), m_shareScreenSubmenu.data(),
                        m_audioDevicesMenu.data(), m_videoDevicesMenu.data()})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
}

void MeetingControlsViewController::buildMoreMenu()
{
    using C = MeetingControlsViewController;
    // Most items start with an empty title, which setInitialMenuTitles fills in later. The order
    // of the calls is the order on screen, and the two separators are kept as members so that
    // updateMoreMenuItems can hide them along with the organiser's items.
    QMenu* menu = m_moreMenu;
    m_inviteOthersMenuItem = addMenuItem(menu, {}, "userTouchedAddACallerMenuItem", &C::userTouchedAddACallerMenuItem);
    m_addPresentersMenuItem =
        addMenuItem(menu, {}, "userTouchedAddPresentersMenuItem", &C::userTouchedAddPresentersMenuItem);
    m_firstSeparatorMenuItem = menu->addSeparator();
    m_recordMeetingMenuItem = addMenuItem(menu, {}, "userClickedRecordButton", &C::userClickedRecordButton);
    m_lockMeetingMenuItem =
        addMenuItem(menu, {}, "userTouchedLockUnlockMeetingMenuItem", &C::userTouchedLockUnlockMeetingMenuItem);
    m_secondSeparatorMenuItem = menu->addSeparator();
    m_muteAllOthersMenuItem = addMenuItem(menu, {}, "userTouchedMuteAllMenuItem", &C::userTouchedMuteAllMenuItem);
    m_attendeeUnmuteMenuItem = addMenuItem(menu, {}, "userClickedAttendeeUnmute", &C::userClickedAttendeeUnmute);
    m_eventModeMenuItem = addMenuItem(menu, {}, "userClickedEventModeMenuItem", &C::userClickedEventModeMenuItem);
    m_notifyForAllCallEventsMenuItem = addMenuItem(menu, {}, "userTouchedNotifyForAllCallEventsMenuItem",
                                                   &C::userTouchedNotifyForAllCallEventsMenuItem);
    // Qt flips the check mark of a checkable item itself before it emits `triggered`. The handlers
    // therefore set the mark again from the stored setting rather than trust the flipped one.
    m_notifyForAllCallEventsMenuItem->setCheckable(true);
    m_showPreviewForMyOwnVideoMenuItem =
        addMenuItem(menu, applicationString("Show Preview of My Video"), "userClickedShowPreviewForMyOwnVideoMenuItem",
                    &C::userClickedShowPreviewForMyOwnVideoMenuItem);
    m_showPreviewForMyOwnVideoMenuItem->setCheckable(true);
}

void MeetingControlsViewController::setInitialMenuTitles()
{
    // These are the titles for the state with no meeting and no sharing; later updates overwrite
    // those that depend on state. A new item built with an empty title needs a row here or a
    // setText elsewhere, as m_viewScreenShareMenuItem gets in updateViewScreenControls.
    const struct {
        QAction* item;
        const char* title;
    } rows[] = {
        {m_inviteOthersMenuItem, "Invite Others\u2026"},
        {m_addPresentersMenuItem, "Add Presenters\u2026"},
        {m_recordMeetingMenuItem, "Record Meeting"},
        {m_lockMeetingMenuItem, "Lock Meeting"},
        {m_muteAllOthersMenuItem, "Mute All Others"},
        {m_attendeeUnmuteMenuItem, "Disable Attendee Unmute"},
        {m_eventModeMenuItem, "Enable Event Mode"},
        {m_notifyForAllCallEventsMenuItem, "Notify for All Meeting Events"},
        {m_shareScreenMenuItem, "Share Screen"},
        {m_shareScreenSubmenuMenuItem, "Share Screen"},
        {m_selectScreenMenuItem, "Select Screen"},
        {m_shareAllScreensMenuItem, "All Screens"},
        {m_shareOrSelectWindowMenuItem, "Share Window"},
        {m_stopShareScreenMenuItem, "Stop Screen Sharing"},
        {m_requestOrStopSharedControlMenuItem, "Request Shared Control"},
        {m_audioDevicesMenuItem, "Change Audio"},
        {m_audioDevicesMenuInputItem, "Microphone:"},
        {m_audioDevicesMenuOutputItem, "Speakers:"},
        {m_enableOrDisableAudioMenuItem, "Disable Mic and Speakers"},
        {m_switchToDialInMenuItem, "Switch to Dial-in"},
        {m_videoDevicesMenuItem, "Change Video"},
    };
    // Rows whose item is null are skipped, so the table may name items that have not been built.
    for (const auto& row : rows)
        if (row.item)
            row.item->setText(applicationString(row.title));
    if (m_audioDevicesMenu)
        m_audioDevicesMenu->setTitle(applicationString("Change Audio"));
    if (m_videoDevicesMenu)
        m_videoDevicesMenu->setTitle(applicationString("Change Video"));
}

// Validation

void MeetingControlsViewController::validateMenu(QMenu* menu)
{
    if (!menu)
        return;
    // Only items with a stored action name are enabled or disabled here. Visibility is a separate
    // matter, set by updateMoreMenuItems and updateShareControls.
    for (QAction* item : menu->actions())
        if (!menuItemAction(*item).isEmpty())
            item->setEnabled(validateMenuItem(*item));
}

// Refreshes the item's title or check mark where that can change between openings, then returns
// whether it is enabled. Because this runs on aboutToShow, the menu shows the meeting's state at
// the moment it opens, even if no update method ran since the last change.
bool MeetingControlsViewController::validateMenuItem(QAction& item)
{
    const QString action = menuItemAction(item);
    if (action == QLatin1String("userTouchedAddACallerMenuItem")
        || action == QLatin1String("userTouchedMuteAllMenuItem")) {
        // An anonymous session can neither invite nor mute others, whatever the call manager would
        // answer; this is the one case decided without asking it.
        if (Session::currentSessionIsAnonymous())
            return false;
    } else if (action == QLatin1String("userTouchedNotifyForAllCallEventsMenuItem")) {
        setNotifyForAllCallEventsMenuItemState();
    } else if (action == QLatin1String("userClickedShowPreviewForMyOwnVideoMenuItem")) {
        setShowPreviewForMyOwnVideoMenuItemState();
    } else if (action == QLatin1String("userClickedAttendeeUnmute")) {
        const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
        // Without a meeting the flag counts as false, which gives "Disable Attendee Unmute", the
        // same text as in setInitialMenuTitles.
        item.setText(attendeeUnmuteTitle(meeting && meeting->disableAttendeeUnmute()));
    } else if (action == QLatin1String("userClickedEventModeMenuItem")) {
        const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
        item.setText(eventModeTitle(meeting && meeting->isEventMode()));
    }
    // The branches above only refresh the item; for everything but the anonymous refusal the call
    // manager has the final word.
    return callManager().validateMenuItem(item, action);
}

// Visibility, titles and check marks

void MeetingControlsViewController::updateMoreMenuItems()
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    // False when there is no meeting. The expressions below rely on this: they test `organiser`
    // first, and the short circuit keeps them from dereferencing a null meeting.
    const bool organiser = meeting && meeting->isOrganizedOrAdministeredByCurrentUser();
    const std::shared_ptr<Profile> me = Session::currentProfile();
    const bool hasPasscode = me && !me->bridgePasscode().isEmpty();
    // Presenters matter only in event mode, so this item needs both conditions. A change of event
    // mode calls for another run of this method to show or hide it.
    m_addPresentersMenuItem->setVisible(organiser && meeting->isEventMode());
    for (QAction* item :
         {m_firstSeparatorMenuItem, m_recordMeetingMenuItem, m_secondSeparatorMenuItem, m_muteAllOthersMenuItem})
        item->setVisible(organiser);
    // Locking also needs a bridge passcode in the user's own profile; an organiser without one
    // sees recording and muting but no lock item.
    m_lockMeetingMenuItem->setVisible(organiser && hasPasscode);
    // In a one-to-one call the organiser keeps "Mute All Others" and recording, but loses the
    // attendee unmute and event mode items.
    m_attendeeUnmuteMenuItem->setVisible(organiser && !meeting->isOneToOneCall());
    m_eventModeMenuItem->setVisible(organiser && !meeting->isOneToOneCall());
    // Titles are set even for hidden items, so they are right when the items appear. These two
    // lines test `meeting` themselves because they run for non-organisers and without a meeting as
    // well.
    m_eventModeMenuItem->setText(eventModeTitle(meeting && meeting->isEventMode()));
    m_attendeeUnmuteMenuItem->setText(attendeeUnmuteTitle(meeting && meeting->disableAttendeeUnmute()));
}

void MeetingControlsViewController::setNotifyForAllCallEventsMenuItemState()
{
    // The preference is stored in the negative, hence the inversion: true under the key means the
    // item is unchecked.
    m_notifyForAllCallEventsMenuItem->setChecked(
        !UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kDoNotNotifyForAllCallEvents)));
}

void MeetingControlsViewController::setShowPreviewForMyOwnVideoMenuItemState()
{
    m_showPreviewForMyOwnVideoMenuItem->setChecked(callManager().isShowPreviewForMyOwnVideoEnabled());
}

QWidget* MeetingControlsViewController::alertWindow() const
{
    // Looked up at each use, so an alert is attached to whichever top-level window holds the bar
    // at that moment.
    return window();
}

// The actions

void MeetingControlsViewController::userTouchedAddACallerMenuItem(QObject* sender)
{
    callManager().addCaller(sender);
}

void MeetingControlsViewController::userTouchedAddPresentersMenuItem(QObject* sender)
{
    callManager().addPresenters(sender);
}

void MeetingControlsViewController::userClickedRecordButton(QObject* sender)
{
    // Both a menu item and a push button can start this, and QAction and QAbstractButton share no
    // base class with text(), so each is tried in turn.
    QString title;
    if (const auto* item = qobject_cast<QAction*>(sender))
        title = item->text();
    else if (const auto* button = qobject_cast<QAbstractButton*>(sender))
        title = button->text();
    // The sender's visible title decides the direction: "Record Meeting" in the current language
    // starts, any other text stops. Whoever changes the title of the item or button therefore
    // changes what the next click does.
    startOrStopRecordMeeting(title == applicationString("Record Meeting"));
}

void MeetingControlsViewController::startOrStopRecordMeeting(bool start)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    // Permission is checked for stopping as well as starting. A permitted user without a current
    // call gets no alert; the request just ends here.
    if (meeting->isRecordingEnabledForCurrentUser()) {
        if (const std::shared_ptr<Call> call = getCurrentCall())
            start ? call->startRecording() : call->stopRecording();
        return;
    }
    pushBarAlert(alertWindow(), applicationString("Record Meeting Disabled"),
                 applicationString("The record meeting feature has been disabled by the host. Ask the host to start "
                                   "recording or disable Event Mode."),
                 {applicationString("OK")}, {}, {QStringLiteral("button_OK")});
}

void MeetingControlsViewController::userTouchedLockUnlockMeetingMenuItem(QObject*)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    // The direction comes from the meeting's lock state, not from the item's title, so a stale
    // title cannot turn a lock into an unlock.
    if (meeting->isBridgeLocked()) {
        // The answer comes after this method has returned, so the lambda holds the meeting by
        // shared pointer. It acts on the meeting the question was about, even if the bar has
        // closed or shows another one by then.
        pushBarAlert(alertWindow(), applicationString("Are you sure you want to unlock this meeting?"),
                     applicationString("Unlocking the meeting allows anyone to join."),
                     {applicationString("Unlock"), applicationString("Cancel")},
                     [meeting] { meeting->unlockMeeting(); }, {QStringLiteral("button_unlock_lockConfirmSheet")});
    } else {
        pushBarAlert(alertWindow(), applicationString("Are you sure you want to lock this meeting?"),
                     applicationString("Locking the meeting will not allow any more attendees to join it."),
                     {applicationString("Lock"), applicationString("Cancel")}, [meeting] { meeting->lockMeeting(); },
                     {QStringLiteral("button_lock_lockConfirmSheet")});
    }
}

void MeetingControlsViewController::userTouchedMuteAllMenuItem(QObject*)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    // As with recording, permission comes first: a permitted user whose meeting has no call sees
    // nothing happen, and the alert is kept for a refusal by the host.
    if (meeting->isRemoteMuteEnabledForCurrentUser()) {
        if (const std::shared_ptr<Call> call = meeting->call())
            call->remoteMuteAllOthers();
        return;
    }
    pushBarAlert(alertWindow(), applicationString("Muting Disabled"),
                 applicationString("Muting others has been disabled by the host."), {applicationString("OK")}, {},
                 {QStringLiteral("button_OK")});
}

void MeetingControlsViewController::userClickedAttendeeUnmute(QObject*)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    // Read once, so the webinar check, the question and the value saved all rest on the same
    // state. With the flag true the user is offered "Enable Unmute", which saves false; with it
    // false, "Disable Unmute" saves true.
    const bool disabled = meeting->disableAttendeeUnmute();
    // Only the change from disabled to enabled is refused for webinars; a webinar whose flag is
    // false may still have it set.
    if (disabled && std::dynamic_pointer_cast<Webinar>(meeting)) {
        pushBarAlert(
            alertWindow(), applicationString("Webinar"),
            applicationString("Attendee unmute cannot be enabled. Attendee unmute is disabled for Kivo webinars."),
            {applicationString("OK")});
        return;
    }
    // The answer saves the flag even when the bar has gone by then; the item follows while it exists.
    const QPointer<MeetingControlsViewController> self(this);
    // The parameter is the new value of the negative flag. Everything is captured by value because
    // the lambda is copied into the alert and runs after this method's locals are gone.
    const auto save = [self, meeting](bool disable) {
        const std::shared_ptr<MeetingSettings> settings = meeting->settings();
        settings->setDisableAttendeeUnmute(disable);
        if (self)
            self->m_attendeeUnmuteMenuItem->setText(attendeeUnmuteTitle(disable));
        meeting->saveSettings(settings, nullptr, nullptr);
    };
    if (disabled) {
        pushBarAlert(alertWindow(), applicationString("Enable Attendee Unmute"),
                     applicationString("Meeting attendees will be able to unmute themselves."),
                     {applicationString("Enable Unmute"), applicationString("Cancel")}, [save] { save(false); },
                     {QStringLiteral("button_enableUnmute_attendeeUnmuteSheet")});
    } else {
        pushBarAlert(alertWindow(), applicationString("Disable Attendee Unmute"),
                     applicationString("With this restriction in place, meeting attendees will be unable to unmute "
                                       "themselves."),
                     {applicationString("Disable Unmute"), applicationString("Cancel")}, [save] { save(true); },
                     {QStringLiteral("button_disableUnmute_attendeeUnmuteSheet")});
    }
}

void MeetingControlsViewController::userClickedEventModeMenuItem(QObject*)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    const bool eventMode = meeting->isEventMode();
    // The refusal covers only switching off. A webinar that is not in event mode goes on to the
    // enable question below.
    if (eventMode && std::dynamic_pointer_cast<Webinar>(meeting)) {
        pushBarAlert(
            alertWindow(), applicationString("Webinar"),
            applicationString("Event Mode: Event Mode cannot be disabled. Event Mode is required for Kivo webinars."),
            {applicationString("OK")});
        return;
    }
    // The answer holds the meeting; the bar only while it exists.
    const QPointer<MeetingControlsViewController> self(this);
    // Runs once the settings are saved, and looks up the call at that time, not when the user
    // clicked. If the bar or the call has gone, mute on join is left as it was.
    const auto muteOnJoin = [self](bool on) {
        const std::shared_ptr<Call> call = self ? self->getCurrentCall() : nullptr;
        if (!call)
            return;
        // The callbacks need the id only for logging, so they capture the number and do not keep
        // the call alive.
        const qlonglong callId = idOf(call->modelId());
        call->setMuteOnJoin(
            on,
            [callId, on] {
                if (on)
                    KLOG_INFO("set call %lld to mute on join", callId);
                else
                    KLOG_INFO("set call %lld to not mute on join", callId);
            },
            [callId, on](const DravoModelError& error) {
                if (on)
                    KLOG_ERROR("error setting call %lld to mute on join: %s", callId, qPrintable(error.errorMessage()));
                else
                    KLOG_ERROR("error setting call %lld to not mute on join: %s", callId,
                               qPrintable(error.errorMessage()));
                // An HTTP conflict is logged like any other error but not shown to the user.
                if (!error.isHTTPConflict())
                    showModelErrorAlert(error);
            });
    };
    // Works optimistically: flag and title change at once, then the settings are saved, and only a
    // successful save touches mute on join. The flag must be set before saveSettings, because
    // meeting->settings() is read for that call.
    const auto change = [self, meeting, muteOnJoin](bool enable) {
        const qlonglong meetingId = idOf(meeting->modelId());
        meeting->setIsEventMode(enable);
        if (self)
            self->m_eventModeMenuItem->setText(eventModeTitle(enable));
        meeting->saveSettings(
            meeting->settings(),
            [meetingId, enable, muteOnJoin](const ModelPtr&, const ModelList&) {
                if (enable) {
                    muteOnJoin(true);
                    KLOG_INFO("enabled event mode for meeting %lld", meetingId);
                } else {
                    KLOG_INFO("disabled event mode for meeting %lld", meetingId);
                    muteOnJoin(false);
                }
            },
            [self, meeting, meetingId, enable](const DravoModelError& error) {
                if (enable)
                    KLOG_ERROR("error enabling event mode for meeting %lld: %s", meetingId,
                               qPrintable(error.errorMessage()));
                else
                    KLOG_ERROR("error disabling event mode for meeting %lld: %s", meetingId,
                               qPrintable(error.errorMessage()));
                // Undoes the early change. If enabling fails, `enable` is true, so the flag
                // returns to false and the title to "Enable Event Mode". The meeting is captured
                // for this, so the rollback happens even without the bar.
                meeting->setIsEventMode(!enable);
                if (self)
                    self->m_eventModeMenuItem->setText(eventModeTitle(!enable));
                showModelErrorAlert(error);
            });
    };
    if (eventMode) {
        pushBarAlert(alertWindow(), applicationString("Disable Event Mode"),
                     applicationString("Are you sure you want to disable Event Mode?"),
                     {applicationString("Disable Event Mode"), applicationString("Cancel")},
                     [change] { change(false); }, {QStringLiteral("button_disableEventMode_eventModeSheet")});
        return;
    }
    // QString::arg replaces every occurrence of %1, so a single call puts the bullet in front of
    // all five lines. A translation has to keep %1 wherever it wants a bullet.
    const QString informative = applicationString("In Event Mode:\n%1 Attendees are muted\n%1 Attendees cannot mute "
                                                  "other attendees\n%1 Attendees cannot share their screen\n%1 "
                                                  "Attendees cannot turn on their webcam\n%1 Roster notifications "
                                                  "are disabled")
                                    .arg(QChar(0x2022));
    pushBarAlert(alertWindow(), applicationString("Enable Event Mode"), informative,
                 {applicationString("Enable Event Mode"), applicationString("Cancel")}, [change] { change(true); },
                 {QStringLiteral("button_enableEventMode_eventModeSheet")});
}

void MeetingControlsViewController::userTouchedNotifyForAllCallEventsMenuItem(QObject* sender)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString key = QLatin1String(kDoNotNotifyForAllCallEvents);
    // The old negative value is also the new check mark. If it was true (unchecked), false is
    // stored, notifications are on and the item becomes checked; if it was false, true is stored
    // and the item is unchecked.
    const bool doNotNotify = defaults.boolForKey(key);
    defaults.setBool(!doNotNotify, key);
    defaults.synchronize();
    if (auto* item = qobject_cast<QAction*>(sender))
        item->setChecked(doNotNotify);
}

void MeetingControlsViewController::userClickedShowPreviewForMyOwnVideoMenuItem(QObject*)
{
    // The call manager owns the setting. The check mark is read back from it afterwards, so it
    // follows the setting and not Qt's own flip of the item on the click.
    callManager().toggleIsShowPreviewForMyOwnVideoEnabled();
    setShowPreviewForMyOwnVideoMenuItemState();
}

} // namespace kivo
