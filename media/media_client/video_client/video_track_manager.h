#pragma once

// CVideoTrackManager: the subscription policy. From the Index frames it keeps one track item per
// remote stream (at most max videos groups), chooses which streams to receive (at most one per
// group, a total that follows the receive bandwidth estimate), keeps one renderer per item,
// attaches the peer connection's remote tracks to them and gives each displayed participant a
// stable display id. It only decides; its owner sends the frames and talks to the peer connection.
//
// An index is bounded whatever the server sends: only its first kMaxIndexSources sources are
// read, a group keeps at most kMaxStreamsPerGroup streams, and the sources refused (these, and
// those missing a field) are told in one warning line of counts. Log lines list at most 64
// streams and never show a peer's label.
//
// Threads: every operation runs on the owner's worker thread, except the pause queries of a track
// item, which its renderer also makes on the kit's delivering threads (the four pause flags are
// atomic). Items and their renderers are destroyed on the worker; a renderer is destroyed before
// the item it reads, and its destruction waits for a frame delivery in progress. Track items are
// kept in ascending stream id, which fixes the choice among equal bitrates. Nothing here logs a
// secret.

#include "media/media_client/video_client/video_control.pb.h"
#include "media/media_client/video_client/video_renderer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CVideoStats;
class CVideoTrackManager;

// What the policy reads of the client core that owns it.
class CVideoTrackManagerOwner {
public:
    virtual ~CVideoTrackManagerOwner() = default;
    // The stream ids of the core's own send streams (from its local stream allocations).
    virtual std::set<uint32_t> OwnStreamIds() = 0;
    // Whether the core sends its camera.
    virtual bool SendsCamera() = 0;
    // The client the items' renderers report to.
    virtual CVideoRendererClient* RendererClient() = 0;
};

// One remote video track of the peer connection's remote stream.
struct CVideoRemoteTrack {
    std::string label;
    std::shared_ptr<KitVideoTrack> track;
};

// One remote stream known from the index.
class CVideoTrackItem : public CVideoRendererTrackItem {
public:
    CVideoTrackItem(CVideoTrackManager* manager, uint32_t streamId, CVideoRendererClient* client);
    ~CVideoTrackItem() override;
    CVideoTrackItem(const CVideoTrackItem&) = delete;
    CVideoTrackItem& operator=(const CVideoTrackItem&) = delete;

    uint32_t StreamId() override { return m_streamId; }
    uint32_t ProfileId() override { return m_profileId; }
    uint32_t GroupId() override { return m_groupId; }
    // 2 user paused, 3 paused at source, 4 client paused or dropped, 0 not paused.
    uint32_t PauseType() override;
    bool IsPaused();

    uint64_t Bitrate() const { return m_bitrate; }
    const std::string& TrackLabel() const { return m_trackLabel; }
    CVideoRenderer* Renderer() { return m_renderer.get(); }
    bool IsUserPaused() const { return m_userPaused; }
    bool IsPausedAtSource() const { return m_pausedAtSource; }
    bool IsClientPaused() const { return m_clientPaused; }
    bool IsDropped() const { return m_dropped; }
    CVideoTrackManager* Manager() const { return m_manager; }

private:
    friend class CVideoTrackManager;

    std::atomic<bool> m_pausedAtSource{false};
    std::atomic<bool> m_userPaused{false};
    std::atomic<bool> m_clientPaused{false};
    std::atomic<bool> m_dropped{false};
    // Rewritten by every index on the worker; the renderer reads them on the kit's receive threads.
    std::atomic<uint32_t> m_groupId{0};
    uint64_t m_bitrate = 0;
    std::atomic<uint32_t> m_profileId{0};
    std::string m_trackLabel;
    uint32_t m_streamId;
    CVideoTrackManager* m_manager;
    // Last member: destroyed first, while the item it reads still stands.
    std::unique_ptr<CVideoRenderer> m_renderer;
};

