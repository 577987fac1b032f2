/*
 * Shows the joining details of one call's meeting as they are when the window is made. The
 * constructor builds the form, connects the two buttons and the link, and then runs awakeFromNib,
 * which sets the captions, fills the fields and settles the size. The international address is
 * stored there only when the toll-free rows stay, and openLink reads that stored address later.
 * Copying does not read the fields: it hands the call to CallDecorator at the moment of the click.
 */
#include "app/Meeting/Window/MeetingInfoWindowController.h"

#include "app/Meeting/Window/CallDecorator.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"

#include "ui_MeetingInfoWindow.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace kivo {

namespace {

bool isInfoValuePresent(const QString& value)
{
    return isNotEmpty(QVariant(value));
}

// Leaves the field's text from the form untouched when the value is missing, instead of writing an
// empty text over it.
void fillWhenPresent(QLabel* field, const QString& value)
{
    if (isInfoValuePresent(value))
        field->setText(value);
}

} // namespace

// A null call is accepted: the fields keep what the form gave them and the toll-free rows are
// taken out. The link opener starts as the desktop's browser and can be replaced through
// setURLOpener.
MeetingInfoWindowController::MeetingInfoWindowController(const std::shared_ptr<Call>& call, QWidget* parent)
    : KivoWindow(parent, Qt::Window), m_ui(std::make_unique<Ui::MeetingInfoWindow>()), m_call(call),
      m_openURL([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); })
{
    m_ui->setupUi(this);
    connect(m_ui->copyButton, &QPushButton::clicked, this, &MeetingInfoWindowController::copyMeetingInfo);
    connect(m_ui->okButton, &QPushButton::clicked, this, &MeetingInfoWindowController::userClickedOKButton);
    connect(m_ui->internationalTextField, &QLabel::linkActivated, this, &MeetingInfoWindowController::openLink);
    // Has to follow setupUi, which creates the widgets it works on.
    awakeFromNib();
}

// Defined here because the header only declares Ui::MeetingInfoWindow, and unique_ptr needs the
// complete type to delete the form.
MeetingInfoWindowController::~MeetingInfoWindowController() = default;

void MeetingInfoWindowController::awakeFromNib()
{
    setWindowTitle(applicationString("Meeting Info"));
    m_ui->titleLabel->setText(applicationString("Title:"));
    m_ui->urlLabel->setText(applicationString("Meeting Link:"));
    m_ui->idLabel->setText(applicationString("Meeting ID:"));
    m_ui->pinLabel->setText(applicationString("Meeting PIN:"));
    m_ui->usTollLabel->setText(applicationString("U.S. Toll:"));
    m_ui->usTollFreeLabel->setText(applicationString("U.S. Toll-free:"));
    m_ui->internationalLabel->setText(applicationString("International:"));
    m_ui->copyButton->setText(applicationString("Copy"));
    m_ui->okButton->setText(applicationString("OK"));
    setOKButtonAutomationIdentifier(m_ui->okButton);

    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    if (meeting) {
        fillWhenPresent(m_ui->titleTextField, meeting->summary());
        fillWhenPresent(m_ui->urlTextField, meeting->meetingUrl());
        if (isInfoValuePresent(meeting->passcode()))
            m_ui->pinTextField->setText(formatMeetingPinString(meeting->passcode()));
        if (isInfoValuePresent(meeting->meetingIdForDisplay()))
            m_ui->idTextField->setText(formatMeetingPinString(meeting->meetingIdForDisplay()));
        fillWhenPresent(m_ui->usTollTextField, meeting->dialin());
    }
    // Both values are needed: a meeting with a toll-free number but no international page loses
    // both rows.
    if (meeting && isInfoValuePresent(meeting->tollFreeDialin())
        && isInfoValuePresent(meeting->internationalDialinInfoUrl())) {
        m_internationalLinkString = meeting->internationalDialinInfoUrl();
        m_ui->usTollFreeTextField->setText(meeting->tollFreeDialin());
        // Rich text makes the anchor below a link, and the interaction flags let mouse and
        // keyboard activate it; activation emits linkActivated, which is connected to openLink.
        m_ui->internationalTextField->setTextFormat(Qt::RichText);
        m_ui->internationalTextField->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                                              | Qt::LinksAccessibleByKeyboard);
        // The address is escaped because it goes into the markup twice, as the link's target and
        // as its visible text. The stored copy stays unescaped for openLink.
        m_ui->internationalTextField->setText(
            QStringLiteral("<a href=\"%1\">%1</a>").arg(m_internationalLinkString.toHtmlEscaped()));
    } else {
        // The rows of the toll-free number and the international page go; the rest closes up.
        QWidget* premium = m_ui->premiumPostInfoContainerView;
        // One height drives the whole change: with 60, the box and the window become 60 shorter
        // and both buttons move up by 60.
        const int h = premium->height();
        premium->hide();
        QFrame* box = m_ui->mainContentBox;
        box->resize(box->width(), box->height() - h);
        for (QWidget* below : {static_cast<QWidget*>(m_ui->copyButton), static_cast<QWidget*>(m_ui->okButton)})
            below->move(below->x(), below->y() - h);
        resize(width(), height() - h);
        update();
    }
    setAutomationIdentifier(m_ui->pinTextField, QStringLiteral("staticText_meetingInfo_emailMeetingInfoSheet"));
    // Comes last, so that the locked size is the one left after the rows were taken out.
    setFixedSize(size());
}

void MeetingInfoWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void MeetingInfoWindowController::copyMeetingInfo()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(CallDecorator::meetingInfoStringForCall(m_call));
}

void MeetingInfoWindowController::openLink()
{
    // The link's signal carries an address too, but this slot takes no argument and uses the
    // stored one. When the toll-free rows are gone that address is empty and nothing opens.
    if (m_openURL && !m_internationalLinkString.isEmpty())
        m_openURL(m_internationalLinkString);
}

void MeetingInfoWindowController::userClickedOKButton()
{
    close();
}

QLabel* MeetingInfoWindowController::titleTextField() const
{
    return m_ui->titleTextField;
}
QLabel* MeetingInfoWindowController::urlTextField() const
{
    return m_ui->urlTextField;
}
QLabel* MeetingInfoWindowController::idTextField() const
{
    return m_ui->idTextField;
}
QLabel* MeetingInfoWindowController::pinTextField() const
{
    return m_ui->pinTextField;
}
QLabel* MeetingInfoWindowController::usTollTextField() const
{
    return m_ui->usTollTextField;
}
QLabel* MeetingInfoWindowController::usTollFreeTextField() const
{
    return m_ui->usTollFreeTextField;
}
QLabel* MeetingInfoWindowController::internationalTextField() const
{
    return m_ui->internationalTextField;
}
QLabel* MeetingInfoWindowController::titleLabel() const
{
    return m_ui->titleLabel;
}
QLabel* MeetingInfoWindowController::urlLabel() const
{
    return m_ui->urlLabel;
}
QLabel* MeetingInfoWindowController::idLabel() const
{
    return m_ui->idLabel;
}
QLabel* MeetingInfoWindowController::pinLabel() const
{
    return m_ui->pinLabel;
}
QLabel* MeetingInfoWindowController::usTollLabel() const
{
    return m_ui->usTollLabel;
}
QLabel* MeetingInfoWindowController::usTollFreeLabel() const
{
    return m_ui->usTollFreeLabel;
}
QLabel* MeetingInfoWindowController::internationalLabel() const
{
    return m_ui->internationalLabel;
}
QWidget* MeetingInfoWindowController::premiumPostInfoContainerView() const
{
    return m_ui->premiumPostInfoContainerView;
}
QFrame* MeetingInfoWindowController::mainContentBox() const
{
    return m_ui->mainContentBox;
}
QPushButton* MeetingInfoWindowController::copyButton() const
{
    return m_ui->copyButton;
}
QPushButton* MeetingInfoWindowController::okButton() const
{
    return m_ui->okButton;
}

} // namespace kivo
