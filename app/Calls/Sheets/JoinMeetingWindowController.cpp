/*
 * Lets the user pick a listed meeting or type a meeting ID, and hands the joined meeting to the
 * presenter. The constructor starts loading the list, and the answer switches the sheet from its
 * loading state to the list or to the field alone. A join goes back to the loading state until its
 * answer either ends the sheet or restores the earlier view. Button ids tie the choices to
 * m_meetings: an id below its size is an index into it, and the id equal to its size stands for
 * the typed ID. Answers arrive through callbacks that hold the sheet by QPointer, since it may be
 * deleted before they run.
 */
#include "app/Calls/Sheets/JoinMeetingWindowController.h"

#include "app/Calls/Sheets/MeetingJoinAlerts.h"
#include "app/Calls/Sheets/UpcomingMeetingList.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/PinJoin.h"
#include "common/Models/Meetings/UpcomingMeeting.h"

#include "ui_JoinMeetingWindow.h"

#include <QButtonGroup>
#include <QPointer>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>

namespace kivo {

namespace {

// A choice whose title is cut in the middle when it is wider than the sheet.
class ElidedRadioButton : public QRadioButton {
public:
    ElidedRadioButton(const QString& title, QWidget* parent) : QRadioButton(title, parent), m_title(title)
    {
        // The width of the title is ignored in the layout, so a long title cannot widen the sheet,
        // and changing the text on a resize does not change the width again.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(title);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QRadioButton::resizeEvent(event);
        // Room for the round indicator, the gap beside it and 4 spare pixels. With an indicator of
        // 16 and a gap of 6, a button 300 wide leaves 274 for the title.
        const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this)
            + style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this) + 4;
        // Cut from the full title each time, not from the text shown, so that a wider button gets
        // its characters back.
        setText(fontMetrics().elidedText(m_title, Qt::ElideMiddle, std::max(0, event->size().width() - indicator)));
    }

private:
    QString m_title;
};

// The meeting ID as the service takes it: the app shows and copies IDs grouped ("1234 56 7890").
QString withoutBlanks(const QString& text)
{
    QString pin;
    // isSpace() also covers tabs and non-breaking spaces, which pasted text may carry. "1234 56
    // 7890" becomes "1234567890".
    for (const QChar character : text)
        if (!character.isSpace())
            pin.append(character);
    return pin;
}

} // namespace

JoinMeetingWindowController::JoinMeetingWindowController(MeetingPresenter presenter, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::JoinMeetingWindow>()), m_presenter(std::move(presenter)),
      m_choices(new QButtonGroup(this))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_joinMeeting_mainWindow"));
    m_ui->controlsView->hide();
    m_ui->joinMeetingLabel->setText(applicationString("Join Meeting"));
    m_ui->joinMeetingLabel->setFont(KivoFonts::helveticaNeueMedium(15));
    m_ui->meetingsPINField->setPlaceholderText(applicationString("Meeting ID"));
    m_ui->joinButton->setText(applicationString("Join"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    setAutomationIdentifier(m_ui->joinButton, QStringLiteral("button_join_joinMeetingSheet"));
    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    setAutomationIdentifier(m_ui->meetingsPINField, QStringLiteral("textField_meetingPIN_joinMeetingSheet"));
    connect(m_ui->meetingsPINField, &QLineEdit::textChanged, this,
            &JoinMeetingWindowController::validateRequiredTextFields);
    connect(m_choices, &QButtonGroup::buttonClicked, this, &JoinMeetingWindowController::userClickedRadioButton);
    connect(m_ui->joinButton, &QPushButton::clicked, this, &JoinMeetingWindowController::userClickedJoinButton);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &JoinMeetingWindowController::userClickedCancelButton);
    // Last, because the loading state and the answers work on the widgets prepared above.
    loadUpcomingMeetings();
}

JoinMeetingWindowController::~JoinMeetingWindowController() = default;

void JoinMeetingWindowController::loadUpcomingMeetings()
{
    showLoadingView();
    const QPointer<JoinMeetingWindowController> self(this);
    findUpcomingMeetings(
        [self](const UpcomingMeetingList& meetings) {
            if (!self)
                return;
            self->m_meetings = meetings;
            if (self->isMeetingsView())
                self->showMeetingsView();
            else
                self->showNoMeetingsView();
        },
        [self] {
            if (self)
                self->showNoMeetingsView();
        });
}

