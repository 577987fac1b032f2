#pragma once

// The user's manual availability: automatic (the service derives the presence), available or
// busy. Saving a new record posts it; the service answers with the user's profile, carrying its new
// manual availability and presence.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class ProfileAvailability : public DravoModel {
    KIVO_MODEL(ProfileAvailability, DravoModel)

public:
    // kManualAvailabilityAutomatic, kManualAvailabilityAvailable or kManualAvailabilityBusy.
    KIVO_PROPERTY(int, manualAvailability, setManualAvailability)

    QString resourcePath() const override { return QStringLiteral("/profile_availabilities"); }
    // The base keys and "manual_availability".
    ObjectMapping requestMapping() const override;
    // The answer is the user's profile.
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
