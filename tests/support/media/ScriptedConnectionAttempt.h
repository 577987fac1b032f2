/*
 * Plays a connection attempt for the video service: requests arrive through
 * CVideoClientImplInterface, and the results go back as events through post(). Initialize has to
 * run first, because it creates the policy that joining, subscribing and index handling use;
 * OpenSignaler must follow before a message can be sent. Control messages come in on the
 * signaler's thread and leave OnMessage as typed events, while the policy is fed by the service's
 * own calls to OnIndex, ApplyTrackMappings and ApplyBitrates. The script is shared under its own
 * mutex, and m_closing decides which events still reach the service during a shutdown.
 */
#pragma once

// A video service's connection attempt for its tests: a real signaler to the control URL (the fake
// media server's control plane) whose messages and channel events become the service's events,
// a real subscription policy over the Index frames, and a scripted peer-connection side: the
// offer is "created", the descriptions "set" and ICE gathering "completed" by posting the events
// the kit's observers would post, on the worker's thread. What the service asks of the local and
// remote video is recorded in the AttemptScript that every attempt of one test shares, and what
// the attempt answers (send loss, sync records, remote pause status) is read from it.

#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_client_impl_interface.h"
#include "media/media_client/video_client/video_service.h"
#include "media/media_client/video_client/video_signaler.h"
#include "media/media_client/video_client/video_stats.h"
#include "media/media_client/video_client/video_track_manager.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mediatest {

// Attempts take the mutex for each access, so a test that looks at the fields while an attempt is
// running has to take it too, for instance through read(). Counts and the pause state add up over
// successive attempts.
struct AttemptScript {
    std::mutex mutex;
    // Answers.
    int32_t fractionLost = 0;
    std::vector<CVideoSyncRecord> syncRecords;
    int remotePauseStatus = 0;
    uint32_t sendGroupId = 0; // non-zero: the attempt's camera stream is sent in this group
    // Records.
    int attempts = 0;
    int stopPeerConnections = 0;
    int capturerRestarts = 0;
    int statsRequests = 0;
    std::vector<bool> localPauses; // every PauseLocalVideo
    bool localPaused = false;
    std::vector<std::map<int, bool>> streamsEnabled;
    std::vector<std::map<std::string, int32_t>> playoutDelays;
    // The type given to Initialize is not recorded here, nor is a SetServiceType call that repeats
    // the current type.
    std::vector<uint32_t> serviceTypes; // every type applied

    // T cannot be deduced from the arguments and must be named at the call, as SendSubscribe does
    // with uint32_t. f must not lock the mutex again, since std::mutex is not recursive.
    template <typename T, typename F>
    T read(F f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    }
};

