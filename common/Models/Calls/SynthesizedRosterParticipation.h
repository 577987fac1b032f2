#pragma once

// A roster row made by the client itself: the signed-in user when the roster does not list them,
// or the summary of the attendees present but not listed.

#include "common/Models/Calls/RosterParticipation.h"

namespace kivo {

class SynthesizedRosterParticipation : public RosterParticipation {
    KIVO_MODEL(SynthesizedRosterParticipation, RosterParticipation)

public:
    // "Synthesized".
    QString participantType() const override;
    bool canBeMessaged() const override { return false; }
};

} // namespace kivo
