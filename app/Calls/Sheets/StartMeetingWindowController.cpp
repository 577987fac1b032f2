/*
 * Runs the sheet that either joins the user's next hosted meeting or starts an unscheduled one. It
 * opens on a loading page, asks for the upcoming meetings, and moves to the join-or-start page
 * when a suitable one is found, else to the start page; a failed request also leads to the start
 * page. OK either joins through the stored presenter or moves on to the start page, while Start
 * ends the sheet with a code that tells which meeting ID to use. The chosen ID is kept in the user
 * defaults, and the closing actions all end in closeWithReturnCode.
 */
#include "app/Calls/Sheets/StartMeetingWindowController.h"

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/MeetingJoinAlerts.h"
#include "app/Calls/Sheets/UpcomingMeetingList.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/PinJoin.h"
#include "common/Models/Meetings/UpcomingMeeting.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"

#include "ui_StartMeetingWindow.h"

#include <QButtonGroup>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo {

namespace {

// The info text and the join row each have a pair: the longest summary shown whole, and how much
// is kept of a longer one. Kept plus the three dots stays under the limit (16 + 3 = 19 of 20, 36 +
// 3 = 39 of 40). Kept must not exceed the limit, because shortenedSummary relies on it.
constexpr int kInfoSummaryLimit = 20;
constexpr int kInfoSummaryKept = 16;
constexpr int kJoinRowSummaryLimit = 40;
constexpr int kJoinRowSummaryKept = 36;

// Shared by the constructor, which restores the choice, and the click handler, which stores it, so
// both use the same key.
QString oneTimeMeetingIdKey()
{
    return QString::fromLatin1(kIsAdHocMeetingUseOneTimeMeetingIdKey);
}

} // namespace

StartMeetingWindowController::StartMeetingWindowController(MeetingPresenter presenter, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::StartMeetingWindow>()), m_presenter(std::move(presenter))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_startMeeting_mainWindow"));
    const QFont title = KivoFonts::helveticaNeueMedium(15);
    m_ui->startInstantMeetingTitleLabel->setText(applicationString("Start Instant Meeting"));
    m_ui->startInstantMeetingTitleLabel->setFont(title);
    m_ui->startInstantMeetingLabel->setText(applicationString("Start a new unscheduled meeting."));
    m_ui->selectPinLabel->setText(applicationString("Select the meeting ID to use:"));
    m_ui->oneTimePinButtonCell->setText(applicationString("One-time Meeting ID"));
    m_ui->upcomingMeetingTitleLabel->setText(applicationString("Upcoming Meeting"));
    m_ui->upcomingMeetingTitleLabel->setFont(title);
    m_ui->startNewInstantMeetingButtonCell->setText(applicationString("Start a new unscheduled meeting"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->startButton->setText(applicationString("Start"));
    m_ui->okButton->setText(applicationString("OK"));
    m_ui->helpIconButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this));
    m_ui->helpIconButton->setIconSize(QSize(16, 16));
    m_ui->helpIconButton->setToolTip(applicationString("Select the meeting ID to use:"));

    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    setAutomationIdentifier(m_ui->startButton, QStringLiteral("button_start_startMeetingSheet"));
    setAutomationIdentifier(m_ui->personalMeetingIdButtonCell,
                            QStringLiteral("radiobutton_myKivoMeetingPIN_startMeetingSheet"));
    setAutomationIdentifier(m_ui->oneTimePinButtonCell, QStringLiteral("radiobutton_oneTimePIN_startMeetingSheet"));
    setAutomationIdentifier(m_ui->helpIconButton,
                            QStringLiteral("button_helpOfSelectTheMeetingIDToUse_startMeetingSheet"));

    // The two choices are each a group of their own (the matrices).
    auto* meetingIds = new QButtonGroup(this);
    meetingIds->addButton(m_ui->personalMeetingIdButtonCell, 0);
    meetingIds->addButton(m_ui->oneTimePinButtonCell, 1);
    auto* joinOrStart = new QButtonGroup(this);
    joinOrStart->addButton(m_ui->joinUpcomingMeetingButtonCell, 0);
    joinOrStart->addButton(m_ui->startNewInstantMeetingButtonCell, 1);
    // Joining is preselected, so pressing OK straight away on the upcoming-meeting page joins
    // rather than starts.
    m_ui->joinUpcomingMeetingButtonCell->setChecked(true);
    // buttonClicked comes from clicks, not from setChecked, so restoring the saved choice further
    // down does not write it back to the defaults.
    connect(meetingIds, &QButtonGroup::buttonClicked, this,
            &StartMeetingWindowController::userClickedSelectMeetingIdsMatrix);
    connect(m_ui->okButton, &QPushButton::clicked, this, &StartMeetingWindowController::userClickedOkButton);
    connect(m_ui->startButton, &QPushButton::clicked, this,
            &StartMeetingWindowController::userClickedFullMeetingButton);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &StartMeetingWindowController::userClickedCancelButton);
    connect(m_ui->helpIconButton, &QToolButton::clicked, this,
            [this] { showWebinarTooltipWindow(m_ui->helpIconButton); });

    // Until the list answers: the spinner, and only Cancel.
    m_ui->contentView->setCurrentWidget(m_ui->loadingView);
    m_ui->okButton->hide();
    m_ui->startButton->hide();
    // The saved row is checked even though it is not yet known whether the choice will be offered;
    // usesOneTimeMeetingId takes care of that case.
    const bool oneTime = UserDefaults::standardUserDefaults().boolForKey(oneTimeMeetingIdKey());
    (oneTime ? m_ui->oneTimePinButtonCell : m_ui->personalMeetingIdButtonCell)->setChecked(true);
    QString personal = applicationString("Personal Meeting ID");
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (profile && !profile->vanityName().isEmpty())
        personal += stringWithFormat(QStringLiteral(" (%@)"), {profile->vanityName()});
    m_ui->personalMeetingIdButtonCell->setText(personal);
    // Must stay last: the answer switches the page and the buttons, and the setup above would undo
    // that if the answer came at once.
    loadUpcomingMeetings();
}

