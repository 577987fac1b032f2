// Joining by meeting ID against the fake REST service, the lists of joinable meetings, and what
// the kinds of meeting add: the one-to-one tests, the organizer of an ad-hoc meeting, the keys an
// ad-hoc or calendar meeting sends, calendar duplicates, and the posts and to-do lists a kind
// makes.

#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/AdHocMeetingPost.h"
#include "common/Models/Meetings/AdHocMeetingTodoList.h"
#include "common/Models/Meetings/CalendarMeeting.h"
#include "common/Models/Meetings/CalendarMeetingPost.h"
#include "common/Models/Meetings/CalendarMeetingTodoList.h"
#include "common/Models/Meetings/GoogleCalendarMeeting.h"
#include "common/Models/Meetings/GoogleCalendarMeetingPost.h"
#include "common/Models/Meetings/GoogleCalendarMeetingTodoList.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/JoinableMeetings.h"
#include "common/Models/Meetings/PinJoin.h"
#include "common/Models/Meetings/UpcomingMeeting.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/People/AnonymousProfile.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace meeting_kinds_test {

// Describes a person the way the service sends one. The id is worked into the e-mail, so 103 gives
// an address starting with p103, which lets the calendar test predict what is sent. Passing false
// for registered makes someone who does not count as the other person of a one-to-one meeting.
QJsonObject profileJson(qint64 id, const QString& name, bool registered = true)
{
    return {{"id", id},
            {"full_name", name},
            {"email", QStringLiteral("p%1@kivo.example").arg(id)},
            {"registered?", registered}};
}

// Describes a meeting as it appears in joins and lists. The kind is plain text in klass and does
// not decide which type is built: the tests read AdHocMeeting, CalendarMeeting and Webinar
// summaries alike as joinable or upcoming meetings.
QJsonObject summaryJson(qint64 id, const QString& klass, qint64 attendeesCount)
{
    return {{"id", id},
            {"klass", klass},
            {"summary", "Design review"},
            {"joinable?", true},
            {"passcode", "5550123"},
            {"attendees_count", attendeesCount},
            {"organizer", profileJson(102, "Oskar Lind")}};
}

// Records what a list request reports. The count of loads tells an empty list from an answer that
// has not come yet, so tests wait on it and not on the objects.
class ListDelegate : public DravoModelDelegate {
public:
    void didLoadObjects(const ModelPtr&, const ModelList& loaded) override
    {
        ++loads;
        objects = loaded;
    }
    void didFailWithError(const ModelPtr&, const DravoModelError& e) override { error = e; }

    int loads = 0;
    ModelList objects;
    // Stays empty until a failure is reported, so has_value() can serve as a condition to wait
    // for.
    std::optional<DravoModelError> error;
};

// Counts each callback separately, which shows both which one ran and that it ran once. The
// meeting may be null after a success, since an answer without a meeting counts as one.
struct JoinOutcome {
    int successes = 0;
    int failures = 0;
    std::shared_ptr<Meeting> meeting;
    std::optional<DravoModelError> error;

    int calls() const { return successes + failures; }
};

// Covers finding a meeting to join and what differs between the kinds of meeting. The joining and
// listing tests add a route, act, wait for a callback or delegate and then read the request log.
// Most of the others build records from JSON and question them directly, swapping the signed-in
// user where the answer depends on who asks.
class MeetingKindsTest : public AccountRecordTest {
protected:
    // Both callbacks write into the outcome by reference, so it has to live until the join has
    // reported; the tests wait for calls() to rise before they read it.
    void join(const QString& pin, JoinOutcome& outcome)
    {
        PinJoin::joinWithPIN(
            pin,
            [&outcome](const std::shared_ptr<Meeting>& meeting) {
                ++outcome.successes;
                outcome.meeting = meeting;
            },
            [&outcome](const DravoModelError& error) {
                ++outcome.failures;
                outcome.error = error;
            });
    }
};