// The three states

void JoinMeetingWindowController::showLoadingView()
{
    m_ui->controlsView->hide();
    m_ui->loadingIndicator->show();
    // Also keeps a second join from starting while one is under way, as userClickedJoinButton()
    // returns when the button is off.
    m_ui->joinButton->setEnabled(false);
}

void JoinMeetingWindowController::showNoMeetingsView()
{
    m_ui->meetingLabel->setText(applicationString("Enter the meeting ID:"));
    m_ui->hostingView->hide();
    m_ui->textFieldRow->setContentsMargins(0, 0, 0, 0);
    // Enabled before the validation, which leaves Join untouched while the field is disabled.
    m_ui->meetingsPINField->setEnabled(true);
    m_ui->loadingIndicator->hide();
    validateRequiredTextFields();
    m_ui->controlsView->show();
    m_ui->meetingsPINField->setFocus();
}

void JoinMeetingWindowController::showMeetingsView()
{
    m_ui->meetingLabel->setText(applicationString("Which meeting do you wish to join?"));
    m_ui->loadingIndicator->hide();
    m_ui->textFieldRow->setContentsMargins(26, 0, 0, 0);
    // The view is built again after a failed join, so the earlier choices have to go first.
    // buttons() returns a list of its own, which makes it possible to remove buttons from the
    // group inside the loop.
    for (QAbstractButton* button : m_choices->buttons()) {
        m_choices->removeButton(button);
        delete button;
    }
    const qsizetype count = m_meetings.size();
    QRadioButton* last = nullptr;
    // One round more than there are meetings: two meetings get the ids 0 and 1, and the choice for
    // a typed ID gets 2. That round runs even for an empty list, so last is never null after the
    // loop.
    for (qsizetype index = 0; index <= count; ++index) {
        const QString title = index < count
            ? stringWithFormat(applicationString("%@ at %@"),
                               {m_meetings[index]->summary(), timeString(m_meetings[index]->startAt())})
            : applicationString("Meeting with the ID:");
        last = new ElidedRadioButton(title, m_ui->hostingView);
        m_choices->addButton(last, int(index));
        m_ui->hostingLayout->addWidget(last);
    }
    m_ui->hostingView->show();
    // setChecked() does not emit buttonClicked(), so the field is enabled and validated by hand
    // below.
    last->setChecked(true);
    m_ui->meetingsPINField->setEnabled(true);
    validateRequiredTextFields();
    m_ui->controlsView->show();
    m_ui->meetingsPINField->setFocus();
}

bool JoinMeetingWindowController::isLoading() const
{
    // Asks whether the spinner would show if the sheet did, so the answer is also right before the
    // sheet is on screen, when isVisible() would be false.
    return m_ui->loadingIndicator->isVisibleTo(const_cast<JoinMeetingWindowController*>(this));
}

// Choosing

void JoinMeetingWindowController::userClickedRadioButton(QAbstractButton* button)
{
    if (!button)
        return;
    // The choice for a typed ID: Join depends on the field again. For a listed meeting the field
    // is disabled instead, which also tells validateRequiredTextFields() to leave Join on.
    if (m_choices->id(button) == int(m_meetings.size())) {
        m_ui->meetingsPINField->setEnabled(true);
        m_ui->meetingsPINField->setFocus();
        validateRequiredTextFields();
        return;
    }
    m_ui->meetingsPINField->setEnabled(false);
    m_ui->meetingsPINField->clearFocus();
    m_ui->joinButton->setEnabled(true);
}

// Runs on each change of the text and whenever a view is set up. Whether the field is enabled
// stands for whether the typed ID counts.
void JoinMeetingWindowController::validateRequiredTextFields()
{
    // A listed meeting chosen keeps Join on whatever the field holds.
    if (!m_ui->meetingsPINField->isEnabled())
        return;
    m_ui->joinButton->setEnabled(isNotEmpty(m_ui->meetingsPINField->text()));
}

// Joining

