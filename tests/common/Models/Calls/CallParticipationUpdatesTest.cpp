// Pushed copies of a call and of its roster, sent over the fake relay and merged as the meeting
// window merges them: the events and cues their differences make.

#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/ManualClock.h"
#include "tests/common/Models/Calls/CallFixture.h"

namespace kivo::test {
namespace call_participation_updates_test {

// Checks what a call tells its delegate, and which cues it plays, when a copy of itself is merged
// in. A test normally joins call 4711, pushes copies with rising lock versions and compares the
// recorded events and audio log with the lists expected for that step. What counts is the
// difference from the state already merged, so the steps build on one another and cannot be
// reordered. The roster test does the same with revisions, and the last test merges copies
// directly into a call that has not been joined.
QJsonObject person(qint64 participationId, qint64 profileId, const char* status, QJsonObject extras = {})
{
    QJsonObject json{{"id", participationId},
                     {"status", status},
                     {"profile", QJsonObject{{"id", profileId}, {"full_name", QStringLiteral("P%1").arg(profileId)}}}};
    // Inserting replaces an existing key, so an extra wins over the defaults set above.
    for (auto extra = extras.begin(); extra != extras.end(); ++extra)
        json.insert(extra.key(), extra.value());
    return json;
}

// Adds ways to build and push copies on top of the shared call fixture. The tests use the
// fixture's delegate and audio log as their evidence, so whatever joining leaves there has to be
// cleared first.
class CallParticipationUpdatesTest : public CallFixture {
protected:
    // A copy of call 4711 with this lock version and these participations.
    static QJsonObject copyOf(qint64 lockVersion, const QJsonArray& participations, QJsonObject extras = {})
    {
        // Id and channel stay those of the joined call, and the lock version decides whether the
        // copy is newer. The function is static so that a lambda without captures can use it too.
        QJsonObject json{{"id", 4711},
                         {"channel", "/calls/4711"},
                         {"lock_version", lockVersion},
                         {"host", "audio3.kivo.example:5000"},
                         {"participations", participations}};
        for (auto extra = extras.begin(); extra != extras.end(); ++extra)
            json.insert(extra.key(), extra.value());
        return json;
    }
    // Joins the call with computer audio and waits for its channel.
    std::shared_ptr<Call> joined(const QJsonArray& participations)
    {
        const auto call = makeCall({{"participations", participations}});
        joinAndConnect(call);
        // A copy pushed before the subscription stands would not reach the call. This is an EXPECT
        // because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(waitForSubscription("/calls/4711"));
        // Joining records events and audio entries of its own; clearing both here lets a test
        // compare whole lists after its first push.
        delegate->events.clear();
        media.audio->log.clear();
        return call;
    }
    bool pushCopy(qint64 lockVersion, const QJsonArray& participations, QJsonObject extras = {})
    {
        return push("/calls/4711", copyOf(lockVersion, participations, extras));
    }
};

TEST_F(CallParticipationUpdatesTest, AddedAndChangedParticipationsWithJoinAndLeaveCues)
{
    // The call starts with nobody in it, so all three people in the first copy count as added.
    const auto call = joined({});
    const QJsonObject me = person(1, 101, "present");
    struct Step {
        const char* name;
        qint64 lockVersion;
        QJsonArray participations;
        QStringList events;
        QStringList cues;
    };
    // Cues are played once per copy, not per person: two people joining give a single "play 0".
    // The user's own arrival in the first copy is silent, and so is going from present to checked
    // in. Going from checked in to present does count as joining. When a copy holds both kinds,
    // the join cue comes before the leave cue. Participation 4 keeps its status in version 6 but
    // moves its arrival from 10:05 to 10:10, which is reported as a status change.
    const Step steps[] = {
        {"first copy",
         2,
         {me, person(2, 102, "invited"), person(3, 103, "invited")},
         {"added 1", "added 2", "added 3"},
         {}},
        {"two join",
         3,
         {me, person(2, 102, "present"), person(3, 103, "present")},
         {"status 2 present", "status 3 present"},
         {"play 0"}},
        {"one leaves, one checks in",
         4,
         {me, person(2, 102, "hung_up"), person(3, 103, "checked_in")},
         {"status 2 hung_up", "status 3 checked_in"},
         {"play 1"}},
        {"one comes back, one new late",
         5,
         {me, person(2, 102, "present"), person(3, 103, "checked_in"),
          person(4, 104, "running_late", {{"late_eta", "2031-05-04T10:05:00Z"}})},
         {"status 2 present", "added 4"},
         {"play 0"}},
        {"one joins, one leaves, a later arrival",
         6,
         {me, person(2, 102, "dropped"), person(3, 103, "present"),
          person(4, 104, "running_late", {{"late_eta", "2031-05-04T10:10:00Z"}})},
         {"status 2 dropped", "status 3 present", "status 4 running_late"},
         {"play 0", "play 1"}},
        {"a copy that is not newer", 6, {me, person(2, 102, "present"), person(3, 103, "hung_up")}, {}, {}},
    };
    for (const Step& step : steps) {
        delegate->events.clear();
        media.audio->log.clear();
        // This has to be true for the last step as well, so the result does not tell whether the
        // copy was merged; the empty lists of that step do.
        ASSERT_TRUE(pushCopy(step.lockVersion, step.participations)) << step.name;
        EXPECT_EQ(delegate->events, step.events) << step.name;
        EXPECT_EQ(media.audio->entries("play"), step.cues) << step.name;
    }
    // Version 6 first arrived with 103 present and then again with 103 hung up. An equal lock
    // version is not newer, so the first one stands.
    EXPECT_EQ(call->participationWithProfileId(103)->status(), "present") << "the older copy was not taken";
    EXPECT_FALSE(call->isFirstCallerBeepRunning());
}

TEST_F(CallParticipationUpdatesTest, FirstCallerBeepsWhileAloneInAScheduledMeeting)
{
    // The other two are merely invited, which leaves the user as the only one present.
    const QJsonArray alone{person(1, 101, "present"), person(2, 102, "invited"), person(3, 103, "invited")};
    struct Case {
        const char* name;
        std::shared_ptr<Meeting> meeting;
        QStringList firstCues;
    };
    auto eventMode = std::make_shared<Meeting>();
    eventMode->setIsEventMode(true);
    // Of the three kinds only the plain meeting starts the beeping; an ad hoc meeting and event
    // mode both stay silent with the same people.
    const Case cases[] = {
        {"scheduled", std::make_shared<Meeting>(), {"play 6"}},
        {"ad hoc", std::make_shared<AdHocMeeting>(), {}},
        {"event mode", eventMode, {}},
    };
    for (const Case& c : cases) {
        // The repeats follow this clock, so minutes pass at once. Meeting and clock are both set
        // before the push, because the merge is what starts the beeping.
        const auto clock = std::make_shared<ManualClock>();
        const auto call = joined(alone);
        call->setMeeting(c.meeting);
        call->setClock(clock);
        // These are the same people the call was joined with, so merging a copy is enough to start
        // the beep, without any change among them.
        ASSERT_TRUE(pushCopy(2, alone)) << c.name;
        EXPECT_EQ(media.audio->entries("play"), c.firstCues) << c.name;
        // Long enough for exactly two repeats of cue 11 after the opening cue 6.
        clock->advance(std::chrono::seconds(121));
        if (!c.firstCues.isEmpty()) {
            EXPECT_EQ(media.audio->entries("play"), (QStringList{"play 6", "play 11", "play 11"})) << c.name;
            // Someone checks in: the beeping stops for good.
            ASSERT_TRUE(
                pushCopy(3, {person(1, 101, "present"), person(2, 102, "checked_in"), person(3, 103, "invited")}));
            // Someone who has checked in without being present is already company enough to end
            // the beeping.
            EXPECT_FALSE(call->isFirstCallerBeepRunning());
            // At the rate seen above, 180 seconds would bring at least two more repeats if the
            // timer were still running.
            clock->advance(std::chrono::seconds(180));
            EXPECT_EQ(media.audio->entries("play"), (QStringList{"play 6", "play 11", "play 11"})) << c.name;
            EXPECT_TRUE(media.audio->cues().endsWith("stop cue 11"));
        } else {
            EXPECT_TRUE(media.audio->entries("play").isEmpty()) << c.name;
        }
        call->hangup();
        EXPECT_FALSE(call->isFirstCallerBeepRunning());
        // Hanging up alone leaves the call active until the engine reports the end. Without this
        // report the next round would begin with the old call still in place.
        media.audio->report(kAudioClientStateDisconnectedNormally);
        ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); })) << c.name;
    }
}