class CVideoTrackManager {
public:
    static constexpr uint32_t kPauseUser = 2;
    static constexpr uint32_t kPauseAtSource = 3;
    static constexpr uint32_t kPauseClient = 4;
    // The bounds of what one index makes: the sources read of it, and the streams of one group
    // (the simulcast layers of one camera, which the kit sends at most four of).
    static constexpr size_t kMaxIndexSources = 1024;
    static constexpr size_t kMaxStreamsPerGroup = 4;

    // `processorCores` sets the limits: 16 videos and 2.4 Mbps above 3 cores, else 8 and 1.2 Mbps.
    CVideoTrackManager(CVideoTrackManagerOwner* owner, bool adaptiveSubscribeDisabled, unsigned processorCores);
    ~CVideoTrackManager();
    CVideoTrackManager(const CVideoTrackManager&) = delete;
    CVideoTrackManager& operator=(const CVideoTrackManager&) = delete;

    uint32_t MaxVideos() const { return m_maxVideos; }
    uint32_t ReceiveCap() const { return m_receiveCap; }
    uint64_t ReceiveBudget() const { return m_receiveBudget; }

    // 0; 3 when a track item could not be made.
    int OnIndex(const IndexFrame& index);
    bool SubscriptionChanged() const;
    int ChooseTracks();
    const std::set<int64_t>& SubscribedStreamIds() const { return m_subscribed; }
    const std::set<int64_t>& ChosenStreamIds() const { return m_chosen; }
    // Writes the receive budget back into the sample as its receive target. 0.
    int OnBandwidthEstimate(CVideoStats& stats);
    void ApplyTrackMappings(const SubscribeAckFrame& ack);
    void ApplyBitrates(const BitrateFrame& bitrates);
    void AttachRenderers(const std::vector<CVideoRemoteTrack>& tracks);
    // 0 with *changed telling whether the track's flag of that type took a new value; 10 for a
    // pause type other than 2, 3 or 4.
    int SetTrackPause(CVideoTrackItem* track, uint32_t pauseType, bool paused, bool* changed);
    uint32_t PauseType(CVideoTrackItem* track) const { return track->PauseType(); }
    bool IsPaused(CVideoTrackItem* track) const { return track->IsPaused(); }
    bool FindTrack(uint32_t streamId, CVideoTrackItem** track);
    std::vector<CVideoTrackItem*> SortedTracks();
    // Profile ids and track labels of the tracks that have a label, in the same order.
    void SyncRecordLists(std::vector<uint32_t>* profileIds, std::vector<std::string>* labels);
    uint32_t RemoteGroupCount();
    uint64_t PerTrackBitrate();
    void DetachAllRenderers();
    void Clear();
    // The profile id in each display slot (0 = free); display id = slot index + 1.
    const std::vector<uint32_t>& DisplaySlots() const { return m_displaySlots; }

private:
    using StreamPair = std::pair<uint32_t, uint32_t>;
    enum class Direction { Up, Down };

    bool isOwn(uint32_t streamId) const { return m_own.count(streamId) != 0; }
    CVideoTrackItem* find(uint32_t streamId);
    std::set<int64_t> highestStreamOfEachGroup();
    void stepUp(int64_t headroom);
    void stepDown(int64_t deficit);
    StreamPair pairSearch(Direction direction, int64_t limit);
    std::string trackListText(const std::set<int64_t>& ids);

    CVideoTrackManagerOwner* m_owner;
    std::map<uint32_t, std::unique_ptr<CVideoTrackItem>> m_tracks;
    bool m_adaptiveSubscribeDisabled;
    bool m_initialChoiceMade = false;
    uint32_t m_maxVideos;
    uint32_t m_receiveCap;
    std::set<int64_t> m_chosen;
    std::map<uint32_t, std::map<uint32_t, std::set<uint32_t>>> m_profileSources;
    std::set<int64_t> m_subscribed{-1};
    uint64_t m_receiveBudget;
    std::vector<uint32_t> m_displaySlots;
    // The owner's own stream ids, read at the start of each operation that needs them.
    std::set<uint32_t> m_own;
};
