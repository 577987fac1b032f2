// Subscription policy benchmark. With 4, 8 and 16 remote groups of three streams (high, middle and
// low layer), the time of one call of OnIndex (the steady index), OnBandwidthEstimate (estimates
// that alternate between a shortfall and headroom, so that the steps run), ChooseTracks and
// AttachRenderers (a participant's track leaving and coming back, so that displays move), as thread
// CPU time per call, best of three runs. Then the time from posting an event to a video service
// until its handler runs (median, p99 and worst of the samples), the worker idle between posts.
//
//   video_policy_bench [calls] [posts]   (2000 and 1000 by default)

#include "media/media_client/video_client/video_service.h"
#include "media/media_client/video_client/video_stats.h"
#include "media/media_client/video_client/video_track_manager.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts only the calling thread's CPU time, so waiting and sleeping cost nothing, and work done
// on other threads would not show up in a measurement.
double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Averages over `times` calls in each run and keeps the smallest of the three averages, since
// interference tends to add time. The divisor is `times`, so it must be positive. The index
// restarts at 0 in each run, so work that alternates on odd and even calls starts every run the
// same way.
double perCallUsec(const std::function<void(int)>& work, int times)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = cpuSeconds();
        for (int i = 0; i < times; ++i)
            work(i);
        best = std::min(best, (cpuSeconds() - start) / times);
    }
    return best * 1e6;
}

class Client : public CVideoRendererClient {
public:
    bool LockRenderer() override { return true; }
    void UnlockRenderer() override { }
    const video_client_renderer_s* ApplicationRenderer() override { return nullptr; }
    bool IsHdMode() override { return false; }
    void ReportHdMode(bool) override { }
    void ReportTileSize(uint32_t, uint32_t, uint32_t) override { }
    void ReportPortrait(bool) override { }
    bool IsLocalVideoPaused() override { return false; }
    CVideoStats& Stats() override { return stats; }
    uint64_t NowUsec() override { return 0; }
    CVideoStats stats;
};

// Owns the client it hands out, so in policyCalls it is declared before the manager and is
// destroyed after it.
class Owner : public CVideoTrackManagerOwner {
public:
    std::set<uint32_t> OwnStreamIds() override { return {}; }
    bool SendsCamera() override { return true; }
    CVideoRendererClient* RendererClient() override { return &client; }
    Client client;
};

// Ignores its renderers, so the attach figure holds the manager's own work and no delivery of
// frames.
class Track : public KitVideoTrack {
public:
    void AddRenderer(KitVideoRenderer*) override { }
    void RemoveRenderer(KitVideoRenderer*) override { }
};

