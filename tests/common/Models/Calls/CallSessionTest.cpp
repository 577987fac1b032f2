// A call taking part: joining and hanging up in order, the states that follow the audio engine's
// reports with their cues and announcements, the session's arguments, the microphone and the
// locally muted marks, and what happens at quit.

#include "common/Models/Meetings/Webinar.h"
#include "platform/ManualClock.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/core/ScopedEnvironment.h"

namespace kivo::test {
namespace call_session_test {

using CallSessionTest = CallFixture;

// Drives calls through joining, reconnecting, failing and leaving against a scripted audio engine
// and screen client. join() and hangup() change the call's state at once but queue the session's
// start or stop, and the engine's reports then move the state on. The tests therefore wait for
// queued work before comparing. Notifications are recorded as state and status, so "6/37" is a
// failed call with status 37. The shared media log keeps the order of all client calls, and it is
// often cleared just before the step being checked.
TEST_F(CallSessionTest, JoinAndHangUpRunInOrder)
{
    const auto call = makeCall();
    {
        // The empty profile lasts until the end of this block, so the user is signed in again
        // before join() needs the screen client.
        ScopedCurrentProfile nobody(nullptr);
        EXPECT_FALSE(call->screenClient()) << "made only for a signed-in user";
    }
    call->join();
    // Announced at once; the session starts only after join has returned.
    EXPECT_EQ(call->state(), kCallStateJoining);
    EXPECT_EQ(notifications, QStringList{"1/0"});
    EXPECT_EQ(Call::activeCall(), call);
    EXPECT_TRUE(media.audio->starts.isEmpty());
    // The screen client is made and opened inside join(), ahead of the audio session.
    EXPECT_EQ(media.audio->log, (QStringList{"screen made", "screen open"}));
    ASSERT_EQ(media.screen->made.size(), 1);
    EXPECT_EQ(media.screen->made[0].url, "wss://screen.kivo.example/desktop");
    EXPECT_EQ(media.screen->made[0].token, "relay-cookie-1");
    EXPECT_EQ(media.screen->made[0].profileId, 101u);
    EXPECT_EQ(media.screen->made[0].displayName, "Mira Tessel");
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() == 1; }));
    // The number after "start=" and "stop=" is the engine's answer, with 0 for success.
    EXPECT_EQ(media.audio->entries("start"), QStringList{"start=0"});
    EXPECT_EQ(media.audio->delegate(), call);
    ASSERT_TRUE(waitForSubscription("/calls/4711"));

    // A second join while joining changes nothing.
    call->join();
    // That nothing happens cannot be waited for, so a short spin gives a wrongly queued start the
    // chance to run and be counted.
    spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(media.audio->starts.size(), 1);

    media.audio->log.clear();
    call->hangup();
    EXPECT_EQ(call->state(), kCallStateLeaving);
    EXPECT_EQ(notifications, QStringList{"1/0"}) << "leaving is not announced";
    // This part of hanging up runs at once. The session's own stop is missing from the log because
    // it is still queued.
    EXPECT_EQ(media.audio->log, (QStringList{"screen close", "screen delegate none", "stop cue 11"}));
    ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("stop=").isEmpty(); }));
    EXPECT_EQ(media.audio->entries("stop="), QStringList{"stop=0"});
    EXPECT_EQ(Call::activeCall(), call) << "the engine has not reported the end yet";
    // Only the call's channel is dropped; the relay connection is shared and stays up.
    ASSERT_TRUE(waitUntil([&] { return !relayChannels().contains("/calls/4711"); }));
    EXPECT_TRUE(Juggernaut::sharedInstance()->isConnected());

    // The engine's own report ends the call: it moves from leaving to inactive and stops being the
    // active call.
    media.audio->report(kAudioClientStateDisconnectedNormally);
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateInactive; }));
    EXPECT_FALSE(Call::activeCall());
    EXPECT_EQ(notifications, (QStringList{"1/0", "0/0"}));

    // Joined again while still leaving: the same call is hung up again and started anew, the
    // stop running before the start.
    const auto again = makeCall();
    joinAndConnect(again);
    again->hangup();
    // Clears what the first hangup logged at once, while its queued stop has yet to run.
    media.audio->log.clear();
    again->join();
    ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("start").isEmpty(); }));
    // Joining hangs up again, which logs the cue stop directly and queues a second session stop.
    // The first stop ends the session with 0, the second finds none and gets 17, and then the new
    // start succeeds.
    EXPECT_EQ(media.audio->entries("st"), (QStringList{"stop cue 11", "stop=0", "stop=17", "start=0"}));
}

