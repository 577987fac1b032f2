/*
 * Builds the pane from its form in the constructor, then reacts to two events: a click on the
 * button and a resize. A click asks a lookup function for the meeting window at that moment, so
 * the pane holds no pointer to a window that may have closed. The lookup is one static value
 * shared by all panes, and it can be set before or after a pane is made. The summary is read once,
 * during construction.
 */
#include "app/MainWindow/MeetingOngoingViewController.h"

#include "ui_MeetingOngoingView.h"

#include "app/MainWindow/HomeScreenViewController.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Meetings/Meeting.h"

#include <QLabel>

namespace kivo {

namespace {

MeetingOngoingViewController::MeetingWindowLookup& meetingWindowLookup()
{
    // A function-local static is built on the first call, so the lookup can be installed without
    // depending on the order of static initialisation.
    static MeetingOngoingViewController::MeetingWindowLookup lookup;
    return lookup;
}

} // namespace

MeetingOngoingViewController::MeetingOngoingViewController(std::shared_ptr<Meeting> meeting, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MeetingOngoingView>()), m_meeting(std::move(meeting))
{
    m_ui->setupUi(this);

    KivoHoverButton* button = m_ui->returnToMeetingButton;
    const QFont buttonFont = KivoFonts::helveticaNeueNormal(15);
    button->setFont(buttonFont);
    HoverButton::configureHoverButton(button, applicationString("Return to Meeting"),
                                      KivoColors::blueHoverButtonColor(), buttonFont);
    button->configureHoverButtonImagesWithNormalImageName(QStringLiteral("home_meeting_return"),
                                                          QStringLiteral("home_meeting_return_hover"),
                                                          QStringLiteral("home_meeting_return_press"));
    button->setImagePosition(Button::ImagePosition::ImageOverlaps);
    button->setToolTip(applicationString("Return to this meeting"));
    button->setCursor(Qt::PointingHandCursor);

    m_ui->meetingSummaryLabel->setFont(KivoFonts::helveticaNeueNormal(20));
    QPalette labelPalette = m_ui->meetingSummaryLabel->palette();
    labelPalette.setColor(QPalette::WindowText, KivoColors::kivoControlForegroundTextColor());
    m_ui->meetingSummaryLabel->setPalette(labelPalette);
    // Plain text: the summary is whatever the meeting's owner typed.
    m_ui->meetingSummaryLabel->setTextFormat(Qt::PlainText);
    // A null meeting gives an empty string here, so it ends in the same fallback text as a meeting
    // with an empty summary.
    const QString summary = m_meeting ? m_meeting->summary() : QString();
    m_ui->meetingSummaryLabel->setText(summary.isEmpty() ? applicationString("Meeting in progress") : summary);

    m_ui->backgroundView->setBackground(Qt::white);
    connect(button, &QAbstractButton::clicked, this, &MeetingOngoingViewController::showMeetingWindow);
}

// Defined here because destroying the unique_ptr needs the complete form class, which the header
// only declares.
MeetingOngoingViewController::~MeetingOngoingViewController() = default;

KivoHoverButton* MeetingOngoingViewController::returnToMeetingButton() const
{
    return m_ui->returnToMeetingButton;
}

QLabel* MeetingOngoingViewController::meetingSummaryLabel() const
{
    return m_ui->meetingSummaryLabel;
}

CustomBackground* MeetingOngoingViewController::backgroundView() const
{
    return m_ui->backgroundView;
}

QWidget* MeetingOngoingViewController::contentView() const
{
    return m_ui->contentView;
}

void MeetingOngoingViewController::setMeetingWindowLookup(MeetingWindowLookup lookup)
{
    meetingWindowLookup() = std::move(lookup);
}

void MeetingOngoingViewController::showMeetingWindow()
{
    const MeetingWindowLookup& lookup = meetingWindowLookup();
    // Calling an empty std::function throws, so it is tested first; no lookup and a null window
    // both end in a plain return.
    QWidget* window = lookup ? lookup() : nullptr;
    if (!window)
        return;
    // A hidden window must be shown before the other two calls matter: raise() restacks it and
    // activateWindow() asks for keyboard focus.
    window->show();
    window->raise();
    window->activateWindow();
}

void MeetingOngoingViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    centerMeetingOngoingView();
}

void MeetingOngoingViewController::centerMeetingOngoingView()
{
    HomeScreenViewController::centerGroupInBackground(m_ui->contentView, m_ui->backgroundView);
}

} // namespace kivo
