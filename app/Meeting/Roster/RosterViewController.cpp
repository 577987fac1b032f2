/*
 * Shows one call as host buttons over the attendee table and turns clicks into requests to the
 * RosterHost or to a row object. updateUIWithCall is the centre: it takes the call, restarts the
 * running-late timer, sets the looks of the buttons, drops the cached rows and reloads the table.
 * The timer reloads too, but from the cached rows, so it renews texts without regrouping people.
 * Mute notifications change only the mute button, and level updates only the visible rows.
 * finalizeViewController stops the timer and lets the call go before the widget is deleted.
 */
#include "app/Meeting/Roster/RosterViewController.h"

#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/RosterHost.h"
#include "app/Meeting/Window/CallDecorator.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include "ui_RosterViewController.h"

#include <QProgressBar>

#include <chrono>

namespace kivo {

namespace {

// The poster of the notification has to use the same two strings, or the mute button does not
// follow.
constexpr const char* kRosterMuteStateNotification = "kMuteButtonStateUpdated";
constexpr const char* kRosterMutedStateKey = "mutedState";
// The gap the event-mode button keeps from the record button once the lock button is gone.
constexpr int kEventModeButtonGap = 20;

void setImages(HoverButton* button, const char* normal, const char* hover, const char* pressed)
{
    if (button)
        button->configureHoverButtonImagesWithNormalImageName(QLatin1String(normal), QLatin1String(hover),
                                                              QLatin1String(pressed));
}

// The on look (one image for every state) or the off look of a host button.
void setToggle(HoverButton* button, bool on, const char* toggle, const char* normal, const char* hover,
               const char* pressed, const char* onTip, const char* offTip)
{
    // The lock button is null once updateButtonsConstraints has deleted it, and updateUIWithCall
    // still passes it in.
    if (!button)
        return;
    if (on)
        setImages(button, toggle, toggle, toggle);
    else
        setImages(button, normal, hover, pressed);
    // The tooltip names what a click would do, so the on state carries the text for switching off.
    button->setToolTip(applicationString(on ? onTip : offTip));
}

} // namespace

// The host is not owned, must not be null and has to outlive the widget. setupUi comes first
// because awakeFromNib uses the widgets it makes; awakeFromNib also loads the first call.
RosterViewController::RosterViewController(std::shared_ptr<Call> call, RosterHost* host, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::RosterViewController>()), m_host(host), m_call(std::move(call))
{
    m_ui->setupUi(this);
    // Delivered on the main queue, where touching widgets is allowed.
    m_observer = NotificationCenter::defaultCenter().addObserverForName<RosterViewController>(
        QLatin1String(kRosterMuteStateNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification& notification, RosterViewController* self) { self->muteStateUpdated(notification); });
    awakeFromNib();
}

// Ends what could still call back into this object: the timer, the popover's delegate link and the
// notification observer. The child widgets still exist here, since QWidget deletes them only after
// this body.
RosterViewController::~RosterViewController()
{
    stopRunningLateTimer();
    if (m_mutePopoverContentViewController)
        m_mutePopoverContentViewController->setDelegate(nullptr);
    // Null if the popover was never opened or is already gone, which delete accepts.
    delete m_mutePopover.data();
    m_ui->rosterTableView->setCellDelegate(nullptr);
    if (m_observer)
        NotificationCenter::defaultCenter().removeObserver(m_observer);
}

ConferenceRosterTableView* RosterViewController::tableView() const
{
    return m_ui->rosterTableView;
}
QProgressBar* RosterViewController::loadingIndicator() const
{
    return m_ui->rosterLoadingIndicator;
}
HoverButton* RosterViewController::muteButton() const
{
    return m_ui->rosterMuteButton;
}
HoverButton* RosterViewController::recordMeetingButton() const
{
    return m_ui->rosterRecordMeetingButton;
}
// Null after updateButtonsConstraints, so callers have to check it.
HoverButton* RosterViewController::lockMeetingButton() const
{
    return m_ui->rosterLockMeetingButton;
}
HoverButton* RosterViewController::enableEventModeButton() const
{
    return m_ui->rosterEnableEventModeButton;
}
HoverButton* RosterViewController::addAttendeesButton() const
{
    return m_ui->rosterAddAttendeesButton;
}

// The flag keeps the set-up to one run; a second run would connect each button again and make one
// click act twice.
void RosterViewController::awakeFromNib()
{
    if (!m_didAwakeFromNib) {
        m_didAwakeFromNib = true;
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, KivoColors::meetingWindowBackgroundColor());
        setPalette(colours);
        m_ui->rosterSeparatorLine->setAutoFillBackground(true);
        QPalette line = m_ui->rosterSeparatorLine->palette();
        line.setColor(QPalette::Window, KivoColors::grayCellSeparatorColor());
        m_ui->rosterSeparatorLine->setPalette(line);

        ConferenceRosterTableView* table = m_ui->rosterTableView;
        // Host and delegate go in before updateUIWithCall below, because its reload makes the
        // first row objects with them.
        table->setHost(m_host);
        table->setCellDelegate(this);
        m_ui->rosterLoadingIndicator->show();
        updateUIWithCall(m_call);
        const std::shared_ptr<Profile> current = Session::currentProfile();
        // A profile without a bridge passcode gets no lock button. With no current profile the
        // button stays.
        if (current && current->bridgePasscode().isEmpty())
            updateButtonsConstraints();
        // updateUIWithCall has already started the timer; starting cancels the earlier one, so
        // there is still just one.
        startRunningLateTimer();
        connect(table, &ConferenceRosterTableView::clickedAt, this, &RosterViewController::userClickedTable);
        connect(table, &ConferenceRosterTableView::doubleClickedAt, this,
                &RosterViewController::userDoubleClickedTable);
        m_ui->rosterAddAttendeesButton->setToolTip(applicationString("Invite others to the meeting"));

        connect(m_ui->rosterMuteButton, &QAbstractButton::clicked, this,
                [this] { userClickedMutedButton(m_ui->rosterMuteButton); });
        connect(m_ui->rosterRecordMeetingButton, &QAbstractButton::clicked, this,
                [this] { userClickedRecordMeetingButton(m_ui->rosterRecordMeetingButton); });
        // Checked because the button may have been deleted a few lines above. The remaining
        // buttons are always there.
        if (HoverButton* lock = m_ui->rosterLockMeetingButton)
            connect(lock, &QAbstractButton::clicked, this, [this, lock] { userClickedLockMeetingButton(lock); });
        connect(m_ui->rosterEnableEventModeButton, &QAbstractButton::clicked, this,
                [this] { userClickedEnableEventModeButton(m_ui->rosterEnableEventModeButton); });
        connect(m_ui->rosterAddAttendeesButton, &QAbstractButton::clicked, this,
                [this] { userClickedAddAttendeeButton(m_ui->rosterAddAttendeesButton); });
    }
    initializeAutomationIdentifiers();
}

