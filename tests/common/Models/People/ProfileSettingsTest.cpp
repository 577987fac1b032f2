// Records around the user's profile: the account settings it carries and saves, manual
// availability, pushed presence with its order and look-ups, and the personal meeting name with
// the service's refusals of it.

#include "common/Models/People/ProfileSettings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileAvailability.h"
#include "common/Models/People/ProfilePresenceUpdate.h"
#include "common/Models/People/ProfilePresenceUpdateArrayAdditions.h"
#include "common/Models/People/VanityName.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kivo::test {
namespace profile_settings_test {

// Runs the profile's records against a fake REST service: a test queues answers on a route, calls
// the model, waits for a callback or a request, and then compares what was sent with the state
// left in the objects. Answers arrive asynchronously, so the waits must come before the checks.
// Tests of times, presence and refusal codes need no service and work on records or errors built
// in memory by small helpers such as presence() and refusal(). The settings JSON is shared between
// tests, as expected request body and as canned answer.
class ProfileSettingsTest : public AccountRecordTest { };

// Used in both directions: as part of the answers and as the exact body a save must send. The save
// test sets only five of the six values, so it also relies on an untouched
// use_personalized_pin_setting being sent as false.
const QJsonObject kSettingsJson{
    {"invite_unregistered_attendees_setting", true}, {"use_personalized_pin_setting", false},
    {"disable_getting_started_tips", true},          {"preferred_dialin_iso", "de"},
    {"preferred_dialin_city_code", "BER"},           {"preferred_dialin_toll_free", true},
};

// The extra keys are taken by value, so the caller's object stays as it was. The id and name are
// inserted last and win over the same keys in extra.
QJsonObject profileJson(qint64 id, QJsonObject extra = {})
{
    extra.insert("id", id);
    extra.insert("full_name", "Mira Tessel");
    return extra;
}

TEST_F(ProfileSettingsTest, SavingSettingsIsAlwaysAPutOnTheProfilesSettings)
{
    // The answers are used up in order, one per request. The refusal comes first so that the
    // profile can be seen still without settings before the second save succeeds.
    ASSERT_TRUE(service().addRoute("PUT", "/profile_settings/101",
                                   {Response::json(QJsonObject{{"errors", QJsonObject{}}}, 422),
                                    Response::json(profileJson(101, {{"settings", kSettingsJson}}))}));
    const auto profile = Profile::modelWithDictionary(profileJson(101));
    const auto settings = std::make_shared<ProfileSettings>();
    settings->setInviteUnregisteredAttendeesSetting(true);
    settings->setDisableGettingStartedTips(true);
    settings->setPreferredDialinIso("de");
    settings->setPreferredDialinCityCode("BER");
    settings->setPreferredDialinTollFree(true);

    // Shared by both saves on purpose: a final count of 1 shows that the refused save did not
    // report success as well.
    int saved = 0;
    SaveOutcome refused;
    profile->saveProfileSettings(
        settings, [&saved] { ++saved; }, refused.failure());
    ASSERT_TRUE(waitUntil([&] { return refused.calls() > 0; }));
    EXPECT_TRUE(refused.error->isHTTPUnprocessableEntity());
    EXPECT_FALSE(profile->profileSettings()) << "a refused save leaves the profile's settings alone";

    // A fresh outcome, so that the refusal counted above does not show up among the failures of
    // the second save.
    SaveOutcome failures;
    profile->saveProfileSettings(
        settings, [&saved] { ++saved; }, failures.failure());
    ASSERT_TRUE(waitUntil([&] { return saved > 0; }));
    // The checks below are exact counts, so anything still pending gets a chance to arrive first;
    // otherwise a surplus request or callback could go unseen.
    settle();

    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    for (const FakeRestService::Request& request : requests) {
        EXPECT_EQ(request.method, "PUT") << "never POST, although the settings record is new";
        EXPECT_EQ(request.path, "/profile_settings/101");
    }
    EXPECT_EQ(lastBody(), (QJsonObject{{"settings", kSettingsJson}}));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(failures.calls(), 0);
    // Comparing shared pointers compares addresses, so an equal copy built from the answer would
    // fail here.
    EXPECT_EQ(profile->profileSettings(), settings) << "the profile keeps the object it saved, not the answer";
    // The test never sets this id; saving through profile 101 is what ties the settings to it.
    EXPECT_EQ(settings->profileId(), 101);
}

TEST_F(ProfileSettingsTest, EnablingScheduledMeetingsTakesTheAnsweredFlag)
{
    const QString path = "/profiles/101/enable_scheduled_meetings";
    // One answer for each of the three enable() calls below, in this order: a profile with the
    // flag on, a JSON array that cannot be read as a profile, and a server error.
    ASSERT_TRUE(service().addRoute("POST", path,
                                   {Response::json(profileJson(101, {{"scheduled_meetings_enabled", true}})),
                                    Response::json(QJsonArray{}), Response::json(QJsonObject{}, 500)}));
    const auto profile = Profile::modelWithDictionary(profileJson(101));
    ASSERT_FALSE(profile->scheduledMeetingsEnabled());

    // Successes are counted apart from the answer because a success may come with a null profile,
    // which the pointer alone could not tell from no call at all.
    struct Heard {
        int successes = 0;
        std::shared_ptr<Profile> answer;
        std::optional<DravoModelError> error;
    };
    // Both callbacks hold the shared Heard, so one that fires after the wait has given up still
    // writes to live memory. Each call gets its own, so results do not mix.
    const auto enable = [&profile] {
        auto heard = std::make_shared<Heard>();
        profile->enableScheduledMeetingsWithSuccess(
            [heard](const std::shared_ptr<Profile>& answer) {
                ++heard->successes;
                heard->answer = answer;
            },
            [heard](const DravoModelError& error) { heard->error = error; });
        // Either callback ends the wait. EXPECT is used because the ASSERT macros return without a
        // value, which a lambda with a result cannot do.
        EXPECT_TRUE(waitUntil([heard] { return heard->successes > 0 || heard->error.has_value(); }));
        return heard;
    };

    const auto enabled = enable();
    ASSERT_TRUE(enabled->answer);
    EXPECT_TRUE(enabled->answer->scheduledMeetingsEnabled());
    // The flag must reach the profile the call was made on, not just the separate answer object.
    EXPECT_TRUE(profile->scheduledMeetingsEnabled());
    EXPECT_EQ(service().requests().last().method, "POST");
    EXPECT_EQ(service().requests().last().path, path);
    EXPECT_EQ(lastBody(), QJsonObject{}) << "a new action carries no profile keys: "
                                         << QJsonDocument(lastBody()).toJson().toStdString();

    // An answer that is no profile: success with nothing, the flag as it was.
    profile->setScheduledMeetingsEnabled(false);
    const auto noProfile = enable();
    EXPECT_EQ(noProfile->successes, 1);
    EXPECT_FALSE(noProfile->answer);
    // The flag was reset to false just before this call, so a true here could not be left over
    // from the first one.
    EXPECT_FALSE(profile->scheduledMeetingsEnabled());

    const auto failed = enable();
    ASSERT_TRUE(failed->error);
    EXPECT_TRUE(failed->error->isHTTPError());
    EXPECT_EQ(failed->successes, 0);
}

TEST(ProfileTimesTest, FreeAndBusyTimesCountOnlyWhileAhead)
{
    Profile profile;
    // Read once, so that the expected times match to the millisecond. The ten-minute margins keep
    // the slow run of a test from turning a future time into a past one.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    profile.setFreeAt(now.addSecs(600));
    profile.setBusyAt(now.addSecs(-600));
    EXPECT_EQ(profile.validFreeAt(), now.addSecs(600));
    EXPECT_FALSE(profile.validBusyAt().isValid());
    // An unset time gives the same invalid result as a past one, so callers need to test only
    // isValid().
    profile.setFreeAt(QDateTime());
    EXPECT_FALSE(profile.validFreeAt().isValid());
}

TEST_F(ProfileSettingsTest, RefreshWritesTheAnswerIntoTheCurrentSession)
{
    const auto session = Session::modelWithDictionary(account.sessionJson());
    ASSERT_TRUE(session);
    // Set to a value other than the answer's, so that busy further down can have come only from
    // the refresh.
    session->setManualAvailability(kManualAvailabilityAutomatic);
    Session::setCurrentSession(session);
    ASSERT_TRUE(service().addRoute(
        "GET", "/profile_settings/202",
        Response::json(profileJson(
            202, {{"manual_availability", 2}, {"client_whitelist_token", "wl-202"}, {"settings", kSettingsJson}}))));
    // Called on another person's profile: the current session takes the answer all the same.
    const auto other = Profile::modelWithDictionary(profileJson(202));
    int refreshed = 0;
    other->refreshSettingsWithSuccess([&refreshed] { ++refreshed; });
    ASSERT_TRUE(waitUntil([&] { return refreshed > 0; }));
    settle();

    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, (QJsonObject{{"client_static_id", "static-id-1"}, {"client_type", "OsxDevice"}}));
    EXPECT_EQ(refreshed, 1);
    // The 2 in the answer reads as busy. The session takes it although its own record is not the
    // one refreshed.
    EXPECT_EQ(session->manualAvailability(), kManualAvailabilityBusy);
    EXPECT_EQ(session->clientWhitelistToken(), "wl-202");
    const std::shared_ptr<ProfileSettings> settings = session->profileSettings();
    ASSERT_TRUE(settings);
    // The settings in the answer carry no id of their own, so the record counts as new even though
    // it came from the service.
    EXPECT_TRUE(settings->isNew());
    EXPECT_TRUE(settings->inviteUnregisteredAttendeesSetting());
    EXPECT_FALSE(settings->usePersonalizedPinSetting());
    // The getter is the reverse of the key: disable_getting_started_tips is true in the answer, so
    // tips are not shown.
    EXPECT_FALSE(settings->showGettingStartedTips());
    EXPECT_EQ(settings->preferredDialinIso(), "de");
    EXPECT_EQ(settings->preferredDialinCityCode(), "BER");
    EXPECT_TRUE(settings->preferredDialinTollFree());
    // The profile that made the call stays untouched, both here and in its settings.
    EXPECT_EQ(other->manualAvailability(), kManualAvailabilityAutomatic);
    EXPECT_FALSE(other->profileSettings());