StartMeetingWindowController::~StartMeetingWindowController()
{
    delete m_tooltipWindowController.data();
}

void StartMeetingWindowController::loadUpcomingMeetings()
{
    // The answer may come after the sheet has been deleted. The guarded pointer is null by then
    // and the answer is dropped.
    const QPointer<StartMeetingWindowController> self(this);
    findUpcomingMeetings(
        [self](const UpcomingMeetingList& meetings) {
            if (!self)
                return;
            self->m_upcomingMeeting = upcomingMeetingFrom(meetings);
            if (self->m_upcomingMeeting)
                self->showUpcomingMeetingView();
            else
                self->showStartInstantMeetingView();
        },
        [self] {
            // A failure is not reported here; the user can still start a meeting, just as with an
            // empty list.
            if (self)
                self->showStartInstantMeetingView();
        });
}

// Picks the earliest meeting that has not started and that the current profile organises, or null
// when there is none. The list may be in any order and may hold null entries. Without a current
// profile nothing matches, so the sheet offers only a new meeting.
std::shared_ptr<UpcomingMeeting> StartMeetingWindowController::upcomingMeetingFrom(
    const QList<std::shared_ptr<UpcomingMeeting>>& list)
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    std::shared_ptr<UpcomingMeeting> kept;
    for (const std::shared_ptr<UpcomingMeeting>& meeting : list) {
        // A valid start timestamp marks a meeting already under way; startAt, compared below, is
        // the scheduled time.
        if (!meeting || meeting->startedAt().isValid())
            continue;
        const std::shared_ptr<Profile> organizer = meeting->organizer();
        if (!current || !organizer || !current->isEqualTo(organizer.get()))
            continue;
        // The comparison is strict, so the first of two equal times wins: 10:00, 9:30, 9:30 keeps
        // the second entry.
        if (!kept || kept->startAt() > meeting->startAt())
            kept = meeting;
    }
    return kept;
}

// Counts graphemes rather than UTF-16 units, so the cut never splits an emoji or a letter from its
// accent. With limit 20 and kept 16, a summary of 20 comes back whole, while one of 21 becomes its
// first 16 and "...".
QString StartMeetingWindowController::shortenedSummary(const QString& summary, int limit, int kept)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, summary);
    int count = 0;
    qsizetype cut = -1;
    for (qsizetype position = graphemes.toNextBoundary(); position != -1; position = graphemes.toNextBoundary()) {
        ++count;
        if (count == kept)
            cut = position;
        // Stops at the first grapheme over the limit, so a very long summary is not walked to its
        // end. The cut is set by then because kept is not above the limit; left at -1, it would
        // make left() return the whole summary.
        if (count > limit)
            return summary.left(cut) + QStringLiteral("...");
    }
    return summary;
}

