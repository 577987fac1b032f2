#pragma once

// The ended view: which call or meeting ended ("Call Ended" or "Meeting Ended" as the window's
// title), the other person's name or the meeting's summary, and "Ended by <name>" when the service
// names who ended it. Layout in ConferenceEndedView.ui.
//
// Main thread only. Logs nothing.

#include <QWidget>

#include <memory>

namespace Ui {
class ConferenceEndedView;
}

class QLabel;

namespace kivo {

class Meeting;

class ConferenceEndedView : public QWidget {
    Q_OBJECT

public:
    explicit ConferenceEndedView(QWidget* parent = nullptr);
    ~ConferenceEndedView() override;

    // Nothing changes for no meeting.
    void updateViewWithMeeting(const std::shared_ptr<Meeting>& meeting);

    QLabel* callerLabel() const;
    QLabel* attendeesLabel() const;

private:
    std::unique_ptr<Ui::ConferenceEndedView> m_ui;
};

} // namespace kivo