TEST_F(CallParticipationUpdatesTest, PresentationsPresenterAndVideo)
{
    // All three stay present in every copy, so joining and leaving cannot mix further events or
    // cues into the lists below.
    const auto call = joined({person(1, 101, "present"), person(2, 102, "present"), person(3, 103, "present")});
    struct Step {
        const char* name;
        QJsonObject me, a, b;
        QStringList events;
    };
    const QJsonObject presenting{{"shared_screen_indicator", "presenting"}};
    const QJsonObject video{{"video_indicator", "present"}};
    // When one copy drops A's indicator and sets B's, a single "taken over" event replaces an end
    // and a new start. The user's speaker flag is reported when it appears and not again while it
    // stays. Video is treated as a whole: the first sender starts it, a second adds nothing, and
    // it stops once nobody sends.
    const Step steps[] = {
        {"A presents", {}, presenting, {}, {"presenting 2"}},
        {"B takes over", {}, {}, presenting, {"taken over by 3"}},
        {"B ends, the user becomes a speaker", {{"speaker?", true}}, {}, {}, {"presentation ended", "presenter 1"}},
        {"A sends video", {{"speaker?", true}}, video, {}, {"video started"}},
        {"B too", {{"speaker?", true}}, video, video, {}},
        {"video ends", {{"speaker?", true}}, {}, {}, {"video stopped"}},
    };
    qint64 lockVersion = 2;
    for (const Step& step : steps) {
        delegate->events.clear();
        ASSERT_TRUE(pushCopy(
            lockVersion++,
            {person(1, 101, "present", step.me), person(2, 102, "present", step.a), person(3, 103, "present", step.b)}))
            << step.name;
        EXPECT_EQ(delegate->events, step.events) << step.name;
    }
    EXPECT_TRUE(media.audio->entries("play").isEmpty());
}

