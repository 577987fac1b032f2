/*
 * Reads a pushed roster and turns it into the rows to show. The response mapping fills the stored
 * properties; participations() combines them with the signed-in profile and the active call, so
 * its result can change without a new push. isNewerThan() orders two rosters by revision.
 */
#include "common/Models/Calls/Roster.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"

#include <algorithm>

namespace kivo {

ObjectMapping Roster::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"inactive_present_count", "inactivePresentCount"}, {"revision", "revision"}});
    // The "participants" key fills presenters, because participations() is the computed list.
    mapping.addRelationshipMapping(QStringLiteral("participants"), QStringLiteral("presenters"),
                                   RosterParticipation::staticModelClass());
    return mapping;
}

QList<std::shared_ptr<RosterParticipation>> Roster::participations() const
{
    QList<std::shared_ptr<RosterParticipation>> rows = presenters();

    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::optional<qint64> profileId = current ? current->profileId() : std::nullopt;
    // Null rows are passed over. Without a profile id nothing counts as listed, so a row lacking
    // an id can't match by accident.
    const bool listed = profileId && std::any_of(rows.begin(), rows.end(), [&profileId](const auto& row) {
                            return row && row->participantId() == profileId;
                        });
    qint64 synthesized = 0;
    if (!listed) {
        auto own = std::make_shared<SynthesizedRosterParticipation>();
        own->setParticipantId(profileId);
        own->setFullName(current ? current->fullName() : QString());
        const std::shared_ptr<Call> active = Call::activeCall();
        own->setStatus(QLatin1String(active && active->isAudioEnabled() ? kCallParticipationStatusPresent
                                                                        : kCallParticipationStatusCheckedIn));
        own->setSpeaker(false);
        rows.append(own);
        synthesized = 1;
    }

    // The own row made above is taken off the count: with 3 present, an unlisted user leaves 2
    // others, a listed one 3. A count of 1 with an unlisted user leaves 0 and no summary row.
    const qint64 others = inactivePresentCount() - synthesized;
    if (others > 0) {
        auto summary = std::make_shared<SynthesizedRosterParticipation>();
        summary->setFullName(
            stringWithFormsOfNumbers(others, commonString("Other Attendee"), commonString("Other Attendees")));
        summary->setStatus(QLatin1String(kCallParticipationStatusPresent));
        summary->setAggregate(true);
        rows.append(summary);
    }
    return rows;
}

bool Roster::isNewerThan(const DravoModel* other) const
{
    // A null pointer or a model of another type gives a null roster, treated as having no
    // revision.
    const auto* roster = dynamic_cast<const Roster*>(other);
    const std::optional<qint64> mine = revision();
    const std::optional<qint64> theirs = roster ? roster->revision() : std::nullopt;
    if (!mine || !theirs)
        return true;
    // Strictly greater: 7 is newer than 6, but not newer than 7.
    return quint32(*theirs) < quint32(*mine);
}

} // namespace kivo