// A join posts the PIN alone and hands over the meeting nested in the answer, not the record of
// the join. The route holds two answers for the first two joins, one with a meeting and one with
// nothing but an id.
TEST_F(MeetingKindsTest, JoinByMeetingIdSendsThePinAndAnswersTheSummary)
{
    ASSERT_TRUE(service().addRoute(
        "POST", "/pin_joins",
        {Response::json(QJsonObject{{"id", 31}, {"pin", "5550123"}, {"meeting", summaryJson(4711, "AdHocMeeting", 2)}}),
         Response::json(QJsonObject{{"id", 32}})}));

    JoinOutcome outcome;
    join("5550123", outcome);
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);
    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/pin_joins");
    EXPECT_EQ(requests[0].json.toObject(), (QJsonObject{{"pin", "5550123"}})) << "no root key, no empty base keys";

    // The callback receives a plain Meeting pointer. The cast shows that the nested object was
    // read as a summary although its klass says AdHocMeeting.
    const auto summary = std::dynamic_pointer_cast<JoinableMeeting>(outcome.meeting);
    ASSERT_TRUE(summary) << "the meeting is a joinable summary";
    EXPECT_EQ(summary->modelId(), 4711);
    EXPECT_EQ(summary->attendeesCount(), 2);
    EXPECT_TRUE(summary->isJoinable());
    EXPECT_EQ(summary->passcode(), "5550123");
    EXPECT_EQ(summary->invitedByString(), "Invited by Oskar Lind");

    // An answer without a meeting hands nothing to the caller; callbacks may be absent.
    JoinOutcome empty;
    // The join itself worked, so this is a success with a null meeting, which a caller has to be
    // ready for.
    join("5550124", empty);
    ASSERT_TRUE(waitUntil([&] { return empty.calls() > 0; }));
    EXPECT_EQ(empty.successes, 1);
    EXPECT_FALSE(empty.meeting);
    // The third request proves that the join went out; settling then lets its answer be handled,
    // where calling an empty callback unchecked would fail.
    PinJoin::joinWithPIN("5550125", nullptr, nullptr);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_TRUE(settle());
}

// A reason depends on status, field and code together. Code 6001 under meeting with status 422
// means not started; the same code under pin, or with status 400, matches none of the predicates.
TEST_F(MeetingKindsTest, RefusedJoinsTellTheirReason)
{
    using Predicate = bool (DravoModelError::*)() const;
    // The order matters, because the expected column of the cases is an index into this array.
    const Predicate predicates[] = {
        &DravoModelError::isMeetingNotStartedError, &DravoModelError::isMeetingLockedByOrganizerError,
        &DravoModelError::isPinBelongsToAnotherAttendeeError, &DravoModelError::isHTTPNotFound};
    // The rows with -1 are near misses that differ from a matching row in one part: 6003 counts
    // under pin but not under meeting, and 6001 under meeting but not under pin.
    const struct {
        int status;
        const char* key;
        int code;
        int expected; // index of the one predicate that holds, -1 for none
    } cases[] = {
        {422, "meeting", 6001, 0}, {422, "meeting", 6002, 1},  {422, "pin", 6003, 2}, {422, "meeting", 6003, -1},
        {422, "pin", 6001, -1},    {400, "meeting", 6001, -1}, {404, "base", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.key << " " << c.code);
        // Removes the route and the requests of the previous case; the count of 1 at the end of
        // the pass relies on it.
        ASSERT_TRUE(service().reset());
        // Nests one code under its field, so the third row becomes errors, then pin, then a list
        // with the single entry 6003.
        const QJsonObject body{{"errors", QJsonObject{{c.key, QJsonArray{QJsonObject{{"code", c.code}}}}}}};
        ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(body, c.status)));
        JoinOutcome outcome;
        join("5550123", outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
        ASSERT_EQ(outcome.failures, 1);
        // Asks all the predicates and not just the expected one, so an error claimed by two of
        // them is caught. With -1 each of them must say no.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(((*outcome.error).*predicates[i])(), i == c.expected) << "predicate " << i;
        EXPECT_EQ(service().requests().size(), 1) << "status failures are not retried";
    }
}