TEST_F(CallParticipationUpdatesTest, SomeoneElseMutingTheUser)
{
    const QJsonObject mutedBy102{{"muter", QJsonObject{{"id", 102}}}};
    const auto call = joined({person(1, 101, "present"), person(2, 102, "present")});
    // The user mutes someone else: nothing here.
    ASSERT_TRUE(
        pushCopy(2, {person(1, 101, "present"), person(2, 102, "present", {{"muter", QJsonObject{{"id", 101}}}})}));
    // The muter is the user, but on somebody else's participation, so neither the delegate nor the
    // microphone is touched.
    EXPECT_TRUE(delegate->events.isEmpty());
    EXPECT_TRUE(media.audio->entries("mute").isEmpty());

    // Someone else mutes the user on computer audio: the microphone mutes and the cue plays.
    ASSERT_TRUE(pushCopy(3, {person(1, 101, "present", mutedBy102), person(2, 102, "present")}));
    EXPECT_EQ(delegate->events, QStringList{"muted by 102"});
    EXPECT_EQ(media.audio->entries("mute="), QStringList{"mute=1"});
    EXPECT_EQ(media.audio->entries("play"), QStringList{"play 7"});
    EXPECT_TRUE(call->muted());
    // Every copy of the active call is checked, newer or not; the muted microphone stays.
    call->setMuted(false);
    // Cleared after the unmute, so the log compared below holds nothing but the effect of the
    // repeated copy.
    media.audio->log.clear();
    delegate->events.clear();
    // Version 3 again, so nothing is merged as newer, yet the mute is still applied and reported.
    ASSERT_TRUE(pushCopy(3, {person(1, 101, "present", mutedBy102), person(2, 102, "present")}));
    EXPECT_EQ(delegate->events, QStringList{"muted by 102"});
    EXPECT_EQ(media.audio->log, (QStringList{"mute=1", "play 7"}));

    // On the telephone the service mutes the line: the event only, once.
    call->hangup();
    media.audio->report(kAudioClientStateDisconnectedNormally);
    // The telephone call must not be joined while the first one is still active, so its end is
    // awaited here.
    ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); }));
    const auto byPhone = makeCall({{"participations", QJsonArray{person(1, 101, "present", {{"pots?", true}})}}});
    // Set before joining, because the session's mute flags are settled when it starts.
    byPhone->setAudioEnabled(false);
    joinAndConnect(byPhone);
    ASSERT_TRUE(byPhone->muted()) << "started muted without computer audio";
    media.audio->log.clear();
    delegate->events.clear();
    const QJsonObject potsMuted{{"pots?", true}, {"muter", QJsonObject{{"id", 102}}}};
    // The status change and the mute arrive in one copy, and the status is reported first.
    ASSERT_TRUE(pushCopy(2, {person(1, 101, "checked_in", potsMuted)}));
    EXPECT_EQ(delegate->events, (QStringList{"status 1 checked_in", "muted by 102"}));
    EXPECT_TRUE(media.audio->entries("mute").isEmpty());
    EXPECT_TRUE(media.audio->entries("play").isEmpty());
    delegate->events.clear();
    // A newer copy with the same muter is no news, since nothing has unmuted the user in between
    // as happened above.
    ASSERT_TRUE(pushCopy(3, {person(1, 101, "checked_in", potsMuted)}));
    EXPECT_TRUE(delegate->events.isEmpty()) << "the user's participation was already muted";
}

