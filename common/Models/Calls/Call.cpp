/*
 * Holds a call's data and drives its life from joining to hanging up. join() puts the call into a
 * process-wide slot, subscribes to its channels and queues the audio start; hangup() undoes the
 * subscriptions and queues the stop. In between, updateState() turns the stored audio client state
 * into a call state, plays cues, informs the delegate, takes or frees the slot and posts a
 * notification. The slot is guarded by one recursive mutex. Questions about people go through
 * rosterParticipations(), which picks the list to use, and server actions are sent through small
 * helper models.
 */
#include "common/Models/Calls/Call.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Calls/Call_Private_Add_Speakers.h"
#include "common/Models/Calls/Call_Private_MuteOnJoinOff.h"
#include "common/Models/Calls/Call_Private_MuteOnJoinOn.h"
#include "common/Models/Calls/Call_Private_MuteOthers.h"
#include "common/Models/Calls/Call_Private_Non_Speakers.h"
#include "common/Models/Calls/Call_Private_Remove_Speakers.h"
#include "common/Models/Calls/Call_Private_StartRecording.h"
#include "common/Models/Calls/Call_Private_StopRecording.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace kivo {
namespace {

// The single slot for the call that is currently active. The functions here read and write it only
// while holding its mutex.
struct ActiveCall {
    // Re-entrant: a join hangs up the previous call while it holds the lock.
    std::recursive_mutex mutex;
    std::shared_ptr<Call> call;
};

ActiveCall& activeCallHolder()
{
    // Created on first use and not deleted, so a thread still running at process exit does not
    // find a destroyed mutex.
    static auto* holder = new ActiveCall;
    return *holder;
}

// The part of "name:port" before the first colon.
QString hostPart(const QString& hostAndPort)
{
    // Text without a colon comes back whole: "h:5200" gives "h", and "h" gives "h".
    return hostAndPort.section(QLatin1Char(':'), 0, 0);
}

// The part after the first colon, as a number; none when there is no such part.
std::optional<qint64> portPart(const QString& hostAndPort)
{
    // "h:5200" gives 5200 and "h:52x" gives 52. "h" and "h:" give none, which lets audioBasePort()
    // try its next source, whereas "h:x" gives 0 and counts as found.
    const qsizetype colon = hostAndPort.indexOf(QLatin1Char(':'));
    if (hostAndPort.isEmpty() || colon < 0)
        return std::nullopt;
    // The integer value of the text: its leading digits, 0 without any.
    const QString rest = hostAndPort.mid(colon + 1);
    if (rest.isEmpty())
        return std::nullopt;
    qsizetype digits = 0;
    while (digits < rest.size() && rest.at(digits).isDigit())
        ++digits;
    return digits == 0 ? 0 : rest.left(digits).toLongLong();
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

// Gives the first row marked as presenting, skipping null rows, or null when nobody presents.
std::shared_ptr<CallParticipation> Call::presenterOf(const ParticipationList& list)
{
    const auto found = std::find_if(list.begin(), list.end(), [](const auto& participation) {
        return participation && participation->sharedScreenIndicator() == QLatin1String("presenting");
    });
    return found == list.end() ? nullptr : *found;
}

quint32 Call::presentCount() const
{
    // The getters and setters of the present count, the ongoing flag and the roster share the
    // model's property mutex, so they can be used from different threads.
    std::lock_guard lock(propertyMutex());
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
    // A null roster is ignored, so this setter can replace a roster but not clear it. One that
    // join() has subscribed is therefore not lost through a null value.
    if (!roster)
        return;
    std::lock_guard lock(propertyMutex());
    m_roster = roster;
}

ObjectMapping Call::responseMapping() const
{
    // The base model's mapping comes first and is extended, so the fields common to all models are
    // still read. Each pair names the response key and then the property; the question mark in
    // "ongoing?" belongs to the key.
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

// The result carries only its id, which is the one thing join() insists on before it goes ahead.
std::shared_ptr<Call> Call::initWithCallId(quint64 callId)
{
    auto call = std::make_shared<Call>();
    call->setModelId(qint64(callId));
    return call;
}

Call::Call() : m_clock(Clock::system()) { }

Call::~Call()
{
    // Cancelled here so that the timer does not go on after its call is gone.
    if (m_firstCallerTimer)
        m_firstCallerTimer->cancel();
}

// Gives null when no shared_ptr owns the object, for instance during destruction. The const cast
// lets const methods hand out a usable pointer.
std::shared_ptr<Call> Call::self() const
{
    return std::static_pointer_cast<Call>(std::const_pointer_cast<DravoModel>(weak_from_this().lock()));
}

std::shared_ptr<DispatchQueue> Call::sharedDispatchQueue()
{
    return CallAudioClient::sharedDispatchQueue();
}

std::shared_ptr<CallAudioClient> Call::audioClient() const
{
    // Looked up on first use and then kept; while the lookup gives null, each call tries again.
    if (!m_audioClient)
        m_audioClient = CallAudioClient::sharedInstance();
    return m_audioClient;
}

void Call::setClock(std::shared_ptr<Clock> clock)
{
    m_clock = clock ? std::move(clock) : Clock::system();
}

std::shared_ptr<CallDelegate> Call::callDelegate() const
{
    // Null both when there is no delegate and when the delegate does not implement CallDelegate,
    // so the result must be checked before use.
    return std::dynamic_pointer_cast<CallDelegate>(delegate());
}

// Only logs and stores the state. Observers hear of it through notifyStateChange(), which join()
// and updateState() call separately.
void Call::setState(int state)
{
    KLOG_INFO("Active call setState state=%s oldState=%s", qPrintable(stringWithCallState(state)),
              qPrintable(stringWithCallState(m_state)));
    m_state = state;
}

// Leaving does not count as in progress, so a call that is hanging up or has failed can be joined
// again, while a second join() during a running one is ignored.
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

int Call::audioClientStateToCallState(int audioClientState)
{
    // The audio engine's states: 0 initialized, 1 connecting, 2 connected, 3 reconnecting,
    // 4 failed to connect, 5 disconnecting, 6 disconnected normally, 7 disconnected abnormally,
    // 8 server hung up.
    switch (audioClientState) {
    // A session that has not started and one that ended normally (6) both read as inactive.
    // Numbers without a case give kCallStateUnknown, on which updateState() frees the active slot.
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
    // A notification without the state key reads as unknown; the validity check keeps a missing
    // entry apart from a stored 0.
    return state.isValid() ? state.toInt() : kCallStateUnknown;
}

void Call::notifyStateChange()
{
    // The state travels inside the notification, so a receiver using stateWithNotification() gets
    // the value at posting time even if the call has moved on since.
    const QVariantMap userInfo{
        {QLatin1String(kActiveCallStateChangedStateKey), m_state},
        {QLatin1String(kActiveCallStateChangedStatusKey), m_audioClientStateStatus},
    };
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(ActiveCallStateChangedNotification),
                                                             std::static_pointer_cast<Call>(weak_from_this().lock()),
                                                             userInfo);
}

std::shared_ptr<Call> Call::activeCall()
{
    ActiveCall& holder = activeCallHolder();
    std::lock_guard lock(holder.mutex);
    // Returns a shared pointer of its own, so the call stays alive for the caller even if the slot
    // is emptied right after the lock is released.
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
    // Compares model ids rather than pointers, so a second object loaded for the same call also
    // counts as active. A call without an id never does.
    const std::optional<qint64> mine = modelId();
    return holder.call && mine && holder.call->modelId() == mine;
}

QString Call::audioHost() const
{
    // The media host is preferred over the plain host, and a host configured in the settings
    // overrides both.
    const QString media = mediaHost();
    QString answer = hostPart(media.isNull() ? host() : media);
    const QString configured = DravoSettings::settings()->audioHost();
    if (!configured.isEmpty())
        answer = configured;
    if (answer.isEmpty()) {
        KLOG_ERROR("audioHost is nil");
        return QString();
    }
    return answer;
}

qint64 Call::audioBasePort() const
{
    // A media host "h:5200" gives 5000. Without a media port the port of host() is taken as it is,
    // and 0 remains when neither names one. A configured port above 0 replaces the result.
    qint64 port = 0;
    const QString media = mediaHost();
    if (const std::optional<qint64> mediaPort = media.isNull() ? std::nullopt : portPart(media))
        port = *mediaPort - 200; // the media host names the DTLS port, the base port plus 200
    else if (const std::optional<qint64> hostPort = portPart(host()))
        port = *hostPort;
    const qint64 configured = DravoSettings::settings()->audioBasePort();
    return configured > 0 ? configured : port;
}

QString Call::audioWsUrl() const
{
    // Without a configured host the received address is passed on unchanged. With one, the address
    // is built from the settings alone: base port 5000 gives port 5300.
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    if (settings->audioHost().isEmpty())
        return receivedAudioWsUrl();
    // The secure WebSocket port: the base port plus 300.
    return QStringLiteral("wss://%1:%2").arg(settings->audioHost()).arg(settings->audioBasePort() + 300);
}

// True while the call lacks what an audio session needs to be addressed. A configured audio host
// satisfies the first test, so then only a missing uuid makes the call limited.
bool Call::isLimitedRepresentation() const
{
    return audioHost().isEmpty() || uuid().isEmpty();
}

// Chooses the list that the presence, presenter, status and mute questions work on. With the
// rostering feature it is the roster's rows, and an absent roster gives an empty list rather than
// falling back to participations().
QList<std::shared_ptr<CallParticipation>> Call::rosterParticipations() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!current || !current->hasFeature(QStringLiteral("rostering_feature")))
        return participations();
    QList<std::shared_ptr<CallParticipation>> rows;
    if (const std::shared_ptr<Roster> held = roster())
        for (const std::shared_ptr<RosterParticipation>& row : held->participations())
            rows.append(row);
    return rows;
}

std::shared_ptr<CallParticipation> Call::participationWithProfileId(std::optional<qint64> profileId) const
{
    // Without this check an absent id would compare equal to a participation that has no profile
    // id either, and a stranger's row would be returned.
    if (!profileId)
        return nullptr;
    for (const std::shared_ptr<CallParticipation>& participation : rosterParticipations())
        if (participation && participation->profileModelId() == profileId)
            return participation;
    return nullptr;
}

bool Call::muteOnJoin() const
{
    // Mute on join is in force exactly when somebody is recorded as having switched it on.
    if (!muteOnJoinBy())
        return false;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> own = current ? participationWithProfileId(current->profileId()) : nullptr;
    // When the user's own row is not known, the cautious answer is muted. With a row, organizers
    // and administrators of the meeting stay unmuted, and so do speakers.
    if (!own)
        return true;
    const std::shared_ptr<Meeting> held = meeting();
    if (held && held->isOrganizedOrAdministeredByProfile(own->profile()))
        return false;
    return !own->isSpeaker();
}

bool Call::hasAudio() const
{
    const auto list = rosterParticipations();
    return std::any_of(list.begin(), list.end(),
                       [](const auto& participation) { return participation && participation->isPresent(); });
}

bool Call::hasScreenPresenter() const
{
    return presenterOf(rosterParticipations()) != nullptr;
}

std::shared_ptr<Profile> Call::currentScreenPresenter() const
{
    const std::shared_ptr<CallParticipation> presenter = presenterOf(rosterParticipations());
    return presenter ? presenter->profile() : nullptr;
}

bool Call::hasTwoParticipations() const
{
    // Counts rows whatever their status, so somebody who declined or left is included.
    return rosterParticipations().size() == 2;
}

QString Call::participantsString() const
{
    QStringList names;
    // Rows without a profile are skipped, so they leave no empty names between the commas.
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
    // With nobody present the label is the date alone; with three it is the date followed by "
    // (3)".
    const quint32 count = presentCount();
    return count != 0 ? QStringLiteral("%1 (%2)").arg(datetimeString()).arg(count) : datetimeString();
}

QStringList Call::statuses() const
{
    // The set removes duplicates and the walk over kStatusOrder sets the order: rows that are
    // left, checked in and present give "Present", "Left". A text outside that table is not
    // returned.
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

// Expects a display text as given by statuses(). Both use the same helper, so asking for present
// also finds the rows that are only checked in.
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
    return participationsConnectedToVideo(rosterParticipations());
}

void Call::updateActiveCall(const std::shared_ptr<Call>& call)
{
    if (!call || !call->isActiveCall())
        return;
    // The call passed in may be a different object with the same id, so its values are copied into
    // the one in the slot. The slot is read again and checked because another thread may have
    // emptied it since the test above.
    const std::shared_ptr<Call> active = activeCall();
    if (!active)
        return;
    active->updateModelPropertiesWithModel(*call);
    active->updateState();
}

// Joining and leaving

void Call::join()
{
    // Refused before anything changes: a session for a call without id cannot be started.
    if (!modelId()) {
        KLOG_ERROR("Attempt to join call with no call id");
        return;
    }
    if (inProgress())
        return;
    const std::shared_ptr<Call> me = self();

    {
        // The lock is held until the new call is in place, so no other thread sees the slot
        // between the two calls.
        ActiveCall& holder = activeCallHolder();
        std::lock_guard lock(holder.mutex);
        // The call before is hung up while it is still the active call, so that its session stop
        // is queued ahead of this call's start.
        if (const std::shared_ptr<Call> previous = holder.call) {
            // The audio client is shared between calls, so its delegate is removed before the old
            // call starts to leave.
            if (const std::shared_ptr<CallAudioClient> audio = audioClient())
                audio->setDelegate(nullptr);
            previous->hangup();
        }
        // Set before anything is subscribed or started, because updateState() returns early while
        // a different call holds the slot.
        holder.call = me;
    }

    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (current && current->hasFeature(QStringLiteral("rostering_feature"))) {
        std::shared_ptr<Roster> held = roster();
        // A response may not have brought a roster, so an empty one is made. Its channel and
        // delegate are set before subscribing, so that both are in place when updates arrive.
        if (!held) {
            held = std::make_shared<Roster>();
            setRoster(held);
        }
        held->setChannel(rosterChannel());
        held->setDelegate(delegate());
        held->subscribe();
        m_rosterSubscribed = true;
    }

    // Joining is announced before the audio start is queued, so that observers hear of it ahead of
    // what the session reports.
    setState(kCallStateJoining);
    notifyStateChange();

    KLOG_INFO("subscribing to %s in %s", qPrintable(channel()), qPrintable(description()));
    subscribe();

    queueStart();

    // An existing screen client is opened again; a new one is made only when the call has a screen
    // address.
    if (!m_screenClient && !desktopStrovaUrl().isEmpty())
        makeScreenClient();
    if (m_screenClient)
        m_screenClient->open();
}

void Call::hangup()
{
    setState(kCallStateLeaving);

    KLOG_INFO("unsubscribing from %s in %s", qPrintable(channel()), qPrintable(description()));
    unsubscribe();
    if (const std::shared_ptr<Roster> held = roster()) {
        held->unsubscribe();
        held->setDelegate(nullptr);
    }
    m_rosterSubscribed = false;

    // The member is emptied before closing, so code that runs during close() finds no client, and
    // a later join() makes a new one.
    if (const std::shared_ptr<CallScreenClient> screen = std::exchange(m_screenClient, nullptr)) {
        screen->close();
        screen->setDelegate({});
    }

    stopFirstCallerBeepCue();

    // The check and the queueing share one lock, so the active call cannot change in between.
    // After a failure updateState() has already queued the stop and freed the slot, so hanging up
    // then queues no second one. The slot itself is not cleared here but in updateState(), when
    // the session's end is reported.
    ActiveCall& holder = activeCallHolder();
    std::lock_guard lock(holder.mutex);
    if (isActiveCall())
        queueStop();
}

void Call::decline()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // Searches the call's own participations, not the roster rows that the other lookups may use.
    const std::shared_ptr<CallParticipation> own = participationWithProfile(participations(), current);
    if (own) {
        own->decline();
        return;
    }
    const std::optional<qint64> profileId = current ? current->profileId() : std::nullopt;
    KLOG_WARNING("CallParticipation not found; profileId=%s",
                 profileId ? qPrintable(QString::number(*profileId)) : "(null)");
}