TEST_F(CallSessionTest, JoiningAnotherCallHangsUpTheActiveOneFirst)
{
    const auto first = makeCall();
    joinAndConnect(first);
    // Its own id and channel make this a different call, so joining it has to replace the active
    // one.
    const auto second = makeCall({{"id", 4712}, {"channel", "/calls/4712"}});
    media.audio->log.clear();
    notifications.clear();

    second->join();
    EXPECT_EQ(first->state(), kCallStateLeaving);
    EXPECT_EQ(second->state(), kCallStateJoining);
    EXPECT_EQ(Call::activeCall(), second);
    // The first call's leaving is silent, so the one notification is the second call joining.
    EXPECT_EQ(notifications, QStringList{"1/0"});
    // The first call's session ends before the second one's starts, which the engine accepts.
    ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("start").isEmpty(); }));
    // Everything up to "screen open" happens inside join(): the first call is detached from the
    // engine before anything else, its screen client is closed, and the second call's is opened.
    // The rest was queued, with the old session stopped first. The microphone is set and the new
    // delegate attached before the start, so the second call hears the engine from its first
    // report.
    EXPECT_EQ(media.audio->log,
              (QStringList{"delegate none", "screen close", "screen delegate none", "stop cue 11", "screen made",
                           "screen open", "stop=0", "mute=0", "delegate", "start=0"}));
    EXPECT_EQ(media.audio->delegate(), second);

    // The first call no longer hears the engine.
    media.audio->report(kAudioClientStateConnected);
    ASSERT_TRUE(waitUntil([&] { return second->state() == kCallStateJoined; }));
    EXPECT_EQ(first->state(), kCallStateLeaving);
    // Handed to the first call directly, past the engine's delegate, to show that the call itself
    // also ignores reports while another one is active.
    first->audioClientStateChanged(kAudioClientStateDisconnectedNormally, 0);
    EXPECT_EQ(first->state(), kCallStateLeaving) << "a report while another call is active changes nothing";
    EXPECT_EQ(Call::activeCall(), second);
}