// The two views

void StartMeetingWindowController::showUpcomingMeetingView()
{
    if (!m_upcomingMeeting)
        return;
    const QString summary = m_upcomingMeeting->summary();
    // The same summary is shortened twice with different limits, so a title of 30 is cut in this
    // text but appears whole in the join row.
    m_ui->upcomingInfoTextLabel->setText(stringWithFormat(
        applicationString("The meeting \"%@\", in which you are the host, is starting at %@.\nDo you want to join "
                          "that meeting or start a new unscheduled meeting?"),
        {shortenedSummary(summary, kInfoSummaryLimit, kInfoSummaryKept), timeString(m_upcomingMeeting->startAt())}));
    m_ui->joinUpcomingMeetingButtonCell->setText(
        stringWithFormat(applicationString("Join the meeting \"%@\""),
                         {shortenedSummary(summary, kJoinRowSummaryLimit, kJoinRowSummaryKept)}));
    m_ui->contentView->setCurrentWidget(m_ui->upcomingMeetingView);
    m_ui->startButton->hide();
    m_ui->okButton->show();
    m_ui->okButton->setFocus();
}

// Reached from the loader when there is nothing to join, and from OK when the user prefers a new
// meeting. A profile without a bridge passcode has no personal ID to choose, so the label, the
// rows and the help button are hidden together. The result is remembered because the return code
// depends on it.
void StartMeetingWindowController::showStartInstantMeetingView()
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    m_offersMeetingIdChoice = profile && !profile->bridgePasscode().isEmpty();
    m_ui->selectPinLabel->setVisible(m_offersMeetingIdChoice);
    m_ui->selectPINMatrix->setVisible(m_offersMeetingIdChoice);
    m_ui->helpIconButton->setVisible(m_offersMeetingIdChoice);
    m_ui->contentView->setCurrentWidget(m_ui->startInstantMeetingView);
    m_ui->okButton->hide();
    m_ui->startButton->show();
    m_ui->startButton->setFocus();
}

// Actions

void StartMeetingWindowController::userClickedOkButton()
{
    // Choosing a new meeting keeps the sheet open and only changes the page; Start ends it later.
    // The second test also protects the dereference below from a null meeting.
    if (m_ui->startNewInstantMeetingButtonCell->isChecked() || !m_upcomingMeeting) {
        showStartInstantMeetingView();
        return;
    }
    const std::shared_ptr<Attendance> attendance = m_upcomingMeeting->attendance();
    // The answer comes after the sheet has gone: it takes only what it needs.
    PinJoin::joinWithPIN(
        attendance ? attendance->passcode() : QString(),
        [presenter = m_presenter](const std::shared_ptr<Meeting>& meeting) {
            // A missing meeting and one that can no longer be joined are treated alike: the user
            // gets the ended alert and the presenter is not called.
            if (meeting && meeting->isJoinable()) {
                if (presenter)
                    presenter(meeting, true, true);
                return;
            }
            showMeetingEndedAlert();
        },
        [](const DravoModelError& error) { showMeetingJoinFailure(error); });
    // Closes without waiting for the join. The code is the same 0 as for Cancel, since the
    // presenter, not the return code, carries the joined meeting onward.
    closeWithReturnCode(0);
}

// Both tests are needed. The one-time row can be checked from the saved default while the rows are
// hidden, and a choice the user cannot see must not count.
bool StartMeetingWindowController::usesOneTimeMeetingId() const
{
    return m_offersMeetingIdChoice && m_ui->oneTimePinButtonCell->isChecked();
}

// Screen share only: 1 with the personal meeting ID, 2 with a one-time one.
void StartMeetingWindowController::userClickedScreenShareOnlyButton()
{
    closeWithReturnCode(usesOneTimeMeetingId() ? 2 : 1);
}

// Full meeting: 3 with the personal meeting ID, 4 with a one-time one. The caller tells the four
// cases apart by number alone, so these values have to stay distinct.
void StartMeetingWindowController::userClickedFullMeetingButton()
{
    closeWithReturnCode(usesOneTimeMeetingId() ? 4 : 3);
}

