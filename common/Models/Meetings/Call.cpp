/*
 * Keeps the local state of a call, the process-wide active call, and the answers the client
 * derives from a call's people. The audio engine's state numbers are translated to call states,
 * stored with setState and announced separately by notifyStateChange. Questions about who is
 * present, presenting or muted go through rosterParticipations, which picks between the roster's
 * rows and the call's own list. The active call sits behind its own recursive lock, apart from the
 * property mutex that guards the record's fields.
 */
#include "common/Models/Meetings/Call.h"

#include "common/Categories/CallParticipationArrayAdditions.h"
#include "common/Categories/CommonStrings.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace kivo {
namespace {

struct ActiveCall {
    // Re-entrant: a join hangs up the previous call while it holds the lock.
    std::recursive_mutex mutex;
    std::shared_ptr<Call> call;
};

// The holder is created on first use and never deleted, so code still running during process exit
// can lock it without meeting a destroyed mutex.
ActiveCall& activeCallHolder()
{
    static auto* holder = new ActiveCall;
    return *holder;
}

// The part of "name:port" before the first colon.
QString hostPart(const QString& hostAndPort)
{
    return hostAndPort.section(QLatin1Char(':'), 0, 0);
}

// The display texts of `statuses`, in their order.
constexpr const char* kStatusOrder[] = {"Present",  "Running Late", "Dropped", "Left",
                                        "Declined", "Invited",      "Inactive"};

// The display text of a participation with checked in shown as present.
QString statusTextCountingCheckedInAsPresent(const CallParticipation& participation)
{
    return participation.isCheckedIn() ? commonString("Present") : participation.statusString();
}

} // namespace

quint32 Call::presentCount() const
{
    std::lock_guard lock(propertyMutex());
    // The property is stored as a 64-bit integer, and the cast narrows it to the 32-bit count
    // callers use.
    return quint32(m_presentCount);
}

void Call::setPresentCount(quint32 presentCount)
{
    std::lock_guard lock(propertyMutex());
    m_presentCount = presentCount;
}

bool Call::isOngoing() const
{
    std::lock_guard lock(propertyMutex());
    return m_ongoing;
}

void Call::setOngoing(const bool& ongoing)
{
    std::lock_guard lock(propertyMutex());
    m_ongoing = ongoing;
}

std::shared_ptr<Roster> Call::roster() const
{
    std::lock_guard lock(propertyMutex());
    return m_roster;
}

void Call::setRoster(const std::shared_ptr<Roster>& roster)
{
    // A held roster can be replaced here but not cleared.
    if (!roster)
        return;
    std::lock_guard lock(propertyMutex());
    m_roster = roster;
}

ObjectMapping Call::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"host", "host"},
        {"last_activity", "lastActivity"},
        {"alert_body", "alertBody"},
        {"ringback", "ringback"},
        {"present_count", "presentCount"},
        {"desktop_strova_url", "desktopStrovaUrl"},
        {"mobile_strova_url", "mobileStrovaUrl"},
        {"internal_imax_url", "internalImaxUrl"},
        {"public_imax_url", "publicImaxUrl"},
        {"control_url", "controlUrl"},
        {"stun_server_url", "stunServerUrl"},
        {"is_recording", "recording"},
        {"audio_ws_url", "audioWsUrl"},
        {"media_host", "mediaHost"},
        {"roster_channel", "rosterChannel"},
        {"ongoing?", "ongoing"},
    });
    mapping.addRelationshipMapping(QStringLiteral("owner"), QStringLiteral("owner"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("participations"), QStringLiteral("participations"),
                                   CallParticipation::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("i_calendar_event"), QStringLiteral("iCalendarEvent"),
                                   ICalendarEvent::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("mute_on_join_by"), QStringLiteral("muteOnJoinBy"),
                                   Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("roster"), QStringLiteral("roster"), Roster::staticModelClass());
    return mapping;
}

std::shared_ptr<Call> Call::initWithCallId(quint64 callId)
{
    auto call = std::make_shared<Call>();
    // An id above the largest signed 64-bit value would turn negative in this cast.
    call->setModelId(qint64(callId));
    return call;
}

// Set the state before calling notifyStateChange, because the notification carries whatever
// m_state holds at that moment.
void Call::setState(int state)
{
    KLOG_INFO("Active call setState state=%s oldState=%s", qPrintable(stringWithCallState(state)),
              qPrintable(stringWithCallState(m_state)));
    m_state = state;
}

// Leaving does not count, so a call that was hung up is no longer in progress even while the audio
// engine is still finishing.
bool Call::inProgress() const
{
    return m_state == kCallStateJoining || m_state == kCallStateJoined || m_state == kCallStateRejoining;
}