// A dropped connection is tried again after one second on the test clock, and the caller hears of
// the failure only when the second attempt has failed too.
TEST_F(MeetingKindsTest, JoinRetriesANetworkFailureOnceASecondLater)
{
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::dropped()));
    JoinOutcome outcome;
    join("5550123", outcome);
    ASSERT_TRUE(waitForRequests(1));
    // Gives the failure time to be handled before the clock moves. The retry is then waiting, and
    // a report made too early would show in calls().
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcome.calls(), 0) << "nothing reported before the retry";
    // The route drops the retry as well, which ends the join with two requests but one reported
    // failure.
    clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    EXPECT_EQ(service().requests().size(), 2);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_TRUE(outcome.error->isNotConnectedToInternet());
    // The retry has to repeat the whole body, so the PIN is checked on the second request.
    EXPECT_EQ(service().requests()[1].json.toObject(), (QJsonObject{{"pin", "5550123"}}));
}

// One resource serves both lists: without dates the query is empty, with dates it carries since
// and before. The fake service gives the same two meetings either way, so the second half tests
// the query and not any filtering.
TEST_F(MeetingKindsTest, JoinableListsComeWholeAndBetweenDates)
{
    ASSERT_TRUE(service().addRoute(
        "GET", "/joinable_meetings",
        Response::json(QJsonArray{summaryJson(1, "AdHocMeeting", 2), summaryJson(2, "CalendarMeeting", 5)})));
    const auto all = std::make_shared<ListDelegate>();
    JoinableMeeting::findAll(all);
    ASSERT_TRUE(waitUntil([&] { return all->loads > 0; }));
    ASSERT_EQ(all->objects.size(), 2);
    const auto second = std::dynamic_pointer_cast<JoinableMeeting>(all->objects[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->klass(), "CalendarMeeting");
    EXPECT_EQ(second->attendeesCount(), 5);
    EXPECT_TRUE(service().requests()[0].query.isEmpty());

    const QDateTime since(QDate(2031, 5, 4), QTime(0, 0), Qt::UTC);
    const QDateTime before(QDate(2031, 5, 11), QTime(0, 0), Qt::UTC);
    const auto between = std::make_shared<ListDelegate>();
    const auto finder = JoinableMeeting::findAll(between, since, before);
    ASSERT_TRUE(finder);
    ASSERT_TRUE(waitUntil([&] { return between->loads > 0; }));
    EXPECT_EQ(between->objects.size(), 2);
    const FakeRestService::Request request = service().requests().last();
    EXPECT_EQ(request.path, "/joinable_meetings");
    // The text is parsed back and compared as a point in time, so the test does not depend on how
    // exactly the date was written.
    EXPECT_EQ(QDateTime::fromString(request.query.value("since").toString(), Qt::ISODateWithMs), since);
    EXPECT_EQ(QDateTime::fromString(request.query.value("before").toString(), Qt::ISODateWithMs), before);

    // A failed list reaches the delegate.
    ASSERT_TRUE(service().addRoute("GET", "/joinable_meetings", Response::json(QJsonObject{}, 500)));
    const auto failing = std::make_shared<ListDelegate>();
    JoinableMeeting::findAll(failing);
    // A failed list never raises the load count, so the wait has to look at the error.
    ASSERT_TRUE(waitUntil([&] { return failing->error.has_value(); }));
    EXPECT_EQ(failing->loads, 0);

    // The pushed list is made of the same summaries.
    const auto pushed = JoinableMeetings::modelWithDictionary(
        QJsonObject{{"id", 9}, {"meetings", QJsonArray{summaryJson(3, "Webinar", 40)}}});
    // No request is involved here. The id 9 belongs to the list, and the meeting in it has id 3.
    ASSERT_EQ(pushed->meetings().size(), 1);
    EXPECT_EQ(pushed->meetings()[0]->attendeesCount(), 40);
    EXPECT_EQ(pushed->meetings()[0]->klass(), "Webinar");
}

// An upcoming meeting is a summary with the user's own attendance added. The search is started on
// a blank record that only asks the question; what it finds comes back as new records.
TEST_F(MeetingKindsTest, UpcomingMeetingsCarryTheUsersOwnAttendance)
{
    // Only the first entry gets an attendance. Its passcode, 5550777, differs from the 5550123 of
    // the summary around it, so reading the wrong one would show.
    QJsonObject upcoming = summaryJson(21, "CalendarMeeting", 4);
    upcoming.insert("attendance", QJsonObject{{"id", 5}, {"profile_id", 101}, {"passcode", "5550777"}});
    ASSERT_TRUE(service().addRoute("GET", "/upcoming_meetings",
                                   Response::json(QJsonArray{upcoming, summaryJson(22, "AdHocMeeting", 2)})));
    SaveOutcome outcome;
    const auto finder = std::make_shared<UpcomingMeeting>();
    finder->findWithSuccess(
        [&outcome](const ModelPtr& first, const ModelList& all) {
            // Here successes holds the number of records found, not the number of calls, so the 2
            // expected below means two meetings. The wait looks at the first record for that
            // reason.
            outcome.first = first;
            outcome.successes = int(all.size());
        },
        outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.first || outcome.failures; }));
    EXPECT_EQ(service().requests()[0].path, "/upcoming_meetings");
    EXPECT_EQ(outcome.successes, 2);
    const auto first = std::dynamic_pointer_cast<UpcomingMeeting>(outcome.first);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attendeesCount(), 4);
    ASSERT_TRUE(first->attendance());
    EXPECT_EQ(first->attendance()->passcode(), "5550777");
    EXPECT_NE(first, finder) << "the finding record stays as it is";
    EXPECT_FALSE(finder->attendance());
}

