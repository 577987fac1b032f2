#pragma once

// The sheet the user sees after choosing to start an instant meeting from the main window. While
// the user's upcoming meetings load it shows a spinner. If the user hosts a meeting that has not
// started yet (the earliest by start time; between equal times the first listed), it first offers
// to join that one (the upcoming view): "Join the meeting \"…\"" ends the sheet with 0 at once and
// joins by the meeting's attendance passcode, handing a joinable answer to the call manager forced
// and without the answer view, or showing "Meeting Ended"; failures show the shared alerts
// (MeetingJoinAlerts). Otherwise, or when the user picks "Start a new unscheduled meeting", the
// start view asks which meeting ID the new meeting uses: the personal meeting ID ("Personal Meeting
// ID (vanity)") or a one-time one, with a help button that opens the tooltip window. Choosing stores
// "IsAdHocMeetingUseOneTimeMeetingId" (1 or 0) at once and the choice starts preselected from it; a
// user without a personal meeting ID gets no choice and no help. Start ends the sheet with 3
// (personal) or 4 (one-time), the main window then making the meeting with its invite sheet; Cancel
// ends it with 0. A failed list goes straight to the start view without a word.
//
// The main window makes a new sheet for each opening (registered by MeetingSheets) and deletes it
// when it ends; the sheet ends itself through WindowSheets::endSheet. The join of the upcoming
// meeting outlives the sheet: its answer needs nothing of it. Layout in StartMeetingWindow.ui; the
// list is loaded by the constructor. Main thread only. Logs nothing.

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/MeetingPresenter.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextDocument;
class QToolButton;

namespace Ui {
class StartMeetingWindow;
}

namespace kivo {

class UpcomingMeeting;

inline constexpr const char* kIsAdHocMeetingUseOneTimeMeetingIdKey = "IsAdHocMeetingUseOneTimeMeetingId";

class StartMeetingWindowController : public QDialog {
    Q_OBJECT

public:
    explicit StartMeetingWindowController(MeetingPresenter presenter, QWidget* parent = nullptr);
    ~StartMeetingWindowController() override;

    // The meeting the upcoming view offers, chosen from the list as the service gave it: the user's
    // own meetings not started yet, the earliest start first, ties in list order. Null: none.
    static std::shared_ptr<UpcomingMeeting> upcomingMeetingFrom(const QList<std::shared_ptr<UpcomingMeeting>>& list);
    // `summary` when it has at most `limit` characters (graphemes, never cut inside one), else its
    // first `kept` followed by "...".
    static QString shortenedSummary(const QString& summary, int limit, int kept);

    void showStartInstantMeetingView();
    void showUpcomingMeetingView();
    std::shared_ptr<UpcomingMeeting> upcomingMeeting() const { return m_upcomingMeeting; }

    void userClickedOkButton();
    void userClickedScreenShareOnlyButton();
    void userClickedFullMeetingButton();
    void userClickedCancelButton();
    void userClickedSelectMeetingIdsMatrix();
    void showWebinarTooltipWindow(QObject* sender);
    void closeWithReturnCode(int returnCode);

    // The meeting-ID choice's help text, built on first use.
    const QTextDocument& tooltipInfoAttributedString();
    CustomTooltipWindowController* tooltipWindowController() const { return m_tooltipWindowController.data(); }

    QWidget* currentView() const;
    QWidget* startInstantMeetingView() const;
    QWidget* upcomingMeetingView() const;
    QProgressBar* loadingIndicator() const;
    QLabel* upcomingInfoTextLabel() const;
    QRadioButton* joinUpcomingMeetingButtonCell() const;
    QRadioButton* startNewInstantMeetingButtonCell() const;
    QWidget* selectPINMatrix() const;
    QRadioButton* personalMeetingIdButtonCell() const;
    QRadioButton* oneTimePinButtonCell() const;
    QToolButton* helpIconButton() const;
    QPushButton* okButton() const;
    QPushButton* startButton() const;
    QPushButton* cancelButton() const;

private:
    void loadUpcomingMeetings();
    // Row 1 of the meeting-ID choice, when the choice is offered.
    bool usesOneTimeMeetingId() const;

    std::unique_ptr<Ui::StartMeetingWindow> m_ui;
    MeetingPresenter m_presenter;
    std::shared_ptr<UpcomingMeeting> m_upcomingMeeting;
    QPointer<CustomTooltipWindowController> m_tooltipWindowController;
    std::unique_ptr<QTextDocument> m_tooltipInfoAttributedString;
    bool m_offersMeetingIdChoice = true;
};

} // namespace kivo
