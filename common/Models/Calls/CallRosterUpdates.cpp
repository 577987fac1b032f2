/*
 * Compares an incoming copy of a call, or a pushed roster, with the participations this call still
 * holds, and turns the differences into delegate calls, audio cues and local muting. Both
 * updateModelPropertiesWithModel and updateRoster run these comparisons before they store the new
 * data, because the helpers read the old state through rosterParticipations(). An active call has
 * its whole list compared, another call just the user's own participation. The first-caller timer
 * and m_otherCallerJoined carry state from one update to the next. Cues and local muting do not
 * depend on a delegate being set.
 */
#include "common/Models/Calls/Call.h"

#include "common/Models/Account/Session.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/ConferenceBridgeMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace kivo {
namespace {

constexpr auto kFirstCallerBeepInterval = std::chrono::seconds(60);

// Compares by Profile::isEqualTo; a missing profile matches nothing, not even another missing one,
// so callers treat a participation without a profile as somebody other than the user.
bool sameProfile(const std::shared_ptr<Profile>& one, const std::shared_ptr<Profile>& other)
{
    return one && other && one->isEqualTo(other.get());
}

} // namespace

// Newer copies

bool Call::updateModelPropertiesWithModel(const DravoModel& other)
{
    const auto* copy = dynamic_cast<const Call*>(&other);
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // For a user with the rostering feature a call copy causes no notifications or cues here; its
    // properties are still taken over by the base class below.
    if (copy && !(current && current->hasFeature(QStringLiteral("rostering_feature")))) {
        const std::shared_ptr<Call> copyRecord = copy->self();
        const bool active = copy->isActiveCall();
        if (copy->isNewerThan(this)) {
            if (active) {
                const ParticipationList updated = copy->participations();
                checkParticipationUpdates(updated);
                playCuesForStatusUpdates(updated);
                updateScreenSharingForParticipations(updated);
                updatePresentingForParticipations(updated);
            } else {
                updateCurrentProfileParticipationForCall(*copy);
            }
            updateVideoConnectionsForCall(copyRecord);
        }
        // Runs for copies that are not newer too. Once the call holds a roster, mutes are taken
        // from updateRoster instead.
        if (active && !roster())
            remoteMuteUpdatedParticipations(copy->participations());
    }
    // Must stay last: the base class may overwrite the held values that the comparisons above use
    // as the old state.
    return DravoModel::updateModelPropertiesWithModel(other);
}

// Returns true when the pushed roster replaced the held one, and false for a null or not newer
// roster.
bool Call::updateRoster(const std::shared_ptr<Roster>& pushed)
{
    if (!pushed)
        return false;
    const bool newer = pushed->isNewerThan(roster().get());
    ParticipationList updated;
    for (const std::shared_ptr<RosterParticipation>& row : pushed->participations())
        updated.append(row);
    const bool active = isActiveCall();
    if (newer) {
        if (active) {
            checkParticipationUpdates(updated);
            playCuesForStatusUpdates(updated);
            updateScreenSharingForParticipations(updated);
            updatePresentingForParticipations(updated);
        } else {
            // The comparison takes a Call, so the pushed roster is wrapped in a temporary one with
            // the same id.
            auto other = std::make_shared<Call>();
            other->setModelId(modelId());
            other->setRoster(pushed);
            updateCurrentProfileParticipationForCall(*other);
        }
    }
    // Comes before the return for rosters that are not newer, so a mute they carry is still
    // handled, and before setRoster, so the user's held participation still shows whether the mute
    // is already known.
    if (active)
        remoteMuteUpdatedParticipations(updated);
    if (!newer)
        return false;
    const std::shared_ptr<Roster> previous = roster();
    setRoster(pushed);
    // The roster that follows the channel is the one the call holds: the newer copy takes over
    // the subscription, so that leaving the call leaves the channel.
    if (m_rosterSubscribed && previous && previous != pushed) {
        // The new roster needs a channel and a delegate before it subscribes. The old one is
        // unsubscribed afterwards, and its delegate is cleared once it has been handed over.
        if (pushed->channel().isEmpty())
            pushed->setChannel(previous->channel());
        pushed->setDelegate(previous->delegate());
        pushed->subscribe();
        previous->unsubscribe();
        previous->setDelegate(nullptr);
    }
    return true;
}