    // A failed refresh calls nobody.
    ASSERT_TRUE(service().addRoute("GET", "/profile_settings/202", Response::json(QJsonObject{}, 500)));
    other->refreshSettingsWithSuccess([&refreshed] { ++refreshed; });
    // No callback is expected, so there is none to wait for. The wait is for the second request in
    // total, and settle() then leaves time for a wrong callback to show itself.
    ASSERT_TRUE(waitForRequests(2));
    settle();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(session->clientWhitelistToken(), "wl-202");
}

TEST_F(ProfileSettingsTest, AvailabilityIsPostedAndAnsweredWithTheProfile)
{
    // The route answers with a profile rather than an availability record, so the save must hand
    // over an object of another class than the one saved.
    ASSERT_TRUE(
        service().addRoute("POST", "/profile_availabilities",
                           Response::json(profileJson(101, {{"manual_availability", 2}, {"presence_dot", 4}}), 201)));
    const auto availability = std::make_shared<ProfileAvailability>();
    availability->setManualAvailability(kManualAvailabilityBusy);
    SaveOutcome outcome;
    availability->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));

    EXPECT_EQ(lastBody(), (QJsonObject{{"manual_availability", 2}}));
    // The outcome holds the answer under a more general type. The cast gives null if it is no
    // Profile, and the assertion then stops before the pointer is used.
    const auto answer = std::dynamic_pointer_cast<Profile>(outcome.first);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->manualAvailability(), kManualAvailabilityBusy);
    EXPECT_EQ(answer->presenceStatus(), kPresenceBusy);
}