// A summary judges by its klass, its number of attendees and its bridge. It must be ad-hoc with at
// most two attendees and, once saved, have its bridge locked. Starting from the first row, a third
// attendee, the calendar kind or an open bridge each turns the answer to no.
TEST_F(MeetingKindsTest, JoinableSummaryIsOneToOneOnlyAsALockedSmallAdHocMeeting)
{
    const struct {
        const char* klass;
        qint64 attendeesCount;
        bool saved, bridgeLocked, expected;
    } cases[] = {
        {"AdHocMeeting", 2, true, true, true},   {"AdHocMeeting", 1, true, true, true},
        {"AdHocMeeting", 3, true, true, false},  {"CalendarMeeting", 2, true, true, false},
        {"AdHocMeeting", 2, true, false, false}, {"AdHocMeeting", 2, false, false, true},
    };
    for (const auto& c : cases) {
        const auto summary = std::make_shared<JoinableMeeting>();
        summary->setKlass(c.klass);
        summary->setAttendeesCount(c.attendeesCount);
        summary->setBridgeLocked(c.bridgeLocked);
        // Having a model id is what makes a record saved. Without one the bridge lock is not
        // required, which is why the last row passes with an open bridge.
        if (c.saved)
            summary->setModelId(7);
        EXPECT_EQ(summary->isOneToOneCall(), c.expected)
            << c.klass << " " << c.attendeesCount << " saved " << c.saved << " locked " << c.bridgeLocked;
    }
}