TEST_F(CallSessionTest, StatesFollowTheEngineWithCuesAndAnnouncements)
{
    // Recording, the presentation and the video are all under way before the user joins, so there
    // is something to tell the delegate on joining.
    const auto call =
        makeCall({{"is_recording", true},
                  {"participations",
                   QJsonArray{QJsonObject{{"id", 1}, {"status", "present"}, {"profile", QJsonObject{{"id", 101}}}},
                              QJsonObject{{"id", 2},
                                          {"status", "present"},
                                          {"shared_screen_indicator", "presenting"},
                                          {"video_indicator", "present"},
                                          {"profile", QJsonObject{{"id", 102}}}}}}});
    joinAndConnect(call);
    EXPECT_EQ(notifications, (QStringList{"1/0", "2/0"})) << "the repeated connecting report is not announced";
    // These describe what is already going on at the moment of joining rather than changes between
    // two copies.
    const QStringList joinedEvents{"presenting 2", "video started", "recording"};
    EXPECT_EQ(delegate->events, joinedEvents);

    struct Step {
        qint32 audioState;
        qint32 status;
        int callState;
        QStringList notifications; // posted by this step
        QStringList cues;          // played and stopped by this step
        QStringList events;        // told to the delegate by this step
        QStringList stops;         // session stops queued by this step, once they ran
    };
    // A new status in the joined state reaches the delegate as a code but is not announced.
    // Reconnecting loops cue 2, which has to be stopped on both ways out: before cue 3 when the
    // connection returns, and before cue 4 when it fails. Coming back tells the delegate the
    // joined events again, since state may have been missed. The second reconnecting step is there
    // to lead into the failure.
    const Step steps[] = {
        {kAudioClientStateConnected, 59, kCallStateJoined, {}, {}, {"code 59"}, {}},
        {kAudioClientStateReconnecting, 0, kCallStateRejoining, {"3/0"}, {"play 2 loop", "stop cue 11"}, {}, {}},
        {kAudioClientStateConnected, 0, kCallStateJoined, {"2/0"}, {"stop cue 2", "play 3"}, joinedEvents, {}},
        {kAudioClientStateReconnecting, 0, kCallStateRejoining, {"3/0"}, {"play 2 loop", "stop cue 11"}, {}, {}},
        {kAudioClientStateFailedToConnect,
         0,
         kCallStateFailed,
         {"6/0"},
         {"stop cue 2", "play 4", "stop cue 11"},
         {},
         {"stop=0"}},
    };
    for (const Step& step : steps) {
        const QString name = QStringLiteral("%1/%2").arg(step.audioState).arg(step.status);
        notifications.clear();
        delegate->events.clear();
        media.audio->log.clear();
        media.audio->report(step.audioState, step.status);
        // State and status are compared together because some steps change just one of them. The
        // pair differs from the previous step's each time, so the wait cannot pass before the
        // report is handled.
        ASSERT_TRUE(waitUntil([&] {
            return call->audioClientState() == step.audioState && call->audioClientStateStatus() == step.status;
        })) << qPrintable(name);
        // The failing step queues its stop, which may run after the state has changed, so it needs
        // a wait of its own.
        if (!step.stops.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("stop=").isEmpty(); })) << qPrintable(name);
        }
        EXPECT_EQ(call->state(), step.callState) << qPrintable(name);
        EXPECT_EQ(notifications, step.notifications) << qPrintable(name);
        EXPECT_EQ(media.audio->cues(), step.cues) << qPrintable(name);
        EXPECT_EQ(delegate->events, step.events) << qPrintable(name);
        EXPECT_EQ(media.audio->entries("stop="), step.stops) << qPrintable(name);
    }
    EXPECT_FALSE(Call::activeCall()) << "a failed call is no longer the active call";

    // Disconnecting gives the unknown state: announced, and the call is no longer active.
    const auto other = makeCall();
    joinAndConnect(other);
    notifications.clear();
    // Nobody has hung up here: the engine starts disconnecting by itself, and the call gives up
    // its place as the active one without waiting for a final report.
    media.audio->report(kAudioClientStateDisconnecting);
    ASSERT_TRUE(waitUntil([&] { return other->state() == kCallStateUnknown; }));
    EXPECT_EQ(notifications, QStringList{"-1/0"});
    EXPECT_FALSE(Call::activeCall());
}

TEST_F(CallSessionTest, ProxyAuthenticationStopsTheSessionAtOnce)
{
    const auto call = makeCall();
    joinAndConnect(call);
    media.audio->log.clear();
    notifications.clear();

    // Delivered as the engine does; the stop runs inside the report, before anything queued.
    call->audioClientStateChanged(kAudioClientStateFailedToConnect, kAudioClientStatusProxyAuthentication);
    EXPECT_EQ(media.audio->entries("stop="), QStringList{"stop=0"});
    EXPECT_EQ(delegate->events, QStringList{"code 76"});
    // A failed call, state 6, with the proxy status 76, which the delegate also gets as a code.
    EXPECT_EQ(notifications, QStringList{"6/76"});
    // The state machine's own stop follows and finds no session.
    ASSERT_TRUE(waitUntil([&] { return media.audio->entries("stop=").size() == 2; }));
    EXPECT_EQ(media.audio->entries("stop="), (QStringList{"stop=0", "stop=17"}));
}