// Works in two passes: status and arrival changes of participations already held are reported
// first, additions after them. Participations that are missing from the new list are not reported.
void Call::checkParticipationUpdates(const ParticipationList& updated)
{
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    if (!listener)
        return;
    const std::shared_ptr<Call> me = self();
    // The held participations by id, the first of each id as a search from the front finds it.
    QHash<qint64, std::shared_ptr<CallParticipation>> held;
    for (const std::shared_ptr<CallParticipation>& each : rosterParticipations())
        if (const std::optional<qint64> id = each ? each->modelId() : std::nullopt; id && !held.contains(*id))
            held.insert(*id, each);
    QSet<const CallParticipation*> known;
    for (const std::shared_ptr<CallParticipation>& participation : updated) {
        const std::optional<qint64> id = participation ? participation->modelId() : std::nullopt;
        // An entry without an id cannot be matched, so it stays out of `known` and the second pass
        // reports it as added.
        if (!id)
            continue;
        const auto old = held.constFind(*id);
        if (old == held.constEnd())
            continue;
        // A missing arrival time in the new copy is no change.
        const QDateTime eta = participation->lateETA();
        // With 10:05 held, a new 10:10 counts as moved and an invalid time does not; with no valid
        // time held, any valid one counts.
        const bool etaMoved = eta.isValid() && (!(*old)->lateETA().isValid() || eta != (*old)->lateETA());
        if (etaMoved || participation->status() != (*old)->status())
            listener->didUpdateStatus(me, participation->status(), participation);
        known.insert(participation.get());
    }
    for (const std::shared_ptr<CallParticipation>& participation : updated)
        if (participation && !known.contains(participation.get()))
            listener->didAddParticipation(me, participation);
}

// Counts joins and leaves over the whole list and then plays at most one cue of each kind, so
// three people joining in one update sound once. An event-mode meeting returns before anything is
// counted or m_otherCallerJoined is set.
void Call::playCuesForStatusUpdates(const ParticipationList& updated)
{
    const std::shared_ptr<Meeting> held = meeting();
    if (held && held->isEventMode())
        return;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // The held participations by profile id, found once rather than by a search per person: the
    // first of each id, as participationWithProfileId finds it.
    QHash<qint64, std::shared_ptr<CallParticipation>> before;
    for (const std::shared_ptr<CallParticipation>& each : rosterParticipations())
        if (const std::optional<qint64> id = each ? each->profileModelId() : std::nullopt; id && !before.contains(*id))
            before.insert(*id, each);
    int joins = 0;
    int leaves = 0;
    for (const std::shared_ptr<CallParticipation>& participation : updated) {
        if (!participation)
            continue;
        const std::shared_ptr<Profile> person = participation->profile();
        if (sameProfile(person, current))
            continue;
        const std::optional<qint64> id = person ? person->modelId() : std::nullopt;
        const QString idText = id ? QString::number(*id) : QStringLiteral("(null)");
        const std::shared_ptr<CallParticipation> old = id ? before.value(*id) : nullptr;
        if (m_audioEnabled) {
            if (old) {
                KLOG_INFO("old participation found with id %s", qPrintable(idText));
                // A join is a change to present. A leave needs the person to be neither present
                // nor checked in, so going from present to merely checked in counts as neither.
                if (participation->isPresent() && !old->isPresent())
                    ++joins;
                else if (old->isPresent() && !participation->isPresentOrCheckedIn())
                    ++leaves;
            } else {
                KLOG_INFO("old participation not found with id %s", qPrintable(idText));
                if (participation->isPresent())
                    ++joins;
            }
        }
        // Done even when audio is off, so that the first-caller cue is not started later for a
        // call somebody else has already joined.
        if (participation->isPresentOrCheckedIn()) {
            m_otherCallerJoined = true;
            stopFirstCallerBeepCue();
        }
    }

    const std::shared_ptr<CallAudioClient> audio = audioClient();
    if (!audio)
        return;
    if (joins > 0) {
        // The first-caller cue plays at once and the timer then repeats the beep. The check for a
        // running timer keeps later updates from starting a second one.
        audio->playCue(kAudioCueOthersJoined, false, true);
    } else if (!std::dynamic_pointer_cast<AdHocMeeting>(held) && m_state == kCallStateJoined && m_audioEnabled
               && !m_otherCallerJoined && isCurrentUserFirstCaller() && !m_firstCallerTimer) {
        audio->playCue(kAudioCueFirstCaller, false, true);
        startFirstCallerBeep();
    }
    if (leaves > 0)
        audio->playCue(kAudioCueOthersLeft, false, true);
}

// Reports the change of presenter between the held and the new list: A to B is a takeover, none to
// A a start, A to none an end. The same profile on both sides reports nothing.
void Call::updateScreenSharingForParticipations(const ParticipationList& updated)
{
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    if (!listener)
        return;
    const std::shared_ptr<CallParticipation> newPresenter = presenterOf(updated);
    const std::shared_ptr<CallParticipation> oldPresenter = presenterOf(rosterParticipations());
    if (newPresenter && oldPresenter) {
        if (!sameProfile(newPresenter->profile(), oldPresenter->profile()))
            listener->screenPresentationTakenOverByCallParticipation(newPresenter);
    } else if (newPresenter) {
        listener->screenPresentationStartedByCallParticipation(newPresenter);
    } else if (oldPresenter) {
        listener->screenPresentationEnded();
    }
}

