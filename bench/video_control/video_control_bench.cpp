// Video control benchmark. Over secure WebSocket on loopback through the fake control plane: the
// signaler sends a Subscribe with a 6 KB offer, the server answers a SubscribeAck with a 3 KB
// answer and 16 tracks, and the listener parses it; the round trip's p50 and p99 over many
// rounds. Then the parse plus text form of an Index of 16 groups against the parse alone.
//
//   video_control_bench [rounds]   (500 by default)

#include "bench/BenchSupport.h"
#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/ssl.h"
#include "media/media_client/video_client/video_signaler.h"
#include "tests/fakes/media_server/FakeControlPlane.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kivo::bench::percentile;

using Clock = std::chrono::steady_clock;

// Carries the signaler's callbacks over to the waiting main function: they change the fields under
// the mutex and notify, and wait tests its condition under the same mutex.
class Listener : public CVideoSignalerListener {
public:
    void OnMessage(std::unique_ptr<CVideoControlMessage> message) override
    {
        // Parsing comes before the count goes up, so its time is part of the round trip. A message
        // that does not parse or is of another kind is dropped, and the waiter goes on waiting.
        if (!message->Parse() || message->Kind() != VIDEO_CONTROL_KIND_SUBSCRIBE_ACK)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        tracks = message->SubscribeAck().tracks_size();
        ++acks;
        changed.notify_all();
    }
    void OnConnected() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected = true;
        changed.notify_all();
    }
    // The condition runs with the mutex held, so it may read the fields but must not lock again.
    // It is tested before the first sleep, so an event that came earlier is not missed; the result
    // is false if it still fails after five seconds.
    template <class Condition>
    bool wait(Condition done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    int acks = 0;
    int tracks = 0;
};

std::string sdpOf(size_t bytes, const char* prefix)
{
    std::string sdp = "v=0\r\n";
    for (int line = 0; sdp.size() < bytes; ++line)
        sdp += std::string(prefix) + std::to_string(line) + " 1 udp 2122260223 192.168.1.10 5"
            + std::to_string(line % 10) + "000 typ host generation 0\r\n";
    // The loop overshoots by up to one line. Cutting back gives exactly the size asked for, so the
    // last line may end midway.
    sdp.resize(bytes);
    return sdp;
}

// Mean wall time of one call in seconds; times must be above zero.
double secondsOf(const std::function<void()>& work, int times)
{
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i)
        work();
    return std::chrono::duration<double>(Clock::now() - start).count() / times;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0 and so gives the minimum of 10 rounds.
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    ssl_initialize();
    async_websocket_initialize();
    fakes::FakeControlPlane server;
    // The server starts first because it supplies the CA file, which is set before the signaler
    // connects.
    if (!server.start() || ssl_set_ca_file(server.caFile().c_str()) != 0) {
        fprintf(stderr, "video_control_bench: the fake control plane does not start\n");
        return 1;
    }
    fakes::SubscribeAnswer answer;
    answer.answer = sdpOf(3000, "a=candidate:");
    for (uint32_t i = 0; i < 16; ++i) {
        TrackMapping track;
        track.set_stream_id(100 + i);
        track.set_ssrc(0x10000000u + i);
        track.set_track_label("video_remote_" + std::to_string(i));
        answer.tracks.push_back(track);
    }
    server.setSubscribeAnswer(answer);

    // Declared ahead of the signaler, which gets its address: locals are destroyed in reverse
    // order, so the listener is still there on the early returns.
    Listener listener;
    auto signaler = CVideoSignaler::Create(server.secureUrl().c_str(), "bench-token", nullptr);
    if (!signaler)
        return 1;
    // Set before Start, so that the connected callback the next step waits for cannot be missed.
    signaler->SetListener(&listener);
    if (!signaler->Start() || !listener.wait([&] { return listener.connected; })) {
        fprintf(stderr, "video_control_bench: no connection\n");
        return 1;
    }
    const std::string offer = sdpOf(6000, "a=candidate:");
    std::vector<StreamDescriptor> streams(3);
    for (uint32_t i = 0; i < streams.size(); ++i) {
        streams[i].set_stream_id(i + 1);
        streams[i].set_track_label("video_cameralabel");
    }
    std::vector<double> trips;
    // Twenty rounds come on top of those asked for: 500 means 520 sent and 500 timed.
    for (int round = 0; round < rounds + 20; ++round) {
        int before;
        {
            std::lock_guard<std::mutex> lock(listener.mutex);
            // The count is taken before sending, so even an answer that arrives before the wait
            // begins is seen as new. Each round waits for its answer, so no two requests overlap.
            before = listener.acks;
        }
        const auto start = Clock::now();
        signaler->SendSubscribe(3, streams, {5, 7}, offer);
        if (!listener.wait([&] { return listener.acks > before; })) {
            fprintf(stderr, "video_control_bench: no SubscribeAck\n");
            return 1;
        }
        if (round >= 20) // the first rounds warm up
            trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    signaler->Stop();
    printf("Subscribe (6 KB offer) -> SubscribeAck (3 KB answer, %d tracks) over wss, %d rounds:\n", listener.tracks,
           rounds);
    printf("  round trip p50 %.3f ms, p90 %.3f ms, p99 %.3f ms (target p99 <= 5 ms); %zu of %zu rounds above 5 ms\n",
           percentile(trips, 0.5), percentile(trips, 0.9), percentile(trips, 0.99),
           static_cast<size_t>(std::count_if(trips.begin(), trips.end(), [](double ms) { return ms > 5.0; })),
           trips.size());

    // Three layers in each of 16 groups make 48 sources. Layer 1 of group 2 gets stream id 21, and
    // the layers' bitrates are 150, 300 and 600 kbps.
    SignalFrame index;
    index.set_send_time(1);
    index.set_type(SignalFrame::Index);
    for (uint32_t group = 0; group < 16; ++group)
        for (uint32_t layer = 0; layer < 3; ++layer) {
            StreamDescriptor* source = index.mutable_index()->add_sources();
            source->set_stream_id(group * 10 + layer);
            source->set_framerate(15);
            source->set_max_bitrate_kbps(150 << layer);
            source->set_track_label("video_cameralabel");
            source->set_profile_id(1000 + group);
            source->set_group_id(group);
        }
    index.mutable_index()->add_paused_at_source_ids(3);
    const std::string bytes = index.SerializeAsString();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // Gathers a result from each pass so that the timed work has a visible use; if it is still
    // zero at the end, no frame was read and the program returns 1.
    size_t sink = 0;
    const int times = 20000;
    const double parse = secondsOf(
        [&] {
            SignalFrame frame;
            sink += signal_frame_read(data, bytes.size(), &frame) ? 1 : 0;
        },
        times);
    // The text form needs a parsed frame, so this pass times both steps and the parse is
    // subtracted when printing: 2 us alone and 7 us together give a text cost of 2.5 times the
    // parse.
    const double parseAndText = secondsOf(
        [&] {
            SignalFrame frame;
            if (signal_frame_read(data, bytes.size(), &frame))
                sink += signal_frame_text(frame).size();
        },
        times);
    printf("Index of 16 groups (48 sources, %zu bytes): parse %.2f us, parse + text %.2f us, text %.2f x the parse "
           "(target <= 3)\n",
           bytes.size(), parse * 1e6, parseAndText * 1e6, (parseAndText - parse) / parse);
    if (sink == 0)
        return 1;
    // Torn down in the reverse order of the set-up, the WebSocket layer before SSL.
    async_websocket_terminate();
    ssl_terminate();
    return 0;
}
