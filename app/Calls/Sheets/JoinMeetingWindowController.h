#pragma once

// The sheet with which the signed-in user joins a meeting from the main window. It asks the service
// for the user's upcoming meetings (a spinner meanwhile, Join off) and then lists them as radio
// buttons ("Demo Standup at 10:30"), the last choice "Meeting with the ID:" over an indented
// meeting-ID field; without any (or when the list fails) it shows the field alone under "Enter the
// meeting ID:". Join is on with text in the field or with a listed meeting chosen.
//
// Joining: a listed meeting that has already started is handed over at once (forced, its panel
// opens without ringing) and the sheet ends without a request. Anything else is a join by meeting
// ID (POST "/pin_joins" with the meeting's attendance passcode or the typed ID, sent without the
// blanks the app's own grouped IDs carry): a joinable answer is handed over forced and without the
// answer view and the sheet ends; a meeting no longer joinable shows "Meeting Ended" and the sheet
// ends once it is acknowledged; a failure puts the sheet back as it was, the typed text kept, and
// shows the failure's alert (MeetingJoinAlerts). Cancel ends the sheet in any state; an answer that
// comes after that does nothing.
//
// The main window makes a new sheet for each opening (registered by MeetingSheets) and deletes it
// when it ends; the sheet ends itself through WindowSheets::endSheet. Layout in
// JoinMeetingWindow.ui; the list is loaded by the constructor. Main thread only. Logs nothing of
// what the user types.

#include "app/Calls/Sheets/MeetingPresenter.h"

#include <QDialog>
#include <QList>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace Ui {
class JoinMeetingWindow;
}

namespace kivo {

class DravoModelError;
class Meeting;
class UpcomingMeeting;

class JoinMeetingWindowController : public QDialog {
    Q_OBJECT

public:
    explicit JoinMeetingWindowController(MeetingPresenter presenter, QWidget* parent = nullptr);
    ~JoinMeetingWindowController() override;

    // The three states of the sheet.
    void showLoadingView();
    void showNoMeetingsView();
    void showMeetingsView();
    // The upcoming meetings are listed.
    bool isMeetingsView() const { return !m_meetings.isEmpty(); }
    bool isLoading() const;
    const QList<std::shared_ptr<UpcomingMeeting>>& meetings() const { return m_meetings; }

    void userClickedRadioButton(QAbstractButton* button);
    void validateRequiredTextFields();
    void userClickedJoinButton();
    void userClickedCancelButton();

    QLineEdit* meetingsPINField() const;
    QPushButton* joinButton() const;
    QPushButton* cancelButton() const;
    QProgressBar* loadingIndicator() const;
    QWidget* controlsView() const;
    QLabel* meetingLabel() const;
    // The choices in order; the last is "Meeting with the ID:".
    QList<QRadioButton*> radioButtons() const;
    // The indentation of the meeting-ID field under the choices.
    int textFieldIndentation() const;

private:
    void loadUpcomingMeetings();
    void join(const QString& pin, bool listWasShown, int choice);
    void joinDidSucceed(const std::shared_ptr<Meeting>& meeting);
    void joinDidFail(const DravoModelError& error, bool listWasShown, int choice);
    void getOut();
    bool isOpen();

    std::unique_ptr<Ui::JoinMeetingWindow> m_ui;
    MeetingPresenter m_presenter;
    QList<std::shared_ptr<UpcomingMeeting>> m_meetings;
    QButtonGroup* m_choices = nullptr;
};

} // namespace kivo