void Call::updatePresentingForParticipations(const ParticipationList& updated)
{
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!listener || !current)
        return;
    const std::shared_ptr<CallParticipation> mine = participationWithProfile(updated, current);
    const std::shared_ptr<CallParticipation> before = participationWithProfile(rosterParticipations(), current);
    // Both lists must contain the user; appearing in or dropping out of the list is not reported
    // as a change of presenter role.
    if (mine && before && mine->isSpeaker() != before->isSpeaker())
        listener->didUpdateCurrentUserIsPresenter(self(), mine->isSpeaker());
}

void Call::updateCurrentProfileParticipationForCall(const Call& other)
{
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!listener || !current)
        return;
    const std::shared_ptr<CallParticipation> mine = participationWithProfileId(current->profileId());
    const std::shared_ptr<CallParticipation> theirs = other.participationWithProfileId(current->profileId());
    if (!theirs)
        return;
    // The arrival time matters here just while both copies say the user is running late: 10:05
    // becoming 10:10 is reported although the status is unchanged.
    const bool etaMoved =
        mine && mine->isRunningLate() && theirs->isRunningLate() && mine->lateETA() != theirs->lateETA();
    if (etaMoved || !mine || mine->status() != theirs->status())
        listener->didUpdateCurrentProfileCallParticipation(self(), theirs);
}

void Call::updateVideoConnectionsForCall(const std::shared_ptr<Call>& other)
{
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    if (!listener || !other)
        return;
    // Just the change between no connections and some is reported; going from two to one is not.
    // The listener gets the newer copy, since this call still has its old connections.
    const bool mine = !videoConnections().isEmpty();
    const bool theirs = !other->videoConnections().isEmpty();
    if (mine && !theirs)
        listener->videoConnectionsStoppedForCall(other);
    else if (theirs && !mine)
        listener->videoConnectionsStartedForCall(other);
}

void Call::remoteMuteUpdatedParticipations(const ParticipationList& updated)
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (!current)
        return;
    const std::shared_ptr<Call> active = activeCall();
    const std::shared_ptr<CallParticipation> own = participationWithProfileId(current->profileId());
    const std::shared_ptr<CallDelegate> listener = callDelegate();
    for (const std::shared_ptr<CallParticipation>& participation : updated) {
        if (!participation || !participation->isMuting())
            continue;
        // The user's own remote mutes of others are not news; someone else muting the user is.
        if (sameProfile(participation->muter(), current) || !sameProfile(participation->profile(), current))
            continue;
        // Muting the active call here also makes this test fail for later copies carrying the same
        // mute, so the cue does not repeat while the call stays muted.
        if (active && !active->muted()) {
            // The mute is applied to the call activeCall() returns, which need not be this object,
            // while the listener told is this call's.
            active->setMuted(true);
            if (const std::shared_ptr<CallAudioClient> audio = active->audioClient())
                audio->playCue(kAudioCueRemoteMuted, false, true);
            // The held participation is checked so that a telephone mute it already shows is not
            // announced again.
            if (listener)
                listener->callParticipationWasMuted(participation, false);
        } else if ((!active || !active->isAudioEnabled()) && participation->isPOTS() && !(own && own->isMuting())) {
            // The service mutes the telephone line; nothing changes here.
            if (listener)
                listener->callParticipationWasMuted(participation, false);
        }
    }
}

// True when nobody else in the held list is present and there is someone to wait for: the user
// plus one absent invitee gives a size of 2 and passes, the user alone passes just for a
// conference bridge meeting.
bool Call::isCurrentUserFirstCaller() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const ParticipationList list = rosterParticipations();
    for (const std::shared_ptr<CallParticipation>& participation : list)
        if (participation && !sameProfile(participation->profile(), current) && participation->isPresent())
            return false;
    return list.size() > 1 || std::dynamic_pointer_cast<ConferenceBridgeMeeting>(meeting()) != nullptr;
}

void Call::startFirstCallerBeep()
{
    // The call holds the timer, so a strong reference in the block could keep both alive; with a
    // weak one, a tick after the call is gone does nothing.
    std::weak_ptr<Call> weak = self();
    m_firstCallerTimer = m_clock->repeating(kFirstCallerBeepInterval, sharedDispatchQueue(), [weak] {
        if (const std::shared_ptr<Call> call = weak.lock())
            call->playFirstCallerBeepCue();
    });
}

void Call::playFirstCallerBeepCue()
{
    if (const std::shared_ptr<CallAudioClient> audio = audioClient())
        audio->playCue(kAudioCueFirstCallerBeep, false, true);
}

void Call::stopFirstCallerBeepCue()
{
    if (const std::shared_ptr<CallAudioClient> audio = audioClient())
        audio->stopCue(kAudioCueFirstCallerBeep);
    // Clearing the member before cancelling lets repeated calls skip the timer, and lets
    // playCuesForStatusUpdates see that none is running.
    if (const std::shared_ptr<Timer> timer = std::exchange(m_firstCallerTimer, nullptr))
        timer->cancel();
}
} // namespace kivo
