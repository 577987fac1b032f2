/*
 * Reports one fixed participant type for each record of this class.
 */
#include "common/Models/Meetings/SynthesizedRosterParticipation.h"

namespace kivo {

QString SynthesizedRosterParticipation::participantType() const
{
    return QStringLiteral("Synthesized");
}

} // namespace kivo
