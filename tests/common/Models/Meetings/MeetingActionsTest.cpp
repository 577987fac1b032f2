// What a host or attendee does to a meeting through the service: ending, locking and unlocking,
// PIN reminders, adding attendees and saving the moderation settings; the attendees' lock right;
// the pushed settings and recording events.

#include "common/Models/Calls/RecordingEvent.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/MeetingSettingsChangeEvent.h"
#include "common/Models/Meetings/Meeting_Private_Attendance.h"
#include "platform/NotificationCenter.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace meeting_actions_test {

// Drives one Meeting through its actions against a fake REST service and checks both ends: the
// requests that arrived and the state the record is left in. The tests share one sample meeting,
// id 4711 at lock version 6, so the routes are written out under /meetings/4711. Work is
// asynchronous: a test adds its routes first, acts, waits for a number of requests or for a
// callback, then settles before asserting that nothing more happened. A retry waits on the
// fixture's clock, which the test moves on by hand.
class MeetingActionsTest : public AccountRecordTest {
protected:
    // The flags start mixed (unmute true, record false, remote true), so a test that changes or
    // restores them can tell them apart. Lock version 6 is the base for the lock test, where an
    // answer with 7 is taken and one with 5 is not.
    static std::shared_ptr<Meeting> meeting(qint64 lockVersion = 6)
    {
        return Meeting::modelWithDictionary(QJsonObject{{"id", 4711},
                                                        {"lock_version", lockVersion},
                                                        {"summary", "Quarterly review"},
                                                        {"bridge_locked?", false},
                                                        {"disable_attendee_unmute", true},
                                                        {"disable_record_meeting", false},
                                                        {"disable_remote_mute", true}});
    }
    // Every profile gets the same name, since the tests tell people apart by id alone.
    static std::shared_ptr<Profile> profile(qint64 id)
    {
        return Profile::modelWithDictionary(QJsonObject{{"id", id}, {"full_name", "Wren Calloway"}});
    }
    // Puts the three flags into one object, so a single comparison covers them and a failure
    // prints the whole set. The short keys belong to these tests and are not the service's field
    // names.
    static QJsonObject flagsOf(const Meeting& meeting)
    {
        return {{"unmute", meeting.disableAttendeeUnmute()},
                {"record", meeting.disableRecordMeeting()},
                {"remote", meeting.disableRemoteMute()}};
    }
    // Lets a network failure's retry go out.
    void runRetry() { clock->advance(1s); }
};

// Each action must lead to exactly one POST on its own path below the meeting. The summary check
// makes sure that handling the answer does not wipe fields the action has nothing to do with.
TEST_F(MeetingActionsTest, ActionsGoToTheMeetingsResources)
{
    struct Case {
        const char* name;
        std::function<void(Meeting&)> act;
        const char* path;
        QJsonObject body;
    };
    // Only the reminder has a body, naming the person to remind. The others expect an empty
    // object, which toObject() also gives for a request without one.
    const Case cases[] = {
        {"end", [](Meeting& m) { m.end(); }, "/meetings/4711/end", {}},
        {"lock", [](Meeting& m) { m.lockMeeting(); }, "/meetings/4711/lock", {}},
        {"unlock", [](Meeting& m) { m.unlockMeeting(); }, "/meetings/4711/unlock", {}},
        {"passcode reminder",
         [](Meeting& m) { m.sendPasscodeReminder(profile(103)); },
         "/meetings/4711/passcode_reminder",
         {{"profile_id", 103}}},
    };
    for (const Case& c : cases) {
        // Clears the request log, so the count of 1 below belongs to this action alone.
        ASSERT_TRUE(service().reset());
        const auto open = meeting();
        c.act(*open);
        ASSERT_TRUE(waitForRequests(1)) << c.name;
        // waitForRequests(1) is satisfied by the first request; settling gives a repeated one time
        // to arrive before the log is copied.
        settle();
        const QList<FakeRestService::Request> requests = service().requests();
        ASSERT_EQ(requests.size(), 1) << c.name;
        EXPECT_EQ(requests[0].method, "POST") << c.name;
        EXPECT_EQ(requests[0].path, c.path) << c.name;
        EXPECT_EQ(requests[0].json.toObject(), c.body) << c.name;
        EXPECT_EQ(open->summary(), "Quarterly review") << c.name;
    }

    // An ended meeting is not ended again.
    ASSERT_TRUE(service().reset());
    const auto ended = meeting();
    // With an end time set, end() has to stop before anything is sent, which is why the log must
    // still be empty after settling.
    ended->setEndedAt(QDateTime::currentDateTimeUtc());
    ended->end();
    settle();
    EXPECT_TRUE(service().requests().isEmpty());
}