void RosterViewController::initializeAutomationIdentifiers()
{
    setAutomationIdentifier(m_ui->rosterMuteButton, QStringLiteral("button_muteOrUnmuteAttendees_meetingSubWindow"));
    setAutomationIdentifier(m_ui->rosterRecordMeetingButton,
                            QStringLiteral("button_recordTheMeeting_meetingSubWindow"));
    if (m_ui->rosterLockMeetingButton)
        setAutomationIdentifier(m_ui->rosterLockMeetingButton,
                                QStringLiteral("button_lockTheMeeting_meetingSubWindow"));
    setAutomationIdentifier(m_ui->rosterEnableEventModeButton,
                            QStringLiteral("button_enableEventMode_meetingSubWindow"));
    setAutomationIdentifier(m_ui->rosterAddAttendeesButton,
                            QStringLiteral("button_inviteOthersToTheMeeting_meetingSubWindow"));
    setAutomationIdentifier(m_ui->rosterTableView, QStringLiteral("scrollArea_attendeeList_meetingScreen"));
}

// Removes the lock button for good and moves the event-mode button into the gap. A second call
// finds the pointer null and changes nothing.
void RosterViewController::updateButtonsConstraints()
{
    HoverButton* lock = m_ui->rosterLockMeetingButton;
    if (!lock)
        return;
    // Cleared before the delete, so the other methods see null and not a dangling pointer.
    m_ui->rosterLockMeetingButton = nullptr;
    delete lock;
    const QRect record = m_ui->rosterRecordMeetingButton->geometry();
    QRect event = m_ui->rosterEnableEventModeButton->geometry();
    // A record button at x 100 and 24 wide puts the event-mode button at 144. Its size and height
    // on the pane stay as they were.
    event.moveLeft(record.x() + record.width() + kEventModeButtonGap);
    m_ui->rosterEnableEventModeButton->setGeometry(event);
}

