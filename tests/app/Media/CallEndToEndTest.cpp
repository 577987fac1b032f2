// A call on the whole audio path: the call drives the real AudioClient through the adapter the
// application installs, whose engine runs the product's media stream and device layer against the
// fake audio server on 127.0.0.1 (DTLS, certificates of the server's test authority). Only the
// sound server is the scripted fake, its microphone and speaker paced at their rate by its own IO
// thread, and the cue player writes down what it is asked to play. Pushed copies of the call come
// over the fake push relay. The sequences that need the engine to report a given state
// (reconnecting, poor network) are the scripted doubles' tests; here the states are the ones the
// server really causes.

// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword
// (the test program's precompiled header has Qt's already, hence the macro put aside).
#pragma push_macro("emit")
#undef emit
#include "media/audio_client/device/snd_fake_backend.h"
#pragma pop_macro("emit")
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/media_stream.h"

#include "app/Media/CallAudioClientAdapter.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Services/KivoLoginManager.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"

#include <QRegularExpression>

#include <mutex>

namespace kivo::test {
namespace call_end_to_end_test {

using fakes::AudioTransport;
using fakes::AuthAnswer;

// The product's cue player, writing down what the engine asks it to play and stop, in order:
// "play <cue>[ loop]", "stop <cue>".
std::mutex g_cueMutex;
QStringList g_cues;
const audio_client_cue_ops kRecordingCues = {
    [](qlog_logger* logger, audio_cues** out) { return audio_cues_client_ops.create(logger, out); },
    [](audio_cues* cues) { audio_cues_client_ops.destroy(cues); },
    [](audio_cues* cues, const char* folder) { return audio_cues_client_ops.preload(cues, folder); },
    [](audio_cues* cues, int32_t cue, uint8_t loop, uint8_t retrigger) {
        {
            std::lock_guard lock(g_cueMutex);
            g_cues << QStringLiteral("play %1%2").arg(cue).arg(loop ? " loop" : "");
        }
        return audio_cues_client_ops.play(cues, cue, loop, retrigger);
    },
    [](audio_cues* cues, int32_t cue) {
        {
            std::lock_guard lock(g_cueMutex);
            g_cues << QStringLiteral("stop %1").arg(cue);
        }
        return audio_cues_client_ops.stop(cues, cue);
    },
    [](audio_cues* cues) { return audio_cues_client_ops.stop_all(cues); },
};

QStringList cues()
{
    std::lock_guard lock(g_cueMutex);
    return g_cues;
}

class CallEndToEndTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        if (HasFatalFailure())
            return;
        {
            std::lock_guard lock(g_cueMutex);
            g_cues.clear();
        }
        ASSERT_TRUE(server.start());
        server.setAuthAnswers({AuthAnswer{}});
        // Registered for this process only: test programs running beside it share the settings file.
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString::fromStdString(server.caFile())}});
        // The audio server of every call is the local one: the settings' host and base port
        // replace what the call record names.
        settings->setAudioHost(QStringLiteral("localhost"));
        settings->setAudioBasePort(server.basePort());

        sound->add_default_pair("spk", "mic");
        ASSERT_EQ(sound->start_paced(), SND_OK);
        ASSERT_TRUE(AudioClient::installSoundServer(sound));
        parts = {snd_front_end(), &media_stream_client_ops, &kRecordingCues};
        audio = AudioClient::create(&parts);
        ASSERT_TRUE(CallAudioClientAdapter::install(audio));
        ASSERT_TRUE(Call::init()) << "the global set-up through the adapter";
    }
    void TearDown() override
    {
        if (const std::shared_ptr<Call> active = Call::activeCall())
            active->hangup();
        spinFor(std::chrono::milliseconds(200)); // the queued stop
        CallFixture::TearDown();
        CallAudioClient::setSharedInstance(media.audio);
        if (audio) {
            audio->setDelegate(nullptr);
            audio->stopSession();
            EXPECT_EQ(audio.use_count(), 1) << "something still holds the audio client";
            audio.reset();
        }
        AudioClient::uninstallSoundServer();
        sound->stop_paced();
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString()}});
        server.stop();
    }

    // Joins and waits until the server's audio has connected the call.
    void joinAndConnect(const std::shared_ptr<Call>& call)
    {
        call->join();
        ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, std::chrono::seconds(15)))
            << "state " << call->state();
    }
    // Until the server has that many HANGUPs of the client, running the main queue meanwhile.
    bool waitForHangups(size_t count)
    {
        return waitUntil([&] { return server.authMessages(fakes::AuthHangup).size() >= count; },
                         std::chrono::seconds(10));
    }
    static QString levels(const AudioLevels& map)
    {
        QStringList text;
        for (auto level = map.begin(); level != map.end(); ++level)
            text << QStringLiteral("%1:%2").arg(level.key()).arg(level.value());
        return text.join(' ');
    }
    // Plays a second of silence to the call with these participants on every packet.
    void playParticipants(std::vector<fakes::StreamOptions::Profile> profiles)
    {
        fakes::FakeAudioStream stream(server);
        fakes::StreamOptions options;
        options.profiles = std::move(profiles);
        // Each stream goes on from where the one before ended, as the server's stream would.
        options.firstSeq = m_nextSeq;
        options.firstSampleTime = m_nextSampleTime;
        m_nextSeq += 60;
        m_nextSampleTime += 60 * 320;
        ASSERT_TRUE(stream.play(server.openConnection(), {fakes::StreamStep::silence(50)}, options));
        ASSERT_TRUE(stream.waitDone());
    }

    fakes::FakeAudioServer server;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    audio_client_parts parts{};
    std::shared_ptr<AudioClient> audio;

