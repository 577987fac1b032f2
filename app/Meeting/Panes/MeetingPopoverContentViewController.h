#pragma once

// The content of the meeting window's three small menus, shown in a KivoPopover that the owner
// makes and sizes (rows × 30 + 6 points high, numberOfRows()). Its style is fixed at creation:
// - 0, the meeting-ID menu: "Meeting Info", "Copy Meeting Info", "Copy Meeting Link" and, unless
//   the session is a guest's, "Invite Others..." (a guest's menu is 30 points lower, its top kept);
// - 1, the mute menu: the user's own microphone ("Mute My Microphone" or "Unmute My Microphone",
//   following "kMuteButtonStateUpdated"), "Mute All Others" and, except in a one-to-one call, the
//   attendees' own unmute ("Disable Attendee Unmute" or "Enable Attendee Unmute");
// - 2, one attendee of the roster: mute or unmute, "Message", "Email Meeting Info" and "Remove from
//   Presenters" as that attendee and the meeting allow, built anew for every use; nothing for an
//   attendee without a profile.
// The row under the pointer is selected as it moves (over no row the selection stays); a click
// tells the delegate the row's text, then deselects every row; the pointer leaving the view tells
// the delegate too. The texts are the localised ones, and the delegate compares with those.
//
// "The meeting" of styles 1 and 2 is the meeting of the call manager's meeting window. The
// delegate is not owned; its owner clears it before it goes. Main thread only. Logs nothing.

#include "platform/NotificationCenter.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QListWidget;

namespace Ui {
class MeetingPopoverContentViewController;
}

namespace kivo {

class CallParticipation;
class ConferenceCallManager;
class Meeting;
class MeetingPopoverContentViewController;

// Height of one row of the menus.
inline constexpr int kMeetingPopoverRowHeight = 30;

// What the owner of a menu hears (spelt as the menus' owners have always spelt it).
class MeetinPopoverContentViewControllerDelegate {
public:
    virtual ~MeetinPopoverContentViewControllerDelegate() = default;
    // The user chose the row showing `itemName`.
    virtual void selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName) = 0;
    // The pointer left the menu.
    virtual void mouseExitMeetingPopoverContentViewcontroller(MeetingPopoverContentViewController* controller)
    {
        (void)controller;
    }
};

class MeetingPopoverContentViewController : public QWidget {
    Q_OBJECT

public:
    enum Style { MeetingPinOptions = 0, MuteOptions = 1, RosterAttendeeOptions = 2 };

    // Styles 0 and 1. Style 1 starts muted exactly when the active call has computer audio and is
    // muted. `manager` is the call manager whose meeting window is asked (null: the process's).
    MeetingPopoverContentViewController(int style, MeetinPopoverContentViewControllerDelegate* delegate,
                                        ConferenceCallManager* manager = nullptr, QWidget* parent = nullptr);
    // Style 2, for one attendee.
    MeetingPopoverContentViewController(const std::shared_ptr<CallParticipation>& participation,
                                        MeetinPopoverContentViewControllerDelegate* delegate,
                                        ConferenceCallManager* manager = nullptr, QWidget* parent = nullptr);
    ~MeetingPopoverContentViewController() override;

    int displayStyle() const { return m_displayStyle; }
    MeetinPopoverContentViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(MeetinPopoverContentViewControllerDelegate* delegate) { m_delegate = delegate; }
    bool isCurrentUserMuted() const { return m_isCurrentUserMuted; }
    const std::shared_ptr<CallParticipation>& participation() const { return m_participation; }
    // The list of the style, the only one shown.
    QListWidget* displayTableView() const { return m_displayTableView; }
    QListWidget* meetingPinOptionTableView() const;
    QListWidget* muteCallOptionTableView() const;
    QListWidget* rosterOptionTableView() const;

    // Refills the shown list.
    void updateUI();
    // Style 2 only: takes the attendee and refills.
    void updateCallParticipation(const std::shared_ptr<CallParticipation>& participation);
    int numberOfRows() const;
    // The popover's content height for the rows of the style.
    int preferredHeight() const { return numberOfRows() * kMeetingPopoverRowHeight + 6; }
    // The item texts of the style, as the list shows them.
    QStringList itemNames() const;
    QStringList rosterOptionTableViewDataSource() const;
    bool isMouseInsideView() const;

    // What the list does with a click on `row`: tells the delegate its text, then deselects.
    void userClickedMeetingPinOptionTableView(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void awakeFromNib();
    void reloadTable();
    std::shared_ptr<Meeting> windowMeeting() const;
    void muteStateUpdated(const Notification& notification);

    std::unique_ptr<Ui::MeetingPopoverContentViewController> m_ui;
    ConferenceCallManager* m_manager = nullptr;
    QListWidget* m_displayTableView = nullptr;
    int m_displayStyle = 0;
    bool m_isCurrentUserMuted = false;
    std::shared_ptr<CallParticipation> m_participation;
    ObserverToken m_observer;
    MeetinPopoverContentViewControllerDelegate* m_delegate = nullptr;
};

} // namespace kivo
