// Dial-in entries: how they are shown and found again, their order, the list of all of them, the
// numbers a meeting gives its attendees, and the conference bridges asked of the service.

#include "common/Models/Meetings/DialinArrayAdditions.h"
#include "common/Models/Meetings/ExclusiveConferenceBridge.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/WebinarConferenceBridge.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace dialin_test {

// Checks dial-in entries from their JSON up to the places that use them. Entries are mapped from
// small JSON objects, then asked for their display name and identifier, copied, looked up in lists
// and sorted. The later tests give the fake service a route first, start a find or save, and wait
// for the outcome callback before looking at the result. One test works on a meeting in memory,
// where the number for an attendee comes from the attendances or, failing that, from the "us"
// entry. Null strings are told apart from empty ones where a missing value has a meaning.
class DialinTest : public AccountRecordTest { };

// Every key is present in the object, with JSON null for a value that is not given. Such a null
// arrives in the record as a null string.
QJsonObject dialinJson(const char* iso, const char* country, QJsonValue toll, QJsonValue tollFree,
                       QJsonValue city = QJsonValue::Null, QJsonValue cityCode = QJsonValue::Null)
{
    return {{"iso", iso},   {"country", country},   {"toll", toll}, {"toll_free", tollFree},
            {"city", city}, {"city_code", cityCode}};
}

std::shared_ptr<Dialin> dialinFrom(const QJsonObject& json)
{
    const auto dialin = Dialin::modelWithDictionary(json);
    // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(dialin);
    return dialin;
}

TEST_F(DialinTest, DisplayNameAndIdentifier)
{
    struct Case {
        const char* name;
        QJsonObject json;
        QString displayName, identifier;
    };
    // The identifier joins the iso code, the city code and the suffix "Toll-free": "de", "BER" and
    // a toll-free number give "deBERToll-free". The suffix depends on the toll-free number alone,
    // so an entry with both numbers has it too.
    const Case cases[] = {
        {"city and toll-free", dialinJson("de", "Germany", "+49 30 1234", "0800 1234", "Berlin", "BER"),
         "Germany (Berlin) Toll-free", "deBERToll-free"},
        {"country-wide, toll only", dialinJson("fr", "France", "+33 1 2345", QJsonValue::Null), "France", "fr"},
        {"us, toll-free without city code", dialinJson("us", "United States", "+1 555 0100", "+1 800 0100"),
         "United States Toll-free", "usToll-free"},
        {"city, toll only", dialinJson("gb", "United Kingdom", "+44 20 1234", QJsonValue::Null, "London", "LON"),
         "United Kingdom (London)", "gbLON"},
        {"no country, no code", QJsonObject{{"toll", "+1 555 0199"}}, QString(), QString()},
    };
    for (const Case& c : cases) {
        const auto dialin = dialinFrom(c.json);
        EXPECT_EQ(dialin->dialinDisplayName(), c.displayName) << c.name;
        // QString treats null and empty as equal, so the comparison above cannot tell them apart.
        // An entry without country and code must give null for both strings.
        EXPECT_EQ(dialin->dialinDisplayName().isNull(), c.displayName.isNull()) << c.name;
        EXPECT_EQ(dialin->dialinIdentifier(), c.identifier) << c.name;
        EXPECT_EQ(dialin->dialinIdentifier().isNull(), c.identifier.isNull()) << c.name;
    }
}

TEST_F(DialinTest, CopyWithoutTollMakesTheSecondChoice)
{
    QJsonObject json = dialinJson("de", "Germany", "+49 30 1234", "0800 1234", "Berlin", "BER");
    // The id and uuid are set so that their absence from the copy below means something.
    json.insert("id", 31);
    json.insert("uuid", "dialin-31");
    const auto both = dialinFrom(json);

    const std::shared_ptr<Dialin> copy = both->copyWithoutToll();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, both);
    EXPECT_TRUE(copy->toll().isNull());
    EXPECT_EQ(copy->tollFree(), "0800 1234");
    EXPECT_EQ(copy->country(), "Germany");
    EXPECT_EQ(copy->city(), "Berlin");
    EXPECT_FALSE(copy->modelId().has_value()) << "the base fields are not copied";
    EXPECT_TRUE(copy->uuid().isNull());
    // Both still have the toll-free number, and dropping the toll number does not alter the
    // identifier.
    EXPECT_EQ(copy->dialinIdentifier(), both->dialinIdentifier());

    // The entry itself with its toll-free number cleared is the other choice.
    both->setTollFree({});
    EXPECT_EQ(both->dialinIdentifier(), "deBER");
    EXPECT_EQ(both->dialinDisplayName(), "Germany (Berlin)");
    EXPECT_EQ(copy->dialinIdentifier(), "deBERToll-free") << "the copy is its own record";
}

