#include "app/Calls/ConferenceCallingView.h"

#include "app/Calls/JoinPanelWindowController.h"
#include "app/UIKit/ButtonGradients.h"
#include "app/UIKit/GradientButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ProfileArrayAdditions.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace kivo {

namespace {

void styleCallingGrayButton(GradientButton* button, const char* title)
{
    if (!button)
        return;
    button->setupWithColor(ButtonGradients::callButtonGrayFrame(), ButtonGradients::callButtonGrayFrameDown(),
                           ButtonGradients::callButtonGray(), ButtonGradients::callButtonGrayDown());
    button->setupTitle(applicationString(title), KivoFonts::systemFont(16),
                       KivoColors::kivoControlForegroundTextColor(), KivoColors::kivoControlBackgroundTextColor());
}

} // namespace

ConferenceCallingView::ConferenceCallingView(QWidget* parent) : QWidget(parent) { }

void ConferenceCallingView::awakeFromNib(const Outlets& outlets)
{
    if (m_awake)
        return;
    m_awake = true;
    m_outlets = outlets;
    if (GradientButton* hangUp = m_outlets.hangUpButton) {
        hangUp->setupWithColor(ButtonGradients::callButtonRedFrame(), ButtonGradients::callButtonRedFrameDown(),
                               ButtonGradients::callButtonRed(), ButtonGradients::callButtonRedDown());
        hangUp->setupTitle(applicationString("Hang Up"), KivoFonts::boldSystemFont(16), Qt::white, Qt::lightGray);
        connect(hangUp, &QAbstractButton::clicked, this, &ConferenceCallingView::userTouchedHangupButton);
    }
    styleCallingGrayButton(m_outlets.messageButton, "Message");
    styleCallingGrayButton(m_outlets.dismissButton, "Close");
    if (m_outlets.messageButton) {
        m_outlets.messageButton->setVisible(false);
        connect(m_outlets.messageButton, &QAbstractButton::clicked, this,
                &ConferenceCallingView::userTouchedMessageButton);
    }
    if (m_outlets.dismissButton) {
        m_outlets.dismissButton->setVisible(false);
        connect(m_outlets.dismissButton, &QAbstractButton::clicked, this,
                &ConferenceCallingView::userTouchedDismissButton);
    }
    for (QLabel* label : {m_outlets.nameLabel, m_outlets.emailLabel})
        if (label)
            label->setAutoFillBackground(false);
    if (m_outlets.nameLabel)
        m_outlets.nameLabel->setFont(KivoFonts::boldSystemFont(15));
    if (m_outlets.emailLabel) {
        m_outlets.emailLabel->setFont(KivoFonts::systemFont(12));
        QPalette palette = m_outlets.emailLabel->palette();
        palette.setColor(QPalette::WindowText, KivoColors::kivoControlBackgroundTextColor());
        m_outlets.emailLabel->setPalette(palette);
    }
    // The spinner turns from the start.
    if (QProgressBar* spinner = m_outlets.progressIndicator) {
        spinner->setRange(0, 0);
        spinner->setVisible(true);
    }
}

JoinPanelWindowController* ConferenceCallingView::conferenceWindowController() const
{
    return qobject_cast<JoinPanelWindowController*>(window());
}

void ConferenceCallingView::updateUIForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    const QList<std::shared_ptr<Profile>> others =
        meeting ? profilesNotCurrentUser(meeting->attendees()) : QList<std::shared_ptr<Profile>>();
    const std::shared_ptr<Profile> callee = others.isEmpty() ? nullptr : others.first();
    if (m_outlets.nameLabel)
        m_outlets.nameLabel->setText(
            stringWithFormat(applicationString("Calling %@"), {callee ? callee->fullName() : QString()}));
    if (m_outlets.emailLabel)
        m_outlets.emailLabel->setText(callee ? callee->email() : QString());
    if (m_outlets.hangUpButton)
        m_outlets.hangUpButton->setEnabled(meeting && meeting->call() != nullptr);
}

void ConferenceCallingView::updateUIForMissedMeeting(const std::shared_ptr<Meeting>& meeting)
{
    updateUIForMeeting(meeting);
    if (JoinPanelWindowController* panel = conferenceWindowController())
        panel->setWindowTitle(applicationString("No Answer"));
    if (m_outlets.dismissButton)
        m_outlets.dismissButton->setVisible(true);
    if (m_outlets.messageButton)
        m_outlets.messageButton->setVisible(true);
    if (m_outlets.hangUpButton)
        m_outlets.hangUpButton->setVisible(false);
    if (QProgressBar* spinner = m_outlets.progressIndicator) {
        spinner->setRange(0, 1);
        spinner->setVisible(false);
    }
}

void ConferenceCallingView::userTouchedHangupButton()
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->setButtonWasTouched(true);
    panel->hangupMeetingCall();
    if (panel)
        panel->performClose();
}

void ConferenceCallingView::userTouchedDismissButton()
{
    if (JoinPanelWindowController* panel = conferenceWindowController()) {
        panel->setButtonWasTouched(true);
        panel->performClose();
    }
}

void ConferenceCallingView::userTouchedMessageButton()
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->setButtonWasTouched(true);
    panel->messageAttendees();
    if (panel)
        panel->close();
}

} // namespace kivo