TEST_F(CallSessionTest, SessionArgumentsAndAddressOverrides)
{
    // The two codecs get different numbers, so swapped arguments would show up in the recorded
    // start.
    settings->setTransportMode(3);
    settings->setLocale(101);
    settings->setMicrophoneCodec(6);
    settings->setSpeakerCodec(8);
    settings->setUseVqeAudio(true);
    {
        // The proxy of the environment, not for the loopback services.
        ScopedEnvironment proxy("https_proxy", "http://proxy.kivo.example:3128");
        // The local test services are reached without the proxy; otherwise their requests would go
        // to a host that does not serve them.
        ScopedEnvironment loopback("no_proxy", "127.0.0.1,localhost");
        const auto call = makeCall();
        joinAndConnect(call);
    }
    ASSERT_EQ(media.audio->starts.size(), 1);
    const ScriptedCallAudioClient::Start start = media.audio->starts[0];
    EXPECT_EQ(start.transportMode, 3);
    EXPECT_EQ(start.host, "media7.kivo.example");
    // The host comes from the call's media host, but the base port comes from its plain host; the
    // table below separates the two.
    EXPECT_EQ(start.basePort, 5000);
    EXPECT_EQ(start.proxyHost, "proxy.kivo.example");
    EXPECT_EQ(start.proxyPort, 3128);
    EXPECT_EQ(start.proxyType, PROXY_TYPE_HTTP);
    EXPECT_EQ(start.callId, 4711);
    EXPECT_EQ(start.locale, 101);
    EXPECT_EQ(start.microphoneCodec, 6u);
    EXPECT_EQ(start.speakerCodec, 8u);
    EXPECT_FALSE(start.microphoneMute);
    EXPECT_FALSE(start.speakerMute);
    EXPECT_TRUE(start.isPresenter);
    EXPECT_EQ(start.features, QStringList{"vqe_audio_feature"});
    EXPECT_EQ(start.sessionToken, "relay-cookie-1");
    EXPECT_EQ(start.audioWsUrl, "wss://audio.kivo.example:9300");
    EXPECT_TRUE(start.useVqe);
    // The screen-sharing client made afterwards takes the same proxy.
    Call::activeCall()->hangup();
    const auto later = makeCall({{"id", 4713}});
    ASSERT_TRUE(later->screenClient());
    // The proxy variables are no longer set at this point, so the host must have been kept from
    // the earlier session.
    EXPECT_EQ(media.screen->made.last().proxyHost, "proxy.kivo.example");

    struct Case {
        const char* name;
        const char* host;
        const char* mediaHost; // null: none
        const char* settingsHost;
        qint64 settingsPort;
        QString audioHost;
        qint64 basePort;
        QString wsUrl;
    };
    // The media host supplies the name, but its port 5200 is never used as the base port: 5000
    // comes from the plain host, or 7000 from the settings. Overriding just the port leaves the
    // web socket address alone. With host and port overridden, that address is built from the
    // settings, with a port of 7000 + 300 = 7300.
    const Case cases[] = {
        {"media host names the DTLS port", "h.kivo.example:5000", "m.kivo.example:5200", "", 0, "m.kivo.example", 5000,
         "wss://audio.kivo.example:9300"},
        {"host only", "h.kivo.example:5000", nullptr, "", 0, "h.kivo.example", 5000, "wss://audio.kivo.example:9300"},
        {"base port override", "h.kivo.example:5000", "m.kivo.example:5200", "", 7000, "m.kivo.example", 7000,
         "wss://audio.kivo.example:9300"},
        {"base port override, host only", "h.kivo.example:5000", nullptr, "", 7000, "h.kivo.example", 7000,
         "wss://audio.kivo.example:9300"},
        {"host and port override", "h.kivo.example:5000", "m.kivo.example:5200", "a.test", 7000, "a.test", 7000,
         "wss://a.test:7300"},
        {"host override alone", "h.kivo.example:5000", nullptr, "a.test", 0, "a.test", 5000, "wss://a.test:300"},
    };
    for (const Case& c : cases) {
        settings->setAudioHost(QString::fromUtf8(c.settingsHost));
        settings->setAudioBasePort(c.settingsPort);
        QJsonObject changes{{"id", 4800}, {"host", c.host}};
        // An explicit null replaces the media host that the fixture's call would otherwise have.
        changes.insert("media_host", c.mediaHost ? QJsonValue(c.mediaHost) : QJsonValue());
        const auto call = makeCall(changes);
        // The list of starts grows over the whole test, so a new start shows as one entry more
        // than before.
        const qsizetype before = media.audio->starts.size();
        // Starts the session without going through join(), as just its arguments matter here.
        call->doStartSession();
        ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; })) << c.name;
        EXPECT_EQ(media.audio->starts.last().host, c.audioHost) << c.name;
        EXPECT_EQ(media.audio->starts.last().basePort, c.basePort) << c.name;
        EXPECT_EQ(media.audio->starts.last().audioWsUrl, c.wsUrl) << c.name;
        // The engine takes a new start only once the previous session has ended, so each round has
        // to clean up after itself.
        media.audio->stopSession();
    }
}

