#pragma once

// One row of a call's pushed roster. The roster names its participants by id and name only, so
// the person of a row is made up from them on every read.

#include "common/Models/Calls/CallParticipation.h"

#include <optional>

namespace kivo {

class RosterParticipation : public CallParticipation {
    KIVO_MODEL(RosterParticipation, CallParticipation)

public:
    // The participant's profile id.
    KIVO_PROPERTY(std::optional<qint64>, participantId, setParticipantId)
    KIVO_PROPERTY(QString, fullName, setFullName)
    virtual QString participantType() const;
    void setParticipantType(const QString& participantType);
    KIVO_PROPERTY_STORAGE(QString, participantType, participantType, setParticipantType)
    // Who muted this participant, named by the three keys above only.
    KIVO_PROPERTY(std::shared_ptr<RosterParticipation>, muterParticipation, setMuterParticipation)
    // The participant can be sent the meeting information.
    KIVO_PROPERTY_ACCESSORS(bool, hasEmail, hasEmail, setHasEmail)
    // The participant can be messaged.
    KIVO_PROPERTY_ACCESSORS(bool, hasMessaging, hasMessaging, setHasMessaging)

    // The call participation's response mapping with "participant_id", "full_name" and
    // "participant_type": how the muter of a row is read.
    static ObjectMapping muterResponseMapping();
    // The call participation's keys, the keys above, and "muter" read into muterParticipation.
    ObjectMapping responseMapping() const override;

    // A new registered profile with participantId as id and fullName, made on every call.
    std::shared_ptr<Profile> profile() const override;
    std::optional<qint64> profileModelId() const override { return participantId(); }
    // The same made from muterParticipation; none without one.
    std::shared_ptr<Profile> muter() const override;
    bool canBeMessaged() const override { return hasMessaging(); }
    bool canBeSentMeetingInfo() const override { return hasEmail(); }
};

} // namespace kivo