void JoinMeetingWindowController::userClickedJoinButton()
{
    if (!m_ui->joinButton->isEnabled())
        return;
    // Without a list no button is checked and checkedId() is -1, which becomes 0. The size check
    // below still finds no meeting then, as it does for the last choice, so both cases use the
    // typed ID.
    const int choice = std::max(0, m_choices->checkedId());
    const std::shared_ptr<UpcomingMeeting> meeting =
        choice < m_meetings.size() ? m_meetings[choice] : std::shared_ptr<UpcomingMeeting>();
    if (meeting && isMeetingsView()) {
        if (meeting->startedAt().isValid()) {
            if (m_presenter)
                m_presenter(meeting, true, false);
            getOut();
            return;
        }
        const std::shared_ptr<Attendance> attendance = meeting->attendance();
        join(attendance ? attendance->passcode() : QString(), true, choice);
        return;
    }
    join(withoutBlanks(m_ui->meetingsPINField->text()), isMeetingsView(), choice);
}

void JoinMeetingWindowController::join(const QString& pin, bool listWasShown, int choice)
{
    // The view and the choice were read by the caller and travel with the request, because a
    // failure rebuilds the buttons and the checked one is lost.
    showLoadingView();
    const QPointer<JoinMeetingWindowController> self(this);
    PinJoin::joinWithPIN(
        pin,
        [self](const std::shared_ptr<Meeting>& meeting) {
            // Two conditions: the pointer is null once the sheet is deleted, and isOpen() is false
            // once it has ended but still exists.
            if (self && self->isOpen())
                self->joinDidSucceed(meeting);
        },
        [self, listWasShown, choice](const DravoModelError& error) {
            if (self && self->isOpen())
                self->joinDidFail(error, listWasShown, choice);
        });
}

void JoinMeetingWindowController::joinDidSucceed(const std::shared_ptr<Meeting>& meeting)
{
    if (meeting && meeting->isJoinable()) {
        if (m_presenter)
            m_presenter(meeting, true, true);
        getOut();
        return;
    }
    // The sheet stays in its loading state behind the alert and may be gone by the time the user
    // acknowledges it.
    const QPointer<JoinMeetingWindowController> self(this);
    showMeetingEndedAlert([self] {
        if (self)
            self->getOut();
    });
}

void JoinMeetingWindowController::joinDidFail(const DravoModelError& error, bool listWasShown, int choice)
{
    if (listWasShown) {
        // This checks the last choice, whatever the user had picked, hence the correction that
        // follows.
        showMeetingsView();
        // Back on the choice the user made.
        if (QAbstractButton* chosen = m_choices->button(choice)) {
            chosen->setChecked(true);
            // Called directly because checking a button in code sends no click; without it the
            // field would stay enabled beside a listed meeting.
            userClickedRadioButton(chosen);
        }
    } else {
        showNoMeetingsView();
    }
    // After the view is restored, so that the alert appears over a sheet that can be used again.
    showMeetingJoinFailure(error);
}

bool JoinMeetingWindowController::isOpen()
{
    // Ended (cancelled, or by its window) but not deleted yet: an answer that comes now does nothing.
    return WindowSheets::isSheet(this);
}

void JoinMeetingWindowController::userClickedCancelButton()
{
    getOut();
}

void JoinMeetingWindowController::getOut()
{
    WindowSheets::endSheet(this);
}

// Parts

QLineEdit* JoinMeetingWindowController::meetingsPINField() const
{
    return m_ui->meetingsPINField;
}
QPushButton* JoinMeetingWindowController::joinButton() const
{
    return m_ui->joinButton;
}
QPushButton* JoinMeetingWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}
QProgressBar* JoinMeetingWindowController::loadingIndicator() const
{
    return m_ui->loadingIndicator;
}
QWidget* JoinMeetingWindowController::controlsView() const
{
    return m_ui->controlsView;
}
QLabel* JoinMeetingWindowController::meetingLabel() const
{
    return m_ui->meetingLabel;
}
QList<QRadioButton*> JoinMeetingWindowController::radioButtons() const
{
    QList<QRadioButton*> buttons;
    // The ids run from 0 without gaps, so the first id without a button ends the list. Before a
    // list has been shown the result is empty.
    for (int index = 0; QAbstractButton* button = m_choices->button(index); ++index)
        buttons << static_cast<QRadioButton*>(button);
    return buttons;
}
int JoinMeetingWindowController::textFieldIndentation() const
{
    // 26 under the list of choices and 0 when the field stands alone.
    return m_ui->textFieldRow->contentsMargins().left();
}

} // namespace kivo