// Presence.

std::shared_ptr<ProfilePresenceUpdate> presence(std::optional<qint64> profileId, std::optional<qint64> revision,
                                                int status = kPresenceAvailable, const char* channel = "/presence/5")
{
    // Every update gets the record id 1, whoever it is about. Tests that tell people apart
    // therefore show that profile_id decides and the record's own id does not.
    QJsonObject json{{"id", 1}, {"presence_dot", status}, {"channel", channel}};
    // A missing value leaves the key out altogether instead of sending null or 0, for the revision
    // below too.
    if (profileId)
        json.insert("profile_id", *profileId);
    if (revision)
        json.insert("revision", *revision);
    const auto update = ProfilePresenceUpdate::modelWithDictionary(json);
    EXPECT_TRUE(update);
    return update;
}

TEST(ProfilePresenceUpdateTest, CopiesOfOnePersonsPresenceAreOneRecord)
{
    const auto mine = presence(5, 1, kPresenceAvailable, "/presence/5");
    const auto otherChannel = presence(5, 2, kPresenceIdle, "/presence/5-mobile");
    // Revision, status and channel all differ here; sharing person 5 is enough.
    EXPECT_TRUE(mine->isSameModel(otherChannel.get()));
    // Records that count as the same must hash alike, or hashed containers would keep both.
    EXPECT_EQ(mine->hash(), otherChannel->hash());
    EXPECT_FALSE(mine->isSameModel(presence(6, 1).get()));
    // Without a person's id nothing matches, not even two updates with the same content and record
    // id.
    EXPECT_FALSE(presence(std::nullopt, 1)->isSameModel(presence(std::nullopt, 1).get()));
    EXPECT_FALSE(mine->isSameModel(nullptr));
    // Another kind of record with the person's id as its own is not the person's presence.
    const auto profile = Profile::modelWithDictionary({{"id", 5}});
    EXPECT_FALSE(mine->isSameModel(profile.get()));
}

