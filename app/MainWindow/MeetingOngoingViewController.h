#pragma once

// The pane the main window shows while a meeting window is open: the meeting's summary and one
// button, "Return to Meeting", that brings the meeting window to the front (nothing when that
// window has gone). A meeting without a summary shows "Meeting in progress". The pane is set up in
// its constructor; the main window calls centerMeetingOngoingView() after putting it in and after
// every resize. Its layout is MeetingOngoingView.ui. Main thread only.

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class MeetingOngoingView;
}

class QLabel;

namespace kivo {

class CustomBackground;
class KivoHoverButton;
class Meeting;

class MeetingOngoingViewController : public QWidget {
    Q_OBJECT

public:
    explicit MeetingOngoingViewController(std::shared_ptr<Meeting> meeting, QWidget* parent = nullptr);
    ~MeetingOngoingViewController() override;

    const std::shared_ptr<Meeting>& meeting() const { return m_meeting; }
    KivoHoverButton* returnToMeetingButton() const;
    QLabel* meetingSummaryLabel() const;
    CustomBackground* backgroundView() const;
    QWidget* contentView() const;

    // The open meeting's window, as the call manager knows it (null when there is none). The call
    // manager installs the lookup; without one there is no meeting window to return to.
    using MeetingWindowLookup = std::function<QWidget*()>;
    static void setMeetingWindowLookup(MeetingWindowLookup lookup);

    // Brings the meeting window to the front, if there is one.
    void showMeetingWindow();
    // Centres the content group in the background, as the home pane does.
    void centerMeetingOngoingView();

protected:
    // The pane keeps its group centred as it is resized with the window.
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::MeetingOngoingView> m_ui;
    std::shared_ptr<Meeting> m_meeting;
};

} // namespace kivo