// These actions take no callbacks, so a failure can be seen only in the request log and the
// record. Ending is dropped at network level and locking is answered with 500, which separates the
// two rules: three requests in all, two of them for ending.
TEST_F(MeetingActionsTest, FireAndForgetActionsRetryOnceThenDropTheFailure)
{
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/end", Response::dropped()));
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/lock", Response::json(QJsonObject{{"error", "no"}}, 500)));
    const auto open = meeting();
    open->end();
    open->lockMeeting();
    ASSERT_TRUE(waitForRequests(2));
    // Both failures have to be handled before the clock moves, otherwise the retry might not be
    // scheduled yet when the second passes.
    settle();
    runRetry();
    ASSERT_TRUE(waitForRequests(3));
    settle();
    // Moves the clock on once more to give a further retry its chance; it would show below as a
    // third ending.
    runRetry();
    settle();

    int ends = 0;
    int locks = 0;
    // The two actions' requests may arrive in either order, so they are counted by path and not by
    // position.
    for (const FakeRestService::Request& request : service().requests()) {
        ends += request.path == "/meetings/4711/end";
        locks += request.path == "/meetings/4711/lock";
    }
    EXPECT_EQ(ends, 2) << "a network failure is retried once";
    EXPECT_EQ(locks, 1) << "a refusal is not retried";
    EXPECT_FALSE(open->isBridgeLocked());
    EXPECT_EQ(open->lockVersion(), 6);
    EXPECT_FALSE(open->isEnded());
}

// An answer is merged only if its lock_version is higher than the one held. From 6, the lock
// answer with 7 locks the bridge; the unlock answer with 5 is then older than 7 and is dropped, so
// the meeting stays locked.
TEST_F(MeetingActionsTest, LockAnswerIsTakenOnlyWhenNewer)
{
    Response locked = Response::json(
        QJsonObject{{"id", 4711}, {"lock_version", 7}, {"summary", "Quarterly review"}, {"bridge_locked?", true}});
    // The delay leaves a gap between the request's arrival and its answer. Without it, the check
    // that the meeting is still unlocked could race with the answer.
    locked.delayMs = 150;
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/lock", locked));
    ASSERT_TRUE(
        service().addRoute("POST", "/meetings/4711/unlock",
                           Response::json(QJsonObject{{"id", 4711}, {"lock_version", 5}, {"bridge_locked?", false}})));
    const auto open = meeting();
    open->lockMeeting();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_FALSE(open->isBridgeLocked()) << "the meeting follows the answer, not the request";
    ASSERT_TRUE(waitUntil([&] { return open->isBridgeLocked(); }));
    EXPECT_EQ(open->lockVersion(), 7);
    EXPECT_EQ(open->summary(), "Quarterly review");

    // An older answer changes nothing.
    open->unlockMeeting();
    ASSERT_TRUE(waitForRequests(2));
    // An ignored answer changes nothing that could be waited for, so settling is what gives it
    // time to be handled before the state is checked.
    settle();
    EXPECT_TRUE(open->isBridgeLocked());
    EXPECT_EQ(open->lockVersion(), 7);
}

