#pragma once

// Look-ups in a list of presence records. Null elements never match, and neither does anything
// when the id looked for is missing.

#include "common/Models/People/ProfilePresenceUpdate.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// A test of one presence record of a list.
using ProfilePresenceUpdateTest = std::function<bool(const ProfilePresenceUpdate* update)>;

// Passes a record of the person `profileId`; nothing passes a missing id.
inline ProfilePresenceUpdateTest profileIdEqualToProfileIdBlock(std::optional<qint64> profileId)
{
    return [profileId](const ProfilePresenceUpdate* update) {
        return profileId && update && update->profileId() == profileId;
    };
}

// The first record of the person `profileId`, or null.
inline std::shared_ptr<ProfilePresenceUpdate> findProfilePresenceUpdateWithProfileId(
    const QList<std::shared_ptr<ProfilePresenceUpdate>>& updates, std::optional<qint64> profileId)
{
    const ProfilePresenceUpdateTest test = profileIdEqualToProfileIdBlock(profileId);
    const auto found =
        std::find_if(updates.begin(), updates.end(),
                     [&test](const std::shared_ptr<ProfilePresenceUpdate>& update) { return test(update.get()); });
    return found == updates.end() ? nullptr : *found;
}

} // namespace kivo