void StartMeetingWindowController::userClickedCancelButton()
{
    closeWithReturnCode(0);
}

void StartMeetingWindowController::userClickedSelectMeetingIdsMatrix()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Stored as 1 or 0 and read back as a bool by the constructor of the next sheet. It is written
    // at the click, so cancelling afterwards does not restore the earlier choice.
    defaults.setInteger(m_ui->oneTimePinButtonCell->isChecked() ? 1 : 0, oneTimeMeetingIdKey());
    defaults.synchronize();
}

void StartMeetingWindowController::showWebinarTooltipWindow(QObject* sender)
{
    // Removes the previous tooltip first, so repeated clicks on the help button leave one window
    // at most. Deleting null does nothing, which covers the first click.
    delete m_tooltipWindowController.data();
    m_tooltipWindowController = new CustomTooltipWindowController(tooltipInfoAttributedString(), this);
    m_tooltipWindowController->showWindow(sender);
}

// Builds the text on first use and reuses it afterwards. The sheet owns the document, so the
// reference must not be kept beyond the sheet's life.
const QTextDocument& StartMeetingWindowController::tooltipInfoAttributedString()
{
    if (m_tooltipInfoAttributedString)
        return *m_tooltipInfoAttributedString;
    m_tooltipInfoAttributedString = std::make_unique<QTextDocument>();
    QTextCursor cursor(m_tooltipInfoAttributedString.get());
    QTextCharFormat bold;
    bold.setFont(KivoFonts::boldSystemFont(13));
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(13));
    cursor.insertText(applicationString("Personal Meeting ID") + QLatin1Char('\n'), bold);
    cursor.insertText(applicationString("The meeting will take place in your personal online meeting room.")
                          + QStringLiteral("\n\n"),
                      plain);
    cursor.insertText(applicationString("One-time Meeting ID") + QLatin1Char('\n'), bold);
    cursor.insertText(applicationString("The meeting will take place in a unique online meeting room."), plain);
    return *m_tooltipInfoAttributedString;
}

// The tooltip goes before the sheet ends, so it does not stay on screen without the sheet it
// explains.
void StartMeetingWindowController::closeWithReturnCode(int returnCode)
{
    delete m_tooltipWindowController.data();
    WindowSheets::endSheet(this, returnCode);
}

// Parts

QWidget* StartMeetingWindowController::currentView() const
{
    // One of three pages: loading, upcoming meeting or start.
    return m_ui->contentView->currentWidget();
}
QWidget* StartMeetingWindowController::startInstantMeetingView() const
{
    return m_ui->startInstantMeetingView;
}
QWidget* StartMeetingWindowController::upcomingMeetingView() const
{
    return m_ui->upcomingMeetingView;
}
QProgressBar* StartMeetingWindowController::loadingIndicator() const
{
    return m_ui->loadingIndicator;
}
QLabel* StartMeetingWindowController::upcomingInfoTextLabel() const
{
    return m_ui->upcomingInfoTextLabel;
}
QRadioButton* StartMeetingWindowController::joinUpcomingMeetingButtonCell() const
{
    return m_ui->joinUpcomingMeetingButtonCell;
}
QRadioButton* StartMeetingWindowController::startNewInstantMeetingButtonCell() const
{
    return m_ui->startNewInstantMeetingButtonCell;
}
QWidget* StartMeetingWindowController::selectPINMatrix() const
{
    return m_ui->selectPINMatrix;
}
QRadioButton* StartMeetingWindowController::personalMeetingIdButtonCell() const
{
    return m_ui->personalMeetingIdButtonCell;
}
QRadioButton* StartMeetingWindowController::oneTimePinButtonCell() const
{
    return m_ui->oneTimePinButtonCell;
}
QToolButton* StartMeetingWindowController::helpIconButton() const
{
    return m_ui->helpIconButton;
}
QPushButton* StartMeetingWindowController::okButton() const
{
    // Visible only on the upcoming-meeting page, where Start is hidden; on the loading page both
    // are hidden.
    return m_ui->okButton;
}
QPushButton* StartMeetingWindowController::startButton() const
{
    return m_ui->startButton;
}
QPushButton* StartMeetingWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

} // namespace kivo