// Two additions run at once on one meeting, and each result must reach the callbacks passed with
// it. Since the requests may arrive in either order, the test reads from the log which profile was
// accepted.
TEST_F(MeetingActionsTest, EachAttendeeAdditionRunsOnlyItsOwnCallbacks)
{
    // The first addition the service receives is answered late and accepted, the second refused.
    Response accepted = Response::json(QJsonObject{{"id", 4711}});
    // Holds the accepted answer back so that the refusal can overtake it. Matching results to
    // additions by the order of sending would then run the wrong callbacks.
    accepted.delayMs = 150;
    // A 422 is a failure the caller gets to hear about, unlike the 403 in the next test.
    const QJsonObject refusal{{"errors", QJsonObject{{"base", QJsonArray{QJsonObject{{"code", 1}}}}}}};
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/attendances", {accepted, Response::json(refusal, 422)}));

    // Holds counts and not flags, so a callback that runs twice is noticed.
    struct Outcome {
        int successes = 0;
        int failures = 0;
        std::optional<DravoModelError> error;
    };
    std::map<qint64, Outcome> outcomes;
    const auto open = meeting();
    // The id is captured by copy because the loop variable is gone when the answers arrive; the
    // outcomes are captured by reference and must outlive the wait.
    for (const qint64 id : {103, 104})
        open->addAttendee(
            profile(id), [&outcomes, id] { ++outcomes[id].successes; },
            [&outcomes, id](const DravoModelError& error) {
                ++outcomes[id].failures;
                outcomes[id].error = error;
            });
    // Waits for two results of whatever kind. Reading through operator[] creates an entry with
    // zero counts for an id that has not reported yet.
    ASSERT_TRUE(waitUntil([&] {
        return outcomes[103].successes + outcomes[103].failures + outcomes[104].successes + outcomes[104].failures == 2;
    }));
    settle();

    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    // The first request in the log got the accepted answer: if it carries 104, then 103 is the
    // refused one.
    const qint64 acceptedId =
        requests[0].json.toObject().value("attendance").toObject().value("profile_id").toInteger();
    const qint64 refusedId = acceptedId == 103 ? 104 : 103;
    // The body names the person by id only; the profile's name is not sent along.
    for (const FakeRestService::Request& request : requests)
        EXPECT_EQ(request.json.toObject().value("attendance").toObject().keys(), QStringList{"profile_id"});
    EXPECT_EQ(requests[1].json.toObject().value("attendance").toObject().value("profile_id").toInteger(), refusedId);
    EXPECT_EQ(outcomes[acceptedId].successes, 1);
    EXPECT_EQ(outcomes[acceptedId].failures, 0);
    EXPECT_EQ(outcomes[refusedId].successes, 0);
    EXPECT_EQ(outcomes[refusedId].failures, 1);
    ASSERT_TRUE(outcomes[refusedId].error);
    EXPECT_TRUE(outcomes[refusedId].error->isHTTPUnprocessableEntity());

    // Reports of records that are not pending additions are ignored.
    open->didLoadObject(open, open);
    // Both reports pass the meeting itself, which is not an addition, so the sum stays at one
    // success plus one failure.
    open->didFailWithError(open, DravoModelError());
    EXPECT_EQ(outcomes[acceptedId].successes + outcomes[refusedId].failures, 2);
}

// A 403 is announced by a notification and reaches neither callback, while the addition stays
// registered with the meeting. The test takes the refused record from the notification and reports
// it as loaded by hand, which shows that the callbacks are still held and are given up after one
// use.
TEST_F(MeetingActionsTest, RefusedAdditionStaysPendingWithoutCallbacks)
{
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/attendances",
                                   Response::json(QJsonObject{{"error", "forbidden"}}, 403)));
    std::shared_ptr<void> refused;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        KivoNotificationDravoModel403Response, nullptr, nullptr,
        [&refused](const Notification& notification) { refused = notification.object(); });
    // Both callbacks raise the same counter, so 0 means that neither ran and 1 that a single
    // result came through.
    int calls = 0;
    const auto open = meeting();
    open->addAttendee(
        profile(103), [&calls] { ++calls; }, [&calls](const DravoModelError&) { ++calls; });
    ASSERT_TRUE(waitUntil([&] { return refused != nullptr; }));
    settle();
    // The handler writes to a local variable, so it must not stay registered after the test ends.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(calls, 0) << "the refusal rule took the failure";

    // The addition is still pending: its result would still reach its callbacks, once.
    const auto action = std::static_pointer_cast<DravoModel>(refused);
    // The cast from void checks nothing; asking for the real type confirms that the notification
    // carried the addition and not the meeting.
    ASSERT_TRUE(std::dynamic_pointer_cast<Meeting_Private_Attendance>(action));
    // The first report uses the callbacks up. The second finds nothing pending, so the count stays
    // at 1.
    open->didLoadObject(action, action);
    open->didLoadObject(action, action);
    EXPECT_EQ(calls, 1);
}

