/*
 * Maps a roster row and makes profiles from its id and name. The muter arrives as a nested row of
 * the same type, with a reduced mapping, and muter() turns that row into a profile through
 * profile().
 */
#include "common/Models/Calls/RosterParticipation.h"

namespace kivo {

QString RosterParticipation::participantType() const
{
    // The lock is held until the returned copy has been made, so a concurrent setter can't change
    // the string midway.
    std::lock_guard lock(propertyMutex());
    return m_participantType;
}

void RosterParticipation::setParticipantType(const QString& participantType)
{
    std::lock_guard lock(propertyMutex());
    m_participantType = participantType;
}

ObjectMapping RosterParticipation::muterResponseMapping()
{
    const auto& prototype = static_cast<const RosterParticipation&>(staticModelClass().prototype());
    // The qualified call bypasses the virtual override. RosterParticipation::responseMapping()
    // calls this method, so calling it here would recurse without end.
    ObjectMapping mapping = prototype.CallParticipation::responseMapping();
    mapping.addAttributeMappings(
        {{"participant_id", "participantId"}, {"full_name", "fullName"}, {"participant_type", "participantType"}});
    return mapping;
}

ObjectMapping RosterParticipation::responseMapping() const
{
    ObjectMapping mapping = CallParticipation::responseMapping();
    // Removes an inherited mapping of "muter" first, so that the key is read into
    // muterParticipation alone.
    mapping.removeMappingsForSource(QStringLiteral("muter"));
    mapping.addAttributeMappings({
        {"participant_id", "participantId"},
        {"full_name", "fullName"},
        {"participant_type", "participantType"},
        {"email?", "hasEmail"},
        {"messaging?", "hasMessaging"},
    });
    mapping.addRelationshipMapping(QStringLiteral("muter"), QStringLiteral("muterParticipation"),
                                   muterResponseMapping());
    return mapping;
}

std::shared_ptr<Profile> RosterParticipation::profile() const
{
    // Each call gives a separate object, so changes made to it don't reach the row or later reads.
    auto person = std::make_shared<Profile>();
    person->setModelId(participantId());
    person->setFullName(fullName());
    person->setRegistered(true);
    return person;
}

std::shared_ptr<Profile> RosterParticipation::muter() const
{
    const std::shared_ptr<RosterParticipation> muting = muterParticipation();
    return muting ? muting->profile() : nullptr;
}

} // namespace kivo