// An ad-hoc meeting judges by the attendees themselves. Leaving out the signed-in user, exactly
// one registered person must remain; a saved meeting must also have its bridge locked, and in a
// guest session the answer is no.
TEST_F(MeetingKindsTest, AdHocMeetingIsOneToOneWithOneRegisteredOtherPerson)
{
    const QJsonObject me = profileJson(101, "Mira Tessel");
    const QJsonObject registered = profileJson(103, "Wren Calloway");
    const QJsonObject invited = profileJson(104, "", false);
    const QJsonObject third = profileJson(105, "Ada Brandt");
    const struct {
        const char* name;
        QJsonArray attendees;
        bool guest, saved, bridgeLocked, expected;
    } cases[] = {
        {"new, one registered other", {me, registered}, false, false, false, true},
        {"saved, bridge locked", {me, registered}, false, true, true, true},
        {"saved, bridge open", {me, registered}, false, true, false, false},
        {"one invited by e-mail", {me, invited}, false, false, false, false},
        {"two others", {me, registered, third}, false, false, false, false},
        {"nobody else", {me}, false, false, false, false},
        {"in a guest session", {me, registered}, true, false, false, false},
    };
    for (const auto& c : cases) {
        // Typed as a profile so that it can hold either the session or the anonymous user. Both
        // have id 101, so in the guest case only the kind of user differs.
        std::shared_ptr<Profile> signedIn = signedInProfile(101, "Mira Tessel", {});
        if (c.guest)
            signedIn = AnonymousProfile::modelWithDictionary(me);
        // The user has to be in place before the question is asked, since the rule needs to know
        // which attendee to leave out.
        ScopedCurrentProfile scoped(signedIn);
        auto meeting = AdHocMeeting::modelWithDictionary(QJsonObject{{"attendees", c.attendees}});
        meeting->setBridgeLocked(c.bridgeLocked);
        if (c.saved)
            meeting->setModelId(8);
        EXPECT_EQ(meeting->isOneToOneCall(), c.expected) << c.name;
    }
    // A plain meeting has no attendees here and no rule of a kind to go by, and answers no.
    EXPECT_FALSE(std::make_shared<Meeting>()->isOneToOneCall());
}

// organizer() of an ad-hoc meeting does not go by the organizer that was set or sent. Before
// saving it is the signed-in user, afterwards the person under the profile key.
TEST_F(MeetingKindsTest, AdHocOrganizerIsTheUserUntilSavedThenTheCreator)
{
    const auto user = signedInProfile(101, "Mira Tessel", {});
    ScopedCurrentProfile scoped(user);
    const auto fresh = std::make_shared<AdHocMeeting>();
    // Names someone else, so the next check shows that the signed-in user wins over the value that
    // was set.
    fresh->setOrganizer(Profile::modelWithDictionary(profileJson(102, "Oskar Lind")));
    EXPECT_EQ(fresh->organizer(), user);
    EXPECT_TRUE(fresh->isOrganizedByCurrentUser());

    // The two keys disagree: profile names 103 and organizer names 101, the user. Going by
    // organizer would wrongly make the user the organizer of a meeting that 103 created.
    const auto saved = AdHocMeeting::modelWithDictionary(QJsonObject{
        {"id", 8}, {"profile", profileJson(103, "Wren Calloway")}, {"organizer", profileJson(101, "Mira Tessel")}});
    ASSERT_TRUE(saved->organizer());
    EXPECT_EQ(saved->organizer()->profileId(), 103) << "the creator, whatever the service names as organizer";
    EXPECT_FALSE(saved->isOrganizedByCurrentUser());
    // Reading by key has to follow the same rule as the getter, or code that works with key names
    // would see 101.
    EXPECT_EQ(saved->valueForKey("organizer").value<ModelPtr>(), saved->profile());
}

