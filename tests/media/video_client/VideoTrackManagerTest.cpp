/*
 * Checks how CVideoTrackManager turns received frames into tracks, a stream choice, bitrates,
 * pauses and displays. A test builds an index from Source rows, hands it to the manager the
 * fixture made, and reads back ids, rates, display slots and log lines. The order of calls
 * matters: OnIndex makes or prunes the tracks and the choice, ChooseTracks turns the choice into
 * the subscription, a bandwidth estimate then moves the choice by a step, and labels must be
 * mapped before renderers can attach by label. Owner and RendererClient take the client core's
 * place, and Track takes the kit's. The log capture lives for a whole test, so its counts add up
 * over the managers made there.
 */
#include "media/media_client/video_client/video_track_manager.h"

#include "media/media_client/video_client/video_stats.h"
#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace video_track_manager_test {

// One index entry in the order the tests' braces use: {3, 2, 0, 600} is stream 3 of group 2 with
// profile id 0 at 600 kbps.
struct Source {
    uint32_t stream;
    uint32_t group;
    uint32_t profile;
    uint32_t kbps;
};

// Keeps the order of the rows, which matters because the manager's limits go by position in the
// index. Rates go in as kbps, while the manager reports them in bits per second.
IndexFrame indexOf(const std::vector<Source>& sources, const std::vector<uint32_t>& pausedAtSource = {})
{
    IndexFrame index;
    for (const Source& s : sources) {
        StreamDescriptor* d = index.add_sources();
        d->set_stream_id(s.stream);
        d->set_group_id(s.group);
        d->set_profile_id(s.profile);
        d->set_max_bitrate_kbps(s.kbps);
    }
    for (uint32_t id : pausedAtSource)
        index.add_paused_at_source_ids(id);
    return index;
}

// The client core's renderer side: records what reaches the application.
class RendererClient : public CVideoRendererClient {
public:
    struct Delivery {
        uint32_t displayId;
        uint32_t videoId;
        uint32_t pauseType;
        bool pixels;
    };

    bool LockRenderer() override
    {
        // The mutex is recursive, so a thread that already holds the renderer lock may take it
        // again; it must unlock as many times as it locked.
        m_lock.lock();
        return true;
    }
    void UnlockRenderer() override { m_lock.unlock(); }
    const video_client_renderer_s* ApplicationRenderer() override { return &app; }
    bool IsHdMode() override { return false; }
    void ReportHdMode(bool) override { }
    void ReportTileSize(uint32_t, uint32_t, uint32_t) override { }
    void ReportPortrait(bool) override { }
    bool IsLocalVideoPaused() override { return false; }
    CVideoStats& Stats() override { return stats; }
    // The clock stands still at one second, so no result can depend on how long a test runs.
    uint64_t NowUsec() override { return 1'000'000; }

    static void render(void* ctx, const video_client_frame_info_s* info, const uint8_t* pixels, size_t, int*, int*,
                       int*)
    {
        // The context is the third member of app, set to this object. Only whether pixels were
        // passed is kept, not the pointer, so a record stays valid after the frame's buffer is
        // gone.
        auto* self = static_cast<RendererClient*>(ctx);
        self->deliveries.push_back({info->display_id, info->video_id, info->pause_type, pixels != nullptr});
    }
    // Deliveries to a display without pixels: the tile was cleared.
    std::vector<uint32_t> clearedDisplays() const
    {
        // Keeps the order of delivery and repeats, so an expected {3} means display 3 was cleared
        // exactly once and no other display was.
        std::vector<uint32_t> cleared;
        for (const Delivery& d : deliveries)
            if (!d.pixels)
                cleared.push_back(d.displayId);
        return cleared;
    }

    // Holds this object's own address as the callback context, so the client has to stay where it
    // was built.
    video_client_renderer_s app = {&RendererClient::render, nullptr, this};
    CVideoStats stats;
    std::vector<Delivery> deliveries;

private:
    std::recursive_mutex m_lock;
};

// The manager gets a plain pointer to this object, so it must outlive the manager. Tests set the
// two fields directly, before the OnIndex call that should see them.
class Owner : public CVideoTrackManagerOwner {
public:
    std::set<uint32_t> OwnStreamIds() override { return own; }
    bool SendsCamera() override { return sendsCamera; }
    CVideoRendererClient* RendererClient() override { return &client; }

    std::set<uint32_t> own;
    bool sendsCamera = false;
    // The qualified name is needed because the member function RendererClient hides the class of
    // the same name inside this scope.
    video_track_manager_test::RendererClient client;
};

