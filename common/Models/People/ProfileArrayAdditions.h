#pragma once

// Lists of profiles seen from the signed-in user.

#include "common/Models/People/Profile.h"

#include <QList>
#include <QString>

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

// The tests behind the filters below, for callers that filter other collections.
std::function<bool(const std::shared_ptr<Profile>& element)> profilesRegisteredFilterBlock();
std::function<bool(const std::shared_ptr<Profile>& element)> profilesFeatureFilterBlock(const QString& name);
// A profile matches when the query begins (ignoring case) its full name, first name, last name or
// e-mail, tested in that order; failing those, when the first place the e-mail holds the query is
// right after its first "@", so that the query begins the mail domain.
std::function<bool(const std::shared_ptr<Profile>& element)> profilesMatchingFilterBlock(const QString& query);

// Filters; each keeps the order of the list.
QList<std::shared_ptr<Profile>> profilesRegistered(const QList<std::shared_ptr<Profile>>& profiles);
QList<std::shared_ptr<Profile>> profilesWithFeature(const QList<std::shared_ptr<Profile>>& profiles,
                                                    const QString& name);
QList<std::shared_ptr<Profile>> profilesMatchingString(const QList<std::shared_ptr<Profile>>& profiles,
                                                       const QString& query);

// The full names joined by ", ".
QString profilesFullNames(const QList<std::shared_ptr<Profile>>& profiles);
// Sorted ascending by full name, respectively display name, ignoring case.
QList<std::shared_ptr<Profile>> profilesSortedByFullName(const QList<std::shared_ptr<Profile>>& profiles);
QList<std::shared_ptr<Profile>> profilesSortedByDisplayName(const QList<std::shared_ptr<Profile>>& profiles);
// Every profile has a non-empty display name (true for no profiles).
bool profilesHaveDisplayNamesLoaded(const QList<std::shared_ptr<Profile>>& profiles);

} // namespace kivo