// Follows one creation both ways: the request cuts the attendees down to their ids and adds the
// bridge choices, and the answer is read back into the record that was saved.
TEST_F(MeetingKindsTest, AdHocMeetingIsCreatedWithAttendeeIdsAndBridgeChoices)
{
    QJsonObject answer{{"id", 8},
                       {"klass", "AdHocMeeting"},
                       {"summary", "Instant meeting"},
                       {"passcode", "5550199"},
                       {"bridge_locked?", true},
                       {"posts", QJsonArray{QJsonObject{{"id", 61}, {"content", "Agenda"}}}}};
    ASSERT_TRUE(service().addRoute("POST", "/ad_hoc_meetings", Response::json(answer)));
    auto meeting = std::make_shared<AdHocMeeting>();
    // The third profile has no id and must be left out, giving 101 and 103 without an empty entry
    // between or after them.
    meeting->setAttendees({Profile::modelWithDictionary(profileJson(101, "Mira Tessel")),
                           Profile::modelWithDictionary(profileJson(103, "Wren Calloway")),
                           std::make_shared<Profile>()});
    // This value goes out as bridge_locked but comes back as bridge_locked? with a question mark,
    // so the keys for sending and reading are not the same.
    meeting->setBridgeLocked(true);
    meeting->setCreateBridgePasscode(true);
    meeting->setKlass("AdHocMeeting");
    SaveOutcome outcome;
    meeting->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(lastBody(),
              (QJsonObject{{"klass", "AdHocMeeting"},
                           {"attendee_ids", QJsonArray{101, 103}},
                           {"bridge_locked", true},
                           {"create_bridge_passcode", true}}))
        << "ids of the attendees that have one; no nested profiles";

    // The answer lands in the same record, posts as the kind's posts.
    EXPECT_EQ(outcome.first, meeting);
    EXPECT_EQ(meeting->modelId(), 8);
    EXPECT_EQ(meeting->passcode(), "5550199");
    ASSERT_EQ(meeting->posts().size(), 1);
    // The post in the answer says nothing about its kind; the type comes from the kind of meeting
    // that reads it.
    EXPECT_TRUE(std::dynamic_pointer_cast<AdHocMeetingPost>(meeting->posts()[0]));
    EXPECT_EQ(meeting->posts()[0]->content(), "Agenda");
}

// A calendar meeting sends its event data and cuts each person down to an object with the e-mail
// alone. Ids and names that came in with the people do not go out again.
TEST_F(MeetingKindsTest, CalendarMeetingSendsPeopleAsEmailObjectsOnly)
{
    auto meeting = CalendarMeeting::modelWithDictionary(
        QJsonObject{{"summary", "Planning"},
                    {"description", "Bring the numbers"},
                    {"end_at", "2031-05-04T15:30:00Z"},
                    {"all_day", false},
                    {"uid", "evt-77"},
                    {"organizer", profileJson(102, "Oskar Lind")},
                    {"attendees", QJsonArray{profileJson(103, "Wren Calloway"), profileJson(101, "Mira Tessel")}},
                    {"posts", QJsonArray{QJsonObject{{"id", 62}}}}});
    EXPECT_EQ(meeting->description(), "Bring the numbers");
    EXPECT_EQ(meeting->endDate(), QDateTime(QDate(2031, 5, 4), QTime(15, 30), Qt::UTC));
    ASSERT_EQ(meeting->posts().size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<CalendarMeetingPost>(meeting->posts()[0]));
    // Neither value belongs in a request. Both are set so that the exact comparison below would
    // fail if one were sent.
    meeting->setEventIdentifier("local-event");
    meeting->setTimeZone(QTimeZone("Europe/Berlin"));

    // Runs the mapping directly, without a request. The end comes in as 15:30:00Z and goes out
    // with milliseconds as 15:30:00.000Z. A false all_day is still sent, while the posts are left
    // out.
    EXPECT_EQ(meeting->requestMapping().serialize(*meeting),
              (QJsonObject{{"summary", "Planning"},
                           {"description", "Bring the numbers"},
                           {"end_at", "2031-05-04T15:30:00.000Z"},
                           {"all_day", false},
                           {"uid", "evt-77"},
                           {"organizer_attributes", QJsonObject{{"email", "p102@kivo.example"}}},
                           {"attendees_attributes",
                            QJsonArray{QJsonObject{{"email", "p103@kivo.example"}},
                                       QJsonObject{{"email", "p101@kivo.example"}}}}}))
        << "the calendar data the client keeps is never sent";
    EXPECT_EQ(meeting->timeZone(), QTimeZone("Europe/Berlin"));

    // Without an organizer the key is missing altogether, not sent with an empty value.
    meeting->setOrganizer(nullptr);
    EXPECT_FALSE(meeting->requestMapping().serialize(*meeting).contains("organizer_attributes"));
}

