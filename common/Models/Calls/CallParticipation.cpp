/*
 * Holds one participant's state in a call and translates it between the service's JSON and the
 * model's properties. The mappings fill the status and indicators, from which the yes/no questions
 * and the displayed text are worked out at each call. The profile and muter are read and written
 * under the property lock. Muting, hanging up and declining each send a separate action record
 * that points back to the participation.
 */
#include "common/Models/Calls/CallParticipation.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation_Private_Decline.h"
#include "common/Models/Calls/CallParticipation_Private_Hangup.h"
#include "common/Models/Calls/CallParticipation_Private_Mute.h"
#include "platform/Log.h"

namespace kivo {

std::shared_ptr<Profile> CallParticipation::profile() const
{
    // The lock covers only the copying of the pointer; the caller's copy keeps the profile alive
    // if setProfile() replaces it meanwhile.
    std::lock_guard lock(propertyMutex());
    return m_profile;
}

std::optional<qint64> CallParticipation::profileModelId() const
{
    // Goes through the virtual profile(), so a subclass that makes its profile on demand has to
    // override this method as well to avoid making one.
    const std::shared_ptr<Profile> person = profile();
    return person ? person->modelId() : std::nullopt;
}

void CallParticipation::setProfile(const std::shared_ptr<Profile>& profile)
{
    std::lock_guard lock(propertyMutex());
    m_profile = profile;
}

std::shared_ptr<Profile> CallParticipation::muter() const
{
    std::lock_guard lock(propertyMutex());
    return m_muter;
}

void CallParticipation::setMuter(const std::shared_ptr<Profile>& muter)
{
    std::lock_guard lock(propertyMutex());
    m_muter = muter;
}

QString CallParticipation::resourcePath() const
{
    // A call with id 42 gives "/calls/42/call_participations". Without an owner, with one already
    // released, or with one that has no id yet, the general path is used.
    if (const std::shared_ptr<Call> owner = call())
        if (const std::optional<qint64> callId = owner->modelId())
            return QStringLiteral("/calls/%1/call_participations").arg(*callId);
    return QStringLiteral("/call_participations");
}

ObjectMapping CallParticipation::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("status"), QStringLiteral("status"));
    return mapping;
}

ObjectMapping CallParticipation::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    // The service's key stands on the left and the property's name on the right, so a renamed
    // property has to be changed here too.
    mapping.addAttributeMappings({
        {"status", "status"},
        {"passcode", "passcode"},
        {"late_eta", "lateETA"},
        {"pots?", "pots"},
        {"shared_screen_indicator", "sharedScreenIndicator"},
        {"video_indicator", "videoIndicator"},
        {"call_admin", "callAdmin"},
        {"meeting_join_url", "meetingJoinUrl"},
        {"meeting_id_for_display", "meetingIdForDisplay"},
        {"speaker?", "speaker"},
    });
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("muter"), QStringLiteral("muter"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("running_late_actions"), QStringLiteral("runningLateActions"),
                                   RunningLateAction::staticModelClass());
    return mapping;
}

ObjectMapping CallParticipation::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // The other way round from the response: the source is a path through the profile property,
    // and only the profile's id is sent, not the profile.
    mapping.addAttributeMapping(QStringLiteral("profile.modelId"), QStringLiteral("profile_id"));
    return mapping;
}

bool CallParticipation::isInvited() const
{
    // This and the tests below compare the whole text, case included, so at most one of them
    // holds, and none does for an empty status.
    return status() == QLatin1String(kCallParticipationStatusInvited);
}
bool CallParticipation::isPresent() const
{
    return status() == QLatin1String(kCallParticipationStatusPresent);
}
bool CallParticipation::isHungUp() const
{
    return status() == QLatin1String(kCallParticipationStatusHungUp);
}
bool CallParticipation::isDropped() const
{
    return status() == QLatin1String(kCallParticipationStatusDropped);
}
bool CallParticipation::isRunningLate() const
{
    return status() == QLatin1String(kCallParticipationStatusRunningLate);
}
bool CallParticipation::isCheckedIn() const
{
    return status() == QLatin1String(kCallParticipationStatusCheckedIn);
}
bool CallParticipation::isDeclined() const
{
    return status() == QLatin1String(kCallParticipationStatusDeclined);
}
bool CallParticipation::isInactive() const
{
    return status() == QLatin1String(kCallParticipationStatusInactive);
}

QString CallParticipation::statusString() const
{
    if (isInvited())
        return commonString("Invited");
    if (isPresent())
        return commonString("Present");
    if (isHungUp())
        return commonString("Left");
    if (isDropped())
        return commonString("Dropped");
    if (isRunningLate())
        return commonString("Running Late");
    if (isCheckedIn())
        return commonString("Checked In");
    if (isDeclined())
        return commonString("Declined");
    if (isInactive())
        return commonString("Inactive");
    // Reached by an empty status as well as by an unfamiliar one.
    KLOG_WARNING("Unknown status %s", qPrintable(status()));
    return commonString("Unknown");
}

bool CallParticipation::isConnectedToVideo() const
{
    return videoIndicator() == QLatin1String("present");
}

bool CallParticipation::canBeMessaged() const
{
    const std::shared_ptr<Profile> person = profile();
    // Rules out the signed-in user, which canBeSentMeetingInfo() does not: users can have the
    // meeting details sent to themselves. The temporary returned by currentProfile() lives until
    // the whole expression ends, so the raw pointer stays valid during the comparison.
    return person && !person->isEqualTo(Session::currentProfile().get()) && person->hasEmail();
}

bool CallParticipation::canBeSentMeetingInfo() const
{
    const std::shared_ptr<Profile> person = profile();
    return person && person->hasEmail();
}

namespace {

// Action must be default-constructible and offer setCallParticipation() and save().
template <class Action>
void sendParticipationAction(CallParticipation& participation)
{
    auto action = std::make_shared<Action>();
    // The participation must already be owned by a shared_ptr; otherwise lock() gives null and the
    // action is sent without its participation.
    action->setCallParticipation(std::static_pointer_cast<CallParticipation>(participation.weak_from_this().lock()));
    action->save();
}

} // namespace

void CallParticipation::sendRemoteMute()
{
    // Only sends the request: the muter and status held here are not changed by it. The same goes
    // for the two actions below.
    sendParticipationAction<CallParticipation_Private_Mute>(*this);
}

void CallParticipation::hangup()
{
    sendParticipationAction<CallParticipation_Private_Hangup>(*this);
}

void CallParticipation::decline()
{
    sendParticipationAction<CallParticipation_Private_Decline>(*this);
}

} // namespace kivo
