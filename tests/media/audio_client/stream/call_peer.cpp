// A second whole audio client for the tests, as a program of its own (the device layer is one per
// process): the client core on the product's device layer over the scripted sound server, paced
// by its IO thread, whose microphone plays a tone. It joins the call on the fake audio server over
// DTLS and listens for the other side's tone.
//
//   call_peer <port> <certificate authority> <microphone Hz> <expected Hz>
//       prints "connected" once the session is connected and "heard <expected Hz>" once its
//       speaker played that tone, then talks on until a line arrives on its standard input (or
//       for a minute) and ends 0 after stopping its session; on a failure it prints what failed
//       and ends 1.

#include "tests/media/audio_client/stream/FakeSoundTones.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/engine/audio_client_session.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/stream/media_stream.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr auto kConnectTime = std::chrono::seconds(20);
constexpr auto kListenTime = std::chrono::seconds(20);
constexpr int kTalkTimeMs = 60000;

std::atomic<int32_t> g_state{0};

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void logLine(int level, const char* text, void*)
{
    if (level >= QLOG_LOGGER_ERROR)
        say(std::string("log: ") + text);
}

void stateChanged(int32_t state, int32_t, void*, const audio_client_session*)
{
    g_state.store(state);
}

// Until the condition holds, checked every 20 ms (the sound server's IO thread and the session's
// threads change what it reads); false when the time runs out.
template <typename Condition>
bool waitFor(std::chrono::seconds timeout, Condition condition)
{
    return kivo::test::stepUntil([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, condition,
                                 timeout);
}

int fail(const std::string& what)
{
    say("failed: " + what);
    return 1;
}

int runCall(const snd_fake_backend& sound, uint16_t port, double expected)
{
    audio_client_parts parts = {snd_front_end(), &media_stream_client_ops, nullptr};
    audio_client_s* client = nullptr;
    if (audio_client_create_with(&client, logLine, nullptr, &parts) != 0)
        return fail("create");
    audio_client_session session;
    audio_client_session_init(&session);
    session.service = 3;
    session.transport_mode = 3;
    session.host = const_cast<char*>("localhost");
    session.base_port = port;
    session.token = const_cast<char*>("tk-call-peer");
    session.call_id = 4343;
    session.locale_id = 1033;
    session.spk_codec = 6;
    session.state_cb = stateChanged;
    int status = audio_client_start_session(client, &session);
    if (status == 0 && !waitFor(kConnectTime, [] { return g_state.load() == AUDIO_CLIENT_STATE_CONNECTED; }))
        status = fail("not connected");
    if (status == 0) {
        say("connected");
        fake_sound_tones::PlayedToneWatch speaker(sound);
        if (waitFor(kListenTime, [&] { return speaker.playedTone(expected); })) {
            say("heard " + std::to_string(static_cast<int>(expected)));
            pollfd input = {STDIN_FILENO, POLLIN, 0};
            poll(&input, 1, kTalkTimeMs);
        } else {
            status = fail("the other side's tone was not played");
        }
    }
    if (audio_client_stop_session(client) != 0 && status == 0)
        status = fail("stop");
    audio_client_destroy(client);
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5)
        return fail("usage: call_peer <port> <certificate authority> <microphone Hz> <expected Hz>");
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const double microphone = std::atof(argv[3]);
    const double expected = std::atof(argv[4]);

    auto sound = std::make_shared<snd_fake_backend>();
    sound->add_default_pair("peer-speaker", "peer-microphone");
    sound->queue_capture(fake_sound_tones::tone(microphone, 60));
    auto monitor = std::make_shared<snd_device_monitor>(sound);
    if (monitor->start() != SND_OK)
        return fail("monitor");
    snd_device_monitor::set_shared(monitor);
    if (sound->start_paced() != SND_OK)
        return fail("paced sound server");
    if (audio_client_global_initialize() != 0 || ssl_set_ca_file(argv[2]) != 0)
        return fail("set-up");

    const int result = runCall(*sound, port, expected);

    audio_client_global_terminate();
    sound->stop_paced();
    snd_device_monitor::set_shared(nullptr);
    monitor->stop();
    return result;
}
