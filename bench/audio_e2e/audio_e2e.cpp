// Mouth-to-ear latency of a two-party call on loopback. A measuring program, not a test.
//
// Two audio clients join one call through the fake audio server, which relays each one's audio
// packets to the other (optionally dropping 2 % and delaying each by 0 to 30 ms). Their device
// doubles model a sound card with one 20 ms period of buffering each way: a captured frame is
// handed to the engine one period after its first sample was heard, and a rendered frame plays
// one period after it was asked for. Each client's microphone hears silence with a marker (a
// 5 ms, 1 kHz burst) every 500 ms; the other client's speaker output is scanned for the burst's
// onset. For every marker the program notes when it was captured, when the server read the
// packet that carried it, when the relay passed it on and when its onset played, and the fill
// of the speaker's signal buffer at that moment. The media loop's pass times come from the
// media stream's pass observer; CPU is the whole process's (both clients, the server, the relay
// and the doubles) over the measured window. The same observer follows each speaker's jitter
// buffer from its media thread: the ticks before its first packet, the silent ticks from that
// packet to the first frame played, the frames dropped (by the buffer or to shrink it) and its
// target and depth over the measured window. Each scenario runs three times; the table shows
// the median and the range.
//
// Usage: audio_e2e [seconds per run, default 20]

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"

#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/stream/spk_stream.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr double kPeriod = 0.020;
constexpr double kMarkerEvery = 0.5;
constexpr int kMarkerSamples = 80; // 5 ms
constexpr double kMarkerAmplitude = 0.5 * 32767;
constexpr double kOnsetThreshold = 0.25 * 32767;
constexpr int kRuns = 3;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- The device doubles: one instance per client, one microphone and one speaker each. ----

struct Party;

struct Direction {
    std::mutex mutex;
    bool open = false;
    bool started = false;
    snd_io_callback callback = nullptr;
    void* user = nullptr;
};

struct BenchHandle {
    Party* party;
    bool mic;
};

struct BenchSnd {
    Party* party = nullptr;
};

// One party's speaker jitter buffer, seen from its media thread at the top of every pass.
struct BufferTrace {
    int64_t ticks_before_first = -1; // ticks before its first packet
    int64_t silent_ticks = -1;       // ticks from the first packet to the first frame played
    uint64_t dropped_at_start = 0;   // drops when the measured window began
    uint64_t dropped = 0;            // drops at the last pass
    bool window_started = false;
    struct Sample {
        uint64_t time_usec;
        int32_t target;
        int32_t depth;
    };
    std::vector<Sample> samples; // over the measured window
};

// Which party a client belongs to (set before its session starts).
std::mutex g_parties_mutex;
std::map<audio_client_s*, Party*> g_parties;

struct Party {
    int index = 0;
    audio_client_s* client = nullptr;
    Direction mic;
    Direction spk;
    BenchHandle mic_handle{this, true};
    BenchHandle spk_handle{this, false};
    BenchSnd snd{this};
    int connection = 0;
    std::thread::id media_thread; // under g_parties_mutex, once its session started
    std::mutex trace_mutex;
    BufferTrace trace;
};

Party* partyOf(audio_client_s* client)
{
    std::lock_guard<std::mutex> lock(g_parties_mutex);
    auto found = g_parties.find(client);
    return found == g_parties.end() ? nullptr : found->second;
}

Direction& directionOf(snd_handle* handle)
{
    auto* h = reinterpret_cast<BenchHandle*>(handle);
    return h->mic ? h->party->mic : h->party->spk;
}

int openDirection(snd_handle** out, audio_client_s* client, snd_io_callback callback, void* user, bool mic)
{
    Party* party = partyOf(client);
    if (!party)
        return 1;
    Direction& d = mic ? party->mic : party->spk;
    std::lock_guard<std::mutex> lock(d.mutex);
    d.open = true;
    d.started = false;
    d.callback = callback;
    d.user = user;
    *out = reinterpret_cast<snd_handle*>(mic ? &party->mic_handle : &party->spk_handle);
    return 0;
}

int runDirection(snd_handle* handle, bool start)
{
    Direction& d = directionOf(handle);
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.open)
        return 1;
    d.started = start;
    return 0;
}