TEST_F(CallParticipationUpdatesTest, PushedRostersForTheRosterFeature)
{
    // This feature on the signed-in profile is what gives the call a roster. The profile is set
    // before the call is made and stays until the test ends.
    ScopedCurrentProfile rostering(signedInProfile(101, "Mira Tessel", {"rostering_feature"}));
    const auto call = makeCall();
    joinAndConnect(call);
    ASSERT_TRUE(call->roster());
    EXPECT_EQ(call->roster()->channel(), "/rosters/4711");
    // The roster has its own channel besides the call's, and a push before this subscription
    // stands would be lost.
    ASSERT_TRUE(waitForSubscription("/rosters/4711"));
    delegate->events.clear();
    media.audio->log.clear();

    // The revision does for a roster what the lock version does for a call: it tells newer from
    // older.
    const auto roster = [](qint64 revision, QJsonArray rows) {
        return QJsonObject{{"id", 77}, {"revision", revision}, {"channel", "/rosters/4711"}, {"participants", rows}};
    };
    // Rows are flat: the person is named by participant_id and participant_type instead of a
    // nested profile, and the row's own id is a separate number.
    const auto row = [](qint64 id, qint64 participant, const char* status, QJsonObject extras = {}) {
        QJsonObject json{{"id", id},
                         {"participant_id", participant},
                         {"participant_type", "User"},
                         {"full_name", QStringLiteral("P%1").arg(participant)},
                         {"status", status}};
        for (auto extra = extras.begin(); extra != extras.end(); ++extra)
            json.insert(extra.key(), extra.value());
        return json;
    };

    // The first roster: its rows are new, the user's own row made up among them; Oskar joined.
    ASSERT_TRUE(push("/rosters/4711", roster(2, {row(21, 102, "present")}), "Roster"));
    // The pushed roster holds nobody but participant 102, so the second event belongs to the row
    // made up for the user, which has no id to show.
    EXPECT_EQ(delegate->events, (QStringList{"added 21", "added -"}));
    EXPECT_EQ(media.audio->entries("play"), QStringList{"play 0"});
    EXPECT_EQ(call->roster()->revision(), 2);
    EXPECT_EQ(call->participationWithProfileId(102)->status(), "present");

    // An older revision is not taken, yet someone muting the user still counts.
    delegate->events.clear();
    media.audio->log.clear();
    const QJsonObject mutedBy102{{"muter", QJsonObject{{"participant_id", 102}, {"participant_type", "User"}}}};
    // Revision 1 is older than 2, so 102 hanging up brings neither a status event nor a leave cue.
    // The muter on the user's row, 22, is read all the same and mutes the microphone.
    ASSERT_TRUE(
        push("/rosters/4711", roster(1, {row(21, 102, "hung_up"), row(22, 101, "present", mutedBy102)}), "Roster"));
    EXPECT_EQ(delegate->events, QStringList{"muted by 102"});
    EXPECT_EQ(media.audio->log, (QStringList{"mute=1", "play 7"}));
    EXPECT_EQ(call->roster()->revision(), 2);
    // A null roster is refused with false and leaves the one already held in place.
    EXPECT_FALSE(call->updateRoster(nullptr));

    // Hanging up leaves the roster's channel.
    call->hangup();
    // The channel is left some time after hangup() returns, so this has to wait. The relay
    // connection is shared and must survive it.
    ASSERT_TRUE(waitUntil([&] { return !relayChannels().contains("/rosters/4711"); }));
    EXPECT_TRUE(Juggernaut::sharedInstance()->isConnected());
    // With its delegate cleared, the roster no longer reports to a call that has been hung up.
    EXPECT_FALSE(call->roster()->delegate());
}