// A kit track that delivers frames to its renderers; removal waits for a delivery in progress.
class Track : public KitVideoTrack {
public:
    void AddRenderer(KitVideoRenderer* renderer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_renderers.push_back(renderer);
    }
    void RemoveRenderer(KitVideoRenderer* renderer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erases all entries equal to the pointer, and does nothing if there is none.
        std::erase(m_renderers, renderer);
    }
    size_t renderers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_renderers.size();
    }
    // The number of renderers the frame went to.
    size_t deliver(const KitVideoFrame& frame)
    {
        // Held across the RenderFrame calls, so once RemoveRenderer returns the renderer gets no
        // more frames. The mutex is not recursive: a renderer must not call back into this track,
        // and a thread that calls RemoveRenderer while holding a lock RenderFrame needs would
        // deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (KitVideoRenderer* renderer : m_renderers)
            renderer->RenderFrame(&frame);
        return m_renderers.size();
    }

private:
    std::mutex m_mutex;
    std::vector<KitVideoRenderer*> m_renderers;
};

// The ids are signed because a choice can hold -1. The call's parentheses also keep the commas of
// a braced list from splitting a gtest macro's arguments.
std::set<int64_t> ids(std::initializer_list<int64_t> list)
{
    return std::set<int64_t>(list);
}

class VideoTrackManagerTest : public ::testing::Test {
protected:
    // Replaces the fixture's manager, so a reference from an earlier call dangles afterwards.
    // Owner, stats and log carry over, including any owner fields a test has set.
    CVideoTrackManager& make(bool adaptiveDisabled = false, unsigned cores = 2)
    {
        manager = std::make_unique<CVideoTrackManager>(&owner, adaptiveDisabled, cores);
        return *manager;
    }
    // Feeds an estimate in bits per second the way the kit reports it, as text in a VideoBwe
    // report, and passes it to the newest manager. A test must call make first.
    void estimate(uint64_t rxestBps)
    {
        KitStatsReport report;
        report.type = "VideoBwe";
        report.values["googAvailableReceiveBandwidth"] = std::to_string(rxestBps);
        stats.UpdateFromReports({report});
        // A fatal assertion in a helper ends only the helper; the calling test goes on.
        ASSERT_EQ(manager->OnBandwidthEstimate(stats), 0);
    }
    // Uses EXPECT because gtest's fatal assertions need a void function. An unknown stream fails
    // the test and reads as 0.
    uint64_t bitrateOf(uint32_t stream)
    {
        CVideoTrackItem* item = nullptr;
        EXPECT_TRUE(manager->FindTrack(stream, &item)) << stream;
        return item ? item->Bitrate() : 0;
    }
    void mapLabels(const std::vector<std::pair<uint32_t, std::string>>& mappings)
    {
        SubscribeAckFrame ack;
        for (const auto& [stream, label] : mappings) {
            TrackMapping* m = ack.add_tracks();
            m->set_stream_id(stream);
            m->set_track_label(label);
        }
        manager->ApplyTrackMappings(ack);
    }

    // Members are destroyed in reverse order, so the manager goes first, while the owner it points
    // to and the log capture still exist.
    videotest::VideoLogCapture log;
    Owner owner;
    CVideoStats stats;
    std::unique_ptr<CVideoTrackManager> manager;
};

TEST_F(VideoTrackManagerTest, LimitsFollowTheCoreCount)
{
    struct Row {
        unsigned cores;
        uint32_t maxVideos;
        uint32_t cap;
    };
    // The rows put 3 and 4 cores side by side because the limits double between them: 8 videos and
    // 1.2 Mbps become 16 and 2.4 Mbps.
    for (const Row& row : {Row{1, 8, 1'200'000}, Row{3, 8, 1'200'000}, Row{4, 16, 2'400'000}}) {
        // Only the row of 3 cores disables adaptive subscribe, so the three managers log three
        // different lines and each count below is 1.
        CVideoTrackManager& m = make(row.cores == 3, row.cores);
        EXPECT_EQ(m.MaxVideos(), row.maxVideos) << row.cores;
        // No estimate has arrived yet, so the budget is the full cap.
        EXPECT_EQ(m.ReceiveBudget(), row.cap) << row.cores;
        EXPECT_EQ(m.DisplaySlots().size(), row.maxVideos);
    }
    EXPECT_EQ(log.containing("max_videos: 8 adaptive_subscribe: enabled").size(), 1u);
    EXPECT_EQ(log.containing("max_videos: 8 adaptive_subscribe: disabled").size(), 1u);
    EXPECT_EQ(log.containing("max_videos: 16 adaptive_subscribe: enabled").size(), 1u);
}

