// What the user does to a call and its participants through the service: recording, muting,
// speakers, declining, mute on join, running late; muting a person from their profile; and the
// two records of shared screens and video connections.

#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/Calls/SharedScreen.h"
#include "common/Models/Calls/VideoConnection.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/support/LogCapture.h"

namespace kivo::test {
namespace call_actions_test {

// Each test acts on a call from makeCall(), in which participations 1, 2 and 3 belong to profiles
// 101, 102 and 103 and 101 is signed in, then compares what the fake service received, or what the
// call holds afterwards, with fixed values. Requests and answers arrive asynchronously, so a test
// waits for the expected one first and calls settle() before it claims that nothing more came.
// Request counts are totals since the last reset of the service, so work done before a reset drops
// out of them.
class CallActionsTest : public CallFixture {
protected:
    // Gives method and path in the order of the service's log, such as "POST
    // /calls/42/running_late_actions". Bodies are left out, so a test that cares about them reads
    // them separately.
    static QStringList requestLines()
    {
        QStringList lines;
        for (const FakeRestService::Request& request : service().requests())
            lines << request.method + " " + request.path;
        return lines;
    }
};

TEST_F(CallActionsTest, ActionsGoToTheirResources)
{
    struct Case {
        const char* name;
        std::function<void(Call&)> act;
        const char* request;
        QJsonObject body;
    };
    // Looks up by profile id, while the expected paths carry the participation id: profile 102
    // leads to /call_participations/2. The rows capture this lambda by reference, so it has to
    // outlive the loop below.
    const auto participation = [](Call& call, qint64 profileId) { return call.participationWithProfileId(profileId); };
    const Case cases[] = {
        {"start recording", [](Call& c) { c.startRecording(); }, "POST /calls/4711/start_recording", {}},
        {"stop recording", [](Call& c) { c.stopRecording(); }, "POST /calls/4711/stop_recording", {}},
        {"mute others", [](Call& c) { c.remoteMuteAllOthers(); }, "POST /calls/4711/mute_others", {}},
        {"add speakers",
         [](Call& c) {
             // Both callbacks are null here; the request has to go out without them.
             c.addSpeakersWithParticipationIds({2, 3}, nullptr, nullptr);
         },
         "POST /calls/4711/add_speakers",
         {{"participation_ids", QJsonArray{2, 3}}}},
        {"remove speakers",
         [](Call& c) { c.removeSpeakersWithParticipationIds({3}, nullptr, nullptr); },
         "POST /calls/4711/remove_speakers",
         {{"participation_ids", QJsonArray{3}}}},
        {"mute a participant",
         [&](Call& c) { participation(c, 102)->sendRemoteMute(); },
         "POST /call_participations/2/mute",
         {}},
        {"hang up a participant",
         [&](Call& c) { participation(c, 102)->hangup(); },
         "POST /call_participations/2/hangup",
         {}},
        {"decline for a participant",
         [&](Call& c) { participation(c, 103)->decline(); },
         "POST /call_participations/3/decline",
         {}},
        {"decline the call", [](Call& c) { c.decline(); }, "POST /call_participations/1/decline", {}},
    };
    for (const Case& c : cases) {
        // Empties the request log, so that the size of 1 checked below counts this row alone.
        ASSERT_TRUE(service().reset());
        const auto call = makeCall();
        c.act(*call);
        ASSERT_TRUE(waitForRequests(1)) << c.name;
        // Gives a second, unwanted request time to arrive; without it the size check could pass
        // too early.
        settle();
        const QList<FakeRestService::Request> requests = service().requests();
        ASSERT_EQ(requests.size(), 1) << c.name;
        EXPECT_EQ(requests[0].method + " " + requests[0].path, c.request) << c.name;
        // toObject() gives an empty object when the body is no JSON object, so rows with {} accept
        // a missing body as well as an empty one.
        EXPECT_EQ(requests[0].json.toObject(), c.body) << c.name;
        EXPECT_FALSE(call->isRecording()) << c.name << ": the flag comes with the next copy";
    }

    // Declining without a participation of the user's sends nothing.
    ASSERT_TRUE(service().reset());
    LogCapture log;
    // makeCall() replaces whole top-level keys, so the empty array removes all three
    // participations and the lookup for profile 101 finds nothing.
    makeCall({{"participations", QJsonArray{}}})->decline();
    settle();
    EXPECT_TRUE(service().requests().isEmpty());
    EXPECT_EQ(log.count(log::Level::Warning, "CallParticipation not found; profileId=101"), 1);
}

TEST_F(CallActionsTest, SpeakerAnswersAreParticipations)
{
    // The answer is a participation, not a call, and its "speaker?" key is what isSpeaker() reads
    // below.
    ASSERT_TRUE(service().addRoute("POST", "/calls/4711/add_speakers",
                                   Response::json(QJsonObject{{"id", 2}, {"status", "present"}, {"speaker?", true}})));
    ASSERT_TRUE(service().addRoute(
        "GET", "/calls/42/non_speakers",
        Response::json(QJsonArray{QJsonObject{{"id", 5}, {"status", "present"}, {"profile", QJsonObject{{"id", 7}}}},
                                  QJsonObject{{"id", 6}, {"status", "invited"}}})));
    SaveOutcome added;
    makeCall()->addSpeakersWithParticipationIds({2}, added.success(), added.failure());
    ASSERT_TRUE(waitUntil([&] { return added.calls() == 1; }));
    // The cast gives null if the answer was built as another model type, so the assertion after it
    // also checks the type.
    const auto speaker = std::dynamic_pointer_cast<CallParticipation>(added.first);
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(speaker->isSpeaker());

    ModelList loaded;
    int failures = 0;
    // A call known only by its id is enough for this request. The test keeps no pointer to it, so
    // the answer must arrive without the test holding the call.
    Call::initWithCallId(42)->findNonSpeakerParticipationsWithSuccess(
        [&](const ModelPtr&, const ModelList& objects) { loaded = objects; },
        [&](const DravoModelError&) { ++failures; });
    // A failure ends the wait too, so a refused request shows up at the size check instead of
    // running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty() || failures; }));
    EXPECT_EQ(requestLines().last(), "GET /calls/42/non_speakers");
    ASSERT_EQ(loaded.size(), 2);
    const auto first = std::dynamic_pointer_cast<CallParticipation>(loaded[0]);
    const auto second = std::dynamic_pointer_cast<CallParticipation>(loaded[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status(), "present");
    EXPECT_EQ(profileIdOf(first->profile()), "7");
    EXPECT_EQ(second->status(), "invited");

    // A refusal reaches the failure callback as it came.
    ASSERT_TRUE(service().addRoute("POST", "/calls/4711/remove_speakers", Response::json(QJsonObject{}, 422)));
    SaveOutcome removed;
    makeCall()->removeSpeakersWithParticipationIds({2}, removed.success(), removed.failure());
    ASSERT_TRUE(waitUntil([&] { return removed.calls() == 1; }));
    ASSERT_EQ(removed.failures, 1);
    // The model error wraps the service's one; the HTTP status is the code of the inner error.
    ASSERT_TRUE(removed.error->underlyingError());
    EXPECT_EQ(removed.error->underlyingError()->code(), 422);
}

TEST_F(CallActionsTest, MuteOnJoinIsSetBeforeTheSuccessCallbackAndKeptOnFailure)
{
    // The empty answers name nobody, so the profile seen later must have been set by the call
    // itself.
    for (const char* path : {"/calls/4711/enable_mute_on_join", "/calls/4711/disable_mute_on_join"})
        ASSERT_TRUE(service().addRoute("POST", path, Response::json(QJsonObject{})));
    const auto call = makeCall();
    // Stays empty until the success callback runs, which keeps "not called" apart from "-", the
    // text for no profile.
    std::optional<QString> seenBySuccess;
    int failures = 0;
    // Reads the call inside the callback, so a value set only afterwards would be missed and the
    // test would fail.
    const auto succeeded = [&] { seenBySuccess = profileIdOf(call->muteOnJoinBy()); };
    const auto failed = [&](const DravoModelError&) { ++failures; };

    call->setMuteOnJoin(true, succeeded, failed);
    ASSERT_TRUE(waitUntil([&] { return seenBySuccess.has_value(); }));
    EXPECT_EQ(*seenBySuccess, "101");
    EXPECT_EQ(requestLines().last(), "POST /calls/4711/enable_mute_on_join");

    // Without this the next wait would end at once on the value left from enabling.
    seenBySuccess.reset();
    call->setMuteOnJoin(false, succeeded, failed);
    ASSERT_TRUE(waitUntil([&] { return seenBySuccess.has_value(); }));
    EXPECT_EQ(*seenBySuccess, "-");
    EXPECT_EQ(requestLines().last(), "POST /calls/4711/disable_mute_on_join");

    // This answer has to win over the earlier one registered for the same path.
    ASSERT_TRUE(service().addRoute("POST", "/calls/4711/disable_mute_on_join", Response::json(QJsonObject{}, 500)));
    // 102 differs from what either success leaves behind, "101" after enabling and "-" after
    // disabling, so any change made despite the failure would show.
    call->setMuteOnJoinBy(Profile::initWithId(102));
    seenBySuccess.reset();
    call->setMuteOnJoin(false, succeeded, failed);
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    settle();
    EXPECT_FALSE(seenBySuccess.has_value());
    EXPECT_EQ(profileIdOf(call->muteOnJoinBy()), "102");
}

// The steps share one joined call and one request log, so the counts add up: one after muting 102,
// still one after the local microphone, two after the telephone mute, and still two after 999.
TEST_F(CallActionsTest, MutingAPersonFromTheirProfile)
{
    // Without an active call nothing happens.
    Profile::initWithId(102)->remoteMute();
    settle();
    EXPECT_TRUE(service().requests().isEmpty());

    const auto call = makeCall();
    joinAndConnect(call);
    // Joining leaves traces in the request log and the audio log; both are cleared so that the
    // exact comparisons below see only the mutes.
    ASSERT_TRUE(service().reset());
    media.audio->log.clear();

    // Someone else: the service is asked, and they show as muted meanwhile.
    Profile::initWithId(102)->remoteMute();
    ASSERT_TRUE(waitForRequests(1));
    // A volume of 2 is reported for profile 102, yet the call must show -1 while the mute is under
    // way.
    call->volumeStateChanged({{102, 2}});
    EXPECT_EQ(call->volumeStates().value(102), -1);
    // The user on computer audio: the local microphone, no request.
    Profile::initWithId(101)->remoteMute();
    // Compares the whole audio log, so it has to stand before setAudioEnabled(false).
    EXPECT_EQ(media.audio->log, QStringList{"mute=1"});
    // The user by telephone: the service mutes the line.
    call->setAudioEnabled(false);
    Profile::initWithId(101)->remoteMute();
    ASSERT_TRUE(waitForRequests(2));
    settle();
    // The exact list also proves that muting the local microphone sent nothing, as such a request
    // would stand between these two.
    EXPECT_EQ(requestLines(), (QStringList{"POST /call_participations/2/mute", "POST /call_participations/1/mute"}));
    // Nobody of that id in the call: nothing is sent.
    LogCapture log;
    Profile::initWithId(999)->remoteMute();
    settle();
    EXPECT_EQ(service().requests().size(), 2);
    EXPECT_EQ(log.count(log::Level::Warning, "no participation of profile 999"), 1);
}

TEST_F(CallActionsTest, RunningLateAndTheSharedRecords)
{
    // call_id serves twice: it gives the 42 in the path and stays in the body, which is wrapped in
    // a "running_late_action" key.
    RunningLateAction::create({{"call_id", 42}, {"ring_in", 300}}, nullptr);
    ASSERT_TRUE(waitForRequests(1));
    settle();
    EXPECT_EQ(requestLines(), QStringList{"POST /calls/42/running_late_actions"});
    EXPECT_EQ(lastBody(), (QJsonObject{{"running_late_action", QJsonObject{{"call_id", 42}, {"ring_in", 300}}}}));

    const auto screen = SharedScreen::modelWithDictionary({{"id", 8},
                                                           {"internal_url", "http://relay.internal/8"},
                                                           {"public_url", "https://relay.kivo.example/8"},
                                                           {"state", "ended"},
                                                           {"ended_at", "2031-05-04T10:30:00Z"},
                                                           {"profile", QJsonObject{{"id", 102}}}});
    // The dictionary names no call, so the path below gets its 4711 from here.
    screen->setCall(Call::initWithCallId(4711));
    // The path is that of the collection under the call; the screen's own id 8 does not appear in
    // it.
    EXPECT_EQ(screen->resourcePath(screen->resourcePath()), "/calls/4711/shared_screens");
    EXPECT_EQ(screen->publicUrl(), "https://relay.kivo.example/8");
    EXPECT_EQ(screen->internalUrl(), "http://relay.internal/8");
    EXPECT_EQ(screen->state(), "ended");
    // QDateTime compares moments in time, so this holds whichever time zone the record keeps its
    // value in.
    EXPECT_EQ(screen->endedAt(), QDateTime::fromString("2031-05-04T10:30:00Z", Qt::ISODate));
    EXPECT_EQ(profileIdOf(screen->profile()), "102");

    const auto video = VideoConnection::modelWithDictionary(
        {{"id", 9}, {"state", "connected"}, {"duplex", 1}, {"profile", QJsonObject{{"id", 103}}}});
    EXPECT_EQ(video->state(), "connected");
    EXPECT_EQ(video->duplex(), 1);
    EXPECT_EQ(profileIdOf(video->profile()), "103");
}

} // namespace call_actions_test
} // namespace kivo::test