TEST_F(CallParticipationUpdatesTest, CopiesOfACallTheUserIsNotIn)
{
    // Made but not joined, with the user merely invited, so the updates below meet a call that is
    // not the active one.
    const auto call = makeCall({{"participations", QJsonArray{person(1, 101, "invited"), person(2, 102, "present")}}});
    // Builds a model to merge directly instead of pushing JSON over a channel.
    const auto copy = [](qint64 lockVersion, QJsonArray participations) {
        return Call::modelWithDictionary(copyOf(lockVersion, participations));
    };
    struct Step {
        const char* name;
        std::shared_ptr<Call> copy;
        QStringList events;
    };
    const QJsonObject video{{"video_indicator", "present"}};
    // For such a call, changes to the user's own participation and to the video as a whole are
    // reported. Participant 103 appears in version 2 and is gone in version 3 without any event.
    // The later arrival, 10:05 to 10:10, counts as a change although the status stays the same.
    // Version 4 repeats that time, so it is silent about the user, and video stops because its
    // only sender is missing.
    const Step steps[] = {
        {"running late, video starts",
         copy(2,
              {person(1, 101, "running_late", {{"late_eta", "2031-05-04T10:05:00Z"}}), person(2, 102, "present", video),
               person(3, 103, "present")}),
         {"own running_late", "video started"}},
        {"a later arrival",
         copy(3,
              {person(1, 101, "running_late", {{"late_eta", "2031-05-04T10:10:00Z"}}),
               person(2, 102, "present", video)}),
         {"own running_late"}},
        {"nothing of the user's, video ends",
         copy(4, {person(1, 101, "running_late", {{"late_eta", "2031-05-04T10:10:00Z"}})}),
         {"video stopped"}},
    };
    for (const Step& step : steps) {
        delegate->events.clear();
        // True means the copy was taken: versions 2, 3 and 4 are each newer than what the call
        // holds.
        EXPECT_TRUE(call->updateModelPropertiesWithModel(*step.copy)) << step.name;
        EXPECT_EQ(delegate->events, step.events) << step.name;
    }
    EXPECT_TRUE(media.audio->log.isEmpty()) << "no cue for a call the user is not in";

    // The active call takes in a copy and follows the engine's state again.
    joinAndConnect(call);
    // The version may jump from 4 to 9; being higher is enough. The update finds its target
    // through the active call, so the call has to be joined first.
    Call::updateActiveCall(copy(9, {person(1, 101, "present")}));
    EXPECT_EQ(call->lockVersion(), 9);
    EXPECT_EQ(call->state(), kCallStateJoined);
}

} // namespace call_participation_updates_test
} // namespace kivo::test