// Two entries are duplicates when the event id in front of the marker and the start both match.
// The first two differ in record id and in the text after the marker and still match; the third
// belongs to the same event but starts a week later.
TEST_F(MeetingKindsTest, CalendarDuplicatesShareTheEventIdAndStart)
{
    // Separates the event id from the date behind it, so that evt-9, the marker and 20310504
    // together give evt-9. A uid without the marker is used whole.
    const QString marker = "<!ExceptionDate!>";
    const auto entry = [](const QString& uid, const char* start, qint64 id) {
        return CalendarMeeting::modelWithDictionary(QJsonObject{{"id", id}, {"uid", uid}, {"start_at", start}});
    };
    const auto first = entry("evt-9" + marker + "20310504", "2031-05-04T14:30:00Z", 1);
    // The uid ends in 11 May while the start is 4 May, as in the first entry. That they still
    // match shows that the start decides, not the date in the uid.
    const auto second = entry("evt-9" + marker + "20310511", "2031-05-04T14:30:00Z", 2);
    const auto moved = entry("evt-9", "2031-05-11T14:30:00Z", 3);
    EXPECT_EQ(first->recurringEventId(), "evt-9");
    EXPECT_EQ(moved->recurringEventId(), "evt-9");
    EXPECT_TRUE(first->isDuplicateOfMeeting(second.get()));
    EXPECT_FALSE(first->isDuplicateOfMeeting(moved.get()));
    // Without a uid the result is a null string, which is stricter than an empty one.
    EXPECT_TRUE(std::make_shared<CalendarMeeting>()->recurringEventId().isNull());
    EXPECT_TRUE(std::make_shared<GoogleCalendarMeeting>()->recurringEventId().isNull());

    // Summaries of the same meeting are duplicates whatever their kind; others fall back to the
    // calendar test.
    const auto summary = std::make_shared<JoinableMeeting>();
    summary->setModelId(5);
    const auto same = std::make_shared<JoinableMeeting>();
    same->setModelId(5);
    // Makes the two kinds differ, so the equal ids, 5 and 5, have to be enough. With 5 and 6 the
    // calendar test is left to decide, and without event data it says no.
    same->setKlass("AdHocMeeting");
    EXPECT_TRUE(summary->isDuplicateOfMeeting(same.get()));
    same->setModelId(6);
    EXPECT_FALSE(summary->isDuplicateOfMeeting(same.get()));
    // Two absent ids must not pass for equal ones, or unsaved summaries would all be duplicates of
    // each other. The temporary behind get() lives until the whole expression ends, which covers
    // the call.
    EXPECT_FALSE(std::make_shared<JoinableMeeting>()->isDuplicateOfMeeting(std::make_shared<JoinableMeeting>().get()))
        << "no ids, no calendar event";
}

// The organizer is set on the same record after the first answer, so the text has to be worked out
// when asked for and not fixed when the record is built.
TEST_F(MeetingKindsTest, InvitedByNamesTheOrganizerElseTheSummary)
{
    const auto summary = JoinableMeeting::modelWithDictionary(QJsonObject{{"summary", "Weekly sync"}});
    EXPECT_EQ(summary->invitedByString(), "Weekly sync");
    summary->setOrganizer(Profile::modelWithDictionary(profileJson(102, "Oskar Lind")));
    EXPECT_EQ(summary->invitedByString(), "Invited by Oskar Lind");
}