TEST_F(DialinTest, LookUpsInAList)
{
    // The order matters, as the cases refer to entries by index. Two codes occur twice with
    // different numbers, and the null entry checks that the look-ups pass over it.
    const QList<std::shared_ptr<Dialin>> dialins = {
        dialinFrom(dialinJson("de", "Germany", "+49 30 1234", QJsonValue::Null, "Berlin", "BER")),
        dialinFrom(dialinJson("us", "United States", "+1 555 0100", "+1 800 0100")),
        dialinFrom(dialinJson("de", "Germany", QJsonValue::Null, "0800 1234")),
        nullptr,
        dialinFrom(dialinJson("us", "United States", "+1 555 0200", QJsonValue::Null)),
    };

    EXPECT_EQ(dialinWithIso(dialins, "us"), dialins[1]) << "the first of several";
    EXPECT_FALSE(dialinWithIso(dialins, "jp"));
    EXPECT_FALSE(dialinWithIso(dialins, "US")) << "codes are compared as they are";
    EXPECT_FALSE(dialinWithIso({}, "us"));
    // The filter is a predicate for one code that takes a plain pointer and answers false for
    // null.
    EXPECT_TRUE(dialinWithIsoFilterBlock("de")(dialins[0].get()));
    EXPECT_FALSE(dialinWithIsoFilterBlock("de")(nullptr));

    struct Case {
        const char* name;
        QString iso, cityCode;
        bool tollFree;
        int expected; // index in the list, -1 for none
    };
    // The three parts have to match together. "us" without toll-free skips entry 1, whose
    // identifier is "usToll-free", and finds entry 4 with "us". "de", "BER" and toll-free finds
    // nothing, because entry 0 has no toll-free number and entry 2 has no city code. A null code
    // matches no entry, not even the null one.
    const Case cases[] = {
        {"city entry", "de", "BER", false, 0},
        {"city entry asked as toll-free", "de", "BER", true, -1},
        {"country-wide toll-free", "de", QString(), true, 2},
        {"a toll-free entry always carries the suffix", "us", QString(), true, 1},
        {"the toll-only entry, not the one with both numbers", "us", QString(), false, 4},
        {"unknown code", "jp", QString(), false, -1},
        {"no code", QString(), QString(), false, -1},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Dialin> found = dialinWithIso(dialins, c.iso, c.cityCode, c.tollFree);
        // An index of -1 stands for a null result; otherwise the very same object from the list is
        // expected, since shared pointers compare by address.
        EXPECT_EQ(found, c.expected < 0 ? nullptr : dialins[c.expected]) << c.name;
    }
}

TEST_F(DialinTest, SortedByCountryNameWithoutRegardToCase)
{
    // The toll number is the same throughout and plays no part in the order.
    const auto entry = [](const char* iso, const char* country) {
        return dialinFrom(dialinJson(iso, country, "1", QJsonValue::Null));
    };
    const auto austria = entry("at", "Austria");
    const auto upper = entry("xx", "ZEALAND");
    const auto lower = entry("xy", "zealand");
    const auto belgium = entry("be", "belgium");
    const QList<std::shared_ptr<Dialin>> unsorted = {upper, belgium, lower, austria};

    const QList<std::shared_ptr<Dialin>> sorted = dialinsSortedByCountryName(unsorted);
    // A comparison by character code would put "ZEALAND" before "belgium", as capitals come first.
    // The two spellings of the same name stay in the order of the input, upper before lower.
    EXPECT_EQ(sorted, (QList<std::shared_ptr<Dialin>>{austria, belgium, upper, lower}));
    EXPECT_EQ(unsorted.first(), upper) << "the list sorted is left as it was";
    // Names equal but for case keep their order, whichever comes first.
    EXPECT_EQ(dialinsSortedByCountryName({lower, upper}), (QList<std::shared_ptr<Dialin>>{lower, upper}));
}