QString Call::stringWithCallState(int state)
{
    switch (state) {
    case kCallStateInactive: return QStringLiteral("inactive");
    case kCallStateJoining: return QStringLiteral("joining");
    case kCallStateJoined: return QStringLiteral("joined");
    case kCallStateRejoining: return QStringLiteral("rejoining");
    case kCallStateLeaving: return QStringLiteral("leaving");
    case kCallStateDisconnectedAbnormally: return QStringLiteral("disconnected_abnormally");
    case kCallStateFailed: return QStringLiteral("failed");
    case kCallStateServerHungUp: return QStringLiteral("serverhungup");
    default: return QStringLiteral("Unknown");
    }
}

// The two numberings agree from 0 to 3 and then part: engine state 4 becomes 6 (failed), 7 becomes
// 5 (disconnected abnormally) and 8 becomes 7 (server hung up). Engine state 5, disconnecting,
// falls to the default and gives -1; leaving never comes out of this mapping. Do not replace the
// switch with a cast.
int Call::audioClientStateToCallState(int audioClientState)
{
    // The audio engine's states: 0 initialized, 1 connecting, 2 connected, 3 reconnecting,
    // 4 failed to connect, 5 disconnecting, 6 disconnected normally, 7 disconnected abnormally,
    // 8 server hung up.
    switch (audioClientState) {
    case 0: return kCallStateInactive;
    case 1: return kCallStateJoining;
    case 2: return kCallStateJoined;
    case 3: return kCallStateRejoining;
    case 4: return kCallStateFailed;
    case 6: return kCallStateInactive;
    case 7: return kCallStateDisconnectedAbnormally;
    case 8: return kCallStateServerHungUp;
    default: return kCallStateUnknown;
    }
}

int Call::stateWithNotification(const Notification& notification)
{
    const QVariant state = notification.userInfo().value(QLatin1String(kActiveCallStateChangedStateKey));
    // A missing key must be caught before toInt, which would turn it into 0 and so report the call
    // as inactive.
    return state.isValid() ? state.toInt() : kCallStateUnknown;
}

void Call::notifyStateChange()
{
    const QVariantMap userInfo{
        {QLatin1String(kActiveCallStateChangedStateKey), m_state},
        {QLatin1String(kActiveCallStateChangedStatusKey), m_audioClientStateStatus},
    };
    // The notification's object is null unless a shared pointer owns this call, which is why
    // initWithCallId uses make_shared.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(ActiveCallStateChangedNotification),
                                                             std::static_pointer_cast<Call>(weak_from_this().lock()),
                                                             userInfo);
}

std::shared_ptr<Call> Call::activeCall()
{
    ActiveCall& holder = activeCallHolder();
    std::lock_guard lock(holder.mutex);
    // The returned copy keeps the call alive after the lock is released, even if another call
    // becomes active meanwhile.
    return holder.call;
}

void Call::setActiveCall(const std::shared_ptr<Call>& call)
{
    ActiveCall& holder = activeCallHolder();
    std::lock_guard lock(holder.mutex);
    holder.call = call;
}

bool Call::isActiveCall() const
{
    ActiveCall& holder = activeCallHolder();
    std::lock_guard lock(holder.mutex);
    const std::optional<qint64> mine = modelId();
    // Copies are compared by id, not by address. A call without an id is never the active one,
    // even if it is the very object held.
    return holder.call && mine && holder.call->modelId() == mine;
}

QString Call::audioHost() const
{
    const QString media = mediaHost();
    // The host is used when the media host is null; one that is empty but not null does not fall
    // back. A value such as "media:4000" is cut to "media".
    QString answer = hostPart(media.isNull() ? host() : media);
    const QString configured = DravoSettings::settings()->audioHost();
    // The override is taken as it stands, so a port written in it is not removed.
    if (!configured.isEmpty())
        answer = configured;
    if (answer.isEmpty()) {
        KLOG_ERROR("audioHost is nil");
        return QString();
    }
    return answer;
}

bool Call::isLimitedRepresentation() const
{
    // With an audio host override configured, the uuid alone decides. Without any host, this test
    // also logs audioHost's error.
    return audioHost().isEmpty() || uuid().isEmpty();
}

QList<std::shared_ptr<CallParticipation>> Call::rosterParticipations() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!current || !current->hasFeature(QStringLiteral("rostering_feature")))
        return participations();
    QList<std::shared_ptr<CallParticipation>> rows;
    // With the feature on but no roster held, the result is empty; it does not fall back to the
    // call's own participations.
    if (const std::shared_ptr<Roster> held = roster())
        for (const std::shared_ptr<RosterParticipation>& row : held->participations())
            rows.append(row);
    return rows;
}