// Saving writes the wanted flags into the meeting before the service has answered and puts the old
// ones back if the save fails. The first half follows a success, the second a save whose attempt
// and retry are both dropped.
TEST_F(MeetingActionsTest, SavedSettingsShowAtOnceAndAreUndoneOnFailure)
{
    Response saved = Response::json(QJsonObject{{"id", 15},
                                                {"disable_attendee_unmute", false},
                                                {"disable_record_meeting", true},
                                                {"disable_remote_mute", true}});
    saved.delayMs = 150;
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/settings", saved));
    const auto open = meeting();
    // Unmute is never set here and reads as false, so the meeting goes from true, false, true to
    // false, true, true.
    auto wanted = std::make_shared<MeetingSettings>();
    wanted->setDisableRecordMeeting(true);
    wanted->setDisableRemoteMute(true);
    SaveOutcome outcome;
    open->saveSettings(wanted, outcome.success(), outcome.failure());
    EXPECT_EQ(flagsOf(*open), (QJsonObject{{"unmute", false}, {"record", true}, {"remote", true}}))
        << "shown while the request runs";
    // Event mode follows the new flags at once; with the sample's own flags the meeting is not in
    // event mode.
    EXPECT_TRUE(open->isEventMode());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.first, wanted) << "the answer is read into the settings record";
    EXPECT_EQ(wanted->modelId(), 15);
    EXPECT_EQ(service().requests().last().path, "/meetings/4711/settings");
    // The flag that was left unset goes out as an explicit false, and neither an id nor a meeting
    // id is sent with the flags.
    EXPECT_EQ(lastBody(),
              (QJsonObject{{"settings",
                            QJsonObject{{"disable_attendee_unmute", false},
                                        {"disable_record_meeting", true},
                                        {"disable_remote_mute", true}}}}));

    // A failure after the one retry: exactly the flags from before the call come back.
    ASSERT_TRUE(service().addRoute("POST", "/meetings/4711/settings", Response::dropped()));
    const auto other = meeting();
    const QJsonObject before = flagsOf(*other);
    const bool eventModeBefore = other->isEventMode();
    // Turns all three flags round, true, false, true becoming false, true, false, so each of them
    // has to be restored.
    auto refused = std::make_shared<MeetingSettings>();
    refused->setDisableAttendeeUnmute(false);
    refused->setDisableRecordMeeting(true);
    refused->setDisableRemoteMute(false);
    SaveOutcome failed;
    // The log still holds the first save's request, so the counts start from here: one more for
    // the attempt, two more after the retry.
    const qsizetype sent = service().requests().size();
    other->saveSettings(refused, failed.success(), failed.failure());
    EXPECT_EQ(flagsOf(*other), (QJsonObject{{"unmute", false}, {"record", true}, {"remote", false}}));
    ASSERT_TRUE(waitForRequests(sent + 1));
    settle();
    EXPECT_EQ(failed.calls(), 0) << "waiting for the retry";
    runRetry();
    ASSERT_TRUE(waitUntil([&] { return failed.calls() > 0; }));
    EXPECT_EQ(service().requests().size(), sent + 2);
    EXPECT_EQ(failed.failures, 1);
    EXPECT_EQ(flagsOf(*other), before);
    EXPECT_EQ(other->isEventMode(), eventModeBefore);
}

// settings() builds a new record on each call, which a caller may edit freely. The edits reach the
// meeting only when the record is handed to setSettings().
TEST_F(MeetingActionsTest, SettingsAreACopyOfTheFlags)
{
    const auto open = meeting();
    const std::shared_ptr<MeetingSettings> first = open->settings();
    const std::shared_ptr<MeetingSettings> second = open->settings();
    ASSERT_TRUE(first);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->disableAttendeeUnmute());
    EXPECT_FALSE(first->disableRecordMeeting());
    EXPECT_TRUE(first->disableRemoteMute());
    // The copy holds the flags but no link back, although the meeting has an id.
    EXPECT_FALSE(first->meetingId().has_value());

    first->setDisableAttendeeUnmute(false);
    first->setDisableRecordMeeting(true);
    EXPECT_TRUE(open->disableAttendeeUnmute()) << "changing the copy leaves the meeting alone";
    EXPECT_FALSE(open->isEventMode());
    // Remote mute was not touched on the copy, so it comes back as true along with the two changed
    // flags.
    open->setSettings(first);
    EXPECT_EQ(flagsOf(*open), (QJsonObject{{"unmute", false}, {"record", true}, {"remote", true}}));
    EXPECT_TRUE(open->isEventMode());
}

