// kivo-fake-audio-server: the fake audio server as a program of its own, for the demo service.
// It listens on 127.0.0.1 (WebSocket on the base port, DTLS on base + 200, secure WebSocket on
// base + 300), answers every authentication, and plays to each authenticated connection a few
// seconds of audio on which the demo's participants speak up and quieten down, one change a
// second, so that a client has volumes to show: a chime once the client's first audio came (its
// sound runs then), then what the client sends, echoed a second late (so a client with sound hears
// the chime and its own microphone). From then on, as a real server mixing a quiet room, it sends
// silence with the participants at their quietest, 20 ms a packet, until the connection closes: a
// client hears from the server all through the call, or it would take the call for lost. Its first line on standard output is
// {"basePort": <port>, "caFile": "<the test authority's PEM file>"}; it ends when its standard
// input closes (or on SIGTERM). What it does is written to standard error. With --refuse it
// refuses every authentication with 403 instead.
//
//   kivo-fake-audio-server [--participants ID,ID,...] [--refuse]

#include "tests/fakes/FakeProgramSupport.h"
#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChanges = 8;          // volume changes per connection, one a second, before the silence
constexpr int kFramesPerChange = 50; // 20 ms frames
constexpr std::chrono::milliseconds kEchoDelay{1000};
// How long the chime waits for the client's first audio at most.
constexpr std::chrono::seconds kChimeWait{10};

// Until the connection sent its first audio (a client sends what its microphone hears once its
// sound devices run, and plays what comes from then on), the program ends, or the wait is up.
void waitForClientAudio(const fakes::FakeAudioServer& server, int connection, const std::atomic<bool>& quit)
{
    const auto end = std::chrono::steady_clock::now() + kChimeWait;
    size_t looked = 0;
    while (!quit && std::chrono::steady_clock::now() < end) {
        const std::vector<fakes::AudioPacket> all = server.received();
        std::vector<fakes::AudioPacket> fresh;
        for (; looked < all.size(); ++looked) {
            if (all[looked].connection == connection)
                fresh.push_back(all[looked]);
        }
        for (const fakes::ReceivedAudio& packet : fakes::realtimeAudio(fresh)) {
            if (!packet.audio.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "fake audio server: no audio from connection %d within %lld s; the chime plays anyway\n",
                 connection, static_cast<long long>(kChimeWait.count()));
}

// Plays the participants' changing volumes to one connection, then silence, until the connection
// is gone or the program ends. The chime waits for the client's sound to run, or it would play unheard.
void speakTo(fakes::FakeAudioServer& server, int connection, std::vector<uint32_t> participants,
             const std::atomic<bool>& quit)
{
    waitForClientAudio(server, connection, quit);
    fakes::FakeAudioStream stream(server);
    uint16_t seq = 100;
    uint32_t sampleTime = 160000;
    for (int change = 0; !quit; ++change) {
        fakes::StreamOptions options;
        options.firstSeq = seq;
        options.firstSampleTime = sampleTime;
        seq = static_cast<uint16_t>(seq + kFramesPerChange);
        sampleTime += kFramesPerChange * 320;
        // Wire volume 0 is the loudest level, 42 the quietest; each participant in turn, then all
        // quiet.
        for (size_t i = 0; i < participants.size(); ++i)
            options.profiles.push_back(
                {participants[i], change < kChanges ? static_cast<uint32_t>(((change + i) % 4) * 14) : 42u, false});
        // The first second a two-note chime, then the client's own audio a second late, then silence.
        std::vector<fakes::StreamStep> script = {fakes::StreamStep::echo(kFramesPerChange, kEchoDelay)};
        if (change == 0)
            script = {fakes::StreamStep::tone(880, 10, 0.25), fakes::StreamStep::tone(1320, 15, 0.25),
                      fakes::StreamStep::silence(kFramesPerChange - 25)};
        else if (change >= kChanges)
            script = {fakes::StreamStep::silence(kFramesPerChange)};
        if (!stream.play(connection, std::move(script), options) || !stream.waitDone())
            return;
        if (stream.failed() > 0)
            return; // the connection closed
    }
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<uint32_t> participants = {101, 102};
    bool refuse = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refuse") == 0) {
            refuse = true;
        } else if (std::strcmp(argv[i], "--participants") == 0 && i + 1 < argc) {
            participants = fakes::parseProfileIds(argv[++i]);
            if (participants.empty()) {
                std::fprintf(stderr, "kivo-fake-audio-server: --participants takes profile ids, e.g. 101,102\n");
                return 64;
            }
        } else {
            std::fprintf(stderr, "usage: kivo-fake-audio-server [--participants ID,ID,...] [--refuse]\n");
            return 64;
        }
    }

    fakes::FakeAudioServer server;
    if (!server.start()) {
        std::fprintf(stderr, "kivo-fake-audio-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    fakes::AuthAnswer answer;
    if (refuse) {
        answer.status = 403;
        answer.authorized = false;
    }
    server.setAuthAnswers({answer});
    std::printf("{\"basePort\": %u, \"caFile\": \"%s\"}\n", unsigned(server.basePort()), server.caFile().c_str());
    std::fflush(stdout);

    std::atomic<bool> quit{false};
    fakes::setWhenInputCloses(quit);

    std::set<int> served;
    std::vector<std::thread> speakers;
    size_t hangups = 0;
    while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const fakes::AuthRecord& request : server.authMessages(fakes::AuthRequest)) {
            if (!served.insert(request.connection).second)
                continue;
            std::fprintf(stderr, "fake audio server: %s connection %d %s for call %u\n",
                         fakes::audioTransportName(request.transport), request.connection,
                         refuse ? "refused" : "authenticated", request.callId);
            if (refuse)
                continue;
            speakers.emplace_back(speakTo, std::ref(server), request.connection, participants, std::cref(quit));
        }
        const std::vector<fakes::AuthRecord> ended = server.authMessages(fakes::AuthHangup);
        for (; hangups < ended.size(); ++hangups)
            std::fprintf(stderr, "fake audio server: connection %d hung up\n", ended[hangups].connection);
    }
    for (std::thread& speaker : speakers)
        speaker.join();
    server.stop();
    return 0;
}
