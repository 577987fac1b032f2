#pragma once

// The view of a new outgoing one-to-one call while the other person is rung: "Calling <name>",
// their e-mail address, a spinner and "Hang Up" (enabled once the call exists). When nobody
// answers, or the call is declined, it turns into its missed state: the title "No Answer", the
// spinner stopped and hidden, "Hang Up" hidden, "Message" and "Close" shown. The panel's layout
// hands it its labels, buttons and spinner (outlets); its buttons act through its panel (the
// JoinPanelWindowController whose window it is in).
//
// Main thread only. Logs nothing.

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

namespace kivo {

class GradientButton;
class JoinPanelWindowController;
class Meeting;

class ConferenceCallingView : public QWidget {
    Q_OBJECT

public:
    struct Outlets {
        QLabel* nameLabel = nullptr;
        QLabel* emailLabel = nullptr;
        GradientButton* hangUpButton = nullptr;
        GradientButton* messageButton = nullptr;
        GradientButton* dismissButton = nullptr;
        QProgressBar* progressIndicator = nullptr;
    };

    explicit ConferenceCallingView(QWidget* parent = nullptr);

    // Takes the outlets, styles them, wires the clicks and starts the spinner (once).
    void awakeFromNib(const Outlets& outlets);
    const Outlets& outlets() const { return m_outlets; }

    void updateUIForMeeting(const std::shared_ptr<Meeting>& meeting);
    void updateUIForMissedMeeting(const std::shared_ptr<Meeting>& meeting);

    JoinPanelWindowController* conferenceWindowController() const;

    void userTouchedHangupButton();
    void userTouchedDismissButton();
    void userTouchedMessageButton();

private:
    Outlets m_outlets;
    bool m_awake = false;
};

} // namespace kivo