// A null call is allowed: the mute button then offers audio, the host buttons hide and the list
// becomes empty.
void RosterViewController::updateUIWithCall(const std::shared_ptr<Call>& call)
{
    if (call != m_call)
        m_call = call;
    // The new state may have gained or lost its late people, so the timer is decided afresh.
    startRunningLateTimer();

    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    if (m_call && m_call->isAudioEnabled()) {
        // setMuteButtonState leaves the organizer's tooltip alone, so it is set here. The
        // organizer's button can act on all attendees, the others' only on their own microphone.
        setMuteButtonState(m_call->muted());
        if (meeting && meeting->isOrganizedByCurrentUser())
            m_ui->rosterMuteButton->setToolTip(applicationString("Mute or unmute attendees"));
    } else {
        setImages(m_ui->rosterMuteButton, "sm_call_control_audio", "sm_call_control_audio_hover",
                  "sm_call_control_audio_press");
        m_ui->rosterMuteButton->setToolTip(applicationString("Enable mic and speakers"));
    }
    setImages(m_ui->rosterAddAttendeesButton, "call_control_add", "call_control_add_hover", "call_control_add_press");

    // A meeting can only have come from m_call, so m_call is not null inside this branch.
    if (meeting && meeting->isOrganizedOrAdministeredByCurrentUser()) {
        m_ui->rosterRecordMeetingButton->show();
        if (m_ui->rosterLockMeetingButton)
            m_ui->rosterLockMeetingButton->show();
        // Event mode is not offered in a one-to-one call, even to the organizer.
        m_ui->rosterEnableEventModeButton->setVisible(!meeting->isOneToOneCall());
        setToggle(m_ui->rosterRecordMeetingButton, m_call->isRecording(), "call_control_record_toggle",
                  "call_control_record", "call_control_record_hover", "call_control_record_press",
                  "Stop recording the meeting", "Record the meeting");
        setToggle(m_ui->rosterLockMeetingButton, meeting->isBridgeLocked(), "call_control_lock_toggle",
                  "call_control_lock", "call_control_lock_hover", "call_control_lock_press", "Unlock the meeting",
                  "Lock the meeting");
        setToggle(m_ui->rosterEnableEventModeButton, meeting->isEventMode(), "call_control_event_toggle",
                  "call_control_event", "call_control_event_hover", "call_control_event_press", "Disable Event Mode",
                  "Enable Event Mode");
    } else {
        m_ui->rosterRecordMeetingButton->hide();
        if (m_ui->rosterLockMeetingButton)
            m_ui->rosterLockMeetingButton->hide();
        m_ui->rosterEnableEventModeButton->hide();
        // Others who do not run the meeting may still invite people; an anonymous session may not.
        if (Session::currentSessionIsAnonymous())
            m_ui->rosterAddAttendeesButton->hide();
    }

    // Without this the reload would show the rows cached for the earlier state.
    m_datasource.reset();
    reloadTableView();
}

// Sets the look for a call with audio; the look without audio is set in updateUIWithCall.
void RosterViewController::setMuteButtonState(bool muted)
{
    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    if (!(meeting && meeting->isOrganizedByCurrentUser()))
        m_ui->rosterMuteButton->setToolTip(applicationString(muted ? "Unmute my microphone" : "Mute my microphone"));
    if (muted)
        setImages(m_ui->rosterMuteButton, "sm_call_control_mute_toggle", "sm_call_control_mute_toggle",
                  "sm_call_control_mute_toggle");
    else
        setImages(m_ui->rosterMuteButton, "sm_call_control_mute", "sm_call_control_mute_hover",
                  "sm_call_control_mute_press");
}

// A state sent along with the notification wins. Without one the active call decides, and a
// missing call or one without audio counts as not muted.
void RosterViewController::muteStateUpdated(const Notification& notification)
{
    const QVariant state = notification.userInfo().value(QLatin1String(kRosterMutedStateKey));
    if (state.isValid()) {
        setMuteButtonState(state.toBool());
        return;
    }
    const std::shared_ptr<Call> active = Call::activeCall();
    setMuteButtonState(active && active->isAudioEnabled() && active->muted());
}

// Rows out of view are skipped; they get levels from the first update that comes after they are
// scrolled in.
void RosterViewController::updateVolumeWithCallVolumeStatus(const AudioLevels& states)
{
    for (ConferenceRosterTableCellView* cell : m_ui->rosterTableView->visibleCells())
        cell->configureVolumeIndicatorFromStates(states);
}

void RosterViewController::updateSignalWithCallSignalStrengths(const AudioLevels& states)
{
    for (ConferenceRosterTableCellView* cell : m_ui->rosterTableView->visibleCells())
        cell->configureSignalStrengthFromStates(states);
}

void RosterViewController::refreshLayout()
{
    QProgressBar* indicator = m_ui->rosterLoadingIndicator;
    // Centres the indicator vertically only: 400 high with an indicator of 32 gives y 184.
    // resizeEvent handles x.
    indicator->move(indicator->x(), int((height() - indicator->height()) * 0.5));
}

void RosterViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int top = m_ui->rosterTableView->y();
    // The table fills everything below its top edge. If the widget is shorter than that, the
    // height is held at 0 and not negative.
    m_ui->rosterTableView->setGeometry(0, top, width(), std::max(0, height() - top));
    m_ui->rosterSeparatorLine->setGeometry(0, m_ui->rosterSeparatorLine->y(), width(), 1);
    QRect invite = m_ui->rosterAddAttendeesButton->geometry();
    // QRect's right edge is its last pixel column: at width 300 the button ends at column 283,
    // which leaves 16 free columns beside it.
    invite.moveRight(width() - 17);
    m_ui->rosterAddAttendeesButton->setGeometry(invite);
    QProgressBar* indicator = m_ui->rosterLoadingIndicator;
    indicator->move((width() - indicator->width()) / 2, indicator->y());
    refreshLayout();
}

// Built at the first use after a reset and then kept. The reference is good until updateUIWithCall
// resets the cache, so it should not be stored.
const QList<MeetingRosterRow>& RosterViewController::tableViewDatasource()
{
    if (!m_datasource)
        m_datasource = RosterRowModel::rowsForCall(m_call);
    return *m_datasource;
}

// Called for each new state of the call and for each tick of the running-late timer. Either way
// the row objects are configured again.
void RosterViewController::reloadTableView()
{
    m_ui->rosterTableView->reloadData(tableViewDatasource());

    // The indicator follows the call of the meeting window, which need not be the m_call whose
    // people are listed.
    const std::shared_ptr<Meeting> meeting = m_host->windowMeeting();
    const std::shared_ptr<Call> call = m_host->windowCall();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> own =
        call && current ? call->participationWithProfileId(current->modelId()) : nullptr;
    // The indicator goes away only when the user is present in the window's call and that call has
    // not failed; one missing part is enough to keep it.
    const bool inCall = meeting && call && own && own->isPresentOrCheckedIn() && call->state() != kCallStateFailed;
    m_ui->rosterLoadingIndicator->setVisible(!inCall);
}

void RosterViewController::startRunningLateTimer()
{
    // Stopped first in every case, so two timers never run side by side and a call without late
    // people ends with none.
    stopRunningLateTimer();
    // Compared by text, like the group titles, so the string must be the one statuses() gives.
    if (!m_call || !m_call->statuses().contains(commonString("Running Late")))
        return;
    // The timer holds a weak pointer, so a tick that comes after the widget is gone does nothing.
    const QPointer<RosterViewController> self(this);
    m_runningLateTimer = m_host->clock()->repeating(std::chrono::milliseconds(kRunningLateIntervalMs), nullptr, [self] {
        if (self)
            self->reloadTableView();
    });
}

void RosterViewController::stopRunningLateTimer()
{
    // Cancelled before it is released, since dropping this pointer need not stop a timer that is
    // held elsewhere.
    if (m_runningLateTimer)
        m_runningLateTimer->cancel();
    m_runningLateTimer.reset();
}

bool RosterViewController::isRunningLateTimerRunning() const
{
    return m_runningLateTimer && m_runningLateTimer->isValid();
}

bool RosterViewController::isLoadingIndicatorSpinning() const
{
    // isHidden reports the indicator's own setting, so the answer is also right while the window
    // itself is not on screen.
    return !m_ui->rosterLoadingIndicator->isHidden();
}

// Only the timer and the call are let go; the table keeps its rows until it is deleted. The click
// handlers check for the null call this leaves.
void RosterViewController::finalizeViewController()
{
    stopRunningLateTimer();
    m_call.reset();
}

// Whoever runs the meeting gets a menu, since muting may mean oneself or everyone. Without audio,
// or for other people, the click goes straight to the control bar.
void RosterViewController::userClickedMutedButton(QObject* sender)
{
    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    if (m_call && m_call->isAudioEnabled() && meeting && meeting->isOrganizedOrAdministeredByCurrentUser()) {
        KivoPopover* popover = mutePopover();
        HoverButton* button = m_ui->rosterMuteButton;
        // geometry() is in the parent's coordinates, so the parent is passed along with it.
        popover->showRelativeToRect(button->geometry(), button->parentWidget(), Qt::TopEdge);
        updateMutePopover();
        return;
    }
    m_host->audioOrMuteAction(sender);
}

void RosterViewController::userClickedRecordMeetingButton(QObject* sender)
{
    (void)sender;
    // Asks for the opposite of the present state: true while nothing is recorded, false during a
    // recording. With no call it asks to start.
    m_host->startOrStopRecordMeeting(!(m_call && m_call->isRecording()));
}

