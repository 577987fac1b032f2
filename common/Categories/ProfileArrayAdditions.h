#pragma once

// Lists of profiles seen from the signed-in user.

#include "Profile.h"

#include <QList>

#include <functional>
#include <memory>

namespace kivo {

// A test that is true for every profile that is not `profile` (isEqualTo); true for every profile
// when there is no `profile`.
std::function<bool(const std::shared_ptr<Profile>& element)> profilesNotUserFilterBlock(
    const std::shared_ptr<Profile>& profile);

// The profiles that are not the current session's profile, in order; the list unchanged when
// nobody is signed in.
QList<std::shared_ptr<Profile>> profilesNotCurrentUser(const QList<std::shared_ptr<Profile>>& profiles);

} // namespace kivo
