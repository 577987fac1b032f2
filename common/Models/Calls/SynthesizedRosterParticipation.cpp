/*
 * Marks client-made rows by a constant participant type, whatever setParticipantType() has stored.
 */
#include "common/Models/Calls/SynthesizedRosterParticipation.h"

namespace kivo {

QString SynthesizedRosterParticipation::participantType() const
{
    return QStringLiteral("Synthesized");
}

} // namespace kivo
