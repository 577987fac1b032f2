#pragma once

// One attendee's data in a meeting: whether the attendee may lock the meeting, the attendee's own
// PIN and the dial-in number the attendee prefers. Received nested in a meeting (and in an
// upcoming meeting's own attendance); it has no resource of its own.

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class Attendance : public DravoModel {
    KIVO_MODEL(Attendance, DravoModel)

public:
    // This attendee may lock the meeting.
    KIVO_PROPERTY_ACCESSORS(bool, bridgeLockable, isBridgeLockable, setBridgeLockable)
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)
    // The dial-in number this attendee prefers.
    KIVO_PROPERTY(QString, preferredDialinString, setPreferredDialinString)
    // This attendee's PIN for the meeting.
    KIVO_PROPERTY(QString, passcode, setPasscode)

    ObjectMapping responseMapping() const override;
};

} // namespace kivo