IndexFrame indexOf(uint32_t groups)
{
    IndexFrame index;
    for (uint32_t g = 1; g <= groups; ++g) {
        const uint32_t kbps[] = {600, 150, 50};
        for (uint32_t layer = 0; layer < 3; ++layer) {
            StreamDescriptor* d = index.add_sources();
            // Ten ids are set aside per group, so the three layers never collide: group 3 gets
            // streams 30, 31 and 32 with maxima of 600, 150 and 50 kbps.
            d->set_stream_id(g * 10 + layer);
            d->set_group_id(g);
            d->set_profile_id(g);
            d->set_max_bitrate_kbps(kbps[layer]);
            // Only the middle layer reports a source bitrate. This field is in bits per second
            // while the maximum is in kilobits, so 150'000 equals that layer's maximum.
            if (layer == 1)
                d->set_source_bitrate_bps(150'000);
        }
    }
    return index;
}

void policyCalls(uint32_t groups, int calls)
{
    Owner owner;
    CVideoTrackManager policy(&owner, false, 8);
    const IndexFrame index = indexOf(groups);
    // The index, the track mappings and a first choice are all applied before any timing, so the
    // timed OnIndex calls repeat an index the manager already has.
    policy.OnIndex(index);
    SubscribeAckFrame ack;
    std::vector<CVideoRemoteTrack> all;
    for (uint32_t g = 1; g <= groups; ++g) {
        TrackMapping* mapping = ack.add_tracks();
        // Maps only the first stream of each group, the 600 kbps one. The label must match the one
        // stored in `all`, as it is what the mapping and the track have in common.
        mapping->set_stream_id(g * 10);
        char label[16];
        std::snprintf(label, sizeof label, "t%u", g);
        mapping->set_track_label(label);
        all.push_back({label, std::make_shared<Track>()});
    }
    policy.ApplyTrackMappings(ack);
    policy.ChooseTracks();
    std::vector<CVideoRemoteTrack> without = all;
    // Drops one track from the middle of the list: with 4 groups that is position 2, the track
    // labelled t3.
    without.erase(without.begin() + static_cast<long>(groups / 2));

    CVideoStats low;
    CVideoStats high;
    auto estimate = [](CVideoStats& stats, uint64_t bps) {
        KitStatsReport report;
        report.type = "VideoBwe";
        report.values["googAvailableReceiveBandwidth"] = std::to_string(bps);
        stats.UpdateFromReports({report});
    };
    // Against 4 groups, 200 kbps is just the sum of the lowest layers (4 x 50) and 2,400 kbps the
    // sum of the highest (4 x 600). With 16 groups the lowest layers alone add up to 800 kbps.
    estimate(low, 200'000);
    estimate(high, 2'400'000);

    const double onIndex = perCallUsec([&](int) { policy.OnIndex(index); }, calls);
    const double onEstimate = perCallUsec(
        [&](int i) {
            // Even calls pass the low estimate and odd calls the high one, so within a run the
            // estimate changes on each call.
            policy.OnBandwidthEstimate(i % 2 ? high : low);
            policy.ChooseTracks();
        },
        calls);
    const double choose = perCallUsec([&](int) { policy.ChooseTracks(); }, calls);
    // The estimate was timed together with a ChooseTracks call, so the cost of ChooseTracks alone
    // is taken off. The result is a difference of two measurements, not a timing of its own.
    const double estimateAlone = onEstimate - choose;
    const double attach = perCallUsec([&](int i) { policy.AttachRenderers(i % 2 ? all : without); }, calls);
    std::printf("%2u groups x 3 streams: OnIndex %7.2f us  OnBandwidthEstimate %7.2f us  ChooseTracks %7.2f us  "
                "AttachRenderers %7.2f us\n",
                groups, onIndex, estimateAlone, choose, attach);
}

// The connection attempt of the latency run: its stream switch notes when the handler ran.
class Attempt : public CVideoClientImplInterface {
public:
    // Stores the time and the flag under one lock, so a waiter that sees `done` also sees the
    // matching time.
    void SetStreamsEnabled(const std::map<int, bool>&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        handled = std::chrono::steady_clock::now();
        done = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point handled;
    bool done = false;
};

class ServiceClock : public CVideoServiceClock {
public:
    int64_t NowUsec() override { return 1'000'000; } // time stands still: no goal time-out
    // Returns at once, so a sleep through this clock adds no real delay.
    void SleepUsec(int64_t) override { }
};

int postLatency(int posts)
{
    auto attempt = std::make_shared<Attempt>();
    ServiceClock clock;
    CVideoCaptureDeviceManager devices(nullptr);
    media_context_s* context = nullptr;
    if (media_context_create(&context) != 0)
        return 1;
    video_client_params_s params{};
    params.service_type = VIDEO_SERVICE_CAMERA_DUPLEX;
    params.control_url = "ws://127.0.0.1:9/video/control";
    params.token = "token";
    CVideoServiceDeps deps;
    deps.clock = &clock;
    // Hands out the same object on each call, so the service's attempt is the one whose flag and
    // time are read below.
    deps.implFactory = [attempt] { return attempt; };
    deps.devices = &devices;
    deps.mediaContext = context;
    video_client_s* service = nullptr;
    if (video_service_create(&service, &params, nullptr, nullptr, nullptr, nullptr, deps) != 0)
        return 1;
    video_service_start(service);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Posts are timed only once the query returns 2. If that takes more than five seconds, the run
    // ends with status 1.
    while (video_service_implementation_query(service) != 2) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::yield();
    }
    std::vector<double> samples;
    for (int i = 0; i < posts; ++i) {
        // Let the worker go idle in its 50 ms wait before the next post.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            // The flag must be cleared before the post. Cleared afterwards, it could wipe out a
            // handler that had already run, and left set, the wait would return at once with the
            // previous time.
            std::lock_guard<std::mutex> lock(attempt->mutex);
            attempt->done = false;
        }
        const auto posted = std::chrono::steady_clock::now();
        video_service_update(service);
        // The lock is taken only after the post, so the handler is not held up by this thread. If
        // it has already finished, the predicate is true at once and no wake-up is missed.
        std::unique_lock<std::mutex> lock(attempt->mutex);
        if (!attempt->changed.wait_for(lock, std::chrono::seconds(5), [&] { return attempt->done; }))
            return 1;
        // Uses the time noted inside the handler, so this thread's own wake-up is not part of the
        // sample.
        samples.push_back(std::chrono::duration<double, std::micro>(attempt->handled - posted).count());
    }
    video_service_destroy(service);
    media_context_destroy(context);
    // The figures are read by position and need sorted samples: with 1000 of them, index 500 is
    // the median, 990 the p99 and 999 the worst.
    std::sort(samples.begin(), samples.end());
    std::printf("post to handler (%d posts): median %.1f us  p99 %.1f us  worst %.1f us\n", posts,
                samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int posts = argc > 2 ? std::atoi(argv[2]) : 1000;
    for (uint32_t groups : {4u, 8u, 16u})
        policyCalls(groups, calls);
    return postLatency(posts);
}