std::shared_ptr<CallParticipation> Call::participationWithProfileId(std::optional<qint64> profileId) const
{
    // Without this check an empty id would match the first profile that has no id either, since
    // two empty optionals compare equal.
    if (!profileId)
        return nullptr;
    for (const std::shared_ptr<CallParticipation>& participation : rosterParticipations()) {
        const std::shared_ptr<Profile> person = participation ? participation->profile() : nullptr;
        if (person && person->modelId() == profileId)
            return participation;
    }
    return nullptr;
}

// Decides in order: nobody switched it on, so not muted; the user has no participation yet, so
// muted; the user organizes or administers, so not muted; otherwise muted unless a speaker.
bool Call::muteOnJoin() const
{
    if (!muteOnJoinBy())
        return false;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> own = current ? participationWithProfileId(current->profileId()) : nullptr;
    if (!own)
        return true;
    // The meeting is held weakly and may be gone; then the organizer exemption is skipped and the
    // speaker role decides.
    const std::shared_ptr<Meeting> held = meeting();
    if (held && held->isOrganizedOrAdministeredByProfile(own->profile()))
        return false;
    return !own->isSpeaker();
}

bool Call::hasAudio() const
{
    const auto list = rosterParticipations();
    // An empty list gives false, and null entries are passed over.
    return std::any_of(list.begin(), list.end(),
                       [](const auto& participation) { return participation && participation->isPresent(); });
}

namespace {

// Returns the first match in list order, so if several participations say "presenting", the later
// ones are ignored.
std::shared_ptr<CallParticipation> screenPresenter(const QList<std::shared_ptr<CallParticipation>>& list)
{
    const auto found = std::find_if(list.begin(), list.end(), [](const auto& participation) {
        return participation && participation->sharedScreenIndicator() == QLatin1String("presenting");
    });
    return found == list.end() ? nullptr : *found;
}

} // namespace

bool Call::hasScreenPresenter() const
{
    return screenPresenter(rosterParticipations()) != nullptr;
}

std::shared_ptr<Profile> Call::currentScreenPresenter() const
{
    const std::shared_ptr<CallParticipation> presenter = screenPresenter(rosterParticipations());
    return presenter ? presenter->profile() : nullptr;
}

bool Call::hasTwoParticipations() const
{
    // Counts rows whatever their status, so someone who left or was merely invited still counts.
    return rosterParticipations().size() == 2;
}

QString Call::participantsString() const
{
    QStringList names;
    // Participations without a profile add no name, so the text may list fewer people than there
    // are rows.
    for (const std::shared_ptr<CallParticipation>& participation : rosterParticipations())
        if (const std::shared_ptr<Profile> person = participation ? participation->profile() : nullptr)
            names.append(person->displayName());
    return names.join(QStringLiteral(", "));
}

QString Call::datetimeString() const
{
    const QDateTime created = createdAt();
    return created.isValid() ? stringShortRelativeDateWithTime(created) : QString();
}

QString Call::labelString() const
{
    // The count is read once, so the test and the number shown agree even if it is updated in
    // between. A count of 3 puts " (3)" after the date text, and 0 leaves the date text alone.
    const quint32 count = presentCount();
    return count != 0 ? QStringLiteral("%1 (%2)").arg(datetimeString()).arg(count) : datetimeString();
}

QStringList Call::statuses() const
{
    // The set removes duplicates but has no order; the loop over kStatusOrder restores one. Two
    // people checked in and one who left give the texts for "Present" and "Left", once each. A
    // status text that matches no entry of the table is dropped, so a new status must be added
    // there to appear.
    QSet<QString> shown;
    for (const std::shared_ptr<CallParticipation>& participation : rosterParticipations())
        if (participation)
            shown.insert(statusTextCountingCheckedInAsPresent(*participation));
    QStringList ordered;
    for (const char* status : kStatusOrder)
        if (shown.contains(commonString(status)))
            ordered.append(commonString(status));
    return ordered;
}

// Pass a text as statuses() returns it: both use the same helper, so a checked-in person is found
// under the "Present" text and not under their own status text.
QList<std::shared_ptr<CallParticipation>> Call::participationsForStatus(const QString& status) const
{
    QList<std::shared_ptr<CallParticipation>> matching;
    for (const std::shared_ptr<CallParticipation>& participation : rosterParticipations())
        if (participation && statusTextCountingCheckedInAsPresent(*participation) == status)
            matching.append(participation);
    return matching;
}

QList<std::shared_ptr<CallParticipation>> Call::videoConnections() const
{
    // Filters the same list as the other questions, so the roster feature decides whose video
    // connections are seen.
    return participationsConnectedToVideo(rosterParticipations());
}

} // namespace kivo
