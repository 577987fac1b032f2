#pragma once

// The fake audio server's audio: it reads the realtime packets a client sent (their fields and
// their audio, decoded with the real codecs) and plays a scripted stream to a client (tones,
// silence, packets without audio, losses, reordering, explicit sequence numbers, participants'
// volumes, a HANGUP with or without a status), encoded with the real codecs. It is written on the
// codec libraries and the wire schema directly, never on the client's own codec or packet code,
// so that a fault of the client is not hidden by the same code on both ends.
//
// Codecs: mulaw16 (1), pcm16-16 (2), opus-low, opus-med and opus-high (6 to 8) and mulaw8 (9).
// A played stream runs on a thread of its own, paced at 20 ms a packet, as fast as the server
// takes them, or a packet each time the test releases one; every method may be called from any
// thread.

#include "tests/fakes/audio_server/FakeAudioServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fakes {

// One realtime packet as the server read it.
struct ReceivedAudio {
    std::chrono::steady_clock::time_point at;
    uint32_t seq = 0;
    uint32_t sampleTime = 0;
    uint32_t codec = 0;
    uint32_t flags = 0; // 1 ping, 2 not a presenter
    Bytes audio;
    uint32_t totalFramesLost = 0;
    uint64_t serverTime = 0;
    uint64_t echoTime = 0;
    uint64_t ntpTime = 0;
    uint64_t clientTime = 0;
    size_t clientStats = 0;
};

// The realtime packets among those received (in order of arrival); others are left out.
std::vector<ReceivedAudio> realtimeAudio(const std::vector<AudioPacket>& packets);

// Samples per 20 ms frame and sample rate of a codec mode; 0 for a mode the fake does not speak.
int fakeCodecFrame(uint32_t mode);
int fakeCodecRate(uint32_t mode);

// The audio of the packets decoded with the mode's codec, frames in the packets' order; packets
// without audio add nothing. Empty when a frame does not decode.
std::vector<int16_t> decodeAudio(const std::vector<ReceivedAudio>& packets, uint32_t mode);

// The frequency (Hz) whose sine fits the samples best, searched from `low` to `high` in 1 Hz steps.
double dominantFrequency(const std::vector<int16_t>& samples, int rate, double low, double high);

// A realtime packet as the server sends it: the audio (already encoded with the mode's codec, or
// empty) with its sequence number and sample time, no participants.
Bytes realtimePacket(uint16_t seq, uint32_t sampleTime, uint32_t codec, const Bytes& audio);

// One step of a played stream.
struct StreamStep {
    enum Kind { Tone, Silence, Empty, Lose, Swap, Packet, Hangup, Echo };
    Kind kind = Tone;
    int frames = 1;
    double frequency = 0;
    double amplitude = 0.3;
    std::chrono::milliseconds delay{0}; // Echo
    uint16_t seq = 0;                   // Packet: the packet's sequence number (its sample time follows it)
    std::optional<uint32_t> status;     // Hangup

    // Frames of a sine; of encoded silence; of packets without audio bytes; frames lost (sequence
    // and sample time go on, nothing is sent); the next two packets sent in swapped order; one
    // packet with the given sequence number; a HANGUP; frames of what the client sent on the
    // connection, each sent back `delay` after it arrived (the client's audio bytes as they were
    // when its codec is the stream's, else silence; silence while nothing is due).
    static StreamStep tone(double frequency, int frames, double amplitude = 0.3);
    static StreamStep silence(int frames);
    static StreamStep empty(int frames);
    static StreamStep lose(int frames);
    static StreamStep swap();
    static StreamStep packet(uint16_t seq);
    static StreamStep hangup(std::optional<uint32_t> status);
    static StreamStep echo(int frames, std::chrono::milliseconds delay);
};

struct StreamOptions {
    uint32_t codec = 6;
    bool paced = true; // 20 ms a packet, else as fast as the server sends
    // Each frame (a lost one too) and each HANGUP waits for a release(); `paced` then plays no
    // part.
    bool released = false;
    uint16_t firstSeq = 100;
    uint32_t firstSampleTime = 160000;
    // Participants on every packet: profile id, wire volume (level = -volume), muted.
    struct Profile {
        uint32_t id;
        uint32_t volume;
        bool muted;
    };
    std::vector<Profile> profiles;
};

class FakeAudioStream {
public:
    explicit FakeAudioStream(FakeAudioServer& server);
    ~FakeAudioStream();
    FakeAudioStream(const FakeAudioStream&) = delete;
    FakeAudioStream& operator=(const FakeAudioStream&) = delete;

    // Plays the script on the connection on a thread of its own; false when one is playing or the
    // codec is not spoken.
    bool play(int connection, std::vector<StreamStep> script, StreamOptions options = {});
    // Until the script has been sent; false on time-out.
    bool waitDone(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Lets a script played with `released` send that many more packets.
    void release(size_t packets = 1);
    // Ends a playing script early and joins its thread.
    void stop();

    // Packets sent and packets the server refused to send (the connection was gone).
    size_t sent() const { return m_sent.load(); }
    size_t failed() const { return m_failed.load(); }

private:
    void run(int connection, std::vector<StreamStep> script, StreamOptions options);

    FakeAudioServer& m_server;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_releaseMutex;
    std::condition_variable m_releaseChanged;
    size_t m_released = 0; // packets a released script may still send
    std::atomic<bool> m_done{true};
    std::atomic<size_t> m_sent{0};
    std::atomic<size_t> m_failed{0};
};

} // namespace fakes
