/*
 * Drops one profile from a list by building a test around the session's profile and running it
 * over the entries.
 */
#include "ProfileArrayAdditions.h"

#include "Session.h"

namespace kivo {

std::function<bool(const std::shared_ptr<Profile>& element)> profilesNotUserFilterBlock(
    const std::shared_ptr<Profile>& profile)
{
    // The lambda keeps its own shared_ptr, so the test stays usable after the caller's pointer is
    // gone.
    return [profile](const std::shared_ptr<Profile>& element) {
        // A null element passes the test and stays in the list.
        return !profile || !element || !element->isEqualTo(profile.get());
    };
}

QList<std::shared_ptr<Profile>> profilesNotCurrentUser(const QList<std::shared_ptr<Profile>>& profiles)
{
    const auto test = profilesNotUserFilterBlock(Session::currentProfile());
    QList<std::shared_ptr<Profile>> others;
    for (const std::shared_ptr<Profile>& profile : profiles)
        if (test(profile))
            others.append(profile);
    return others;
}

} // namespace kivo