// The state machine

void Call::updateState()
{
    {
        // Ignored while a different call is active. With an empty slot the update goes on, and the
        // call may take the slot further down.
        const std::shared_ptr<Call> active = activeCall();
        if (active && !isActiveCall())
            return;
    }

    // Kept because setState() overwrites it, and the cues, the session stop and the mute notice
    // below depend on the step from old to new.
    const int old = m_state;
    setState(audioClientStateToCallState(m_audioClientState));
    const int now = m_state;
    KLOG_INFO("Active call updateState state=%s oldState=%s status=%d", qPrintable(stringWithCallState(now)),
              qPrintable(stringWithCallState(old)), m_audioClientStateStatus);

    // This reference keeps the call alive to the end of the method, even if the slot held the last
    // other one and is emptied below.
    const std::shared_ptr<Call> me = self();
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    // Comes before the check for an unchanged state, since the network status can change while the
    // call stays joined.
    if (listener
        && (m_audioClientStateStatus == kAudioClientStatusPoorNetwork
            || m_audioClientStateStatus == kAudioClientStatusProxyAuthentication))
        listener->didUpdateStatus(me, qint32(m_audioClientStateStatus));

    // join() has already set and announced joining, so when the audio client then reports 1, old
    // and new are equal and nothing is announced twice.
    if (now == old)
        return;

    const std::shared_ptr<CallAudioClient> audio = audioClient();
    if (audio) {
        // The reconnecting cue is stopped on every way out of rejoining. Failure and success then
        // have a cue of their own; other outcomes stay silent.
        if (old == kCallStateRejoining) {
            audio->stopCue(kAudioCueReconnecting);
            if (now == kCallStateFailed)
                audio->playCue(kAudioCueReconnectFailed, false, true);
            else if (now == kCallStateJoined)
                audio->playCue(kAudioCueReconnected, false, true);
        } else if (old == kCallStateJoined && now == kCallStateRejoining) {
            audio->playCue(kAudioCueReconnecting, true, true);
        }
    }

    // The stop is queued only when the call breaks off while in progress. From leaving to failed,
    // for example, nothing is queued here, because hangup() has dealt with it.
    const bool wasInProgress = old == kCallStateJoining || old == kCallStateJoined || old == kCallStateRejoining;
    if (wasInProgress
        && (now == kCallStateFailed || now == kCallStateServerHungUp || now == kCallStateDisconnectedAbnormally)) {
        if (now == kCallStateFailed)
            KLOG_INFO("Call failed; stopping audio client session");
        else if (now == kCallStateServerHungUp)
            KLOG_INFO("Call hung up on by server; stopping audio client session");
        else
            KLOG_INFO("Call disconnected abnormally; stopping audio client session");
        queueStop();
    }

    if (now == kCallStateJoined) {
        // A presentation, video or recording may have begun before this user joined, so the
        // delegate is told of what is already running. This happens after a reconnection too.
        if (listener) {
            if (const std::shared_ptr<CallParticipation> presenter = presenterOf(rosterParticipations()))
                listener->screenPresentationStartedByCallParticipation(presenter);
            if (!videoConnections().isEmpty())
                listener->videoConnectionsStartedForCall(me);
            if (isRecording())
                listener->didStartRecordingCall(me);
        }
        // Applies to the first connection only: joining to joined gives the notice, rejoining to
        // joined does not.
        if (old != kCallStateRejoining && m_audioEnabled && muteOnJoin()) {
            // The microphone itself was started muted.
            if (audio)
                audio->playCue(kAudioCueRemoteMuted, false, true);
            if (listener) {
                // This participation belongs to no list; it only carries to the delegate who
                // switched muting on.
                auto mutedBy = std::make_shared<CallParticipation>();
                mutedBy->setMuter(muteOnJoinBy());
                listener->callParticipationWasMuted(mutedBy, true);
            }
        }
    } else {
        stopFirstCallerBeepCue();
    }

    {
        // Ended states free the slot only if this call still holds it, so a newer call is not
        // pushed out. States in progress claim it if it is not yet theirs.
        ActiveCall& holder = activeCallHolder();
        std::lock_guard lock(holder.mutex);
        switch (now) {
        case kCallStateUnknown:
        case kCallStateInactive:
        case kCallStateDisconnectedAbnormally:
        case kCallStateFailed:
        case kCallStateServerHungUp:
            if (isActiveCall())
                holder.call = nullptr;
            break;
        case kCallStateJoining:
        case kCallStateJoined:
        case kCallStateRejoining:
            if (!isActiveCall())
                holder.call = me;
            break;
        default: break;
        }
    }

    // Posted after the slot is settled and its lock released, so an observer that asks for
    // activeCall() sees the outcome.
    notifyStateChange();
}