TEST_F(CallSessionTest, MuteFlagsPresenterAndFailedStarts)
{
    // Mute on join, unless the user is a speaker; without computer audio both directions are muted;
    // in a webinar only a speaker presents.
    struct Case {
        const char* name;
        bool muteOnJoinBySomeone;
        bool ownSpeaker;
        bool audioEnabled;
        bool webinar;
        bool microphoneMute, speakerMute, presenter;
    };
    // A speaker is exempt from mute on join. Going by phone mutes both directions, because the
    // computer carries no sound then, but it does not take away the presenter role. Outside a
    // webinar the user presents without being a speaker.
    const Case cases[] = {
        {"plain", false, false, true, false, false, false, true},
        {"mute on join", true, false, true, false, true, false, true},
        {"mute on join, speaker", true, true, true, false, false, false, true},
        {"by phone", false, false, false, false, true, true, true},
        {"webinar attendee", false, false, true, true, false, false, false},
        {"webinar speaker", false, true, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        QJsonObject changes{{"participations",
                             QJsonArray{QJsonObject{
                                 {"id", 1},
                                 {"status", "present"},
                                 {"speaker?", c.ownSpeaker},
                                 {"profile", QJsonObject{{"id", 101}}},
                             }}}};
        if (c.muteOnJoinBySomeone)
            changes.insert("mute_on_join_by", QJsonObject{{"id", 102}});
        const auto call = makeCall(changes);
        // Both this and the meeting are set before the start, which turns them into the session's
        // flags.
        call->setAudioEnabled(c.audioEnabled);
        const auto meeting = c.webinar ? std::shared_ptr<Meeting>(std::make_shared<Webinar>()) : nullptr;
        call->setMeeting(meeting);
        const qsizetype before = media.audio->starts.size();
        call->doStartSession();
        ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; })) << c.name;
        // A reference into the list, so it must not be used after a further start has been added.
        const ScriptedCallAudioClient::Start& start = media.audio->starts.last();
        EXPECT_EQ(start.microphoneMute, c.microphoneMute) << c.name;
        EXPECT_EQ(start.speakerMute, c.speakerMute) << c.name;
        EXPECT_EQ(start.isPresenter, c.presenter) << c.name;
        media.audio->stopSession();
    }

    // Muted on join: reported once joined, with who switched it on, and not again after a
    // reconnection.
    const auto muted = makeCall({{"mute_on_join_by", QJsonObject{{"id", 102}}}});
    joinAndConnect(muted);
    EXPECT_EQ(delegate->events, QStringList{"muted by 102 on join"});
    EXPECT_TRUE(media.audio->cues().contains("play 7"));
    media.audio->report(kAudioClientStateReconnecting);
    media.audio->report(kAudioClientStateConnected);
    // Cue 3 belongs to the return to the joined state, so once it is seen the reconnection has
    // been handled and a second mute event would already be there.
    ASSERT_TRUE(waitUntil([&] { return media.audio->cues().contains("play 3"); }));
    EXPECT_EQ(muted->state(), kCallStateJoined);
    EXPECT_EQ(delegate->events, QStringList{"muted by 102 on join"});
    muted->hangup();

    // A refused start and a call without audio host both fail the call with the status.
    LogCapture log;
    // The engine now answers a start with 51. The call has to fail from that answer alone, as no
    // report follows from the script.
    media.audio->startAnswer = 51;
    const auto refused = makeCall({{"id", 4801}});
    refused->join();
    ASSERT_TRUE(waitUntil([&] { return refused->state() == kCallStateFailed; }));
    EXPECT_EQ(refused->audioClientStateStatus(), 51);
    EXPECT_FALSE(Call::activeCall());
    // Back to normal answers, so that the next failure can come from nothing but the missing host.
    media.audio->startAnswer.reset();
    const qsizetype starts = media.audio->starts.size();
    // Both addresses have to be null, because either one alone can supply the audio host.
    const auto hostless = makeCall({{"id", 4802}, {"host", QJsonValue()}, {"media_host", QJsonValue()}});
    notifications.clear();
    hostless->join();
    ASSERT_TRUE(waitUntil([&] { return hostless->state() == kCallStateFailed; }));
    EXPECT_EQ(media.audio->starts.size(), starts) << "no session is started without a host";
    // Joining is still announced first. The 37 comes from the call itself, since the engine was
    // never asked.
    EXPECT_EQ(notifications, (QStringList{"1/0", "6/37"}));
    EXPECT_EQ(log.count(log::Level::Error, "audioHost is nil"), 1);
}

