#include "common/Models/People/ProfileArrayAdditions.h"

#include "common/Models/Account/Session.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace profile_array_additions_test {

using Profiles = QList<std::shared_ptr<Profile>>;

std::shared_ptr<Profile> person(qint64 id, const QString& first, const QString& last, const QString& email)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFirstName(first);
    profile->setLastName(last);
    profile->setFullName(last.isEmpty() ? first : first + ' ' + last);
    profile->setEmail(email);
    return profile;
}

QStringList fullNames(const Profiles& profiles)
{
    QStringList names;
    for (const auto& profile : profiles)
        names << profile->fullName();
    return names;
}

TEST(ProfileArrayAdditionsTest, MatchingTakesNameAndAddressBeginningsAndTheMailDomain)
{
    const auto mira = person(1, "Mira", "Tessel", "mira@kivo.example");
    const auto oskar = person(2, "Oskar", "Lind", "oskar.kivo@kivo.example");
    const auto wren = person(3, "Wren", "", "wren@example.org");
    const Profiles all{mira, oskar, wren};

    const struct {
        const char* query;
        QStringList matches;
    } cases[] = {
        {"mi", {"Mira Tessel"}},   // the full name, any case
        {"TES", {"Mira Tessel"}},  // the last name, although the full name begins otherwise
        {"wren@", {"Wren"}},       // the e-mail
        {"kivo", {"Mira Tessel"}}, // Mira's mail domain; Oskar has it earlier, in the local part
        {"example", {"Wren"}},     // begins only Wren's domain
        {"essel", {}},             // inside a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(fullNames(profilesMatchingString(all, c.query)), c.matches) << c.query;
}

TEST(ProfileArrayAdditionsTest, FiltersKeepTheOrderAndSortsIgnoreCase)
{
    const auto mira = person(1, "mira", "Tessel", "mira@kivo.example");
    const auto oskar = person(2, "Oskar", "Lind", "oskar@kivo.example");
    const auto wren = person(3, "Wren", "", "wren@example.org");
    oskar->setRegistered(true);
    wren->setRegistered(true);
    wren->setFeatures({"rostering_feature"});
    mira->setDisplayName("Zed");
    const Profiles all{wren, mira, oskar};

    EXPECT_EQ(fullNames(profilesRegistered(all)), (QStringList{"Wren", "Oskar Lind"}));
    EXPECT_EQ(fullNames(profilesWithFeature(all, "rostering_feature")), QStringList{"Wren"});
    EXPECT_EQ(profilesFullNames(all), "Wren, mira Tessel, Oskar Lind");
    EXPECT_EQ(fullNames(profilesSortedByFullName(all)), (QStringList{"mira Tessel", "Oskar Lind", "Wren"}));
    // The display name falls back to the full name; Mira shows as "Zed".
    EXPECT_EQ(fullNames(profilesSortedByDisplayName(all)), (QStringList{"Oskar Lind", "Wren", "mira Tessel"}));

    EXPECT_TRUE(profilesHaveDisplayNamesLoaded({}));
    EXPECT_TRUE(profilesHaveDisplayNamesLoaded(all));
    EXPECT_FALSE(profilesHaveDisplayNamesLoaded({mira, std::make_shared<Profile>()}));

    // Seen from the signed-in user: everybody else, and everybody while nobody is signed in.
    EXPECT_EQ(profilesNotCurrentUser(all).size(), 3);
    Session::setCurrentSession(person(2, "Oskar", "Lind", "oskar@kivo.example"));
    EXPECT_EQ(fullNames(profilesNotCurrentUser(all)), (QStringList{"Wren", "mira Tessel"}));
    Session::setCurrentSession(nullptr);
}

} // namespace profile_array_additions_test
} // namespace kivo::test
