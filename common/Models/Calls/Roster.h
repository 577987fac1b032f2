#pragma once

// The pushed roster of a running call: who is present, who presents, and how many further
// attendees are present without being listed. The call makes it when it joins for an account
// with the roster feature and subscribes it to the call's roster channel.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Calls/RosterParticipation.h"

#include <QList>

#include <memory>
#include <optional>

namespace kivo {

class Roster : public DravoModel {
    KIVO_MODEL(Roster, DravoModel)

public:
    // Attendees present but not listed in "participants".
    KIVO_PROPERTY(qint64, inactivePresentCount, setInactivePresentCount)
    // The listed rows, in the service's order.
    KIVO_PROPERTY(QList<std::shared_ptr<RosterParticipation>>, presenters, setPresenters)
    // The roster's version counter.
    KIVO_PROPERTY(std::optional<qint64>, revision, setRevision)

    ObjectMapping responseMapping() const override;
    bool isPushEnabled() const override { return true; }

    // The rows to show, made anew on every read: the listed rows; the signed-in user's own row
    // when they are not listed ("present" while the active call has computer audio, else
    // "checked_in"); then one summary row for the attendees still not shown.
    QList<std::shared_ptr<RosterParticipation>> participations() const;

    // By revision, both read as unsigned 32-bit numbers; true when either roster has none.
    bool isNewerThan(const DravoModel* other) const override;
};

} // namespace kivo