private:
    uint16_t m_nextSeq = 100;
    uint32_t m_nextSampleTime = 160000;
};

// Join connects to the audio server named by the overrides, with the call's id and the session
// cookie; hang-up ends the session with the server and, once the engine reports the end, the
// call is no longer the active call. Every announced state is one the call went through.
TEST_F(CallEndToEndTest, JoinConnectsAndHangUpEndsTheSession)
{
    const auto call = makeCall();
    joinAndConnect(call);
    EXPECT_EQ(Call::activeCall(), call);
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1)) << "DTLS on the base port + 200";
    const std::vector<fakes::AuthRecord> requests = server.authMessages(fakes::AuthRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].callId, 4711u);
    EXPECT_EQ(requests[0].sessionToken, "relay-cookie-1");
    EXPECT_EQ(requests[0].serviceType, 3u);
    EXPECT_EQ(audio->deviceEventListenerCount(), 1u);
    EXPECT_EQ(notifications, (QStringList{"1/0", "2/0"}));

    call->hangup();
    EXPECT_EQ(call->state(), kCallStateLeaving);
    EXPECT_EQ(notifications.size(), 2) << "leaving is not announced";
    EXPECT_EQ(Call::activeCall(), call) << "until the engine reports the end";
    ASSERT_TRUE(waitForHangups(1)) << "the stop queued on the main queue";
    ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); }, std::chrono::seconds(10)))
        << notifications.join(' ').toStdString() << "; engine " << call->audioClientState();
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateInactive; }));
    EXPECT_EQ(notifications.first(2), (QStringList{"1/0", "2/0"}));
    EXPECT_EQ(notifications.last(), "0/0");
    for (const QString& announced : notifications.mid(2))
        EXPECT_TRUE(announced == "-1/0" || announced == "0/0") << announced.toStdString();
    EXPECT_EQ(audio->deviceEventListenerCount(), 0u);
    EXPECT_EQ(audio->stopSession(), kAudioClientStopSessionNotStarted);

    // The call can be joined again after it ended.
    joinAndConnect(call);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), 2u);
}