TEST_F(DialinTest, ListOfAllEntriesFromTheService)
{
    ASSERT_TRUE(service().addRoute(
        "GET", "/international_dialin_info",
        Response::json(QJsonArray{dialinJson("us", "United States", "+1 555 0100", "+1 800 0100"),
                                  dialinJson("de", "Germany", QJsonValue::Null, "0800 1234", "Berlin", "BER")})));
    // A blank record serves to start the find; the entries arrive through the callback and not in
    // this record.
    const auto finder = std::make_shared<Dialin>();
    SaveOutcome outcome;
    ModelList listed;
    // Wraps the outcome's own callback to keep the list as well. It captures locals by reference,
    // so the test has to wait for the call before these go out of scope.
    finder->findWithSuccess(
        [&](const ModelPtr& first, const ModelList& objects) {
            outcome.success()(first, objects);
            listed = objects;
        },
        outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(service().requests().last().method, "GET");
    EXPECT_EQ(service().requests().last().path, "/international_dialin_info");
    ASSERT_EQ(listed.size(), 2);
    // The list holds base model pointers; the cast shows that the objects were made as dial-in
    // entries.
    const auto germany = std::dynamic_pointer_cast<Dialin>(listed[1]);
    ASSERT_TRUE(germany);
    EXPECT_EQ(germany->dialinDisplayName(), "Germany (Berlin) Toll-free");
    EXPECT_TRUE(germany->toll().isNull());
    EXPECT_TRUE(finder->iso().isNull()) << "the finding record stays as it was";

    // A failed list find reaches the caller.
    ASSERT_TRUE(
        service().addRoute("GET", "/international_dialin_info", Response::json(QJsonObject{{"error", "down"}}, 503)));
    // The same path now answers 503, and a separate outcome keeps this result apart from the
    // earlier success.
    SaveOutcome failed;
    std::make_shared<Dialin>()->findWithSuccess(failed.success(), failed.failure());
    ASSERT_TRUE(waitUntil([&] { return failed.calls() > 0; }));
    EXPECT_EQ(failed.failures, 1);
}

TEST_F(DialinTest, NumbersAMeetingGivesItsAttendees)
{
    // Profiles 101 and 104 each attend twice, to show which attendance counts. The number
    // preferred by 103 is not among the meeting's dial-ins.
    const auto meeting = Meeting::modelWithDictionary(QJsonObject{
        {"id", 4711},
        {"dialins",
         QJsonArray{dialinJson("de", "Germany", "+49 30 1234", "0800 1234"),
                    dialinJson("us", "United States", "+1 555 0100", "+1 800 0100")}},
        {"attendances",
         QJsonArray{
             QJsonObject{{"profile_id", 101}, {"preferred_dialin", "+49 30 1234"}, {"passcode", "1111"}},
             QJsonObject{{"profile_id", 103}, {"preferred_dialin", "+33 1 2345"}, {"bridge_lockable?", true}},
             QJsonObject{{"profile_id", 101}, {"preferred_dialin", "+44 20 1234"}},
             QJsonObject{{"profile_id", 104}, {"preferred_dialin", "+49 30 1234"}},
             QJsonObject{{"profile_id", 104}, {"preferred_dialin", QJsonValue::Null}},
         }},
    });
    ASSERT_TRUE(meeting);
    ASSERT_EQ(meeting->dialins().size(), 2);
    ASSERT_EQ(meeting->attendances().size(), 5);
    EXPECT_EQ(meeting->attendances()[0]->passcode(), "1111");
    EXPECT_TRUE(meeting->attendances()[1]->isBridgeLockable());
    // The default numbers come from the "us" entry, although it is second in the list.
    EXPECT_EQ(meeting->dialin(), "+1 555 0100");
    EXPECT_EQ(meeting->tollFreeDialin(), "+1 800 0100");

    // Takes an optional id so that a profile without one can be made as well.
    const auto profile = [](std::optional<qint64> id) {
        auto made = std::make_shared<Profile>();
        made->setModelId(id);
        return made;
    };
    struct Case {
        const char* name;
        std::shared_ptr<Profile> profile;
        QString expected;
    };
    // The last attendance of a profile decides: 101 gets the number of its second one. For 104 the
    // second prefers none, and the result is null, not the default. The default is for a missing
    // attendance, a profile without an id, or no profile. A preferred number is returned even if
    // the meeting does not list it, as for 103.
    const Case cases[] = {
        {"two attendances: the later one", profile(101), "+44 20 1234"}, {"one attendance", profile(103), "+33 1 2345"},
        {"the later attendance prefers none", profile(104), QString()},  {"no attendance", profile(105), "+1 555 0100"},
        {"a profile without id", profile(std::nullopt), "+1 555 0100"},  {"no profile", nullptr, "+1 555 0100"},
    };
    for (const Case& c : cases) {
        const QString number = meeting->dialinNumberForProfile(c.profile);
        EXPECT_EQ(number, c.expected) << c.name;
        // Needed for profile 104, where no preference must come back as null and not as an empty
        // string.
        EXPECT_EQ(number.isNull(), c.expected.isNull()) << c.name;
    }

    // Without a "us" entry there is no default number.
    meeting->setDialins({meeting->dialins()[0]});
    EXPECT_TRUE(meeting->dialin().isNull());
    EXPECT_TRUE(meeting->tollFreeDialin().isNull());
    EXPECT_TRUE(meeting->dialinNumberForProfile(profile(105)).isNull());
    EXPECT_TRUE(std::make_shared<Meeting>()->dialin().isNull());
}

TEST_F(DialinTest, ConferenceBridgesAskForANewMeetingId)
{
    struct Case {
        std::shared_ptr<ExclusiveConferenceBridge> bridge;
        const char* path;
        const char* passcode;
    };
    // Both bridges are held through the same base type, so the differing request paths come from
    // the class of the object itself.
    const Case cases[] = {
        {std::make_shared<ExclusiveConferenceBridge>(), "/exclusive_conference_bridges", "555123456"},
        {std::make_shared<WebinarConferenceBridge>(), "/webinar_conference_bridges", "777123456"},
    };
    for (const Case& c : cases) {
        const QJsonObject answerMeeting{{"id", 4712}, {"summary", "Webinar dry run"}};
        ASSERT_TRUE(
            service().addRoute("POST", c.path,
                               Response::json(QJsonObject{
                                   {"id", 61},
                                   {"passcode", c.passcode},
                                   {"meeting_join_url", QStringLiteral("https://www.kivo.example/join/") + c.passcode},
                                   {"meeting", answerMeeting}})));
        // The fake service keeps the requests of earlier rounds, so the check is for one more than
        // before.
        const qsizetype before = service().requests().size();
        SaveOutcome outcome;
        // Saving a record without an id sends a POST, and the answer fills in the same record,
        // which is why the bridge itself is read afterwards.
        c.bridge->saveWithSuccess(outcome.success(), outcome.failure());
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; })) << c.path;
        ASSERT_EQ(outcome.successes, 1) << c.path;
        ASSERT_EQ(service().requests().size(), before + 1);
        EXPECT_EQ(service().requests().last().method, "POST");
        EXPECT_EQ(service().requests().last().path, c.path);
        EXPECT_EQ(lastBody(), QJsonObject()) << "nothing is set on a new bridge";
        EXPECT_EQ(c.bridge->passcode(), c.passcode);
        EXPECT_EQ(c.bridge->meetingJoinUrl(), QStringLiteral("https://www.kivo.example/join/") + c.passcode);
        // The meeting stays a plain variant map instead of becoming a Meeting record; converting
        // it back to JSON allows a comparison with what was sent.
        EXPECT_EQ(QJsonObject::fromVariantMap(c.bridge->meeting().toMap()), answerMeeting) << "kept as received";
    }

    // The path that succeeded in the loop now answers 422, with a fresh bridge so that no earlier
    // passcode can be mistaken for a new one.
    ASSERT_TRUE(service().addRoute("POST", "/exclusive_conference_bridges",
                                   Response::json(QJsonObject{{"error", "quota"}}, 422)));
    SaveOutcome failed;
    const auto refused = std::make_shared<ExclusiveConferenceBridge>();
    refused->saveWithSuccess(failed.success(), failed.failure());
    ASSERT_TRUE(waitUntil([&] { return failed.calls() > 0; }));
    EXPECT_EQ(failed.failures, 1);
    // The error is checked for presence before the next line reads its status.
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->isHTTPUnprocessableEntity());
    // A refused save leaves the bridge without a passcode.
    EXPECT_TRUE(refused->passcode().isNull());
}

} // namespace dialin_test
} // namespace kivo::test