int closeDirection(snd_handle* handle)
{
    Direction& d = directionOf(handle);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.open = d.started = false;
    d.callback = nullptr;
    return 0;
}

// The instance of the next client to make its device layer.
std::atomic<Party*> g_next_party{nullptr};

const snd_interface kBenchSnd = {
    []() -> snd_s* {
        Party* party = g_next_party.load();
        return party ? reinterpret_cast<snd_s*>(&party->snd) : nullptr;
    },
    [](snd_s*, audio_client_s*, int32_t, qlog_logger*, const snd_engine_ops*) -> int { return 0; },
    [](snd_s*, int32_t, int32_t) -> int { return 0; },
    [](snd_s*) {},
    [](snd_handle** out, audio_client_s* client, const char*, snd_io_callback callback, void* user) -> int {
        return openDirection(out, client, callback, user, true);
    },
    [](snd_handle* h) -> int { return runDirection(h, true); },
    [](snd_handle* h) -> int { return runDirection(h, false); },
    [](snd_handle* h) -> int { return closeDirection(h); },
    [](snd_handle** out, audio_client_s* client, const char*, snd_io_callback callback, void* user) -> int {
        return openDirection(out, client, callback, user, false);
    },
    [](snd_handle* h) -> int { return runDirection(h, true); },
    [](snd_handle* h) -> int { return runDirection(h, false); },
    [](snd_handle* h) -> int { return closeDirection(h); },
    [](snd_handle*, int32_t) -> int { return 0; },
    [](snd_handle*) -> int32_t { return 0; },
    [](snd_handle*) -> uint32_t { return kFrame; },
    [](snd_s*, snd_device_list** out) -> int { return snd_device_list_alloc(out, 1); },
    [](snd_s*, snd_metrics_callback, void*) -> int { return 0; },
    [](snd_s*, snd_device_listener, void*) -> int { return 0; },
    []() -> uint32_t { return 0; },
    nullptr,
    nullptr,
};

// ---- What is measured. ----

struct Marker {
    int from = 0;         // the party whose microphone heard it
    double captured = 0;  // when its first sample was heard
    double at_server = 0; // when the server read the packet carrying its onset (0: not seen)
    double relayed = 0;   // when the relay passed that packet on
    double played = 0;    // when its onset played at the other party (0: not heard)
    double queued = 0;    // the other speaker's signal buffer fill then, seconds
};

// The media loops' pass times, per thread, while recording.
std::atomic<bool> g_recording{false};
std::mutex g_pass_mutex;
struct PassTimes {
    std::vector<uint64_t> times;
    double cpu_first = -1; // the media thread's own CPU time at its first and last recorded pass
    double cpu_last = 0;
};
std::map<std::thread::id, PassTimes> g_pass_times;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The party whose media thread this is, or none.
Party* partyOfThisThread()
{
    std::lock_guard<std::mutex> lock(g_parties_mutex);
    for (auto& [client, party] : g_parties)
        if (party->media_thread == std::this_thread::get_id())
            return party;
    return nullptr;
}

void traceBuffer(uint64_t time_usec)
{
    Party* party = partyOfThisThread();
    spk_stream* spk = party ? party->client->spk_stream : nullptr;
    jitter_buffer_t* jb = spk ? spk->jitter_buffer : nullptr;
    if (!jb)
        return;
    std::lock_guard<std::mutex> lock(party->trace_mutex);
    BufferTrace& t = party->trace;
    if (t.ticks_before_first < 0 && jb->first_index >= 0)
        t.ticks_before_first = jb->ticks;
    if (t.silent_ticks < 0 && jb->last_given >= 0 && t.ticks_before_first >= 0)
        t.silent_ticks = jb->ticks - t.ticks_before_first;
    t.dropped = jb->dropped + spk->shrink_drops;
    if (!g_recording.load())
        return;
    if (!t.window_started) {
        t.window_started = true;
        t.dropped_at_start = t.dropped;
    }
    t.samples.push_back({time_usec, jb->target, jb->size(jb)});
}

