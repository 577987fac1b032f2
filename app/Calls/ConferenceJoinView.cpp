#include "app/Calls/ConferenceJoinView.h"

#include "app/Calls/JoinPanelWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/ButtonGradients.h"
#include "app/UIKit/GradientButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"

#include <QLabel>
#include <QMenu>

namespace kivo {

namespace {

enum class CallButtonLook { Green, Red, Gray };

void styleCallButton(GradientButton* button, CallButtonLook look)
{
    if (!button)
        return;
    switch (look) {
    case CallButtonLook::Green:
        button->setupWithColor(ButtonGradients::callButtonGreenFrame(), ButtonGradients::callButtonGreenFrameDown(),
                               ButtonGradients::callButtonGreen(), ButtonGradients::callButtonGreenDown());
        break;
    case CallButtonLook::Red:
        button->setupWithColor(ButtonGradients::callButtonRedFrame(), ButtonGradients::callButtonRedFrameDown(),
                               ButtonGradients::callButtonRed(), ButtonGradients::callButtonRedDown());
        break;
    case CallButtonLook::Gray:
        button->setupWithColor(ButtonGradients::callButtonGrayFrame(), ButtonGradients::callButtonGrayFrameDown(),
                               ButtonGradients::callButtonGray(), ButtonGradients::callButtonGrayDown());
        break;
    }
}

// A bold system 16 title, white at rest and light grey while pressed.
void joinViewBoldTitle(GradientButton* button, const char* title)
{
    if (button)
        button->setupTitle(applicationString(title), KivoFonts::boldSystemFont(16), Qt::white, Qt::lightGray);
}

// A grey button's title in the control text colours.
void joinViewControlTitle(GradientButton* button, const char* title, double size)
{
    if (button)
        button->setupTitle(applicationString(title), KivoFonts::systemFont(size),
                           KivoColors::kivoControlForegroundTextColor(), KivoColors::kivoControlBackgroundTextColor());
}

void connectJoinViewClick(GradientButton* button, ConferenceJoinView* view, void (ConferenceJoinView::*action)())
{
    if (button)
        QObject::connect(button, &QAbstractButton::clicked, view, [view, action] { (view->*action)(); });
}

void setJoinViewText(QLabel* label, const QString& text)
{
    if (label)
        label->setText(text);
}

} // namespace

ConferenceJoinView::ConferenceJoinView(QWidget* parent) : QWidget(parent) { }

void ConferenceJoinView::awakeFromNib(const Outlets& outlets)
{
    if (m_awake)
        return;
    m_awake = true;
    m_outlets = outlets;
    Outlets& o = m_outlets;
    styleCallButton(o.joinCallButton, CallButtonLook::Green);
    joinViewBoldTitle(o.joinCallButton, "Join");
    styleCallButton(o.declineButton, CallButtonLook::Red);
    joinViewBoldTitle(o.declineButton, "Decline");
    styleCallButton(o.snoozeButton, CallButtonLook::Gray);
    joinViewControlTitle(o.snoozeButton, "  Running Late", 12);
    styleCallButton(o.messageAllInGroupButton, CallButtonLook::Gray);
    joinViewControlTitle(o.messageAllInGroupButton, "Message All", 12);
    styleCallButton(o.messageButton, CallButtonLook::Gray);
    if (o.messageButton)
        o.messageButton->setupTitle(applicationString("Message"), 16);
    styleCallButton(o.dialinButton, CallButtonLook::Gray);
    joinViewControlTitle(o.dialinButton, "Dial In", 12);
    for (QLabel* label : {o.callerLabel, o.attendeesLabel})
        if (label)
            label->setAutoFillBackground(false);
    if (o.callerLabel)
        o.callerLabel->setFont(KivoFonts::boldSystemFont(15));
    if (o.attendeesLabel) {
        o.attendeesLabel->setFont(KivoFonts::systemFont(12));
        QPalette palette = o.attendeesLabel->palette();
        palette.setColor(QPalette::WindowText, KivoColors::kivoControlBackgroundTextColor());
        o.attendeesLabel->setPalette(palette);
    }
    connectJoinViewClick(o.joinCallButton, this, &ConferenceJoinView::userTouchedJoinButton);
    connectJoinViewClick(o.declineButton, this, &ConferenceJoinView::userTouchedDeclineButton);
    connectJoinViewClick(o.snoozeButton, this, &ConferenceJoinView::userTouchedSnoozeButton);
    connectJoinViewClick(o.messageAllInGroupButton, this, &ConferenceJoinView::userTouchedMessageAllButton);
    connectJoinViewClick(o.messageButton, this, &ConferenceJoinView::userTouchedMessageButton);
    connectJoinViewClick(o.dialinButton, this, &ConferenceJoinView::userTouchedDialinButton);
}

JoinPanelWindowController* ConferenceJoinView::conferenceWindowController() const
{
    return qobject_cast<JoinPanelWindowController*>(window());
}

void ConferenceJoinView::setWindowTitle(const QString& title)
{
    if (JoinPanelWindowController* panel = conferenceWindowController())
        panel->setWindowTitle(title);
}

// Contents

void ConferenceJoinView::updateUI(const std::shared_ptr<Meeting>& meeting)
{
    if (!meeting) {
        if (m_outlets.joinCallButton)
            m_outlets.joinCallButton->setEnabled(false);
        if (m_outlets.snoozeButton)
            m_outlets.snoozeButton->setEnabled(false);
        setJoinViewText(m_outlets.callerLabel, QString());
        setJoinViewText(m_outlets.attendeesLabel, QString());
    } else if (meeting->isOneToOneCall()) {
        showIncomingCallForMeeting(meeting);
    } else if (std::dynamic_pointer_cast<AdHocMeeting>(meeting)) {
        showIncomingGroupCallForMeeting(meeting);
    } else {
        showIncomingScheduledMeeting(meeting);
    }
    update();
    updateGeometry();
}

void ConferenceJoinView::showIncomingCallForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (m_outlets.joinCallButton)
        m_outlets.joinCallButton->setEnabled(!meeting->summary().isEmpty());
    const std::shared_ptr<Profile> caller = meeting->firstOtherAttendee();
    setJoinViewText(m_outlets.callerLabel,
                    stringWithFormat(applicationString("Call from %@"), {caller ? caller->fullName() : QString()}));
    setJoinViewText(m_outlets.attendeesLabel, caller ? caller->email() : QString());
    setWindowTitle(applicationString("Call"));
    initializeAutomationIdentifiers();
}