// The server ending the call: the call is "serverhungup", announced with the engine's status,
// the session is stopped and the call is no longer active; joining another call while one is
// connected hangs the first up before the second starts.
TEST_F(CallEndToEndTest, ServerHangUpAndJoiningAnotherCall)
{
    const auto first = makeCall();
    joinAndConnect(first);
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
    ASSERT_TRUE(server.sendHangup(server.openConnection(), 200));
    ASSERT_TRUE(waitUntil([&] { return first->state() == kCallStateServerHungUp; }, std::chrono::seconds(10)));
    EXPECT_TRUE(notifications.last().startsWith("7/")) << notifications.join(' ').toStdString();
    EXPECT_FALSE(Call::activeCall());
    ASSERT_TRUE(waitUntil([&] { return audio->deviceEventListenerCount() == 0; })) << "the session was stopped";

    joinAndConnect(first);
    const auto second = makeCall({{"id", 4712}, {"uuid", "call-4712"}, {"channel", "/calls/4712"}});
    second->join();
    EXPECT_EQ(first->state(), kCallStateLeaving);
    EXPECT_EQ(Call::activeCall(), second);
    ASSERT_TRUE(waitUntil([&] { return second->state() == kCallStateJoined; }, std::chrono::seconds(15)));
    const std::vector<fakes::AuthRecord> hangups = server.authMessages(fakes::AuthHangup);
    ASSERT_EQ(hangups.size(), 1u) << "the first call's session ended with the client's HANGUP";
    const std::vector<fakes::AuthRecord> requests = server.authMessages(fakes::AuthRequest);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().callId, 4712u);
    EXPECT_LT(hangups[0].at, requests.back().at) << "the stop ran before the next start";
}

// When the audio server does not answer over DTLS, the session falls back to the secure
// WebSocket at the URL the settings' host and base port give (base port + 300, path "/audio"),
// trusting the authority of the client's setting.
TEST_F(CallEndToEndTest, WebSocketFallbackUsesTheOverriddenUrl)
{
    server.setDtlsSilent(true);
    const auto call = makeCall();
    EXPECT_EQ(call->audioWsUrl(), QStringLiteral("wss://localhost:%1").arg(server.basePort() + 300));
    call->join();
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, std::chrono::seconds(40)))
        << "state " << call->state();
    ASSERT_TRUE(server.waitForOpen(AudioTransport::SecureWebSocket, 1));
    const std::vector<fakes::UpgradeRequest> upgrades = server.upgrades();
    ASSERT_FALSE(upgrades.empty());
    EXPECT_EQ(upgrades.back().transport, AudioTransport::SecureWebSocket);
    EXPECT_EQ(upgrades.back().path, "/audio");
    const std::vector<fakes::AuthRecord> requests = server.authMessages(fakes::AuthRequest);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().transport, AudioTransport::SecureWebSocket);
    EXPECT_EQ(requests.back().callId, 4711u);
}

// Mute on join starts the engine's microphone muted and, once joined, plays the remote-muted cue
// and tells the delegate who muted; switching computer audio off restarts the session with
// microphone and speaker muted.
TEST_F(CallEndToEndTest, MuteOnJoinAndComputerAudioOff)
{
    const auto call = makeCall({{"mute_on_join_by", QJsonObject{{"id", 102}, {"full_name", "Oskar Lind"}}}});
    ASSERT_TRUE(call->muteOnJoin());
    joinAndConnect(call);
    EXPECT_TRUE(audio->isMicrophoneMuted());
    EXPECT_TRUE(delegate->events.contains("muted by 102 on join")) << delegate->events.join(", ").toStdString();
    EXPECT_EQ(cues().filter("play"), QStringList{"play 7"});

    call->toggleAudio();
    EXPECT_FALSE(call->isAudioEnabled());
    ASSERT_TRUE(waitForHangups(1)) << "the session restarts";
    ASSERT_TRUE(
        waitUntil([&] { return server.authMessages(fakes::AuthRequest).size() == 2; }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, std::chrono::seconds(15)));
    EXPECT_TRUE(audio->isMicrophoneMuted());
    EXPECT_EQ(cues().filter("play"), QStringList{"play 7"}) << "no second mute-on-join report";
}

