/*
 * Builds a sheet with a formatted explanation of scheduling and ends it with a return code that
 * tells the owner what the user chose. The text is composed in m_text, a document that the label
 * does not share: the constructor fills it, rewrites its title for the help style, and only then
 * copies it to the label as HTML. The style also decides which buttons are visible and which one
 * is the default. The buttons end the sheet through closeWithReturnCode().
 */
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"

#include "app/Calls/Sheets/SchedulingMailboxes.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"

#include "ui_EnableMeetAtKivoWindow.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include <iterator>

namespace kivo {

namespace {

const QRegularExpression& schedulingEmailPattern()
{
    // Compiled once, on first use. The part after the @ needs at least one dot followed by more
    // characters, so a full stop that ends a sentence stays out of the match.
    static const QRegularExpression pattern(QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)"));
    return pattern;
}

} // namespace

EnableMeetAtKivoWindowController::EnableMeetAtKivoWindowController(bool shouldShowHelpStyle, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EnableMeetAtKivoWindow>()), m_text(std::make_unique<QTextDocument>()),
      m_shouldShowHelpStyle(shouldShowHelpStyle)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_enableScheduling_mainWindow"));
    setAutomationIdentifier(m_ui->textField, QStringLiteral("textArea_help_scheduleMeetingScreen"));
    m_ui->enableMeetAtKivoButton->setText(applicationString("Schedule"));
    m_ui->okButton->setText(applicationString("OK"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    setOKButtonAutomationIdentifier(m_ui->okButton);
    connect(m_ui->enableMeetAtKivoButton, &QPushButton::clicked, this,
            &EnableMeetAtKivoWindowController::enableMeetAtKivoButtonClicked);
    connect(m_ui->okButton, &QPushButton::clicked, this, &EnableMeetAtKivoWindowController::closeSheet);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &EnableMeetAtKivoWindowController::closeSheet);
    // The order matters: showHelpStyle() searches the text that setupText() writes and shows the
    // OK button hidden here, and the label gets its copy last. A later change to m_text would not
    // reach the label.
    setupText();
    m_ui->okButton->hide();
    if (m_shouldShowHelpStyle)
        showHelpStyle();
    m_ui->textField->setText(m_text->toHtml());
    (m_shouldShowHelpStyle ? m_ui->okButton : m_ui->enableMeetAtKivoButton)->setDefault(true);
}

EnableMeetAtKivoWindowController::~EnableMeetAtKivoWindowController() = default;

void EnableMeetAtKivoWindowController::setupText()
{
    QTextCharFormat title;
    title.setFont(KivoFonts::systemFont(18));
    QTextCharFormat bold;
    bold.setFont(KivoFonts::boldSystemFont(13));
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(13));
    // An empty format, so that the breaks do not take over the font of the run before them.
    const QTextCharFormat breaks;
    QTextCursor cursor(m_text.get());
    // Two breaks leave an empty line between paragraphs; a single one puts a tip's text directly
    // under its title.
    const auto lineBreaks = [&cursor, &breaks](int count) { cursor.insertText(QString(count, u'\n'), breaks); };

    cursor.insertText(applicationString("Schedule Meeting"), title);
    lineBreaks(2);
    cursor.insertText(applicationString("You can have Kivo call all of the attendees when a meeting starts by adding ")
                          + SchedulingMailboxes::scheduleMailbox()
                          + applicationString(" to the list of meeting attendees."),
                      plain);
    lineBreaks(2);
    cursor.insertText(applicationString("Keep the following tips in mind when using this feature:"), plain);
    lineBreaks(2);
    const struct {
        const char* title;
        const char* text;
    } tips[] = {
        {"Don\u2019t Include Distribution Lists", "Individually invite each person that needs to be on the call."},
        {"Be Careful with Aliases", "Invite the attendee with the email address on their Kivo account."},
        {"Don't Forget to Include Your PIN", "Include your PIN in the invitation."},
        {"Make Sure to Send Updates to All",
         "Every time you make a change to your meeting, send updates to all attendees."},
    };
    for (std::size_t index = 0; index < std::size(tips); ++index) {
        cursor.insertText(applicationString(tips[index].title), bold);
        lineBreaks(1);
        cursor.insertText(applicationString(tips[index].text), plain);
        // The last tip gets no breaks, so the text does not end in empty lines: with four tips,
        // only indexes 0 to 2 add them.
        if (index + 1 < std::size(tips))
            lineBreaks(2);
    }

    // Every address in the text is drawn bold.
    const QString whole = m_text->toPlainText();
    // Offsets in the plain text serve directly as cursor positions, since a line break counts as
    // one character in both. The end of a match lies just past its last character, which is where
    // the selection has to stop.
    QRegularExpressionMatchIterator matches = schedulingEmailPattern().globalMatch(whole);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QTextCursor link(m_text.get());
        link.setPosition(int(match.capturedStart()));
        link.setPosition(int(match.capturedEnd()), QTextCursor::KeepAnchor);
        // This replaces the whole character format instead of merging into it. Nothing is lost,
        // because the formats used here set no more than a font.
        link.setCharFormat(bold);
    }
}

void EnableMeetAtKivoWindowController::showHelpStyle()
{
    m_ui->okButton->show();
    m_ui->cancelButton->hide();
    m_ui->enableMeetAtKivoButton->hide();
    const QString title = applicationString("Schedule Meeting");
    // setupText() writes the title first and from the same localized string, so the match is at 0.
    // If it were not found, the text would stay as it is, with the buttons already switched.
    const int at = int(m_text->toPlainText().indexOf(title));
    if (at < 0)
        return;
    QTextCursor cursor(m_text.get());
    // charFormat() describes the character before the cursor, so the format of the title's first
    // letter is read from one position after it: for a title at 0, from position 1.
    cursor.setPosition(at + 1);
    const QTextCharFormat format = cursor.charFormat();
    cursor.setPosition(at);
    // Keeping the anchor selects the old title, and insertText() then replaces the selection.
    cursor.setPosition(at + int(title.size()), QTextCursor::KeepAnchor);
    cursor.insertText(applicationString("Scheduling with Kivo"), format);
}

void EnableMeetAtKivoWindowController::enableMeetAtKivoButtonClicked()
{
    closeWithReturnCode(1);
}

void EnableMeetAtKivoWindowController::closeSheet()
{
    closeWithReturnCode(0);
}

void EnableMeetAtKivoWindowController::closeWithReturnCode(int returnCode)
{
    WindowSheets::endSheet(this, returnCode);
}

QLabel* EnableMeetAtKivoWindowController::textField() const
{
    return m_ui->textField;
}
QPushButton* EnableMeetAtKivoWindowController::enableMeetAtKivoButton() const
{
    return m_ui->enableMeetAtKivoButton;
}
QPushButton* EnableMeetAtKivoWindowController::okButton() const
{
    return m_ui->okButton;
}
QPushButton* EnableMeetAtKivoWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

} // namespace kivo
