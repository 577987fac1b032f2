/*
 * Runs three feedback windows from one form: a general one, one for rating a call and one that
 * also asks for an e-mail address. The base class sets up the form with the rating and e-mail rows
 * hidden, and each subclass shows its own row and adds its fields to the base's form data. Edits
 * and the log checkbox decide whether Send is enabled; Send turns the form into a Feedback model
 * and saves it, then clears the comments and closes the window.
 */
#include "app/Shell/FeedbackWindowController.h"

#include "ui_FeedbackWindow.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Feedback.h"
#include "common/Services/AppLogger.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

namespace kivo {

// Qt::Window makes this a window of its own even when it has a parent.
FeedbackWindowController::FeedbackWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::FeedbackWindow>())
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Send Feedback"));
    m_ui->feedbackLabel->setText(applicationString("Feedback or Suggestions:"));
    m_ui->attachLogsButton->setText(applicationString("Attach diagnostic logs"));
    m_ui->sendButton->setText(applicationString("Send"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->ratingRow->hide();
    m_ui->emailRow->hide();
    setAutomationIdentifier(m_ui->feedbackTextView, QStringLiteral("textArea_feedback_feedbackWindow"));
    connect(m_ui->feedbackTextView, &QPlainTextEdit::textChanged, this,
            &FeedbackWindowController::validateTextFieldAndCheckBox);
    connect(m_ui->attachLogsButton, &QCheckBox::toggled, this, &FeedbackWindowController::validateTextFieldAndCheckBox);
    connect(m_ui->sendButton, &QPushButton::clicked, this, &FeedbackWindowController::sendButtonClicked);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &FeedbackWindowController::cancelButtonClicked);
    // The signals report changes only, so the first state of Send is set by hand.
    validateTextFieldAndCheckBox();
}

// Defined here because deleting the form through its unique_ptr needs the complete type, which
// ui_FeedbackWindow.h brings in.
FeedbackWindowController::~FeedbackWindowController() = default;

void FeedbackWindowController::validateTextFieldAndCheckBox()
{
    // Attached logs are enough to send without a comment. Otherwise a general window needs text
    // other than white space, so three blanks leave Send disabled, while a call window returns
    // early and keeps the button as it is.
    if (m_ui->attachLogsButton->isChecked()) {
        m_ui->sendButton->setEnabled(true);
        return;
    }
    if (m_isCallFeedback)
        return;
    m_ui->sendButton->setEnabled(!m_ui->feedbackTextView->toPlainText().trimmed().isEmpty());
}

QJsonObject FeedbackWindowController::feedbackDataOnForm() const
{
    // The codec names are read from the settings when the form is collected, not when the window
    // opens. The comment goes out as typed, untrimmed.
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    return {{"comments", m_ui->feedbackTextView->toPlainText()},
            {"spk_codec", settings->speakerCodecString()},
            {"mic_codec", settings->micCodecString()}};
}

void FeedbackWindowController::submitFeedback()
{
    const std::shared_ptr<Feedback> feedback = Feedback::modelWithDictionary(feedbackDataOnForm());
    if (!feedback)
        return;
    // The logs are gathered only when asked for, and before save() so that they belong to the
    // model being saved.
    if (m_ui->attachLogsButton->isChecked())
        feedback->setLogData(AppLogger::getRecentLogFilesDataCompressed(true));
    feedback->save();
}

void FeedbackWindowController::sendButtonClicked()
{
    // The form data is read from the text view, so this has to come before the clear.
    submitFeedback();
    m_ui->feedbackTextView->clear();
    close();
}

void FeedbackWindowController::cancelButtonClicked()
{
    m_ui->feedbackTextView->clear();
    close();
}

QPlainTextEdit* FeedbackWindowController::feedbackTextView() const
{
    return m_ui->feedbackTextView;
}
QCheckBox* FeedbackWindowController::attachLogsButton() const
{
    return m_ui->attachLogsButton;
}
QLabel* FeedbackWindowController::feedbackLabel() const
{
    return m_ui->feedbackLabel;
}
QPushButton* FeedbackWindowController::sendButton() const
{
    return m_ui->sendButton;
}
QPushButton* FeedbackWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