// Actions

void Call::setMuteOnJoin(bool muteOnJoin, std::function<void()> success, FailureBlock failure)
{
    std::shared_ptr<Call_Private_MuteOnJoin> action;
    if (muteOnJoin)
        action = std::make_shared<Call_Private_MuteOnJoinOn>();
    else
        action = std::make_shared<Call_Private_MuteOnJoinOff>();
    const std::shared_ptr<Call> me = self();
    action->setCall(me);
    // The property changes only once the request has succeeded; on failure the call keeps its
    // former value. The captured pointer keeps the call alive until the answer comes.
    action->saveWithSuccess(
        [me, muteOnJoin, success = std::move(success)](const ModelPtr&, const ModelList&) {
            me->setMuteOnJoinBy(muteOnJoin ? Session::currentProfile() : nullptr);
            if (success)
                success();
        },
        std::move(failure));
}

// The request is sent without blocks, so the caller gets no result, and the recording flag is not
// changed here.
void Call::startRecording()
{
    auto action = std::make_shared<Call_Private_StartRecording>();
    action->setCall(self());
    action->save();
}

void Call::stopRecording()
{
    auto action = std::make_shared<Call_Private_StopRecording>();
    action->setCall(self());
    action->save();
}

void Call::remoteMuteAllOthers()
{
    auto action = std::make_shared<Call_Private_MuteOthers>();
    action->setCall(self());
    action->save();
}

// The ids are those of participations, not of profiles. The outcome reaches the caller only
// through the two blocks; the call's own rows are not edited here.
void Call::addSpeakersWithParticipationIds(const QList<qint64>& participationIds, SuccessBlock success,
                                           FailureBlock failure)
{
    auto action = std::make_shared<Call_Private_Add_Speakers>();
    action->setCall(self());
    action->setParticipationIdList(participationIds);
    action->saveWithSuccess(std::move(success), std::move(failure));
}

void Call::removeSpeakersWithParticipationIds(const QList<qint64>& participationIds, SuccessBlock success,
                                              FailureBlock failure)
{
    auto action = std::make_shared<Call_Private_Remove_Speakers>();
    action->setCall(self());
    action->setParticipationIdList(participationIds);
    action->saveWithSuccess(std::move(success), std::move(failure));
}

// A query rather than a save: the rows found go to the success block and are not stored in the
// call.
void Call::findNonSpeakerParticipationsWithSuccess(SuccessBlock success, FailureBlock failure)
{
    auto action = std::make_shared<Call_Private_Non_Speakers>();
    action->setCall(self());
    action->findWithSuccess(std::move(success), std::move(failure));
}

} // namespace kivo