TEST(ProfilePresenceUpdateTest, HigherOrMissingRevisionIsNewer)
{
    struct Case {
        std::optional<qint64> mine, theirs;
        bool newer;
    };
    // Equal revisions are not newer, and a gap on either side counts as newer, so with one
    // revision missing each of two updates is newer than the other. Do not use this as a sort
    // order. In the wide case, 4294967297 keeps only 1 in its low 32 bits, and 1 is not above 5.
    // Read as signed, 0x80000000 would be negative and lose against 1.
    const Case cases[] = {
        {9, 7, true},
        {7, 9, false},
        {7, 7, false},
        {std::nullopt, 9, true},
        {7, std::nullopt, true},
        {qint64(0x80000000), 1, true},     // unsigned: above every positive int32
        {(qint64(1) << 32) + 1, 5, false}, // only the low 32 bits count
    };
    for (const Case& c : cases)
        EXPECT_EQ(presence(5, c.mine)->isNewerThan(presence(5, c.theirs).get()), c.newer)
            << (c.mine ? *c.mine : -1) << " vs " << (c.theirs ? *c.theirs : -1);
    EXPECT_TRUE(presence(5, 1)->isNewerThan(nullptr));

    // The merge follows it: an older pushed copy does not replace the one kept.
    const auto stored = presence(5, 9, kPresenceAvailable);
    // Revision 7 against the stored 9: the merge returns false and changes nothing.
    EXPECT_FALSE(stored->updateModelPropertiesWithModel(*presence(5, 7, kPresenceBusy)));
    EXPECT_EQ(stored->presenceStatus(), kPresenceAvailable);
    // No revision counts as newer, so this one is merged even over revision 9.
    EXPECT_TRUE(stored->updateModelPropertiesWithModel(*presence(5, std::nullopt, kPresenceBusy)));
    EXPECT_EQ(stored->presenceStatus(), kPresenceBusy);
}

TEST(ProfilePresenceUpdateTest, FoundInAListByThePersonsId)
{
    // The null entry and the one without a person's id must be passed over. Person 5 is listed at
    // index 2 and again at 4, and the first one wins despite its lower revision.
    const QList<std::shared_ptr<ProfilePresenceUpdate>> updates = {
        nullptr, presence(std::nullopt, 1), presence(5, 1), presence(6, 1), presence(5, 2),
    };
    struct Case {
        std::optional<qint64> id;
        int expected; // index in the list, -1 for none
    };
    // Looking for no id must find nothing, although the entry at index 1 has no id either: two
    // missing ids do not match.
    const Case cases[] = {{5, 2}, {6, 3}, {7, -1}, {std::nullopt, -1}};
    for (const Case& c : cases) {
        // Pointers are compared, so the result must be the very entry in the list.
        EXPECT_EQ(findProfilePresenceUpdateWithProfileId(updates, c.id), c.expected < 0 ? nullptr : updates[c.expected])
            << (c.id ? *c.id : -1);
        EXPECT_EQ(profileIdEqualToProfileIdBlock(c.id)(updates[1].get()), false);
    }
    EXPECT_FALSE(findProfilePresenceUpdateWithProfileId({}, 5));
}

// Personal meeting names.