void onPass(uint64_t time_usec, void*)
{
    traceBuffer(time_usec);
    if (!g_recording.load())
        return;
    const double cpu = threadCpuSeconds();
    std::lock_guard<std::mutex> lock(g_pass_mutex);
    PassTimes& p = g_pass_times[std::this_thread::get_id()];
    p.times.push_back(time_usec);
    if (p.cpu_first < 0)
        p.cpu_first = cpu;
    p.cpu_last = cpu;
}

// ---- The relay. ----

struct RelayItem {
    Clock::time_point due;
    int to;
    fakes::Bytes packet;
};

class Relay {
public:
    Relay(fakes::FakeAudioServer& server, double loss, double jitter_ms)
        : m_server(server), m_loss(loss), m_jitter(jitter_ms), m_random(20261215)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void setParties(Party* a, Party* b)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parties[0] = a;
        m_parties[1] = b;
    }
    // On the server's thread: every realtime packet of one party goes on to the other.
    void take(const fakes::AudioPacket& packet)
    {
        std::vector<fakes::ReceivedAudio> audio = fakes::realtimeAudio({packet});
        if (audio.empty())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        int from = -1;
        for (int i = 0; i < 2; ++i)
            if (m_parties[i] && m_parties[i]->connection == packet.connection)
                from = i;
        if (from < 0)
            return;
        const fakes::ReceivedAudio& a = audio.front();
        // The marker's onset: the first loud frame after a quiet one.
        bool onset = false;
        if (!a.audio.empty()) {
            std::vector<int16_t> samples = fakes::decodeAudio(audio, a.codec);
            int16_t peak = 0;
            for (int16_t s : samples)
                peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
            const bool loud = peak > kOnsetThreshold;
            onset = loud && !m_loud[from];
            m_loud[from] = loud;
        }
        std::uniform_real_distribution<double> unit(0, 1);
        if (unit(m_random) < m_loss)
            return; // the marker, if this was it, is then not heard
        const auto delay = std::chrono::duration<double, std::milli>(unit(m_random) * m_jitter);
        RelayItem item{packet.at + std::chrono::duration_cast<Clock::duration>(delay), 1 - from,
                       fakes::realtimePacket(static_cast<uint16_t>(a.seq), a.sampleTime, a.codec, a.audio)};
        if (onset)
            m_onsets.push_back({from, seconds(packet.at), seconds(item.due)});
        m_queue.push_back(std::move(item));
        std::stable_sort(m_queue.begin(), m_queue.end(),
                         [](const RelayItem& x, const RelayItem& y) { return x.due < y.due; });
        m_wake.notify_all();
    }
    // The onsets the server saw: (from, read, relayed).
    struct Onset {
        int from;
        double read;
        double relayed;
    };
    std::vector<Onset> onsets()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onsets;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            if (m_queue.empty()) {
                m_wake.wait(lock);
                continue;
            }
            if (Clock::now() < m_queue.front().due) {
                m_wake.wait_until(lock, m_queue.front().due);
                continue;
            }
            RelayItem item = std::move(m_queue.front());
            m_queue.pop_front();
            const int to = m_parties[item.to] ? m_parties[item.to]->connection : 0;
            lock.unlock();
            if (to != 0)
                m_server.send(to, item.packet);
            lock.lock();
        }
    }

    fakes::FakeAudioServer& m_server;
    double m_loss;
    double m_jitter;
    std::mt19937 m_random;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<RelayItem> m_queue;
    Party* m_parties[2] = {nullptr, nullptr};
    bool m_loud[2] = {false, false};
    std::vector<Onset> m_onsets;
    bool m_quit = false;
    std::thread m_thread;
};

// ---- The device clock: both parties' sound cards, one 20 ms period each. ----

class Devices {
public:
    Devices(Party* a, Party* b) : m_parties{a, b}
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Devices()
    {
        m_quit = true;
        m_thread.join();
    }
    // Markers captured and heard, in order.
    std::vector<Marker> markers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_markers;
    }
    void setRecording(bool on) { m_recording = on; }

