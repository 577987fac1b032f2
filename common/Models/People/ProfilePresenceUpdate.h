#pragma once

// The presence of one person, pushed on that person's presence channel. Copies of one person's
// presence are one record whatever channel brought them, and a copy replaces the one kept only
// when it carries a higher revision (or when either has none).

#include "common/Models/Base/DravoModel.h"

#include <cstddef>
#include <optional>

namespace kivo {

class ProfilePresenceUpdate : public DravoModel {
    KIVO_MODEL(ProfilePresenceUpdate, DravoModel)

public:
    // One of the presence values of a profile (kPresenceAvailable ...); any other means offline.
    KIVO_PROPERTY(int, presenceStatus, setPresenceStatus)
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)
    // Compared as an unsigned 32-bit counter.
    KIVO_PROPERTY(std::optional<qint64>, revision, setRevision)

    bool isPushEnabled() const override { return true; }
    // The base keys, "presence_dot", "profile_id" and "revision".
    ObjectMapping responseMapping() const override;
    // The same keys: presence records come only by push, as a rule without an id, and the merge
    // of such a copy into the record kept goes by this mapping.
    ObjectMapping requestMapping() const override;

    // A kind of this record's class for the same person (both ids present).
    bool isSameModel(const DravoModel* other, bool sameClass = false) const override;
    // True when `other` is missing, when either revision is missing, or when this revision is
    // higher.
    bool isNewerThan(const DravoModel* other) const override;
    // Follows isSameModel: the hash of the person's id.
    std::size_t hash() const;
};

} // namespace kivo