TEST_F(VideoTrackManagerTest, FirstIndexChoosesTheHighestStreamOfEachRemoteGroup)
{
    CVideoTrackManager& m = make();
    owner.own = {9};
    EXPECT_TRUE(m.SubscriptionChanged()); // {-1} against nothing chosen
    // Group 1: high 1 and low 2; group 2: high 3 and low 4; our own stream 9 in group 5.
    ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 11, 600}, {2, 1, 11, 50}, {3, 2, 0, 600}, {4, 2, 0, 50}, {9, 5, 15, 700}})), 0);
    EXPECT_EQ(m.ChosenStreamIds(), ids({1, 3}));
    // OnIndex changed only the choice. The subscribed set follows in ChooseTracks, after which
    // both are {1, 3} and the flag goes back to false.
    EXPECT_TRUE(m.SubscriptionChanged());
    EXPECT_EQ(m.ChooseTracks(), 0);
    EXPECT_EQ(m.SubscribedStreamIds(), ids({1, 3}));
    EXPECT_FALSE(m.SubscriptionChanged());
    EXPECT_EQ(m.RemoteGroupCount(), 2u);
    // A profile id of 0 takes the group id.
    CVideoTrackItem* item = nullptr;
    ASSERT_TRUE(m.FindTrack(3, &item));
    EXPECT_EQ(item->ProfileId(), 2u);
    // Own stream: neither chosen nor re-rated; the low layers keep 50 kbps.
    EXPECT_EQ(bitrateOf(9), 700'000u);
    EXPECT_EQ(bitrateOf(2), 50'000u);
    EXPECT_EQ(log.containing("available tracks: [ 1:11,600 2:11,50 3:2,600 4:2,50 9:15,700 ]").size(), 1u);
    EXPECT_EQ(log.containing("chose tracks: [ 1:11,600 3:2,600 ]").size(), 1u);

    // A later index prunes what is gone, and the choice keeps only streams that still exist.
    ASSERT_EQ(m.OnIndex(indexOf({{3, 2, 0, 600}, {4, 2, 0, 50}})), 0);
    EXPECT_EQ(m.ChosenStreamIds(), ids({3}));
    EXPECT_FALSE(m.FindTrack(1, nullptr));
    // The choice is now {3} but the subscription is still {1, 3}, so a new subscribe is due.
    EXPECT_TRUE(m.SubscriptionChanged());
}

TEST_F(VideoTrackManagerTest, SourcesMissingAFieldAreSkipped)
{
    CVideoTrackManager& m = make();
    IndexFrame index = indexOf({{1, 1, 1, 600}});
    // A pointer to the generated clear method lets one loop unset a different field per row.
    struct Missing {
        const char* field;
        void (StreamDescriptor::*clear)();
    };
    const Missing rows[] = {{"stream_id", &StreamDescriptor::clear_stream_id},
                            {"group_id", &StreamDescriptor::clear_group_id},
                            {"profile_id", &StreamDescriptor::clear_profile_id},
                            {"max_bitrate_kbps", &StreamDescriptor::clear_max_bitrate_kbps}};
    uint32_t stream = 20;
    for (const Missing& row : rows) {
        // Set all four fields first and then clear one, so that a source is refused for exactly
        // one reason.
        StreamDescriptor* d = index.add_sources();
        d->set_stream_id(stream++);
        d->set_group_id(7);
        d->set_profile_id(7);
        d->set_max_bitrate_kbps(600);
        (d->*row.clear)();
    }
    ASSERT_EQ(m.OnIndex(index), 0);
    EXPECT_EQ(m.SortedTracks().size(), 1u);
    // One line for them all.
    EXPECT_EQ(log.containing("ignoring 4 of 5 index sources: 1 without stream_id, 1 without group_id, 1 without "
                             "profile_id, 1 without max_bitrate_kbps")
                  .size(),
              1u);
    // Searches for the part of the text any such line would share, so a second line with other
    // wording or counts would fail here too.
    EXPECT_EQ(log.containing("index sources").size(), 1u);
}

// Lines at warning level or above.
size_t warnings(const videotest::VideoLogCapture& log)
{
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.first >= VIDEO_LOG_WARNING;
    return n;
}

TEST_F(VideoTrackManagerTest, AnIndexPastTheBoundsMakesBoundedTracksAndOneLine)
{
    // Tracks are bounded by videos times streams per group, here 8 * 4 = 32, however long the
    // index is. The warning counts only sources that were refused: with 200000 groups, 1024 are
    // read and 8 tracked, yet the 1016 read but untracked ones are not in its count.
    constexpr uint32_t kPerGroup = CVideoTrackManager::kMaxStreamsPerGroup;
    struct Case {
        const char* name;
        std::function<IndexFrame()> index;
        size_t tracks;
        const char* line;
    };
    const Case cases[] = {
        {"one group of 200000 streams",
         [] {
             std::vector<Source> sources;
             for (uint32_t i = 1; i <= 200'000; ++i)
                 sources.push_back({i, 7, 7, 600});
             return indexOf(sources);
         },
         kPerGroup, "ignoring 199996 of 200000 index sources: 199996 past 4 streams of their group"},
        {"200000 groups of one stream",
         [] {
             std::vector<Source> sources;
             for (uint32_t i = 1; i <= 200'000; ++i)
                 sources.push_back({i, i, i, 600});
             return indexOf(sources);
         },
         8, "ignoring 198976 of 200000 index sources: 198976 past the first 1024 of the index"},
        {"400000 empty sources",
         [] {
             IndexFrame index;
             for (int i = 0; i < 400'000; ++i)
                 index.add_sources();
             return index;
         },
         0, "ignoring 400000 of 400000 index sources: 400000 without stream_id"},
        {"16 groups of 10 streams, two without a profile",
         [] {
             std::vector<Source> sources;
             for (uint32_t g = 1; g <= 16; ++g)
                 for (uint32_t s = 0; s < 10; ++s)
                     sources.push_back({g * 100 + s, g, g, 600 - s});
             IndexFrame index = indexOf(sources);
             // A source without a profile still uses up a place in its group. Group 1 lists 100 to
             // 109: 100 is refused, 101 to 103 are tracked and 104 to 109 are past the limit. With
             // group 2 alike, 8 groups give 32 - 2 = 30 tracks, and 16 * 6 = 96 sources are past
             // the limit.
             index.mutable_sources(0)->clear_profile_id();
             index.mutable_sources(11)->clear_profile_id();
             return index;
         },
         8 * kPerGroup - 2, "ignoring 98 of 160 index sources: 2 without profile_id, 96 past 4 streams of their group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoTrackManager& m = make(); // 8 videos
        // The log still holds the earlier cases' warnings, so the check below is on the
        // difference.
        const size_t before = warnings(log);
        IndexFrame index = c.index();
        // Every id paused at its source too: only the tracks' ids count.
        for (int i = 0; i < index.sources_size(); ++i)
            index.add_paused_at_source_ids(index.sources(i).stream_id());
        ASSERT_EQ(m.OnIndex(index), 0);
        EXPECT_EQ(m.SortedTracks().size(), c.tracks);
        EXPECT_LE(m.SortedTracks().size(), size_t{m.MaxVideos()} * kPerGroup);
        for (CVideoTrackItem* track : m.SortedTracks())
            EXPECT_TRUE(track->IsPausedAtSource()) << track->StreamId();
        EXPECT_EQ(log.containing(c.line).size(), 1u);
        EXPECT_EQ(warnings(log), before + 1);
        // The list of the streams read stays short.
        const auto available = log.containing("available tracks: [ ");
        // Earlier cases left such lines too; the last one is the newest.
        ASSERT_FALSE(available.empty());
        EXPECT_LE(available.back().second.size(), 2048u);
    }
    // A later index of the same group's streams in another order keeps at most the bound too.
    CVideoTrackManager& m = make();
    ASSERT_EQ(m.OnIndex(indexOf({{1, 5, 5, 600}, {2, 5, 5, 300}, {3, 5, 5, 150}, {4, 5, 5, 50}})), 0);
    ASSERT_EQ(m.SortedTracks().size(), kPerGroup);
    // The first four in the new order are 9, 1, 2 and 3, so 4 loses its place although it was
    // tracked before.
    ASSERT_EQ(m.OnIndex(indexOf({{9, 5, 5, 900}, {1, 5, 5, 600}, {2, 5, 5, 300}, {3, 5, 5, 150}, {4, 5, 5, 50}})), 0);
    std::vector<uint32_t> kept;
    for (CVideoTrackItem* track : m.SortedTracks())
        kept.push_back(track->StreamId());
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 3, 9}));
    EXPECT_EQ(log.containing("ignoring 1 of 5 index sources: 1 past 4 streams of their group").size(), 1u);
}

TEST_F(VideoTrackManagerTest, AnHonestIndexOfManyParticipantsIsReadWhole)
{
    // 40 participants with a high and a low layer each, and our own two streams: every source is
    // read, the first groups up to the limit are tracked, and nothing is refused.
    CVideoTrackManager& m = make(false, 8); // 16 videos
    owner.own = {1001, 1002};
    owner.sendsCamera = true;
    std::vector<Source> sources = {{1001, 500, 500, 600}, {1002, 500, 500, 50}};
    for (uint32_t g = 1; g <= 40; ++g) {
        sources.push_back({g * 10, g, g, 600});
        sources.push_back({g * 10 + 1, g, g, 50});
    }
    ASSERT_EQ(m.OnIndex(indexOf(sources)), 0);
    EXPECT_EQ(warnings(log), 0u);
    // Our group and 14 remote ones: 15 groups of two.
    EXPECT_EQ(m.SortedTracks().size(), 30u);
    // Of 16 videos one is kept for our camera, and our own group takes one of the other 15. Remote
    // group 14 (streams 140 and 141) is the last tracked, so 150 is not found.
    EXPECT_EQ(m.RemoteGroupCount(), 14u);
    EXPECT_TRUE(m.FindTrack(141, nullptr));
    EXPECT_FALSE(m.FindTrack(150, nullptr));
    EXPECT_EQ(m.ChosenStreamIds().size(), 14u);
    // All 82 listed: the line shows 64 and counts the rest.
    EXPECT_EQ(log.containing("... 18 more ]").size(), 1u);
}

TEST_F(VideoTrackManagerTest, GroupLimitLeavesARoomForOurCamera)
{
    CVideoTrackManager& m = make(); // 8 videos
    owner.sendsCamera = true;
    std::vector<Source> sources;
    for (uint32_t g = 1; g <= 9; ++g)
        sources.push_back({g, g, g, 600});
    ASSERT_EQ(m.OnIndex(indexOf(sources)), 0);
    // 8 videos less the one kept for the camera leave 7 remote groups, so stream 8 has no track.
    EXPECT_EQ(m.RemoteGroupCount(), 7u);
    EXPECT_FALSE(m.FindTrack(8, nullptr));
    // Untracked streams are listed without their profile and rate.
    EXPECT_EQ(log.containing(" 7:7,134 8 9 ]").size(), 1u);
}

TEST_F(VideoTrackManagerTest, PerTrackBitrateFollowsTheGroupCount)
{
    struct Row {
        uint32_t remoteGroups;
        bool camera;
        uint64_t perTrack;
    };
    // A sending camera counts as one more group: 2 remote groups with a camera and 3 without both
    // make 3 and get 400 kbps. The step to 134 kbps shows at 5, which is 4 groups and the camera.
    for (const Row& row : {Row{1, false, 600'000}, Row{2, true, 400'000}, Row{3, false, 400'000}, Row{4, true, 134'000},
                           Row{6, false, 134'000}}) {
        CVideoTrackManager& m = make();
        owner.sendsCamera = row.camera;
        // The sources claim 900 kbps, more than any expected rate, so a result cannot have come
        // from the index.
        std::vector<Source> sources;
        for (uint32_t g = 1; g <= row.remoteGroups; ++g)
            sources.push_back({g, g, g, 900});
        ASSERT_EQ(m.OnIndex(indexOf(sources)), 0);
        EXPECT_EQ(m.PerTrackBitrate(), row.perTrack) << row.remoteGroups << " " << row.camera;
        EXPECT_EQ(bitrateOf(1), row.perTrack) << row.remoteGroups << " " << row.camera;
    }
    // The source's own rate (field 7) overrides the rule.
    CVideoTrackManager& m = make();
    IndexFrame index = indexOf({{1, 1, 1, 900}, {2, 1, 1, 50}});
    // Entry 1 is stream 2. This field is in bits per second, unlike the kbps field beside it, so
    // the rate goes from 50,000 to 70,000.
    index.mutable_sources(1)->set_source_bitrate_bps(70'000);
    ASSERT_EQ(m.OnIndex(index), 0);
    EXPECT_EQ(bitrateOf(1), 600'000u);
    EXPECT_EQ(bitrateOf(2), 70'000u);
    // A Bitrates frame sets the rates of the streams it names with a rate.
    BitrateFrame bitrates;
    Bitrate* b = bitrates.add_bitrates();
    b->set_stream_id(1);
    b->set_bitrate_bps(300'000);
    // An entry without a rate must not be read as 0: stream 2 keeps its 70,000.
    bitrates.add_bitrates()->set_stream_id(2);
    m.ApplyBitrates(bitrates);
    EXPECT_EQ(bitrateOf(1), 300'000u);
    EXPECT_EQ(bitrateOf(2), 70'000u);
}

TEST_F(VideoTrackManagerTest, BandwidthStepsAddUpgradeDowngradeAndDrop)
{
    // Group 1: high 1 and low 2; group 2 (added after the first choice): high 3 and low 4.
    const std::vector<Source> one = {{1, 1, 1, 600}, {2, 1, 1, 50}};
    const std::vector<Source> two = {{1, 1, 1, 600}, {2, 1, 1, 50}, {3, 2, 2, 600}, {4, 2, 2, 50}};
    struct Row {
        const char* name;
        uint64_t rxest;
        std::set<int64_t> chosen;
        const char* line;
    };
    // Stream 1 already costs 600 kbps, so 700,000 leaves 100 kbps and the 50 kbps stream 4 fits,
    // while 620,000 leaves 20 kbps and nothing does. At 500,000 the choice is 100 kbps short and
    // falls to stream 2. Stream 4 would fit then as well, but one estimate makes one step. An
    // estimate of 0 counts as unknown, not as a deficit.
    const Row rows[] = {
        {"no estimate: add with 600 kbps of headroom", 0, {1, 4}, "step up: adding 4"},
        {"headroom 100 kbps: add the cheapest of the new group", 700'000, {1, 4}, "step up: adding 4"},
        {"headroom below 50 kbps, nothing fits: unchanged", 620'000, {1}, nullptr},
        {"deficit: downgrade the subscribed high layer", 500'000, {2}, "step down: downgrading 1 to 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVideoTrackManager& m = make();
        ASSERT_EQ(m.OnIndex(indexOf(one)), 0);
        ASSERT_EQ(m.ChooseTracks(), 0);
        ASSERT_EQ(m.OnIndex(indexOf(two)), 0);
        // Once a choice exists, a new group is not added by the index itself; it waits for an
        // estimate.
        EXPECT_EQ(m.ChosenStreamIds(), ids({1}));
        // The first two rows expect the same line, so the count is compared with the one before
        // this row's estimate.
        const size_t before = row.line ? log.containing(row.line).size() : 0;
        estimate(row.rxest);
        EXPECT_EQ(m.ChosenStreamIds(), row.chosen);
        EXPECT_EQ(m.ReceiveBudget(), row.rxest);
        if (row.line) {
            EXPECT_EQ(log.containing(row.line).size(), before + 1);
        }
    }
    // The budget is capped and written back as the receive target.
    make();
    estimate(5'000'000);
    EXPECT_EQ(manager->ReceiveBudget(), 1'200'000u);
    StatsSampleFrame sample;
    stats.FillStatsSample(&sample);
    EXPECT_EQ(sample.rxtar(), 1'200'000u);
    // Upgrade from the low layer once the headroom allows it.
    CVideoTrackManager& m = make();
    ASSERT_EQ(m.OnIndex(indexOf(one)), 0);
    ASSERT_EQ(m.ChooseTracks(), 0);
    estimate(500'000);
    ASSERT_EQ(m.ChosenStreamIds(), ids({2}));
    // Makes the low layer the subscribed one before the next step. At 1,000,000 the headroom is
    // then 950 kbps, and going from 50 to 600 kbps takes 550 of it.
    ASSERT_EQ(m.ChooseTracks(), 0);
    estimate(1'000'000);
    EXPECT_EQ(m.ChosenStreamIds(), ids({1}));
    EXPECT_EQ(log.containing("step up: upgrading 2 to 1").size(), 1u);
}

TEST_F(VideoTrackManagerTest, DeficitDropsOnlyAStreamItCovers)
{
    // Two single-stream groups of 600 kbps: no downgrade exists.
    CVideoTrackManager& m = make();
    // Stream 5 comes first, in the lower group, so dropping 3 later shows that the id breaks the
    // tie and not the position.
    ASSERT_EQ(m.OnIndex(indexOf({{5, 1, 1, 600}, {3, 2, 2, 600}})), 0);
    ASSERT_EQ(m.ChooseTracks(), 0);
    estimate(1'100'000); // 100 kbps short: smaller than either stream
    EXPECT_EQ(m.ChosenStreamIds(), ids({3, 5}));
    // Only one stream goes per estimate, even though the 600 kbps left are still above the
    // estimate of 500.
    estimate(500'000); // 700 kbps short: the smaller id of the equal rates goes
    EXPECT_EQ(m.ChosenStreamIds(), ids({5}));
    EXPECT_EQ(log.containing("step down: dropping 3").size(), 1u);

    // Adaptive subscribe disabled: the highest stream of each group whatever the estimate.
    CVideoTrackManager& fixed = make(true);
    ASSERT_EQ(fixed.OnIndex(indexOf({{1, 1, 1, 600}, {2, 1, 1, 50}})), 0);
    ASSERT_EQ(fixed.ChooseTracks(), 0);
    estimate(100'000);
    // An adaptive manager would step down here, being 500 kbps short with a 50 kbps layer at hand.
    EXPECT_EQ(fixed.ChosenStreamIds(), ids({1}));
}

TEST_F(VideoTrackManagerTest, PausesAndDroppedGroups)
{
    CVideoTrackManager& m = make();
    ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 1, 600}, {2, 1, 1, 50}, {3, 2, 2, 600}}, {3})), 0);
    CVideoTrackItem* one = nullptr;
    CVideoTrackItem* two = nullptr;
    CVideoTrackItem* three = nullptr;
    ASSERT_TRUE(m.FindTrack(1, &one) && m.FindTrack(2, &two) && m.FindTrack(3, &three));
    EXPECT_EQ(three->PauseType(), 3u);

    struct Row {
        uint32_t type;
        bool paused;
        int status;
        bool changed;
        uint32_t oneType;
        uint32_t twoType;
    };
    // Types 3 and 4 touch only the given track, while type 2 also reaches track two, which has the
    // same group and profile. Pauses are kept side by side and 2 is reported ahead of 4: in the
    // fourth row, lifting 4 counts as a change though both tracks still report 2. Repeating a
    // pause is no change, and the unknown type 7 returns 10 and leaves both tracks alone.
    const Row rows[] = {
        {4, true, 0, true, 4, 0},  {4, true, 0, false, 4, 0}, {2, true, 0, true, 2, 2},  {4, false, 0, true, 2, 2},
        {2, false, 0, true, 0, 0}, {3, true, 0, true, 3, 0},  {3, false, 0, true, 0, 0}, {7, true, 10, false, 0, 0},
    };
    for (const Row& row : rows) {
        // Starts as the opposite of the expected value, so a successful call that never writes it
        // fails the check.
        bool changed = !row.changed;
        EXPECT_EQ(m.SetTrackPause(one, row.type, row.paused, &changed), row.status) << row.type;
        if (row.status == 0) {
            EXPECT_EQ(changed, row.changed) << row.type << row.paused;
        }
        EXPECT_EQ(m.PauseType(one), row.oneType) << row.type << row.paused;
        EXPECT_EQ(m.PauseType(two), row.twoType) << row.type << row.paused;
    }
    // Group 2 left out of the subscription is dropped (type 4), unless paused otherwise.
    ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 1, 600}, {2, 1, 1, 50}, {3, 2, 2, 600}, {4, 3, 3, 600}})), 0);
    ASSERT_TRUE(m.FindTrack(3, &three));
    EXPECT_EQ(m.PauseType(three), 0u); // no longer paused at source
    ASSERT_EQ(m.ChosenStreamIds(), ids({1, 3}));
    ASSERT_EQ(m.ChooseTracks(), 0);
    CVideoTrackItem* four = nullptr;
    ASSERT_TRUE(m.FindTrack(4, &four));
    EXPECT_FALSE(one->IsDropped());
    // Stream 2 is not subscribed itself, but its group is through stream 1, and dropping goes by
    // group.
    EXPECT_FALSE(two->IsDropped());
    EXPECT_FALSE(three->IsDropped());
    EXPECT_TRUE(four->IsDropped());
    EXPECT_EQ(m.PauseType(four), 4u);
    EXPECT_TRUE(m.IsPaused(four));
}

TEST_F(VideoTrackManagerTest, MappingsAndSyncRecords)
{
    CVideoTrackManager& m = make();
    ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 10, 600}, {2, 1, 10, 50}, {3, 2, 20, 600}})), 0);
    mapLabels({{3, "v3"}, {1, "v1"}, {77, "v77"}});
    EXPECT_EQ(log.containing("ignoring mapping with unknown video id: 77").size(), 1u);
    // Many unknown ones: one line that shows the first few.
    std::vector<std::pair<uint32_t, std::string>> unknown;
    for (uint32_t id = 100; id < 100'100; ++id)
        unknown.emplace_back(id, "x\ny");
    // The range 100 to 100,099 gives 100,000 unknown ids. Their label holds a newline, while the
    // expected line carries ids only, so the label cannot break it in two.
    const size_t before = warnings(log);
    mapLabels(unknown);
    EXPECT_EQ(warnings(log), before + 1);
    EXPECT_EQ(
        log.containing("ignoring 100000 mappings with unknown video ids: 100 101 102 103 104 105 106 107 ...\n").size(),
        1u);
    std::vector<uint32_t> profiles = {99};
    std::vector<std::string> labels = {"stale"};
    // Replaces what the lists held. Stream 2 has no label and so gives no record, which is why
    // profile 10 appears once; the records follow track order, not the order of the mappings.
    m.SyncRecordLists(&profiles, &labels);
    EXPECT_EQ(profiles, (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(labels, (std::vector<std::string>{"v1", "v3"}));
}

TEST_F(VideoTrackManagerTest, DisplaysCompactWhenAParticipantLeaves)
{
    CVideoTrackManager& m = make();
    ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 10, 600}, {2, 2, 20, 600}, {3, 3, 30, 600}})), 0);
    ASSERT_EQ(m.ChooseTracks(), 0);
    mapLabels({{1, "a"}, {2, "b"}, {3, "c"}});
    auto a = std::make_shared<Track>();
    auto b = std::make_shared<Track>();
    auto c = std::make_shared<Track>();
    auto camera = std::make_shared<Track>();
    m.AttachRenderers({{"video_cameralabel", camera}, {"a", a}, {"b", b}, {"c", c}});
    // Slots hold profile ids and 0 marks a free one. Display ids count from 1, so slot 0 is
    // display 1. The camera's label was never mapped, so it gets neither a slot nor a renderer.
    EXPECT_EQ(m.DisplaySlots(), (std::vector<uint32_t>{10, 20, 30, 0, 0, 0, 0, 0}));
    EXPECT_EQ(camera->renderers(), 0u);
    CVideoTrackItem* items[3] = {};
    for (uint32_t id : {1u, 2u, 3u}) {
        ASSERT_TRUE(m.FindTrack(id, &items[id - 1]));
        EXPECT_EQ(items[id - 1]->Renderer()->GetDisplayId(), static_cast<int32_t>(id));
    }
    EXPECT_EQ(a->renderers(), 1u);
    owner.client.deliveries.clear();

    // Participant 2's track leaves the remote stream: 3 moves to display 2, display 3 is cleared.
    m.AttachRenderers({{"a", a}, {"c", c}});
    EXPECT_EQ(m.DisplaySlots(), (std::vector<uint32_t>{10, 30, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(items[0]->Renderer()->GetDisplayId(), 1);
    EXPECT_EQ(items[1]->Renderer()->GetDisplayId(), -1);
    EXPECT_EQ(items[2]->Renderer()->GetDisplayId(), 2);
    EXPECT_EQ(b->renderers(), 0u);
    // Display 2 is not cleared because participant 3 takes it over; only the display vacated at
    // the end is.
    EXPECT_EQ(owner.client.clearedDisplays(), (std::vector<uint32_t>{3}));

    // Participant 2 returns: it takes the first free display.
    m.AttachRenderers({{"a", a}, {"b", b}, {"c", c}});
    // Participants already shown keep their places, so 20 comes back behind 30.
    EXPECT_EQ(m.DisplaySlots(), (std::vector<uint32_t>{10, 30, 20, 0, 0, 0, 0, 0}));
    EXPECT_EQ(items[1]->Renderer()->GetDisplayId(), 3);

    m.DetachAllRenderers();
    EXPECT_EQ(a->renderers() + b->renderers() + c->renderers(), 0u);
    m.Clear();
    EXPECT_TRUE(m.SortedTracks().empty());
    // The slots are emptied but not removed: their number stays at the video limit.
    EXPECT_EQ(m.DisplaySlots(), std::vector<uint32_t>(8, 0));
}

TEST_F(VideoTrackManagerTest, RenderersDetachWhileFramesArrive)
{
    CVideoTrackManager& m = make();
    auto track = std::make_shared<Track>();
    std::vector<uint8_t> planes(16 * 16 * 3 / 2, 128);
    KitVideoFrame frame;
    frame.width = 16;
    frame.height = 16;
    frame.y = planes.data();
    // The luma plane takes 16 * 16 = 256 bytes and the two chroma planes 8 * 8 = 64 each, so u
    // starts at 256, v at 320 and the buffer ends at 384.
    frame.u = planes.data() + 256;
    frame.v = planes.data() + 320;
    frame.y_pitch = 16;
    frame.u_pitch = 8;
    frame.v_pitch = 8;

    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread kit([&] {
        while (!stop) {
            // Counts only frames that reached a renderer; between rounds the track has none and
            // deliver returns 0.
            if (track->deliver(frame) > 0)
                ++delivered;
        }
    });
    // Also when an assertion below ends the test early.
    struct StopKit {
        std::atomic<bool>& stop;
        std::thread& kit;
        ~StopKit()
        {
            // Must come before the join, or the thread would never end. The guard is declared
            // after the track, frame and buffer the thread uses, so it is destroyed before them;
            // leaving without a join would terminate the program.
            stop = true;
            kit.join();
        }
    } stopKit{stop, kit};
    // The worker joins and leaves the stream 50 times while the kit delivers into its renderer
    // (each round waits at most 5 s for its frame).
    for (int rounds = 0; rounds < 50; ++rounds) {
        ASSERT_EQ(m.OnIndex(indexOf({{1, 1, 1, 600}})), 0);
        mapLabels({{1, "t"}});
        // Read before attaching, so a frame that arrives while AttachRenderers is still running
        // counts too.
        const int before = delivered;
        m.AttachRenderers({{"t", track}});
        // A frame reaches the renderer before it goes.
        const auto attached = std::chrono::steady_clock::now();
        while (delivered == before && std::chrono::steady_clock::now() - attached < std::chrono::seconds(5))
            std::this_thread::yield();
        ASSERT_GT(delivered.load(), before);
        CVideoTrackItem* item = nullptr;
        ASSERT_TRUE(m.FindTrack(1, &item));
        bool changed = false;
        // Even rounds use type 4 and odd rounds type 2, so both kinds of pause are set and lifted
        // while frames come in.
        m.SetTrackPause(item, rounds % 2 ? 2 : 4, true, &changed);
        m.SetTrackPause(item, rounds % 2 ? 2 : 4, false, &changed);
        // The empty index prunes the track. There is no DetachAllRenderers call here: OnIndex
        // alone must have taken the renderer off the kit track by the time it returns, or the kit
        // would go on calling it.
        ASSERT_EQ(m.OnIndex(indexOf({})), 0);
        EXPECT_EQ(track->renderers(), 0u);
    }
    EXPECT_GT(delivered.load(), 0);
}

} // namespace video_track_manager_test