private:
    void run()
    {
        auto next = Clock::now();
        uint64_t frame = 0;
        while (!m_quit) {
            next += std::chrono::microseconds(20000);
            std::this_thread::sleep_until(next);
            const double now = seconds(Clock::now());
            for (int i = 0; i < 2; ++i) {
                capture(i, now, frame);
                render(i, now);
            }
            ++frame;
        }
    }
    // The frame heard during the last period: silence, or a marker starting at its first sample
    // every 500 ms (the second party's half a period later than the first's).
    void capture(int i, double now, uint64_t frame)
    {
        Direction& d = m_parties[i]->mic;
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.started || !d.callback)
            return;
        std::vector<int16_t> samples(kFrame, 0);
        const uint64_t every = static_cast<uint64_t>(kMarkerEvery / kPeriod);
        const bool marker = (frame + static_cast<uint64_t>(i) * every / 2) % every == 0;
        const double heard = now - kPeriod; // the period's first sample
        if (marker) {
            for (int n = 0; n < kMarkerSamples; ++n)
                samples[static_cast<size_t>(n)] = static_cast<int16_t>(
                    std::lround(kMarkerAmplitude * std::sin(2 * std::numbers::pi * 1000 * n / kRate)));
            if (m_recording) {
                std::lock_guard<std::mutex> mlock(m_mutex);
                Marker m;
                m.from = i;
                m.captured = heard;
                m_markers.push_back(m);
            }
        }
        d.callback(samples.data(), kFrame, d.user, nullptr, heard);
    }
    // The frame asked for now plays one period later; the marker's onset is its first loud sample.
    void render(int i, double now)
    {
        Direction& d = m_parties[i]->spk;
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.started || !d.callback)
            return;
        std::vector<int16_t> samples(kFrame, 0);
        d.callback(samples.data(), kFrame, d.user, nullptr, now);
        double queued = 0;
        if (spk_stream* spk = m_parties[i]->client->spk_stream)
            queued = static_cast<double>(signal_buf_available(spk->signal_buffer)) / kRate;
        // An onset: the first loud sample after at least a frame of quiet.
        for (int n = 0; n < kFrame; ++n) {
            if (std::abs(samples[static_cast<size_t>(n)]) <= kOnsetThreshold) {
                ++m_quietRun[i];
                continue;
            }
            if (m_quietRun[i] >= kFrame && m_recording) {
                std::lock_guard<std::mutex> mlock(m_mutex);
                // The newest marker of the other party not yet heard.
                for (auto it = m_markers.rbegin(); it != m_markers.rend(); ++it) {
                    if (it->from == 1 - i && it->played == 0 && it->captured < now) {
                        it->played = now + kPeriod + static_cast<double>(n) / kRate;
                        it->queued = queued;
                        break;
                    }
                }
            }
            m_quietRun[i] = 0;
        }
    }

    Party* m_parties[2];
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_recording{false};
    std::mutex m_mutex;
    std::vector<Marker> m_markers;
    int m_quietRun[2] = {kFrame, kFrame};
    std::thread m_thread;
};

// ---- One run. ----

struct Row {
    std::string name;
    int markers = 0;
    int heard = 0;
    double mean = 0, p95 = 0;
    double framing = 0, codec = 0, network = 0, jitter = 0, fill = 0, device = 0;
    double period = 0, period_p99_error = 0;
    double cpu = 0;       // percent of a core per client, the whole process
    double media_cpu = 0; // percent of a core, one client's media stream thread
    // Per direction, to the speaker of party i.
    BufferTrace trace[2];
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t index = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1));
    return v[index];
}

double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median (low-high)" of the runs.
std::string spread(std::vector<double> v, int decimals = 1)
{
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    char text[64];
    snprintf(text, sizeof text, "%.*f(%.*f-%.*f)", decimals, median(v), decimals, v.front(), decimals, v.back());
    return text;
}

// The target at the end of each second of the window and the mean depth over it.
void printSeconds(const BufferTrace& t)
{
    if (t.samples.empty())
        return;
    const uint64_t start = t.samples.front().time_usec;
    size_t k = 0;
    for (uint64_t second = 1; k < t.samples.size(); ++second) {
        double depth = 0;
        int n = 0;
        int32_t target = 0;
        for (; k < t.samples.size() && t.samples[k].time_usec - start < second * 1000000; ++k, ++n) {
            depth += t.samples[k].depth;
            target = t.samples[k].target;
        }
        if (n > 0)
            printf(" %d/%.1f", target, depth / n);
    }
}

