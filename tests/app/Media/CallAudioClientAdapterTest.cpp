// A call driving the real AudioClient through the adapter the application installs: the engine
// core runs on the scripted device layer and streams, the call on the fake REST service and push
// relay. The session's start, the engine's states, the microphone mute, the levels and the stop
// travel the whole way between the call and the engine.

// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword.
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/event_manager.h"
#include "tests/support/media/ScriptedSnd.h"
#include "tests/support/media/ScriptedStreams.h"

#include "app/Media/CallAudioClientAdapter.h"
#include "media/audio_client/client/AudioClient.h"
#include "tests/common/Models/Calls/CallFixture.h"

namespace kivo::test {
namespace call_audio_client_adapter_test {

class CallAudioClientAdapterTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        if (HasFatalFailure())
            return;
        snd.setDevices({{"mic", "Microphone", SND_DEVICE_FLAG_INPUT | SND_DEVICE_FLAG_DEFAULT},
                        {"spk", "Speakers", SND_DEVICE_FLAG_OUTPUT | SND_DEVICE_FLAG_DEFAULT}});
        parts = {snd.api(), streams.ops(), nullptr};
        audio = AudioClient::create(&parts);
        ASSERT_TRUE(CallAudioClientAdapter::install(audio));
        ASSERT_TRUE(Call::init()) << "the global set-up through the adapter";
    }
    void TearDown() override
    {
        CallFixture::TearDown();
        // The scripted parts go with this fixture: the engine must go first.
        CallAudioClient::setSharedInstance(media.audio);
        if (!audio)
            return;
        audio->setDelegate(nullptr);
        EXPECT_EQ(audio.use_count(), 1) << "something still holds the audio client";
        audio.reset();
    }

    void post(int32_t event, int32_t value = 0)
    {
        ASSERT_EQ(event_manager_post_media_stream_event(audio_client_get_event_manager(audio->engine()), event, value),
                  0);
    }

    ScriptedSnd snd;
    ScriptedStreams streams;
    audio_client_parts parts{};
    std::shared_ptr<AudioClient> audio;
};

TEST_F(CallAudioClientAdapterTest, ACallDrivesTheAudioClientAndHearsItsReports)
{
    const auto call = makeCall();
    ASSERT_TRUE(std::dynamic_pointer_cast<CallAudioClientAdapter>(CallAudioClient::sharedInstance()));
    call->join();
    ASSERT_TRUE(waitUntil([&] { return streams.mediaStarts() == 1; }));
    const ScriptedStreams::Record record = streams.record();
    EXPECT_EQ(record.host, "media7.kivo.example");
    EXPECT_EQ(record.call_id, 4711u);
    EXPECT_EQ(streams.muted(), 0);
    EXPECT_EQ(audio->deviceEventListenerCount(), 1u);

    // The engine's states become the call's.
    post(AUDIO_CLIENT_EVENT_CONNECTING);
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }));
    EXPECT_EQ(notifications, (QStringList{"1/0", "2/0"}));
    post(AUDIO_CLIENT_EVENT_QUALITY, kAudioClientStatusPoorNetwork);
    ASSERT_TRUE(waitUntil([&] { return delegate->events.contains("code 59"); }));

    // The microphone mute goes down to the engine and is read back from it.
    call->setMuted(true);
    EXPECT_EQ(streams.muted(), 1);
    EXPECT_TRUE(call->muted());
    call->setMuted(false);
    EXPECT_FALSE(call->muted());

    // Levels reach the call. The bridge drops a report that comes while its thread is busy
    // (starting, or delivering the report before), as the engine's next report follows soon: each
    // is sent again until taken.
    ASSERT_TRUE(waitUntil([&] { return streams.sendVolumes({{102, 4}, {103, -1}}) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return delegate->events.contains("volumes"); }));
    ASSERT_TRUE(waitUntil([&] { return streams.sendStrengths({{102, 3}}) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return delegate->events.contains("signals"); }));
    EXPECT_EQ(call->volumeStates(), (AudioLevels{{102, 4}, {103, -1}}));

    // Hanging up stops the session and its device listener.
    call->hangup();
    ASSERT_TRUE(waitUntil([&] { return streams.mediaStops() == 1; }));
    EXPECT_FALSE(streams.mediaExists());
    EXPECT_EQ(audio->deviceEventListenerCount(), 0u);
    EXPECT_EQ(audio->stopSession(), kAudioClientStopSessionNotStarted);
}

// A start the engine refuses is a failed connection for the call.
TEST_F(CallAudioClientAdapterTest, ARefusedStartFailsTheCall)
{
    streams.mediaStartResult = 4; // the device layer failed
    const auto call = makeCall();
    call->join();
    ASSERT_TRUE(waitUntil([&] { return call->state() != kCallStateJoining; }));
    EXPECT_EQ(streams.mediaStarts(), 1);
    EXPECT_EQ(notifications.last(), QStringLiteral("%1/%2").arg(call->state()).arg(AUDIO_CLIENT_ERR_DEVICE));
    EXPECT_FALSE(streams.mediaExists()) << "the engine cleared the failed session";
}

} // namespace call_audio_client_adapter_test
} // namespace kivo::test