void ConferenceJoinView::showIncomingGroupOrMeeting(const std::shared_ptr<Meeting>& meeting, const char* title)
{
    if (m_outlets.joinCallButton)
        m_outlets.joinCallButton->setEnabled(!meeting->summary().isEmpty());
    if (m_outlets.snoozeButton) {
        m_outlets.snoozeButton->setEnabled(true);
        m_outlets.snoozeButton->setVisible(true);
    }
    setJoinViewText(m_outlets.callerLabel, meeting->summary());
    setJoinViewText(m_outlets.attendeesLabel, QString());
    const std::shared_ptr<Call> call = meeting->call();
    const std::shared_ptr<Profile> owner = call ? call->owner() : nullptr;
    if (owner && !owner->fullName().isEmpty())
        setJoinViewText(m_outlets.attendeesLabel,
                        stringWithFormat(applicationString("Invited by %@"), {owner->fullName()}));
    setWindowTitle(applicationString(title));
    initializeAutomationIdentifiers();
}

void ConferenceJoinView::showIncomingGroupCallForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    showIncomingGroupOrMeeting(meeting, "Group Call");
}

void ConferenceJoinView::showIncomingScheduledMeeting(const std::shared_ptr<Meeting>& meeting)
{
    showIncomingGroupOrMeeting(meeting, "Meeting");
}

void ConferenceJoinView::configureJoinCallButton(bool answer)
{
    joinViewBoldTitle(m_outlets.joinCallButton, answer ? "Answer" : "Join");
    update();
    updateGeometry();
}

void ConferenceJoinView::initializeAutomationIdentifiers()
{
    QWidget* panel = window();
    setAutomationIdentifier(panel,
                            panel->windowTitle() == applicationString("Call")
                                ? QStringLiteral("window_call_audioPane")
                                : QStringLiteral("window_audioPane_meetingWindow"));
}

// Answering

void ConferenceJoinView::userTouchedJoinButton()
{
    JoinPanelWindowController* panel = conferenceWindowController();
    const std::shared_ptr<Meeting> meeting = panel ? panel->meeting() : nullptr;
    if (meeting && meeting->isOneToOneCall())
        userTouchedJoinWithAudioButton();
    else
        userTouchedJoinWithNoAudioButton();
}

void ConferenceJoinView::userTouchedJoinWithAudioButton()
{
    if (JoinPanelWindowController* panel = conferenceWindowController())
        panel->answer(true);
}

void ConferenceJoinView::userTouchedJoinWithNoAudioButton()
{
    if (JoinPanelWindowController* panel = conferenceWindowController())
        panel->answer(false);
}

// The other buttons

void ConferenceJoinView::userTouchedDeclineButton()
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->setButtonWasTouched(true);
    panel->declineMeetingCall();
    if (panel)
        panel->performClose();
}

void ConferenceJoinView::userTouchedMessageButton()
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->setButtonWasTouched(true);
    panel->messageAttendees();
    panel->declineMeetingCall();
    if (panel)
        panel->close();
}

void ConferenceJoinView::userTouchedMessageAllButton()
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->setButtonWasTouched(true);
    panel->messageAll();
    panel->declineMeetingCall();
    if (panel)
        panel->close();
}

void ConferenceJoinView::userTouchedDialinButton()
{
    if (JoinPanelWindowController* panel = conferenceWindowController())
        panel->dialIn();
}

// Running late

void ConferenceJoinView::userTouchedSnoozeButton()
{
    JoinPanelWindowController* panel = conferenceWindowController();
    if (panel)
        panel->setButtonWasTouched(true);
    if (m_runningLateMenu)
        m_runningLateMenu->deleteLater();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto item = [this, menu](const char* title, void (ConferenceJoinView::*action)()) {
        QAction* added = menu->addAction(applicationString(title));
        connect(added, &QAction::triggered, this, [this, action] { (this->*action)(); });
    };
    item("2 Minutes", &ConferenceJoinView::userTouched2MinutesLateButton);
    item("5 Minutes", &ConferenceJoinView::userTouched5MinutesLateButton);
    item("10 Minutes", &ConferenceJoinView::userTouched10MinutesLateButton);
    item("15 Minutes", &ConferenceJoinView::userTouched15MinutesLateButton);
    m_runningLateMenu = menu;
    QWidget* button = m_outlets.snoozeButton;
    menu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : mapToGlobal(QPoint()));
}

void ConferenceJoinView::willJoinConferenceInHowManyMinutes(unsigned minutes)
{
    const QPointer<JoinPanelWindowController> panel = conferenceWindowController();
    if (!panel)
        return;
    panel->sendRunningLate(minutes);
    if (panel)
        panel->performClose();
}

} // namespace kivo