void quietLog(int, const char*, void*) { }

// The codec's own part: its algorithmic delay (where a burst's onset comes out of a decode of
// its encoding) plus one frame's decode time (the encode is inside the framing measured).
double codecDelay()
{
    codec_t* enc = codec_alloc();
    codec_t* dec = codec_alloc();
    codec_init(enc, 6, nullptr);
    codec_init(dec, 6, nullptr);
    std::vector<int16_t> in(kFrame * 10, 0);
    for (int n = 0; n < kMarkerSamples; ++n)
        in[static_cast<size_t>(kFrame * 5 + n)] =
            static_cast<int16_t>(std::lround(kMarkerAmplitude * std::sin(2 * std::numbers::pi * 1000 * n / kRate)));
    std::vector<int16_t> out;
    double work = 0;
    for (int f = 0; f < 10; ++f) {
        uint8_t bytes[1500];
        size_t length = sizeof bytes;
        std::vector<int16_t> decoded(kFrame);
        size_t count = decoded.size();
        codec_encode(enc, in.data() + f * kFrame, kFrame, bytes, &length);
        const auto t0 = Clock::now();
        codec_decode(dec, bytes, length, decoded.data(), &count);
        work += std::chrono::duration<double>(Clock::now() - t0).count();
        out.insert(out.end(), decoded.begin(), decoded.begin() + static_cast<long>(count));
    }
    codec_free(enc);
    codec_free(dec);
    size_t onset = 0;
    for (size_t n = 0; n < out.size(); ++n)
        if (std::abs(out[n]) > kOnsetThreshold) {
            onset = n;
            break;
        }
    const double algorithmic = onset > static_cast<size_t>(kFrame * 5)
        ? static_cast<double>(onset - static_cast<size_t>(kFrame * 5)) / kRate
        : 0;
    return algorithmic + work / 10;
}

