/*
 * Maps a pushed presence record to and from its JSON keys, and decides whether two records concern
 * the same person and which is more recent.
 */
#include "common/Models/People/ProfilePresenceUpdate.h"

#include <QHash>

namespace kivo {

ObjectMapping ProfilePresenceUpdate::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"presence_dot", "presenceStatus"},
        {"profile_id", "profileId"},
        {"revision", "revision"},
    });
    return mapping;
}

ObjectMapping ProfilePresenceUpdate::requestMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({
        {"presence_dot", "presenceStatus"},
        {"profile_id", "profileId"},
        {"revision", "revision"},
    });
    return mapping.inverseMapping();
}

bool ProfilePresenceUpdate::isSameModel(const DravoModel* other, bool /*sameClass*/) const
{
    // The class check must come first, because it makes the static_cast below valid.
    if (!other || !other->modelClass().isSubclassOf(modelClass()))
        return false;
    const std::optional<qint64> mine = profileId();
    const std::optional<qint64> theirs = static_cast<const ProfilePresenceUpdate*>(other)->profileId();
    return mine && theirs && *mine == *theirs;
}

bool ProfilePresenceUpdate::isNewerThan(const DravoModel* other) const
{
    const auto* update = dynamic_cast<const ProfilePresenceUpdate*>(other);
    if (!other)
        return true;
    const std::optional<qint64> mine = revision();
    const std::optional<qint64> theirs = update ? update->revision() : std::nullopt;
    // A record of another class also ends up here, as its revision counts as missing.
    if (!mine || !theirs)
        return true;
    // Strictly higher: 7 replaces 6, but a second 7 does not. A revision of -1 compares as
    // 4294967295.
    return quint32(*mine) > quint32(*theirs);
}

std::size_t ProfilePresenceUpdate::hash() const
{
    const std::optional<qint64> id = profileId();
    // Records without an id share hash 0, though isSameModel never treats them as equal.
    return id ? std::size_t(qHash(*id)) : 0;
}

} // namespace kivo