// The participants' volumes the server sends reach the call; a participant the user has just
// asked to mute shows muted for 5 seconds of the call's clock, or until the server shows it.
TEST_F(CallEndToEndTest, VolumesWithTheLocalMuteMark)
{
    const auto clock = std::make_shared<ManualClock>();
    const auto call = makeCall();
    call->setClock(clock);
    joinAndConnect(call);
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));

    // Wire volume 0 is level 3, 28 is level 1, 14 is level 2.
    call->setMutedStatusForSomeTimeOnProfileId(103);
    playParticipants({{102, 0, false}, {103, 28, false}});
    ASSERT_TRUE(waitUntil([&] { return call->volumeStates().value(102) == 3; }));
    EXPECT_EQ(call->volumeStates().value(103), -1) << "marked 0 s ago";
    EXPECT_TRUE(delegate->events.contains("volumes"));

    clock->advance(std::chrono::seconds(6));
    playParticipants({{102, 0, false}, {103, 14, false}});
    ASSERT_TRUE(waitUntil([&] { return call->volumeStates().value(103) == 2; }))
        << "the mark ran out: " << levels(call->volumeStates()).toStdString();

    call->setMutedStatusForSomeTimeOnProfileId(103);
    playParticipants({{102, 0, false}, {103, 14, true}});
    ASSERT_TRUE(waitUntil([&] { return call->volumeStates().value(103) == -1; })) << "the server shows it";
    playParticipants({{102, 0, false}, {103, 28, false}});
    ASSERT_TRUE(waitUntil([&] { return call->volumeStates().value(103) == 1; }))
        << "a confirmed mark no longer hides the level";
}

// A pushed copy of the connected call: participations added and changed reach the delegate with
// the join cue, a presenter is reported, and someone else muting the user mutes the engine's
// microphone with the remote-muted cue.
TEST_F(CallEndToEndTest, PushedCopiesDriveTheEngine)
{
    const auto call = makeCall();
    joinAndConnect(call);
    ASSERT_TRUE(waitForSubscription("/calls/4711"));
    EXPECT_FALSE(audio->isMicrophoneMuted());

    ASSERT_TRUE(push("/calls/4711",
                     QJsonDocument::fromJson(R"({
        "id": 4711, "uuid": "call-4711", "lock_version": 2, "channel": "/calls/4711",
        "participations": [
            {"id": 1, "status": "present", "profile": {"id": 101, "full_name": "Mira Tessel"},
             "muter": {"id": 102, "full_name": "Oskar Lind"}},
            {"id": 2, "status": "present", "profile": {"id": 102, "full_name": "Oskar Lind"},
             "shared_screen_indicator": "presenting"},
            {"id": 3, "status": "invited", "profile": {"id": 103, "full_name": "Ines Varga"}},
            {"id": 4, "status": "invited", "profile": {"id": 104, "full_name": "Tove Aas"}}
        ]})")
                         .object()));
    EXPECT_EQ(delegate->events.filter(QRegularExpression("^(added|status|presenting|muted)")),
              (QStringList{"status 2 present", "added 4", "presenting 2", "muted by 102"}));
    EXPECT_TRUE(call->muted());
    EXPECT_TRUE(audio->isMicrophoneMuted()) << "the engine's microphone";
    EXPECT_EQ(cues().filter("play"), (QStringList{"play 0", "play 7"}));

    // Unmuting clears who muted the user.
    call->toggleMuted();
    EXPECT_FALSE(audio->isMicrophoneMuted());
    EXPECT_FALSE(call->participationWithProfileId(101)->muter());
}