TEST_F(ProfileSettingsTest, VanityNameIsCreatedAndDeleted)
{
    ASSERT_TRUE(service().addRoute("POST", "/vanity_names",
                                   Response::json(QJsonObject{{"id", 9},
                                                              {"name", "mira"},
                                                              {"display_vanity_name", "kivo.example/mira"},
                                                              {"passcode", "4455667"},
                                                              {"meeting_join_url", "https://kivo.example/j/4455667"}},
                                                  201)));
    // A 204 has no body, yet it must count as a success.
    ASSERT_TRUE(service().addRoute("DELETE", "/vanity_names/0", Response::text("", 204)));
    const auto vanityName = VanityName::initWithVanityName("mira");
    SaveOutcome saved;
    vanityName->saveWithSuccess(saved.success(), saved.failure());
    ASSERT_TRUE(waitUntil([&] { return saved.calls() > 0; }));

    // Only the name is sent, wrapped in a vanity_name object; the fields the service fills in are
    // left out.
    EXPECT_EQ(lastBody(), (QJsonObject{{"vanity_name", QJsonObject{{"name", "mira"}}}}));
    EXPECT_EQ(saved.first, vanityName) << "the answer is read into the record";
    EXPECT_EQ(vanityName->modelId(), 9);
    EXPECT_EQ(vanityName->displayVanityName(), "kivo.example/mira");
    EXPECT_EQ(vanityName->passcode(), "4455667");
    EXPECT_EQ(vanityName->meetingJoinUrl(), "https://kivo.example/j/4455667");

    // The user's own name is deleted through a record with id 0.
    const auto own = VanityName::initWithId(0);
    SaveOutcome deleted;
    own->deleteWithSuccess(deleted.success(), deleted.failure());
    ASSERT_TRUE(waitUntil([&] { return deleted.calls() > 0; }));
    EXPECT_EQ(deleted.successes, 1);
    EXPECT_EQ(service().requests().last().method, "DELETE");
    EXPECT_EQ(service().requests().last().path, "/vanity_names/0");
}

// Builds the error as a failed request would carry it: the status is the error's code, and the
// body travels as JSON text in the user info. For key "name" and code 9103 the text holds
// {"errors":{"name":[{"code":9103}]}}, which the predicates have to parse.
DravoModelError refusal(int status, const QString& key, int code)
{
    const QJsonObject body{{"errors", QJsonObject{{key, QJsonArray{QJsonObject{{"code", code}}}}}}};
    QVariantMap userInfo;
    userInfo.insert(NSLocalizedRecoverySuggestionErrorKey, QString::fromUtf8(QJsonDocument(body).toJson()));
    return DravoModelError(Error(kHTTPErrorDomain, status, userInfo));
}

TEST(VanityNameErrorTest, RefusalsAreToldApartByCodeUnderEitherKey)
{
    using Predicate = bool (DravoModelError::*)() const;
    // Pairs each code with the one predicate that may accept it. A new refusal needs a row here to
    // be tested against all the others.
    const std::pair<int, Predicate> predicates[] = {
        {9101, &DravoModelError::isVanityNameTooShortError},
        {9102, &DravoModelError::isVanityNameInvalidSyntaxError},
        {9103, &DravoModelError::isVanityNameTakenError},
        {9104, &DravoModelError::isVanityNameConferenceBridgeDisabledError},
    };
    struct Case {
        int status;
        const char* key;
        bool counts;
    };
    // Status and key must both fit: a 400 under vanity_name does not count, nor does a 422 under
    // name or base.
    const Case cases[] = {
        {422, "vanity_name", true}, {422, "display_vanity_name", true}, {422, "name", false},
        {422, "base", false},       {400, "vanity_name", false},
    };
    for (const Case& c : cases) {
        for (const auto& refused : predicates) {
            const int code = refused.first;
            const DravoModelError error = refusal(c.status, c.key, code);
            // Each error goes through all four predicates, so a match by the wrong one fails as
            // surely as a missing match. Of the 80 checks, 8 expect true: four codes under each of
            // the two accepted keys.
            for (const auto& [predicateCode, predicate] : predicates)
                EXPECT_EQ((error.*predicate)(), c.counts && code == predicateCode)
                    << c.status << " " << c.key << " " << code << " tested for " << predicateCode;
        }
    }
    // An error with neither status nor body must answer false.
    EXPECT_FALSE(DravoModelError().isVanityNameTakenError());
}

} // namespace profile_settings_test
} // namespace kivo::test