void RosterViewController::userClickedLockMeetingButton(QObject* sender)
{
    m_host->userTouchedLockUnlockMeetingMenuItem(sender);
}

void RosterViewController::userClickedEnableEventModeButton(QObject* sender)
{
    m_host->userClickedEventModeMenuItem(sender);
}

void RosterViewController::userClickedAddAttendeeButton(QObject* sender)
{
    m_host->addCaller(sender);
}

// Made at the first use and made again if the QPointer has turned null. The content is brought up
// to date at each call, so the menu matches the current state when it opens.
KivoPopover* RosterViewController::mutePopover()
{
    if (!m_mutePopover) {
        auto* content = new MeetingPopoverContentViewController(MeetingPopoverContentViewController::MuteOptions, this,
                                                                m_host->manager());
        m_mutePopoverContentViewController = content;
        m_mutePopover = new KivoPopover(KivoPopover::Behavior::Transient);
        m_mutePopover->setContentWidget(content);
        m_mutePopover->setContentSize(content->size());
    }
    if (m_mutePopoverContentViewController)
        m_mutePopoverContentViewController->updateUI();
    return m_mutePopover.data();
}

void RosterViewController::updateMutePopover()
{
    KivoPopover* popover = mutePopover();
    // The number of rows varies with the state, so the height is derived from it: three rows give
    // 3 * 30 + 6 = 96. The width is kept.
    if (MeetingPopoverContentViewController* content = m_mutePopoverContentViewController.data())
        popover->setContentSize(QSize(popover->contentSize().width(), content->numberOfRows() * 30 + 6));
}

// The item is recognized by its translated title, so these strings must equal the ones the menu
// shows. Both titles of a pair lead to the same toggle, and an unknown title only closes the menu.
void RosterViewController::selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName)
{
    (void)controller;
    if (itemName == applicationString("Mute My Microphone") || itemName == applicationString("Unmute My Microphone"))
        m_host->audioOrMuteAction(nullptr);
    else if (itemName == applicationString("Mute All Others"))
        m_host->userTouchedMuteAllMenuItem(nullptr);
    else if (itemName == applicationString("Disable Attendee Unmute")
             || itemName == applicationString("Enable Attendee Unmute"))
        m_host->userClickedAttendeeUnmute(nullptr);
    // Hidden and not deleted, so the next click on the mute button uses the same popover.
    if (m_mutePopover)
        m_mutePopover->hide();
}

// The table reports viewport coordinates, while the row object expects them relative to its own
// corner. A click on a group row or below the last row finds no object and does nothing.
void RosterViewController::userClickedTable(const QPoint& point)
{
    ConferenceRosterTableView* table = m_ui->rosterTableView;
    const int row = table->rowAtPoint(point);
    ConferenceRosterTableCellView* cell = table->cellAtRow(row);
    if (cell && cell->userNameAreaContainsPoint(point - cell->frame().topLeft()))
        cell->openPopover();
}

void RosterViewController::userDoubleClickedTable(const QPoint& point)
{
    ConferenceRosterTableView* table = m_ui->rosterTableView;
    const int row = table->rowAtPoint(point);
    ConferenceRosterTableCellView* cell = table->cellAtRow(row);
    // Only the name area opens a conversation; a double click elsewhere in the row is ignored.
    if (cell && cell->userNameAreaContainsPoint(point - cell->frame().topLeft()))
        cell->userClickedMessage();
}

void RosterViewController::conferenceRosterTableCellViewDidClickSendDialinForProfile(
    ConferenceRosterTableCellView* cell, const std::shared_ptr<Profile>& profile)
{
    (void)cell;
    // The alert's text is built from the active call, and without one nothing is shown.
    const std::shared_ptr<Call> active = Call::activeCall();
    if (!active)
        return;
    const std::shared_ptr<Alert> alert = CallDecorator(active).dialinEmailAlertForProfile(profile);
    // The answer may come after the roster is gone, so the callback holds a weak pointer to it and
    // its own copy of the profile pointer.
    const QPointer<RosterViewController> self(this);
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeDefault,
        [self, profile](void*, int) {
            // The meeting is looked up when the callback runs, so nothing is sent if the roster
            // was finalized while the alert was open.
            const std::shared_ptr<Meeting> meeting = self && self->m_call ? self->m_call->meeting() : nullptr;
            if (meeting)
                meeting->sendPasscodeReminder(profile);
        },
        nullptr, nullptr, window(), nullptr);
}

} // namespace kivo