TEST_F(CallSessionTest, ToggleAudioRestartsTheSessionWithTheNewFlags)
{
    const auto call = makeCall();
    joinAndConnect(call);
    media.audio->log.clear();
    // Twice in a row: two stop-and-start tasks, in order.
    call->toggleAudio();
    // The flag flips at once, while the restart it asks for is still queued.
    EXPECT_FALSE(call->isAudioEnabled());
    call->toggleAudio();
    EXPECT_TRUE(call->isAudioEnabled());
    // One start from joining and one from each of the two toggles.
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() == 3; }));
    // Each stop gets 0 and not 17, so it found the session that the start before it had opened.
    // Run out of order, one of them would have failed.
    EXPECT_EQ(media.audio->entries("st"), (QStringList{"stop=0", "start=0", "stop=0", "start=0"}));
    // Off: the session restarts without computer audio.
    call->toggleAudio();
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() == 4; }));
    // Index 3 is the restart without computer audio; index 2, from the toggle that switched audio
    // back on, is checked for contrast.
    EXPECT_TRUE(media.audio->starts[3].speakerMute);
    EXPECT_TRUE(media.audio->starts[3].microphoneMute);
    EXPECT_FALSE(media.audio->starts[2].speakerMute);
}

TEST_F(CallSessionTest, MicrophoneAndLocallyMutedMarks)
{
    const auto clock = std::make_shared<ManualClock>();
    const auto call = makeCall();
    // The locally muted marks expire by this clock, so it is set before the first mark is made.
    call->setClock(clock);
    joinAndConnect(call);

    // Someone the user has just muted shows as muted until the service confirms it or 5 s pass.
    call->setMutedStatusForSomeTimeOnProfileId(102);
    clock->advance(std::chrono::seconds(2));
    call->volumeStateChanged({{102, 3}, {103, 2}});
    // Two seconds in, the reported level 3 for 102 is replaced by -1, the level for muted. The
    // unmarked 103 keeps its own.
    EXPECT_EQ(call->volumeStates(), (AudioLevels{{102, -1}, {103, 2}}));
    EXPECT_TRUE(call->isMutedForProfile(*Profile::initWithId(102)));
    EXPECT_FALSE(call->isMutedForProfile(*Profile::initWithId(104))) << "no entry is not muted";
    // 2 + 4 = 6 seconds since the mark, past its limit of 5, so the next report shows the real
    // level 3.
    clock->advance(std::chrono::seconds(4));
    call->volumeStateChanged({{102, 3}});
    EXPECT_EQ(call->volumeStates(), (AudioLevels{{102, 3}}));
    // Confirmed by the service: the mark goes, and a later level shows as reported.
    call->setMutedStatusForSomeTimeOnProfileId(102);
    // The reported -1 is the confirmation. The clock does not move afterwards, so level 1 on the
    // next line can only show because the mark was removed, not because it ran out.
    call->volumeStateChanged({{102, -1}});
    call->volumeStateChanged({{102, 1}});
    EXPECT_EQ(call->volumeStates(), (AudioLevels{{102, 1}}));
    call->signalStrengthChanged({{102, 3}});
    EXPECT_EQ(call->signalStrengths(), (AudioLevels{{102, 3}}));
    // One event for each of the four volume reports, whether or not a level was replaced, and one
    // for the signal report.
    EXPECT_EQ(delegate->events, (QStringList{"volumes", "volumes", "volumes", "volumes", "signals"}));

    // Unmuting clears who muted the user's own participation; a failing switch is logged.
    call->participationWithProfileId(101)->setMuter(Profile::initWithId(102));
    call->setMuted(true);
    call->toggleMuted();
    EXPECT_FALSE(call->muted());
    EXPECT_FALSE(call->participationWithProfileId(101)->muter());
    LogCapture log;
    media.audio->muteAnswer = 9;
    call->setMuted(true);
    // The engine refused the switch, so the call keeps its old value instead of claiming a mute
    // that did not happen.
    EXPECT_FALSE(call->muted());
    EXPECT_EQ(log.count(log::Level::Error, "Failed to set mute=1 with error 9"), 1);
    call->toggleRumbleStripsEnabled();
    EXPECT_TRUE(call->rumbleStripsEnabled());
}

