// Received control messages: strict reading (never more entries than a frame may list), then the
// text form of whatever was read (one line of printable characters, of a bounded length), a
// re-serialised frame that reads back to the same frame, and what the subscription policy makes of
// the frame's bodies as the worker applies them (the Index twice, the SubscribeAck's track mappings
// and allocations, the Bitrates, a bandwidth step, the renderers attached to the mapped labels): the
// tracks stay within their bounds whatever the frame lists. Every log line is checked to be one
// bounded line.

#include "media/media_client/video_client/video_control_message.h"
#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_stats.h"
#include "media/media_client/video_client/video_track_manager.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The text form's bound: well below a log line's.
constexpr size_t kTextBound = 24 * 1024;

void checkLine(int, const char* line, void*)
{
    const size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n' || length > kVideoLogLineLimit + 64)
        abort();
    for (size_t i = 0; i + 1 < length; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f)
            abort();
    }
}

void checkText(const std::string& text)
{
    if (text.empty() || text.size() > kTextBound)
        abort();
    for (char c : text)
        if (c < 0x20 || c >= 0x7f)
            abort();
}

void render(void*, const video_client_frame_info_s*, const uint8_t*, size_t, int*, int*, int*) { }

class Renderers : public CVideoRendererClient {
public:
    bool LockRenderer() override
    {
        m_lock.lock();
        return true;
    }
    void UnlockRenderer() override { m_lock.unlock(); }
    const video_client_renderer_s* ApplicationRenderer() override { return &m_app; }
    bool IsHdMode() override { return false; }
    void ReportHdMode(bool) override { }
    void ReportTileSize(uint32_t, uint32_t, uint32_t) override { }
    void ReportPortrait(bool) override { }
    bool IsLocalVideoPaused() override { return false; }
    CVideoStats& Stats() override { return m_stats; }
    uint64_t NowUsec() override { return 1'000'000; }

private:
    std::recursive_mutex m_lock;
    video_client_renderer_s m_app = {&render, nullptr, this};
    CVideoStats m_stats;
};

class Owner : public CVideoTrackManagerOwner {
public:
    std::set<uint32_t> OwnStreamIds() override { return own; }
    bool SendsCamera() override { return sendsCamera; }
    CVideoRendererClient* RendererClient() override { return &client; }

    std::set<uint32_t> own;
    bool sendsCamera = false;
    Renderers client;
};

class Track : public KitVideoTrack {
public:
    void AddRenderer(KitVideoRenderer*) override { }
    void RemoveRenderer(KitVideoRenderer*) override { }
};

void checkTracks(CVideoTrackManager& manager)
{
    const size_t tracks = manager.SortedTracks().size();
    if (tracks > size_t{manager.MaxVideos()} * CVideoTrackManager::kMaxStreamsPerGroup
        || tracks > CVideoTrackManager::kMaxIndexSources)
        abort();
}

// The bodies of the frame through one policy, as the worker would apply them.
void applyToPolicy(const SignalFrame& frame, const uint8_t* data, size_t size)
{
    Owner owner;
    owner.sendsCamera = size > 0 && (data[0] & 1);
    // Our own streams: the first allocations, as the core keeps them.
    for (const StreamAllocation& allocation : frame.subscribe_ack().allocations()) {
        if (owner.own.size() == CVideoTrackManager::kMaxStreamsPerGroup)
            break;
        owner.own.insert(allocation.stream_id());
    }
    CVideoTrackManager manager(&owner, size > 0 && (data[0] & 2), size > 0 && (data[0] & 4) ? 8 : 2);
    for (int pass = 0; pass < 2; ++pass) {
        if (manager.OnIndex(frame.index()) != 0)
            abort();
        checkTracks(manager);
        manager.ApplyTrackMappings(frame.subscribe_ack());
        manager.ApplyBitrates(frame.bitrate());
        if (manager.ChooseTracks() != 0)
            abort();
        CVideoStats stats;
        KitStatsReport report;
        report.type = "VideoBwe";
        report.values["googAvailableReceiveBandwidth"] = std::to_string(size * 997);
        stats.UpdateFromReports({report});
        manager.OnBandwidthEstimate(stats);
        // The remote tracks of the peer connection carry the labels the acknowledgement mapped.
        std::vector<CVideoRemoteTrack> remote;
        for (const TrackMapping& mapping : frame.subscribe_ack().tracks()) {
            if (remote.size() == 64)
                break;
            remote.push_back({mapping.track_label(), std::make_shared<Track>()});
        }
        manager.AttachRenderers(remote);
        std::vector<uint32_t> profiles;
        std::vector<std::string> labels;
        manager.SyncRecordLists(&profiles, &labels);
        if (profiles.size() != labels.size())
            abort();
        checkTracks(manager);
        if (manager.DisplaySlots().size() != manager.MaxVideos())
            abort();
    }
    manager.DetachAllRenderers();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The library's own notes on strings that are not UTF-8 would only slow the run.
    google::protobuf::SetLogHandler(nullptr);
    video_client_set_log_function(&checkLine, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SignalFrame frame;
    if (!signal_frame_read(data, size, &frame))
        return 0;
    // What was read lists no more entries than a frame may.
    const size_t entries = static_cast<size_t>(frame.index().sources_size()) + frame.subscribe_ack().allocations_size()
        + frame.subscribe_ack().tracks_size() + frame.subscribe().send_streams_size() + frame.bitrate().bitrates_size();
    if (entries > kSignalFrameEntryLimit)
        abort();
    checkText(signal_frame_text(frame));
    std::string bytes;
    if (!frame.SerializeToString(&bytes))
        abort();
    SignalFrame again;
    if (!signal_frame_read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &again)
        || again.SerializeAsString() != bytes)
        abort();
    applyToPolicy(frame, data, size);
    return 0;
}
