/*
 * Turns a call's meeting and participation data into the text people need to join or dial in, and
 * puts some of it into alerts. Values shared by everyone come from the call's meeting, while the
 * personal PIN, join link and ID come from the participation of one profile. Nothing is cached
 * here: each request reads the call again. A missing call, meeting or participation leaves empty
 * values in the text instead of stopping it.
 */
#include "app/Meeting/Window/CallDecorator.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/Alert.h"

#include <QLabel>
#include <QPushButton>

namespace kivo {

namespace {

bool present(const QString& value)
{
    return isNotEmpty(QVariant(value));
}

// The format filled with one value when the value is there; otherwise empty.
QString lineWith(const char* format, const QString& value)
{
    // The format itself is the lookup key for the translation, so it is looked up with its
    // placeholder still in it and filled afterwards. An absent value drops the label too.
    return present(value) ? stringWithFormat(applicationString(format), {value}) : QString();
}

// Null when the call or the profile is missing, so callers must test the result before reading
// from it.
std::shared_ptr<CallParticipation> participationOf(const std::shared_ptr<Call>& call,
                                                   const std::shared_ptr<Profile>& profile)
{
    return call && profile ? call->participationWithProfileId(profile->profileId()) : nullptr;
}

} // namespace

CallDecorator::CallDecorator(std::shared_ptr<Call> call) : m_call(std::move(call)) { }

QString CallDecorator::meetingInfoStringForCall(const std::shared_ptr<Call>& call)
{
    const std::shared_ptr<Meeting> meeting = call ? call->meeting() : nullptr;
    // One slot for each placeholder of the final format. A slot left empty still takes up its
    // line, so the later lines keep their positions.
    QStringList parts(5);
    if (meeting) {
        parts[0] = lineWith("Meeting Link: %@", meeting->meetingUrl());
        parts[1] = lineWith("Meeting ID: %@", formatMeetingPinString(meeting->meetingIdForDisplay()));
        parts[2] = lineWith("U.S. Toll: %@", meeting->dialin());
        parts[3] = lineWith("Meeting PIN: %@", formatMeetingPinString(meeting->passcode()));
        // Both values are required: a meeting with a toll-free number but no international link
        // shows neither line.
        if (present(meeting->tollFreeDialin()) && present(meeting->internationalDialinInfoUrl()))
            parts[4] = stringWithFormat(QStringLiteral("%@\n%@\n"),
                                        {lineWith("U.S. Toll-free: %@", meeting->tollFreeDialin()),
                                         lineWith("International: %@", meeting->internationalDialinInfoUrl())});
    }
    return stringWithFormat(QStringLiteral("%@\n%@\n%@\n%@\n%@"), parts);
}

QString CallDecorator::dialInAlertString() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> participation = participationOf(m_call, current);
    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    // The number depends on the meeting and the PIN on the participation, so either can be empty
    // while the other is shown. Both labels stay in the text.
    const QString number = meeting ? meeting->dialinNumberForProfile(current) : QString();
    const QString pin = participation ? formatMeetingPinString(participation->passcode()) : QString();
    return stringWithFormat(applicationString("Dial-in: %@\nPIN: %@"), {number, pin});
}

void CallDecorator::showDialinAlertViewInWindow(QWidget* window) const
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Informational);
    alert->setMessageText(applicationString("Switch to Dial-in"));
    alert->setInformativeText(dialInAlertString());
    setCloseButtonAutomationIdentifier(alert->addButtonWithTitle(applicationString("Close")));
    // The alert has no parent, so the end of the sheet is what frees it. deleteLater waits for the
    // event loop, which keeps the alert alive while its own callback runs.
    alert->beginSheetModalForWindow(window, [alert](int) { alert->deleteLater(); });
}

QString CallDecorator::dialinEmailInformativeText(const std::shared_ptr<Profile>& profile) const
{
    const std::shared_ptr<CallParticipation> participation = participationOf(m_call, profile);
    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    const QString pin = participation && present(participation->passcode())
        ? formatMeetingPinString(participation->passcode())
        : QString();
    const QString link = participation ? participation->meetingJoinUrl() : QString();
    const QString identifier = participation ? participation->meetingIdForDisplay() : QString();
    const QString number = meeting ? meeting->dialinNumberForProfile(profile) : QString();
    // The values must follow the order of the placeholders: number, PIN, link, ID.
    return stringWithFormat(applicationString("Dial-in: %@\nPIN: %@\nLink: %@\nID: %@"),
                            {number, pin, link, identifier});
}

// The alert is returned without being shown and without a parent, so the caller has to present it
// and delete it.
KivoAlert* CallDecorator::dialinEmailAlertViewForProfile(const std::shared_ptr<Profile>& profile) const
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Informational);
    alert->setMessageText(applicationString("Send email with this info?"));
    alert->setInformativeText(dialinEmailInformativeText(profile));
    setAutomationIdentifier(alert->addButtonWithTitle(applicationString("Send")),
                            QStringLiteral("button_send_emailMeetingInfoSheet"));
    setAutomationIdentifier(alert->addButtonWithTitle(applicationString("Cancel")), QStringLiteral("button_cancel"));
    setAutomationIdentifier(alert, QStringLiteral("sheet_emailMeetingInfo"));
    setAutomationIdentifier(alert->informativeTextField(),
                            QStringLiteral("staticText_meetingInfo_emailMeetingInfoSheet"));
    return alert;
}

std::shared_ptr<Alert> CallDecorator::dialinEmailAlertForProfile(const std::shared_ptr<Profile>& profile) const
{
    auto alert =
        std::make_shared<Alert>(applicationString("Send email with this info?"), dialinEmailInformativeText(profile),
                                QStringList{applicationString("Send"), applicationString("Cancel")});
    alert->setAlertStyle(AlertStyle::Informational);
    // The identifiers go by position in the title list above: 0 is Send, 1 is Cancel. Reordering
    // the titles means changing these too.
    alert->setButtonIdentifier(0, QStringLiteral("button_send_emailMeetingInfoSheet"));
    alert->setButtonIdentifier(1, QStringLiteral("button_cancel"));
    return alert;
}

// The first match wins: a locked meeting gives "Meeting is Locked" even to the call's owner. Next
// comes the owner's own title, and anyone else sees the organizer's name, which is left blank when
// there is no organizer.
QString CallDecorator::openPINSummaryTitle(const std::shared_ptr<Profile>& profile, const std::shared_ptr<Call>& call)
{
    const std::shared_ptr<Meeting> meeting = call ? call->meeting() : nullptr;
    if (meeting && meeting->isBridgeLocked())
        return applicationString("Meeting is Locked");
    const std::shared_ptr<Profile> owner = call ? call->owner() : nullptr;
    if (owner && profile && owner->isEqualTo(profile.get()))
        return applicationString("My Kivo Meeting PIN");
    const std::shared_ptr<Profile> organizer = meeting ? meeting->organizer() : nullptr;
    return stringWithFormat(applicationString("%@'s Meeting PIN"), {organizer ? organizer->displayName() : QString()});
}

} // namespace kivo