std::optional<Row> runOnce(const std::string& name, bool websocket, double loss, double jitter_ms, double duration,
                           double codec_part)
{
    fakes::FakeAudioServer server;
    if (!server.start()) {
        fprintf(stderr, "%s: the fake audio server did not start\n", name.c_str());
        return std::nullopt;
    }
    if (ssl_set_ca_file(server.caFile().c_str()) != 0)
        return std::nullopt;
    server.setAuthAnswers({fakes::AuthAnswer{}});
    Relay relay(server, loss, jitter_ms);
    server.setResponder([&relay](const fakes::AudioPacket& packet) {
        relay.take(packet);
        return std::vector<fakes::Bytes>{};
    });

    Party parties[2];
    audio_client_parts parts = {&kBenchSnd, &media_stream_client_ops, nullptr};
    const std::string url = "ws://localhost:" + std::to_string(server.basePort());
    std::atomic<int> connected{0};
    auto onState = [](int32_t state, int32_t, void* context, const audio_client_session*) {
        if (state == AUDIO_CLIENT_STATE_CONNECTED)
            ++*static_cast<std::atomic<int>*>(context);
    };
    for (int i = 0; i < 2; ++i) {
        parties[i].index = i;
        if (audio_client_create_with(&parties[i].client, quietLog, nullptr, &parts) != 0)
            return std::nullopt;
        {
            std::lock_guard<std::mutex> lock(g_parties_mutex);
            g_parties[parties[i].client] = &parties[i];
        }
        const size_t before = server.connections().size();
        audio_client_session s;
        audio_client_session_init(&s);
        s.service = 3;
        s.transport_mode = websocket ? 1 : 3;
        s.host = const_cast<char*>("localhost");
        s.base_port = server.basePort();
        s.websocket_url = const_cast<char*>(url.c_str());
        s.token = const_cast<char*>("bench");
        s.call_id = 77;
        s.locale_id = 1033;
        s.spk_codec = 6;
        s.state_cb = onState;
        s.context = &connected;
        g_next_party = &parties[i];
        if (audio_client_start_session(parties[i].client, &s) != 0) {
            fprintf(stderr, "%s: session %d did not start\n", name.c_str(), i);
            return std::nullopt;
        }
        {
            std::lock_guard<std::mutex> lock(g_parties_mutex);
            parties[i].media_thread = parties[i].client->media_stream->thread.get_id();
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (connected.load() < i + 1 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<fakes::AudioConnection> all = server.connections();
        for (size_t c = before; c < all.size(); ++c)
            if (all[c].open)
                parties[i].connection = all[c].id;
        if (connected.load() < i + 1 || parties[i].connection == 0) {
            fprintf(stderr, "%s: client %d did not connect\n", name.c_str(), i);
            return std::nullopt;
        }
    }
    relay.setParties(&parties[0], &parties[1]);

    std::optional<Row> row;
    {
        Devices devices(&parties[0], &parties[1]);
        std::this_thread::sleep_for(std::chrono::seconds(2)); // start-up fill and jitter buffer settle
        {
            std::lock_guard<std::mutex> lock(g_pass_mutex);
            g_pass_times.clear();
        }
        g_recording = true;
        devices.setRecording(true);
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(duration));
        devices.setRecording(false);
        const double cpu = cpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        g_recording = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last markers arrive

        std::vector<Marker> markers = devices.markers();
        std::vector<Relay::Onset> onsets = relay.onsets();
        Row r;
        r.name = name;
        std::vector<double> total, framing, network, fill;
        for (Marker& m : markers) {
            ++r.markers;
            for (const Relay::Onset& o : onsets)
                if (o.from == m.from && o.read >= m.captured && o.read < m.captured + kMarkerEvery / 2) {
                    m.at_server = o.read;
                    m.relayed = o.relayed;
                    break;
                }
            if (m.played == 0 || m.at_server == 0)
                continue;
            ++r.heard;
            total.push_back(m.played - m.captured);
            framing.push_back(m.at_server - m.captured - kPeriod); // less the capture device's period
            network.push_back(m.relayed - m.at_server);
            fill.push_back(m.queued);
        }
        r.mean = mean(total) * 1e3;
        r.p95 = percentile(total, 0.95) * 1e3;
        r.device = 2 * kPeriod * 1e3;
        r.codec = codec_part * 1e3;
        r.framing = mean(framing) * 1e3;
        r.network = mean(network) * 1e3;
        r.fill = mean(fill) * 1e3;
        r.jitter = r.mean - r.device - r.framing - r.codec - r.network - r.fill;
        std::vector<double> periods, errors;
        {
            std::lock_guard<std::mutex> lock(g_pass_mutex);
            double thread_cpu = 0;
            double thread_wall = 0;
            for (auto& [thread, pass] : g_pass_times) {
                const std::vector<uint64_t>& times = pass.times;
                if (times.size() > 1) {
                    thread_cpu += pass.cpu_last - pass.cpu_first;
                    thread_wall += static_cast<double>(times.back() - times.front()) / 1e6;
                }
                for (size_t k = 1; k < times.size(); ++k) {
                    const double p = static_cast<double>(times[k] - times[k - 1]) / 1e3;
                    periods.push_back(p);
                    errors.push_back(std::abs(p - kPeriod * 1e3));
                }
            }
            r.media_cpu = thread_wall > 0 ? 100 * thread_cpu / thread_wall : 0;
        }
        r.period = mean(periods);
        r.period_p99_error = percentile(errors, 0.99);
        r.cpu = 100 * cpu / wall / 2;
        for (int i = 0; i < 2; ++i) {
            std::lock_guard<std::mutex> lock(parties[i].trace_mutex);
            r.trace[i] = parties[i].trace;
        }
        row = r;
    }
    for (Party& p : parties) {
        audio_client_stop_session(p.client);
        audio_client_destroy(p.client);
        std::lock_guard<std::mutex> lock(g_parties_mutex);
        g_parties.erase(p.client);
    }
    relay.setParties(nullptr, nullptr);
    server.setResponder(nullptr);
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    const double duration = argc > 1 ? std::max(2.0, atof(argv[1])) : 20.0;
    if (audio_client_global_initialize() != 0) {
        fprintf(stderr, "audio_client_global_initialize failed\n");
        return 1;
    }
    media_stream_set_pass_observer(onPass, nullptr);
    const double codec_part = codecDelay();
    struct Scenario {
        const char* name;
        bool websocket;
        double loss;
        double jitter;
    };
    const Scenario scenarios[] = {
        {"dtls", false, 0, 0},
        {"dtls 2% loss 30ms jitter", false, 0.02, 30},
        {"ws", true, 0, 0},
        {"ws 2% loss 30ms jitter", true, 0.02, 30},
    };
    std::vector<std::vector<Row>> runs; // per scenario, its runs
    for (const Scenario& s : scenarios) {
        runs.emplace_back();
        for (int run = 0; run < kRuns; ++run) {
            std::optional<Row> row = runOnce(s.name, s.websocket, s.loss, s.jitter, duration, codec_part);
            if (!row) {
                audio_client_global_terminate();
                return 1;
            }
            runs.back().push_back(*row);
        }
    }
    media_stream_set_pass_observer(nullptr, nullptr);
    audio_client_global_terminate();

    printf("mouth-to-ear over loopback, %.0f s per run, markers every %.0f ms each way (ms); %d runs per scenario: "
           "median, then the range\n",
           duration, kMarkerEvery * 1e3, kRuns);
    printf("%-26s %7s %11s %11s %11s %7s %11s %11s %11s %7s %9s %9s %11s %11s\n", "run", "heard", "mean", "p95",
           "framing", "codec", "network", "jitbuf", "fill", "device", "period", "p99 err", "loop cpu %", "proc cpu %");
    for (const std::vector<Row>& rows : runs) {
        int heard = 0;
        int markers = 0;
        for (const Row& r : rows) {
            heard += r.heard;
            markers += r.markers;
        }
        auto field = [&](double Row::*member) {
            std::vector<double> v;
            for (const Row& r : rows)
                v.push_back(r.*member);
            return v;
        };
        printf("%-26s %3d/%-3d %11s %11s %11s %7.1f %11s %11s %11s %7.1f %9.3f %9.3f %11s %11s\n",
               rows.front().name.c_str(), heard, markers, spread(field(&Row::mean)).c_str(),
               spread(field(&Row::p95)).c_str(), spread(field(&Row::framing)).c_str(), rows.front().codec,
               spread(field(&Row::network)).c_str(), spread(field(&Row::jitter)).c_str(),
               spread(field(&Row::fill)).c_str(), rows.front().device, median(field(&Row::period)),
               median(field(&Row::period_p99_error)), spread(field(&Row::media_cpu), 2).c_str(),
               spread(field(&Row::cpu), 2).c_str());
    }
    printf("targets: mouth-to-ear <= 95 ms on dtls, <= 125 ms with 2%% loss and 30 ms jitter, ws within 10 ms of "
           "dtls; no silent start; loop cpu <= 1.5 %% of a core per call\n");
    printf(
        "framing = capture to server less the capture period (the wait for a pass, encode, loopback); codec = "
        "algorithmic delay + decode; network = relay's hold; fill = speaker signal buffer at the onset; jitbuf = the "
        "rest (jitter buffer and the wait for the next pass); loop cpu = one client's media stream thread; proc "
        "cpu = the whole process (both clients, server, relay, doubles) per client\n");

    // Each speaker's jitter buffer, per run: the start, the drops, and the target and depth
    // (mean of the second) for every second of the measured window.
    printf("\njitter buffers, direction a->b = party a heard at party b: ticks before the first packet, silent "
           "ticks from it to the first frame played, frames dropped in the window; target/depth per second\n");
    for (const std::vector<Row>& rows : runs) {
        for (size_t run = 0; run < rows.size(); ++run) {
            for (int i = 0; i < 2; ++i) {
                const BufferTrace& t = rows[run].trace[i];
                printf("%-26s run %zu %d->%d: before %4lld silent %4lld dropped %4llu |", rows[run].name.c_str(),
                       run + 1, 1 - i, i, static_cast<long long>(t.ticks_before_first),
                       static_cast<long long>(t.silent_ticks),
                       static_cast<unsigned long long>(t.dropped - t.dropped_at_start));
                printSeconds(t);
                printf("\n");
            }
        }
    }
    return 0;
}
