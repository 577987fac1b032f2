/*
 * Builds the tests, filters, sorts and checks used on lists of profiles. Each list filter hands a
 * test from one of the FilterBlock functions to one shared copying helper, so a caller that
 * applies the test to another collection gets the same verdicts. The sorts share a second helper
 * that takes the name getter as a parameter. The lists passed in are left as they were. Null
 * entries are tolerated throughout, but not treated alike: the test for "not this user" keeps
 * them, while the registered, feature and query tests drop them.
 */
#include "common/Models/People/ProfileArrayAdditions.h"

#include "common/Models/Account/Session.h"

#include <QStringList>

#include <algorithm>

namespace kivo {
namespace {

using ProfileList = QList<std::shared_ptr<Profile>>;
using ProfileTest = std::function<bool(const std::shared_ptr<Profile>& element)>;

ProfileList filtered(const ProfileList& profiles, const ProfileTest& test)
{
    ProfileList kept;
    std::copy_if(profiles.begin(), profiles.end(), std::back_inserter(kept), test);
    return kept;
}

// Takes the list by value, so the sort works on its own copy. Equal names keep their incoming
// order because the sort is stable, and a null entry counts as an empty name: "bob", null, "Anna"
// becomes null, "Anna", "bob".
ProfileList sortedBy(ProfileList profiles, QString (Profile::*name)() const)
{
    std::stable_sort(profiles.begin(), profiles.end(), [name](const auto& a, const auto& b) {
        const QString nameA = a ? (a.get()->*name)() : QString();
        const QString nameB = b ? (b.get()->*name)() : QString();
        return nameA.compare(nameB, Qt::CaseInsensitive) < 0;
    });
    return profiles;
}

bool beginsWith(const QString& text, const QString& query)
{
    // An empty query begins every string, so without the first check a profile would match through
    // a blank name.
    return !text.isEmpty() && text.startsWith(query, Qt::CaseInsensitive);
}

} // namespace

std::function<bool(const std::shared_ptr<Profile>& element)> profilesNotUserFilterBlock(
    const std::shared_ptr<Profile>& profile)
{
    // The captured pointer keeps the profile alive for as long as the returned test exists.
    return [profile](const std::shared_ptr<Profile>& element) {
        return !profile || !element || !element->isEqualTo(profile.get());
    };
}

QList<std::shared_ptr<Profile>> profilesNotCurrentUser(const QList<std::shared_ptr<Profile>>& profiles)
{
    return filtered(profiles, profilesNotUserFilterBlock(Session::currentProfile()));
}

std::function<bool(const std::shared_ptr<Profile>& element)> profilesRegisteredFilterBlock()
{
    return [](const std::shared_ptr<Profile>& element) { return element && element->isRegistered(); };
}

std::function<bool(const std::shared_ptr<Profile>& element)> profilesFeatureFilterBlock(const QString& name)
{
    return [name](const std::shared_ptr<Profile>& element) { return element && element->hasFeature(name); };
}

std::function<bool(const std::shared_ptr<Profile>& element)> profilesMatchingFilterBlock(const QString& query)
{
    return [query](const std::shared_ptr<Profile>& element) {
        if (!element)
            return false;
        const QString email = element->email();
        if (beginsWith(element->fullName(), query) || beginsWith(element->firstName(), query)
            || beginsWith(element->lastName(), query) || beginsWith(email, query))
            return true;
        const qsizetype at = email.indexOf(QLatin1Char('@'));
        // The first occurrence has to sit right behind the "@". With the "@" at 3, a query first
        // found at 4 matches; one that also occurs earlier, say at 1, does not.
        return at >= 0 && !query.isEmpty() && email.indexOf(query, 0, Qt::CaseInsensitive) == at + 1;
    };
}

QList<std::shared_ptr<Profile>> profilesRegistered(const QList<std::shared_ptr<Profile>>& profiles)
{
    return filtered(profiles, profilesRegisteredFilterBlock());
}

QList<std::shared_ptr<Profile>> profilesWithFeature(const QList<std::shared_ptr<Profile>>& profiles,
                                                    const QString& name)
{
    return filtered(profiles, profilesFeatureFilterBlock(name));
}

QList<std::shared_ptr<Profile>> profilesMatchingString(const QList<std::shared_ptr<Profile>>& profiles,
                                                       const QString& query)
{
    return filtered(profiles, profilesMatchingFilterBlock(query));
}

QString profilesFullNames(const QList<std::shared_ptr<Profile>>& profiles)
{
    QStringList names;
    // A null entry adds an empty name and so keeps its separators: "A", null, "B" gives "A, , B".
    for (const std::shared_ptr<Profile>& profile : profiles)
        names.append(profile ? profile->fullName() : QString());
    return names.join(QStringLiteral(", "));
}

QList<std::shared_ptr<Profile>> profilesSortedByFullName(const QList<std::shared_ptr<Profile>>& profiles)
{
    return sortedBy(profiles, &Profile::fullName);
}

QList<std::shared_ptr<Profile>> profilesSortedByDisplayName(const QList<std::shared_ptr<Profile>>& profiles)
{
    return sortedBy(profiles, &Profile::displayName);
}

bool profilesHaveDisplayNamesLoaded(const QList<std::shared_ptr<Profile>>& profiles)
{
    // One null entry makes the answer false. Since displayName falls back to the full name, a
    // profile with just a full name counts as loaded.
    return std::all_of(profiles.begin(), profiles.end(), [](const std::shared_ptr<Profile>& profile) {
        return profile && !profile->displayName().isEmpty();
    });
}

} // namespace kivo
