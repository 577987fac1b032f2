#pragma once

// The roster of the meeting pane (RosterViewController.ui): a row of host buttons over the
// attendee list (ConferenceRosterTableView), with a spinner in the middle until the user is in
// the call.
//
// Buttons, refreshed on every updateUIWithCall: the mute button (computer audio: the user's own
// mute state, and "Mute or unmute attendees" for the organiser; without it "Enable mic and
// speakers"); record, lock and event mode with their on and off looks for the organiser or an
// administrator (event mode hidden in a one-to-one call), hidden otherwise; the invite button,
// hidden for a guest who is neither. A user without a bridge passcode has no lock button; the
// event-mode button then sits 20 points right of the record button. The mute button opens the mute
// menu (style 1, above the button, rows × 30 + 6 high) for a host with computer audio; for everyone
// else it is the control bar's audio action. Every menu choice closes the menu.
//
// Rows: RosterRowModel::rowsForCall, cached until the next updateUIWithCall. While a late group
// exists a 10-second timer on the host's clock reloads the rows (their running-late texts
// recomputed) without regrouping. A single click in a row's name area opens its popover, a double
// click there opens a conversation; clicks anywhere else do nothing. A row's "Email Meeting Info"
// queues the e-mail sheet on this window; its Send asks the service for the passcode reminder.
// The spinner stops once the meeting window has a meeting and a call, the user's participation in
// it is present or checked in and the call has not failed (state 6).
//
// Main thread only. The host is not owned and outlives the controller. Logs nothing.

#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/RosterRowModel.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Models/Calls/CallAudioClient.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QProgressBar;

namespace Ui {
class RosterViewController;
}

namespace kivo {

class Call;
class ConferenceRosterTableView;
class HoverButton;
class KivoPopover;
class RosterHost;
class Timer;

class RosterViewController : public QWidget,
                             public ConferenceRosterTableCellViewDelegate,
                             public MeetinPopoverContentViewControllerDelegate {
    Q_OBJECT

public:
    static constexpr int kRunningLateIntervalMs = 10000;

    // Loads the layout, keeps the call, observes "kMuteButtonStateUpdated" and runs the set-up
    // (awakeFromNib).
    RosterViewController(std::shared_ptr<Call> call, RosterHost* host, QWidget* parent = nullptr);
    ~RosterViewController() override;

    const std::shared_ptr<Call>& call() const { return m_call; }
    void updateUIWithCall(const std::shared_ptr<Call>& call);
    void updateVolumeWithCallVolumeStatus(const AudioLevels& states);
    void updateSignalWithCallSignalStrengths(const AudioLevels& states);
    // Centres the spinner vertically.
    void refreshLayout();
    void reloadTableView();
    // Stops the running-late timer and lets the call go.
    void finalizeViewController();

    // The rows, built on first use after they were cleared.
    const QList<MeetingRosterRow>& tableViewDatasource();
    void setMuteButtonState(bool muted);
    void startRunningLateTimer();
    void stopRunningLateTimer();
    bool isRunningLateTimerRunning() const;
    bool isLoadingIndicatorSpinning() const;

    // The buttons' actions.
    void userClickedMutedButton(QObject* sender);
    void userClickedRecordMeetingButton(QObject* sender);
    void userClickedLockMeetingButton(QObject* sender);
    void userClickedEnableEventModeButton(QObject* sender);
    void userClickedAddAttendeeButton(QObject* sender);
    // The list's clicks, at `point` in its viewport.
    void userClickedTable(const QPoint& point);
    void userDoubleClickedTable(const QPoint& point);

    // The mute menu: made on first use, its rows reloaded on every use.
    KivoPopover* mutePopover();
    KivoPopover* existingMutePopover() const { return m_mutePopover.data(); }
    MeetingPopoverContentViewController* mutePopoverContentViewController() const
    {
        return m_mutePopoverContentViewController.data();
    }
    void updateMutePopover();

    // MeetinPopoverContentViewControllerDelegate (the mute menu)
    void selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName) override;
    // ConferenceRosterTableCellViewDelegate
    void conferenceRosterTableCellViewDidClickSendDialinForProfile(ConferenceRosterTableCellView* cell,
                                                                   const std::shared_ptr<Profile>& profile) override;

    ConferenceRosterTableView* tableView() const;
    QProgressBar* loadingIndicator() const;
    HoverButton* muteButton() const;
    HoverButton* recordMeetingButton() const;
    // Null once removed for a user without a bridge passcode.
    HoverButton* lockMeetingButton() const;
    HoverButton* enableEventModeButton() const;
    HoverButton* addAttendeesButton() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void awakeFromNib();
    void initializeAutomationIdentifiers();
    void updateButtonsConstraints();
    void muteStateUpdated(const Notification& notification);

    std::unique_ptr<Ui::RosterViewController> m_ui;
    RosterHost* m_host;
    std::shared_ptr<Call> m_call;
    std::optional<QList<MeetingRosterRow>> m_datasource;
    std::shared_ptr<Timer> m_runningLateTimer;
    ObserverToken m_observer;
    bool m_didAwakeFromNib = false;
    QPointer<KivoPopover> m_mutePopover;
    QPointer<MeetingPopoverContentViewController> m_mutePopoverContentViewController;
};

} // namespace kivo
