#pragma once

// The answer view of a join panel: who calls or what meeting invites the user, with its buttons
// (answer or join, decline, running late, message, message all, dial in). A panel holds two of
// them, one laid out for one-to-one calls and one for group calls and meetings; the panel's layout
// hands each its labels and buttons (outlets; a view without a button leaves it null), and the
// view styles them and wires their clicks. Every button acts through the view's panel (the
// JoinPanelWindowController whose window the view is in; none: the buttons do nothing) and the call
// manager: answering joins, the other buttons decline the call first and close the panel.
//
// Main thread only. Logs nothing of its own.

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;

namespace kivo {

class CustomBackground;
class GradientButton;
class JoinPanelWindowController;
class Meeting;

class ConferenceJoinView : public QWidget {
    Q_OBJECT

public:
    struct Outlets {
        QLabel* callerLabel = nullptr;
        QLabel* attendeesLabel = nullptr;
        CustomBackground* backgroundView = nullptr;
        GradientButton* joinCallButton = nullptr;
        GradientButton* declineButton = nullptr;
        GradientButton* snoozeButton = nullptr;
        GradientButton* messageAllInGroupButton = nullptr;
        GradientButton* messageButton = nullptr;
        GradientButton* dialinButton = nullptr;
    };

    explicit ConferenceJoinView(QWidget* parent = nullptr);

    // Takes the outlets, styles the buttons and labels and wires the clicks (once).
    void awakeFromNib(const Outlets& outlets);
    const Outlets& outlets() const { return m_outlets; }

    bool isMissedCall() const { return m_isMissedCall; }
    void setIsMissedCall(bool missed) { m_isMissedCall = missed; }

    // The contents for the meeting (none: buttons off, labels empty), by its kind.
    void updateUI(const std::shared_ptr<Meeting>& meeting);
    void showIncomingCallForMeeting(const std::shared_ptr<Meeting>& meeting);
    void showIncomingGroupCallForMeeting(const std::shared_ptr<Meeting>& meeting);
    void showIncomingScheduledMeeting(const std::shared_ptr<Meeting>& meeting);
    // "Answer" when `answer`, else "Join".
    void configureJoinCallButton(bool answer);
    void initializeAutomationIdentifiers();

    JoinPanelWindowController* conferenceWindowController() const;

    // The buttons' actions.
    void userTouchedJoinButton();
    void userTouchedJoinWithAudioButton();
    void userTouchedJoinWithNoAudioButton();
    void userTouchedDeclineButton();
    void userTouchedMessageButton();
    void userTouchedMessageAllButton();
    void userTouchedDialinButton();
    // Pops up the running-late menu at the button's corner.
    void userTouchedSnoozeButton();
    void userTouched2MinutesLateButton() { willJoinConferenceInHowManyMinutes(2); }
    void userTouched5MinutesLateButton() { willJoinConferenceInHowManyMinutes(5); }
    void userTouched10MinutesLateButton() { willJoinConferenceInHowManyMinutes(10); }
    void userTouched15MinutesLateButton() { willJoinConferenceInHowManyMinutes(15); }
    // Tells the service when the user will join and closes the panel.
    void willJoinConferenceInHowManyMinutes(unsigned minutes);

    // The running-late menu while it is open (or until the next one).
    QMenu* runningLateMenu() const { return m_runningLateMenu.data(); }

private:
    void setWindowTitle(const QString& title);
    void showIncomingGroupOrMeeting(const std::shared_ptr<Meeting>& meeting, const char* title);

    Outlets m_outlets;
    bool m_isMissedCall = false;
    bool m_awake = false;
    QPointer<QMenu> m_runningLateMenu;
};

} // namespace kivo
