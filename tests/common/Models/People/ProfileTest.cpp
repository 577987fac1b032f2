// The profile record: what its answer maps to, its permission and feature tests, names and
// identity.

#include "common/Models/People/Profile.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/AnonymousProfile.h"
#include "platform/KeyedArchiver.h"
#include "tests/support/FakeAccount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace kivo::test {
namespace profile_test {

// Builds profiles straight from JSON, with no service involved, and checks what they hold and what
// they derive from it: permissions, features, display names, identity and the form they are
// archived in. Much of it turns on absent values, since a missing key, a null and an empty object
// can lead to different answers. Later steps map a second answer onto an existing profile or send
// one through the archiver and back, to show what is kept.
std::shared_ptr<Profile> profileFrom(const QJsonObject& json)
{
    return Profile::modelWithDictionary(json);
}

TEST(ProfileTest, AnswerMapsEveryField)
{
    // The fake account supplies the id, names, e-mail, features and lock version; the inserts add
    // keys whose mapping is to be checked as well.
    QJsonObject json = FakeAccount().sessionJson();
    json.insert("display_name", "Mira");
    json.insert("free_at", "2031-05-04T10:00:00Z");
    json.insert("kivo?", true);
    json.insert("toll_free_dialin", "+1 800 555 0100");
    json.insert("international_dialin_info_url", "https://www.kivo.example/dialin");
    json.insert("presence_channel", "/presence/101");
    json.insert("client_whitelist_token", "wl-token");
    const auto profile = profileFrom(json);
    ASSERT_TRUE(profile);

    EXPECT_EQ(profile->profileId(), 101);
    EXPECT_EQ(profile->email(), "mira@kivo.example");
    EXPECT_EQ(profile->fullName(), "Mira Tessel");
    EXPECT_EQ(profile->firstName(), "Mira");
    EXPECT_EQ(profile->lastName(), "Tessel");
    EXPECT_EQ(profile->displayName(), "Mira");
    EXPECT_EQ(profile->features(), QStringList({"rostering_feature", "vqe_audio_feature"}));
    EXPECT_TRUE(profile->isRegistered());
    EXPECT_TRUE(profile->isKivo());
    EXPECT_EQ(profile->presenceStatus(), kPresenceAvailable);
    EXPECT_EQ(profile->manualAvailability(), kManualAvailabilityAutomatic);
    // The trailing Z in the answer marks UTC, so the expected time is built in UTC and does not
    // depend on the machine's time zone.
    EXPECT_EQ(profile->freeAt(), QDateTime(QDate(2031, 5, 4), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(profile->presenceChannel(), "/presence/101");
    EXPECT_EQ(profile->clientWhitelistToken(), "wl-token");
    EXPECT_EQ(profile->lockVersion(), 3);
    EXPECT_TRUE(profile->hasPremiumPotsEnabled());

    // Requests carry the base keys, the e-mail and the privacy mask only.
    const QJsonObject request = profile->requestMapping().serialize(*profile);
    // QJsonObject returns its keys sorted, so the expected list has to be alphabetical. The names
    // and features set above must not appear in it.
    EXPECT_EQ(QStringList(request.keys()), QStringList({"email", "id", "lock_version", "privacy_mask", "uuid"}));
}

TEST(ProfileTest, PermissionTests)
{
    struct Case {
        const char* name;
        QJsonValue permissions; // undefined: the key is absent
        bool expected[7];       // attachments, messaging, contacts, hyperlinks, start_meeting, screen, video
    };
    // No permissions, by absence or by null, means that everything is allowed. Once there is an
    // object, only what it marks true is allowed, so an empty one refuses all seven. In the mixed
    // row, messaging is refused by its false and contacts by being missing.
    const Case cases[] = {
        {"no permissions at all", QJsonValue::Undefined, {true, true, true, true, true, true, true}},
        {"permissions null", QJsonValue::Null, {true, true, true, true, true, true, true}},
        {"empty permissions", QJsonObject{}, {false, false, false, false, false, false, false}},
        {"some granted, one refused, the rest missing",
         QJsonObject{{"attachments", true}, {"messaging", false}, {"screen_sharing", true}, {"video_sharing", true}},
         {true, false, false, false, false, true, true}},
        {"all granted",
         QJsonObject{{"attachments", true},
                     {"messaging", true},
                     {"contacts", true},
                     {"hyperlinks", true},
                     {"start_meeting", true},
                     {"screen_sharing", true},
                     {"video_sharing", true}},
         {true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        QJsonObject json{{"id", 5}};
        // Keeps the absent key apart from an explicit null, which is a case of its own.
        if (!c.permissions.isUndefined())
            json.insert("permissions", c.permissions);
        const auto profile = profileFrom(json);
        ASSERT_TRUE(profile) << c.name;
        // The order must match that of the expected column, because the two are compared by index.
        const bool actual[7] = {profile->hasAttachmentsPermission(),  profile->hasMessagingPermission(),
                                profile->hasContactsPermission(),     profile->hasHyperlinksPermission(),
                                profile->hasStartMeetingPermission(), profile->hasScreenSharingPermission(),
                                profile->hasVideoSharingPermission()};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(actual[i], c.expected[i]) << c.name << ", test " << i;
    }

    // A later answer without permissions keeps those of before; one with null clears them.
    const auto profile = profileFrom(QJsonObject{{"id", 5}, {"permissions", QJsonObject{}}});
    // The profile starts with an empty permissions object, so contacts is refused. This answer
    // lacks the key and must leave that refusal in place.
    profile->responseMapping().mapObject(QJsonObject{{"id", 5}}, *profile);
    EXPECT_FALSE(profile->hasPermission("contacts"));
    profile->responseMapping().mapObject(QJsonObject{{"id", 5}, {"permissions", QJsonValue::Null}}, *profile);
    // With the permissions cleared, the rule for a profile without any applies again and contacts
    // is allowed.
    EXPECT_TRUE(profile->hasPermission("contacts"));
}

TEST(ProfileTest, FeatureTests)
{
    const auto profile = profileFrom(FakeAccount().sessionJson());
    EXPECT_TRUE(profile->hasFeature("rostering_feature"));
    EXPECT_TRUE(profile->hasFeature("vqe_audio_feature"));
    EXPECT_FALSE(profile->hasFeature("webinar_feature"));
    EXPECT_FALSE(profile->hasFeature("vqe_audio")); // whole names only
    // The opposite default to permissions: without a feature list, a feature counts as off.
    EXPECT_FALSE(profileFrom(QJsonObject{{"id", 6}})->hasFeature("alpha"));
}

TEST(ProfileTest, NamesAndIdentity)
{
    const auto mira = profileFrom(QJsonObject{{"id", 9}, {"full_name", "Mira Tessel"}, {"email", "mira@kivo.example"}});
    EXPECT_EQ(mira->displayName(), "Mira Tessel"); // falls back to the full name
    EXPECT_EQ(mira->quotedFullName(), "\"Mira Tessel\"");
    // The detail is the e-mail, since it adds something to the full name.
    EXPECT_EQ(mira->fullNameDetail(), "mira@kivo.example");
    EXPECT_TRUE(mira->hasEmail());

    // Here the full name is the e-mail itself with spaces around it. The two must still be seen as
    // equal, and the detail stays empty instead of repeating the address.
    const auto nameless = profileFrom(QJsonObject{{"email", "x@kivo.example"}, {"full_name", " x@kivo.example "}});
    EXPECT_EQ(nameless->fullNameDetail(), QString());
    // Without a name the result is empty, not a pair of quotes around nothing.
    EXPECT_EQ(std::make_shared<Profile>()->quotedFullName(), "");

    // Identity by profile id, across the classes of profile.
    const auto same = std::make_shared<AnonymousProfile>();
    same->setModelId(9);
    EXPECT_TRUE(mira->isEqualTo(same.get()));
    EXPECT_FALSE(mira->isEqualTo(nullptr));
    // Two profiles without an id are not equal, or all unsaved profiles would be taken for one
    // person. An object is still equal to itself, as checked next.
    EXPECT_FALSE(std::make_shared<Profile>()->isEqualTo(std::make_shared<Profile>().get()));
    const auto alone = std::make_shared<Profile>();
    EXPECT_TRUE(alone->isEqualTo(alone.get()));

    // The same record across sibling classes of profile, which the base rule alone would not find.
    const auto session = Session::modelWithDictionary(QJsonObject{{"id", 9}});
    // Checked from both sides, because each class could answer differently and the relation has to
    // be symmetric.
    EXPECT_TRUE(same->isSameModel(session.get()));
    EXPECT_TRUE(session->isSameModel(same.get()));
    EXPECT_FALSE(same->isSameModel(Profile::modelWithDictionary(QJsonObject{{"id", 10}}).get()));
    // Missing ids do not match here either.
    EXPECT_FALSE(std::make_shared<Profile>()->isSameModel(std::make_shared<AnonymousProfile>().get()));
}

TEST(ProfileTest, ArchivingKeepsTheStoredDisplayNameNotItsFallback)
{
    const auto nameless = profileFrom(
        QJsonObject{{"id", 9}, {"full_name", "Mira Tessel"}, {"email", "mira@kivo.example"}, {"registered?", true}});
    const auto named = profileFrom(QJsonObject{{"id", 10}, {"full_name", "Bo Renn"}, {"display_name", "Bo"}});
    // Makes sure that the fallback is at work before archiving; without it, the empty name read
    // back would prove nothing.
    ASSERT_EQ(nameless->displayName(), "Mira Tessel");

    // Archives and reads back through the same class factory. It uses EXPECT because the lambda
    // returns a value, so callers must check the pointer before using it.
    const auto roundTrip = [](const Profile& profile) {
        QString error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(profile, &error);
        EXPECT_FALSE(data.isEmpty()) << error.toStdString();
        const auto back =
            KeyedUnarchiver::unarchiveObjectOfClass<Profile>(data, ModelClass::archiveClassFactory(), &error);
        EXPECT_TRUE(back) << error.toStdString();
        return back;
    };
    const auto back = roundTrip(*nameless);
    ASSERT_TRUE(back);
    // Read back, the display name is empty and no longer shows the full name.
    EXPECT_EQ(back->displayName(), "");
    EXPECT_EQ(back->fullName(), "Mira Tessel");
    EXPECT_EQ(back->email(), "mira@kivo.example");
    EXPECT_TRUE(back->isRegistered());
    EXPECT_EQ(back->modelId(), 9);
    const auto backNamed = roundTrip(*named);
    ASSERT_TRUE(backNamed);
    // A display name that was really set survives, so the empty one above comes from leaving out
    // the fallback and not from losing the field.
    EXPECT_EQ(backNamed->displayName(), "Bo");
}

} // namespace profile_test
} // namespace kivo::test