class ScriptedConnectionAttempt : public CVideoClientImplInterface,
                                  public CVideoSignalerListener,
                                  public CVideoTrackManagerOwner,
                                  public CVideoRendererClient {
public:
    explicit ScriptedConnectionAttempt(std::shared_ptr<AttemptScript> script) : m_script(std::move(script)) { }
    ~ScriptedConnectionAttempt() override
    {
        // Set before Stop(), so that a closing reported during the stop is not posted by an
        // attempt that is being destroyed.
        m_closing = true;
        if (m_signaler)
            m_signaler->Stop();
        // The signaler goes first, as it calls this object as its listener; the policy follows
        // while the members behind OwnStreamIds and Stats still exist. Left to implicit
        // destruction, m_stats, m_own and m_ownLock would go before both, because members are
        // destroyed in reverse order of declaration.
        m_signaler.reset();
        m_policy.reset();
    }

    static CVideoClientImplFactory Factory(std::shared_ptr<AttemptScript> script)
    {
        return [script] { return std::make_shared<ScriptedConnectionAttempt>(script); };
    }

    int Initialize(video_client_s* service, const video_client_params_s* params,
                   video_client_renderer_s* renderer) override
    {
        // The service and the renderer are kept as plain pointers and not owned. The strings below
        // are copied, with null read as empty.
        m_service = service;
        m_renderer = renderer;
        m_url = params->control_url ? params->control_url : "";
        m_token = params->token ? params->token : "";
        m_type = params->service_type;
        m_caps = video_service_type_capabilities(m_type);
        m_policy = std::make_unique<CVideoTrackManager>(this, false, 2);
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->attempts;
        return 0;
    }
    int OpenSignaler() override
    {
        m_signaler = CVideoSignaler::Create(m_url.c_str(), m_token.c_str(), nullptr);
        if (!m_signaler)
            return 13;
        // The listener is set before Start(), so that an event raised during the start finds it.
        // Failing to create and failing to start both answer 13.
        m_signaler->SetListener(this);
        return m_signaler->Start() ? 0 : 13;
    }
    // The channel's end reaches the service once, as "SignalerClosed", after the signaler stopped.
    int CloseSignaler() override
    {
        // While the flag is up OnClosed stays silent, so a closing reported during Stop() does not
        // add a second event to the one below. The flag drops again before that post, which is
        // made even when there was no signaler or Stop() failed and the status is 39.
        m_closing = true;
        const bool closed = m_signaler && m_signaler->Stop();
        m_closing = false;
        post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_CLOSED));
        return closed ? 0 : 39;
    }
    int SendJoin() override { return m_signaler && m_signaler->SendJoin(m_policy->MaxVideos()) ? 0 : 12; }
    int SendLeave() override { return m_signaler && m_signaler->SendLeave() ? 0 : 42; }
    int SubscribeSequence(bool* capturerStarted, bool* hdChangePending, bool) override
    {
        *capturerStarted = true;
        *hdChangePending = false;
        post(
            std::make_unique<CVideoSessionDescriptionEvent>(VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_SUCCEEDED, nullptr));
        return 0;
    }
    int SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface>) override
    {
        post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SET_LOCAL_DESCRIPTION_SUCCEEDED));
        // Gathering completes once per attempt: the first description posts the "set" event and
        // then ICE completion, a later one the "set" event alone.
        if (!m_gathered) {
            m_gathered = true;
            post(std::make_unique<CVideoEvent>(VIDEO_EVENT_ICE_COMPLETED));
        }
        return 0;
    }
    int SendSubscribe() override
    {
        // The choice comes before SubscribedStreamIds is read below, so that the subscription
        // carries its result.
        if (m_caps & 1)
            m_policy->ChooseTracks();
        std::vector<StreamDescriptor> send;
        const uint32_t group = m_script->read<uint32_t>([&] { return m_script->sendGroupId; });
        // A sendGroupId of 7 yields one stream with id 70 and group and profile 7. With 0, or a
        // type without capability bit 2, the send list stays empty.
        if ((m_caps & 2) && group != 0) {
            StreamDescriptor stream;
            stream.set_stream_id(group * 10);
            stream.set_group_id(group);
            stream.set_profile_id(group);
            stream.set_max_bitrate_kbps(600);
            stream.set_track_label("video_cameralabel");
            send.push_back(stream);
        }
        std::set<uint32_t> receive;
        // Negative ids are skipped, because the cast would turn -1 into 4294967295. The set also
        // merges duplicates.
        for (int64_t id : m_policy->SubscribedStreamIds())
            if (id >= 0)
                receive.insert(static_cast<uint32_t>(id));
        // Capability bit 1 alone gives 1 and bit 2 alone gives 2; both together, and also neither,
        // give 3.
        const int duplex = (m_caps & 3) == 1 ? 1 : (m_caps & 3) == 2 ? 2 : 3;
        return m_signaler && m_signaler->SendSubscribe(duplex, send, receive, "v=0\r\n") ? 0 : 37;
    }
    void ApplyTrackMappings(const SubscribeAckFrame& ack) override { m_policy->ApplyTrackMappings(ack); }
    int SetRemoteDescription(const std::string&) override
    {
        post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SET_REMOTE_DESCRIPTION_SUCCEEDED));
        return 0;
    }
    void RecordLocalStreamAllocations(const SubscribeAckFrame& ack) override
    {
        // Each acknowledgement replaces the former ids instead of adding to them, so a stream
        // missing from the new allocations is no longer reported by OwnStreamIds.
        std::lock_guard<std::mutex> lock(m_ownLock);
        m_own.clear();
        for (const StreamAllocation& allocation : ack.allocations())
            m_own.insert(allocation.stream_id());
    }
    void StopPeerConnection() override
    {
        // The policy is cleared before the script's mutex is taken: if it calls back into
        // IsLocalVideoPaused, that locks the same non-recursive mutex.
        m_policy->Clear();
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->stopPeerConnections;
    }
    int OnIndex(const IndexFrame& index) override { return m_policy->OnIndex(index); }
    void ApplyBitrates(const BitrateFrame& bitrates) override { m_policy->ApplyBitrates(bitrates); }
    void RequestStats() override
    {
        {
            // The inner scope ends the lock before the post, so video_service_post runs without
            // the script locked.
            std::lock_guard<std::mutex> lock(m_script->mutex);
            ++m_script->statsRequests;
        }
        post(std::make_unique<CVideoEvent>(VIDEO_EVENT_STATS_DATA_READY));
    }
    // This class writes no figures into m_stats itself; the policy gets whatever was written
    // through the reference that Stats() hands out.
    void OnStatsData() override { m_policy->OnBandwidthEstimate(m_stats); }
    bool NeedsNewSubscription() override { return (m_caps & 1) && m_policy->SubscriptionChanged(); }
    bool SetServiceType(uint32_t type) override
    {
        // An unchanged type answers false and leaves no record. Otherwise the capabilities are
        // recomputed with it, since the decisions to send and receive read m_caps and not m_type.
        if (type == m_type)
            return false;
        m_type = type;
        m_caps = video_service_type_capabilities(type);
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->serviceTypes.push_back(type);
        return true;
    }
    uint32_t AppliedServiceType() override { return m_type; }
    uint32_t Capabilities() override { return m_caps; }
    bool LocalPaused() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        // The pause state lives in the script and not in the attempt, so a pause made on one
        // attempt is still seen by the next.
        return m_script->localPaused;
    }
    void PauseLocalVideo(bool pause) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->localPauses.push_back(pause);
        m_script->localPaused = pause;
    }
    // Both arguments are ignored and nothing is recorded; the scripted status answers for any
    // stream.
    int SetRemotePause(uint32_t, bool) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        return m_script->remotePauseStatus;
    }
    void RestartCapturer() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        ++m_script->capturerRestarts;
    }
    int32_t FractionLostPercent() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        return m_script->fractionLost;
    }
    std::vector<CVideoSyncRecord> SyncRecords() override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        return m_script->syncRecords;
    }
    void SetPlayoutDelays(const std::map<std::string, int32_t>& delays) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->playoutDelays.push_back(delays);
    }
    void SetStreamsEnabled(const std::map<int, bool>& enabled) override
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->streamsEnabled.push_back(enabled);
    }
    int DetachRenderer() override
    {
        // Waits for a thread that is between LockRenderer and UnlockRenderer, so the pointer does
        // not change under it. Afterwards ApplicationRenderer returns null.
        std::lock_guard<std::recursive_mutex> lock(m_rendererLock);
        m_renderer = nullptr;
        return 0;
    }

    // The signaler's thread.
    void OnMessage(std::unique_ptr<CVideoControlMessage> message) override
    {
        // A message that cannot be parsed, or whose kind is not listed below, is dropped without
        // an event. The others move into their event, which then owns the parsed message.
        if (!message->Parse())
            return;
        int32_t type = 0;
        switch (message->Kind()) {
        case VIDEO_CONTROL_KIND_JOIN_ACK: type = VIDEO_EVENT_JOIN_ACK; break;
        case VIDEO_CONTROL_KIND_SUBSCRIBE_ACK: type = VIDEO_EVENT_SUBSCRIBE_ACK; break;
        case VIDEO_CONTROL_KIND_LEAVE_ACK: type = VIDEO_EVENT_LEAVE_ACK; break;
        case VIDEO_CONTROL_KIND_INDEX: type = VIDEO_EVENT_VIDEO_SUBSCRIPTION_INDEX; break;
        case VIDEO_CONTROL_KIND_BITRATES: type = VIDEO_EVENT_VIDEO_BITRATES; break;
        case VIDEO_CONTROL_KIND_CLIENT_INFO: type = VIDEO_EVENT_RECEIVE_CLIENT_INFO; break;
        default: return;
        }
        post(std::make_unique<CVideoControlEvent>(type, std::move(message)));
    }
    void OnConnected() override { post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_CONNECTED)); }
    void OnClosed() override
    {
        // post() lets a closed event through even while closing, so the check has to be made here;
        // without it CloseSignaler could deliver two.
        if (!m_closing)
            post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_CLOSED));
    }
    void OnDisconnected() override { post(std::make_unique<CVideoEvent>(VIDEO_EVENT_SIGNALER_DISCONNECTED)); }
    void OnFailed(int event) override
    {
        post(std::make_unique<CVideoEvent>(event == 13 ? VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED
                                                       : VIDEO_EVENT_SIGNALER_FAILED));
    }

    // The policy's owner.
    std::set<uint32_t> OwnStreamIds() override
    {
        std::lock_guard<std::mutex> lock(m_ownLock);
        return m_own;
    }
    bool SendsCamera() override { return m_caps & 2; }
    CVideoRendererClient* RendererClient() override { return this; }

    // The renderers' client.
    bool LockRenderer() override
    {
        // Succeeds even after DetachRenderer, so the caller has to check ApplicationRenderer for
        // null while holding the lock. The mutex is recursive: one thread may nest locks, each
        // needing its own UnlockRenderer.
        m_rendererLock.lock();
        return true;
    }
    void UnlockRenderer() override { m_rendererLock.unlock(); }
    const video_client_renderer_s* ApplicationRenderer() override { return m_renderer; }
    bool IsHdMode() override { return false; }
    void ReportHdMode(bool) override { }
    void ReportTileSize(uint32_t, uint32_t, uint32_t) override { }
    void ReportPortrait(bool) override { }
    bool IsLocalVideoPaused() override { return LocalPaused(); }
    CVideoStats& Stats() override { return m_stats; }
    uint64_t NowUsec() override { return 0; }

private:
    void post(std::unique_ptr<CVideoEvent> event)
    {
        // A released attempt's channel events no longer concern the service.
        if (!m_closing || event->Type() == VIDEO_EVENT_SIGNALER_CLOSED)
            video_service_post(m_service, std::move(event));
    }

    std::shared_ptr<AttemptScript> m_script;
    video_client_s* m_service = nullptr;
    std::recursive_mutex m_rendererLock;
    video_client_renderer_s* m_renderer = nullptr;
    std::string m_url;
    std::string m_token;
    std::atomic<uint32_t> m_type{0};
    std::atomic<uint32_t> m_caps{0};
    bool m_gathered = false;
    std::atomic<bool> m_closing{false};
    std::unique_ptr<CVideoSignaler> m_signaler;
    std::unique_ptr<CVideoTrackManager> m_policy;
    std::mutex m_ownLock;
    std::set<uint32_t> m_own;
    CVideoStats m_stats;
};

} // namespace mediatest