CallFeedbackWindowController::CallFeedbackWindowController(const QString& callId, QWidget* parent)
    : FeedbackWindowController(parent), m_callId(callId)
{
    // The base constructor has already run its check without this flag, which leaves Send disabled
    // for an empty comment; hence the explicit enabling below.
    m_isCallFeedback = true;
    setWindowTitle(applicationString("Call Feedback"));
    m_ui->ratingSliderLabel->setText(applicationString("How would you rate the call?"));
    m_ui->ratingRow->show();
    // A rating alone may be sent.
    m_ui->sendButton->setEnabled(true);
    connect(m_ui->ratingSlider, &QSlider::valueChanged, this, &CallFeedbackWindowController::ratingSliderValueChanged);
    // Fills the value label for the slider's starting position, which emits no signal. The label
    // has to be right from the start because the form data takes the rating from it.
    ratingSliderValueChanged();
}

void CallFeedbackWindowController::ratingSliderValueChanged()
{
    m_ui->ratingSliderValueLabel->setText(QString::number(m_ui->ratingSlider->value()));
}

QJsonObject CallFeedbackWindowController::feedbackDataOnForm() const
{
    QJsonObject form = FeedbackWindowController::feedbackDataOnForm();
    // The rating is sent as the label's text, so a slider at 4 gives the string "4" and not a
    // number.
    form.insert("call_rating", m_ui->ratingSliderValueLabel->text());
    // Without a call id the key is left out altogether rather than sent empty.
    if (!m_callId.isEmpty())
        form.insert("call_id", m_callId);
    return form;
}

QSlider* CallFeedbackWindowController::ratingSlider() const
{
    return m_ui->ratingSlider;
}
QLabel* CallFeedbackWindowController::ratingSliderLabel() const
{
    return m_ui->ratingSliderLabel;
}
QLabel* CallFeedbackWindowController::ratingSliderValueLabel() const
{
    return m_ui->ratingSliderValueLabel;
}

AnonymousFeedbackWindowController::AnonymousFeedbackWindowController(QWidget* parent) : FeedbackWindowController(parent)
{
    setWindowTitle(applicationString("Contact Customer Care"));
    m_ui->emailLabel->setText(applicationString("Work Email Address:"));
    m_ui->emailRow->show();
    connect(m_ui->emailAddress, &QLineEdit::textChanged, this,
            &AnonymousFeedbackWindowController::controlTextDidChange);
}

void AnonymousFeedbackWindowController::showEvent(QShowEvent* event)
{
    FeedbackWindowController::showEvent(event);
    // What was typed last time, even in an earlier run, with the insertion point after it.
    const QSignalBlocker quiet(m_ui->emailAddress);
    // The blocker above keeps this setText from reaching controlTextDidChange, which would write
    // the value just read straight back to the defaults.
    m_ui->emailAddress->setText(
        UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kFeedbackEmailKey)));
    m_ui->emailAddress->setCursorPosition(static_cast<int>(m_ui->emailAddress->text().size()));
    m_ui->emailAddress->setFocus();
}

void AnonymousFeedbackWindowController::controlTextDidChange()
{
    // Stores the address on every edit, so it is kept even when the window is cancelled, and the
    // next showEvent finds the latest text.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(m_ui->emailAddress->text(), QString::fromLatin1(kFeedbackEmailKey));
    defaults.synchronize();
}

QJsonObject AnonymousFeedbackWindowController::feedbackDataOnForm() const
{
    QJsonObject form = FeedbackWindowController::feedbackDataOnForm();
    // The key is present even when the address is empty; the check for Send does not look at this
    // field.
    form.insert("email", m_ui->emailAddress->text());
    return form;
}

QLineEdit* AnonymousFeedbackWindowController::emailAddress() const
{
    return m_ui->emailAddress;
}
QLabel* AnonymousFeedbackWindowController::emailLabel() const
{
    return m_ui->emailLabel;
}

} // namespace kivo