// The right to lock is looked up by the signed-in user's profile id, and the first match decides
// alone. For 101 the entries say false, then true, and the answer is false; a search for any
// lockable attendance would say true.
TEST_F(MeetingActionsTest, LockRightComesFromTheCurrentUsersFirstAttendance)
{
    // The last entry has no profile_id and must match nobody: not 104, who has no entry, and not
    // the case where no one is signed in and there is no id to compare.
    const QJsonArray attendances{
        QJsonObject{{"profile_id", 101}, {"bridge_lockable?", false}},
        QJsonObject{{"profile_id", 101}, {"bridge_lockable?", true}},
        QJsonObject{{"profile_id", 103}, {"bridge_lockable?", true}},
        QJsonObject{{"bridge_lockable?", true}},
    };
    const auto open = Meeting::modelWithDictionary(QJsonObject{{"id", 4711}, {"attendances", attendances}});
    struct Case {
        const char* name;
        std::shared_ptr<Session> signedIn;
        bool expected;
    };
    const Case cases[] = {
        {"the first of two attendances decides", signedInProfile(101, "Mira Tessel", {}), false},
        {"a lockable attendance", signedInProfile(103, "Wren Calloway", {}), true},
        {"no attendance", signedInProfile(104, "Oskar Lind", {}), false},
        {"nobody signed in", nullptr, false},
    };
    for (const Case& c : cases) {
        ScopedCurrentProfile scoped(c.signedIn);
        EXPECT_EQ(open->isLockableByCurrentUser(), c.expected) << c.name;
    }
}

// Builds both events from raw JSON through the class found by name, without a request.
TEST_F(MeetingActionsTest, PushedEventsCarryTheirValues)
{
    const ModelClass* settingsEventClass = ModelClass::named("MeetingSettingsChangeEvent");
    const ModelClass* recordingEventClass = ModelClass::named("RecordingEvent");
    ASSERT_TRUE(settingsEventClass && recordingEventClass);

    // The mapping returns a general model pointer, so the cast also proves that the class looked
    // up by name made an instance of the right type.
    const auto settingsEvent = std::dynamic_pointer_cast<MeetingSettingsChangeEvent>(
        settingsEventClass->prototype().responseMapping().mapNewObject(
            QJsonObject{{"meeting_id", 4711},
                        {"settings",
                         QJsonObject{{"disable_attendee_unmute", false},
                                     {"disable_record_meeting", true},
                                     {"disable_remote_mute", true}}}}));
    ASSERT_TRUE(settingsEvent);
    EXPECT_EQ(settingsEvent->meetingId(), 4711);
    ASSERT_TRUE(settingsEvent->settings());
    const auto open = meeting();
    // The event carries a full settings record, so a pushed change goes in through the same setter
    // as a local one and turns true, false, true into false, true, true.
    open->setSettings(settingsEvent->settings());
    EXPECT_EQ(flagsOf(*open), (QJsonObject{{"unmute", false}, {"record", true}, {"remote", true}}));

    const auto recordingEvent = std::dynamic_pointer_cast<RecordingEvent>(
        recordingEventClass->prototype().responseMapping().mapNewObject(QJsonObject{
            {"call_id", 9}, {"performed_by_id", 101}, {"performed_at", "2031-05-04T14:40:00Z"}, {"action", 2}}));
    ASSERT_TRUE(recordingEvent);
    EXPECT_EQ(recordingEvent->callId(), 9);
    EXPECT_EQ(recordingEvent->performedById(), 101);
    // The Z in the text means UTC. Read as local time, the value would be off by the machine's
    // offset.
    EXPECT_EQ(recordingEvent->performedAt(), QDateTime(QDate(2031, 5, 4), QTime(14, 40), Qt::UTC));
    EXPECT_EQ(recordingEvent->action(), 2);
}

} // namespace meeting_actions_test
} // namespace kivo::test