TEST_F(CallSessionTest, QuitStopsTheSessionBeforeTheLibraryTerminates)
{
    // A call without id is refused before anything changes.
    LogCapture log;
    // Without an id the call stays inactive, and neither the active call nor the notifications are
    // touched.
    const auto nameless = std::make_shared<Call>();
    nameless->join();
    EXPECT_EQ(nameless->state(), kCallStateInactive);
    EXPECT_FALSE(Call::activeCall());
    EXPECT_TRUE(notifications.isEmpty());
    EXPECT_EQ(log.count(log::Level::Error, "Attempt to join call with no call id"), 1);

    const auto call = makeCall();
    joinAndConnect(call);
    media.audio->log.clear();
    // The application hangs up and terminates in the same turn of the main thread.
    call->hangup();
    // The queued stop has had no turn of the main loop to run in, so terminate() has to see it
    // through before it shuts the library down.
    Call::terminate();
    // The stop comes exactly once and ahead of both terminations, and the audio library goes
    // before the screen library.
    EXPECT_EQ(media.audio->log,
              (QStringList{"screen close", "screen delegate none", "stop cue 11", "stop=0", "globalTerminate",
                           "screen globalTerminate"}));
    // Nothing queued runs afterwards, nor does a later join start a session.
    const auto late = makeCall({{"id", 4900}});
    late->join();
    // Gives leftover work time to show itself; the log must still hold the single stop and no
    // start.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(media.audio->entries("stop="), QStringList{"stop=0"});
    EXPECT_TRUE(media.audio->entries("start").isEmpty());
    // The late join still made its call the active one although no session followed. The active
    // call is kept outside this test's objects, so it is cleared by hand.
    Call::setActiveCall(nullptr);

    // Set up again: the screen-sharing library only after the audio library.
    media.audio->log.clear();
    media.audio->globalInitializeAnswer = false;
    // When the audio library fails to set up, init() reports false and does not try the screen
    // library.
    EXPECT_FALSE(Call::init());
    EXPECT_EQ(media.audio->log, QStringList{"globalInitialize"});
    media.audio->globalInitializeAnswer = true;
    EXPECT_TRUE(Call::init());
    // The log was not cleared in between, so its first entry belongs to the failed attempt and the
    // other two to the successful one.
    EXPECT_EQ(media.audio->log, (QStringList{"globalInitialize", "globalInitialize", "screen globalInitialize"}));
}

} // namespace call_session_test
} // namespace kivo::test