// Alone in a scheduled meeting the user hears the first-caller cue and a beep every 60 seconds of
// the call's clock from the engine's cue player, until someone else is present; a presenter taken
// over by another participant is one take-over event.
TEST_F(CallEndToEndTest, FirstCallerBeepAndPresenterTakeOver)
{
    const auto person = [](int id, int profileId, const char* status, bool presenting = false) {
        QJsonObject participation{{"id", id}, {"status", status}, {"profile", QJsonObject{{"id", profileId}}}};
        if (presenting)
            participation.insert("shared_screen_indicator", "presenting");
        return participation;
    };
    const auto copy = [](int version, const QJsonArray& participations) {
        return QJsonObject{{"id", 4711},
                           {"uuid", "call-4711"},
                           {"lock_version", version},
                           {"channel", "/calls/4711"},
                           {"participations", participations}};
    };
    const auto clock = std::make_shared<ManualClock>();
    const auto call = makeCall();
    call->setMeeting(std::make_shared<Meeting>());
    call->setClock(clock);
    joinAndConnect(call);
    ASSERT_TRUE(waitForSubscription("/calls/4711"));

    const QJsonArray alone{person(1, 101, "present"), person(2, 102, "invited"), person(3, 103, "invited")};
    ASSERT_TRUE(push("/calls/4711", copy(2, alone)));
    EXPECT_EQ(cues().filter("play"), QStringList{"play 6"});
    clock->advance(std::chrono::seconds(121));
    EXPECT_EQ(cues().filter("play"), (QStringList{"play 6", "play 11", "play 11"}));

    ASSERT_TRUE(push("/calls/4711",
                     copy(3, {person(1, 101, "present"), person(2, 102, "present", true), person(3, 103, "invited")})));
    EXPECT_FALSE(call->isFirstCallerBeepRunning());
    EXPECT_EQ(cues().filter("play"), (QStringList{"play 6", "play 11", "play 11", "play 0"}));
    EXPECT_TRUE(cues().contains("stop 11"));
    ASSERT_TRUE(push("/calls/4711",
                     copy(4, {person(1, 101, "present"), person(2, 102, "present"), person(3, 103, "present", true)})));
    EXPECT_EQ(delegate->events.filter(QRegularExpression("^(presenting|taken over|presentation)")),
              (QStringList{"presenting 2", "taken over by 3"}));
    clock->advance(std::chrono::seconds(120));
    EXPECT_EQ(cues().filter("play 11").size(), 2) << "no beep once someone else is present";
}

// Signing out during a call hangs the call up before anything else: the server hears the end of
// the session.
TEST_F(CallEndToEndTest, SignOutDuringACallHangsUpFirst)
{
    const auto call = makeCall();
    joinAndConnect(call);
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));

    const auto manager = std::make_shared<KivoLoginManager>();
    manager->logout();
    EXPECT_EQ(call->state(), kCallStateLeaving);
    ASSERT_TRUE(waitForHangups(1)) << "the stop queued on the main queue";
    ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); }, std::chrono::seconds(10)))
        << notifications.join(' ').toStdString();
}

// Quitting right after a hang-up: the session's stop runs before the audio library terminates,
// within the same turn of the main thread.
TEST_F(CallEndToEndTest, QuitStopsTheSessionBeforeTheLibraryTerminates)
{
    const auto call = makeCall();
    joinAndConnect(call);
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));

    call->hangup();
    Call::terminate();
    EXPECT_EQ(audio->deviceEventListenerCount(), 0u) << "the stop ran before terminate returned";
    EXPECT_EQ(audio->stopSession(), kAudioClientStopSessionNotStarted);
    EXPECT_TRUE(server.waitForAuth(fakes::AuthHangup, 1));
    // The library comes back for the tests that run after this one in the same process.
    ASSERT_EQ(audio_client_global_initialize(), 0);
}

} // namespace call_end_to_end_test
} // namespace kivo::test