// Class and path follow from the kind of meeting: an AdHocMeeting with id 11 makes an
// AdHocMeetingPost under /ad_hoc_meetings/11/posts. A new record also points back to its meeting
// and is not saved yet.
TEST_F(MeetingKindsTest, KindsMakeTheirOwnPostsAndTodoLists)
{
    struct Case {
        std::shared_ptr<Meeting> meeting;
        const char* postPath;
        const char* todoListPath;
    };
    const Case cases[] = {
        {AdHocMeeting::modelWithDictionary(QJsonObject{{"id", 11}, {"summary", "Retro"}}), "/ad_hoc_meetings/11/posts",
         "/ad_hoc_meetings/11/todo_lists"},
        {CalendarMeeting::modelWithDictionary(QJsonObject{{"id", 12}}), "/calendar_meetings/12/posts",
         "/calendar_meetings/12/todo_lists"},
        {GoogleCalendarMeeting::modelWithDictionary(QJsonObject{{"id", 13}, {"summary", ""}}),
         "/google_calendar_meetings/13/posts", "/google_calendar_meetings/13/todo_lists"},
    };
    for (const Case& c : cases) {
        const QString kind = c.meeting->modelClass().name();
        const auto post = std::dynamic_pointer_cast<MeetingPost>(c.meeting->createMeetingPost());
        ASSERT_TRUE(post) << kind.toStdString();
        EXPECT_EQ(post->modelClass().name(), kind + "Post");
        EXPECT_EQ(post->meeting(), c.meeting);
        EXPECT_TRUE(post->isNew());
        // Passes the record's own path through the overload that takes one; the result must
        // contain the meeting's id.
        EXPECT_EQ(post->resourcePath(post->resourcePath()), c.postPath);

        const auto todoList = std::dynamic_pointer_cast<MeetingTodoList>(c.meeting->createMeetingTodoList());
        ASSERT_TRUE(todoList) << kind.toStdString();
        EXPECT_EQ(todoList->modelClass().name(), kind + "TodoList");
        EXPECT_EQ(todoList->meeting(), c.meeting);
        EXPECT_EQ(todoList->resourcePath(todoList->resourcePath()), c.todoListPath);
        EXPECT_EQ(todoList->description(), c.meeting->summary().isEmpty() ? "Todos" : c.meeting->summary());
    }
    // A list without a meeting needs the fallback too, so the description cannot count on a
    // meeting being there.
    EXPECT_EQ(std::make_shared<MeetingTodoList>()->description(), "Todos");

    // Neither is sent by making it.
    EXPECT_TRUE(settle());
    EXPECT_TRUE(service().requests().isEmpty());

    // The plain meeting and the webinar make neither.
    for (const std::shared_ptr<Meeting>& other :
         {std::make_shared<Meeting>(), std::shared_ptr<Meeting>(std::make_shared<Webinar>())}) {
        // Starts a capture for each meeting before the calls, so each count of 1 stands for this
        // pass alone.
        LogCapture log;
        EXPECT_FALSE(other->createMeetingPost());
        EXPECT_FALSE(other->createMeetingTodoList());
        // The logged error names the actual class, so the expected text is put together from it
        // and reads "called on Webinar" for the webinar. The calls themselves just return null.
        const std::string name = other->modelClass().name().toStdString();
        EXPECT_EQ(log.count(log::Level::Error, "createMeetingPost called on " + name + ", must be AdHoc or Calendar"),
                  1);
        EXPECT_EQ(
            log.count(log::Level::Error, "createMeetingTodoList called on " + name + ", must be AdHoc or Calendar"), 1);
    }
}

// The id of the default list is taken from the nested list. The separate default_todo_list_id says
// 88 and the list says 77, so the result shows which of the two counts.
TEST_F(MeetingKindsTest, MeetingKeepsItsDefaultTodoListAndIgnoresTheSentId)
{
    const auto meeting = Meeting::modelWithDictionary(
        QJsonObject{{"id", 4711},
                    {"default_todo_list_id", 88},
                    {"default_todo_list", QJsonObject{{"id", 77}, {"description", "Follow-ups"}}}});
    ASSERT_TRUE(meeting->defaultTodoList());
    EXPECT_EQ(meeting->defaultTodoList()->description(), "Follow-ups");
    EXPECT_EQ(meeting->defaultTodoListId(), 77);
    // Without a list there is no id either, so a caller has to test the result before using it.
    EXPECT_FALSE(std::make_shared<Meeting>()->defaultTodoListId());
}

} // namespace meeting_kinds_test
} // namespace kivo::test
