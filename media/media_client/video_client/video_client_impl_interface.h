#pragma once

// CVideoClientImplInterface: what the video service asks of one connection attempt (signaler,
// peer connection, capturer, subscription policy). The service makes one through the factory it
// is given at each start and releases it at the next start, on failure and at destroy; every
// call comes from the service's worker thread, except DetachRenderer (the stopping thread) and the
// queries AppliedServiceType, Capabilities and LocalPaused, which the application's threads also
// make (they must be safe to read there). The
// attempt reports back only by posting events to its service (video_service_post). Each default
// body does nothing and answers success, so a double overrides what its test drives.

#include "media/media_client/video_client/video_control.pb.h"
#include "media/rtc_kit/jsep.h"
#include "media/rtc_kit/peer_connection_interface.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct video_client_s;
struct video_client_params_s;
struct video_client_renderer_s;

// The timing of one received track, as the peer connection fills it.
struct CVideoSyncRecord {
    uint32_t profile_id = 0;
    std::string track_label;
    bool valid = false;
    uint32_t latest_ntp_seconds = 0;
    uint32_t latest_ntp_fraction = 0;
    uint32_t latest_rtp = 0;
    uint32_t previous_ntp_seconds = 0;
    uint32_t previous_ntp_fraction = 0;
    uint32_t previous_rtp = 0;
    int64_t last_receive_usec = 0;
    uint32_t last_rtp = 0;
    int64_t current_delay_usec = 0;
};

class CVideoClientImplInterface {
public:
    virtual ~CVideoClientImplInterface() = default;

    // 0, else the failure's status.
    virtual int Initialize(video_client_s* /*service*/, const video_client_params_s* /*params*/,
                           video_client_renderer_s* /*renderer*/)
    {
        return 0;
    }
    // 13 when the signaler cannot be opened.
    virtual int OpenSignaler() { return 0; }
    // 39 when closing fails (logged); the service goes on.
    virtual int CloseSignaler() { return 0; }
    // 12 / 42 when the message cannot be sent.
    virtual int SendJoin() { return 0; }
    virtual int SendLeave() { return 0; }
    // Makes the peer connection once, starts the capturer unless *capturerStarted (then sets it),
    // applies a pending HD change and creates the offer.
    virtual int SubscribeSequence(bool* /*capturerStarted*/, bool* /*hdChangePending*/, bool /*requestedHd*/)
    {
        return 0;
    }
    virtual int SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> /*offer*/) { return 0; }
    // Chooses the tracks and sends the Subscribe; 37 when it cannot be sent.
    virtual int SendSubscribe() { return 0; }
    virtual void ApplyTrackMappings(const SubscribeAckFrame& /*ack*/) { }
    // 38 when the answer does not parse or cannot be applied.
    virtual int SetRemoteDescription(const std::string& /*sdpAnswer*/) { return 0; }
    virtual void RecordLocalStreamAllocations(const SubscribeAckFrame& /*ack*/) { }
    // Adopts the remote stream and hands its video tracks to the subscription policy.
    virtual void AdoptRemoteStream(std::shared_ptr<webrtc::MediaStreamInterface> /*stream*/) { }
    // Hands the remote stream's video tracks to the subscription policy again.
    virtual void AttachRemoteTracks() { }
    virtual void StopPeerConnection() { }
    // The Index goes to the subscription policy; its status.
    virtual int OnIndex(const IndexFrame& /*index*/) { return 0; }
    virtual void ApplyBitrates(const BitrateFrame& /*bitrates*/) { }
    virtual void RequestStats() { }
    // HD adaptation and the bandwidth step of a statistics sample.
    virtual void OnStatsData() { }
    virtual void SendStats() { }
    // 62 when it cannot be sent.
    virtual int SendClientInfo(uint32_t /*groupId*/, uint32_t /*width*/, uint32_t /*height*/) { return 0; }
    virtual void ApplyReceivedClientInfo(const ClientInfoFrame& /*info*/) { }
    // The service receives and the policy's choice differs from the last subscription.
    virtual bool NeedsNewSubscription() { return false; }
    // False when the type is the applied one; otherwise applies it.
    virtual bool SetServiceType(uint32_t /*type*/) { return false; }
    virtual uint32_t AppliedServiceType() { return 0; }
    // Bit 0 receive, bit 1 send, bit 2 screen.
    virtual uint32_t Capabilities() { return 0; }
    virtual bool LocalPaused() { return false; }
    virtual void PauseLocalVideo(bool /*pause*/) { }
    // 51 when no remote track has that video id.
    virtual int SetRemotePause(uint32_t /*videoId*/, bool /*pause*/) { return 0; }
    virtual void ApplySendSettings() { }
    virtual void RestartCapturer() { }
    virtual void StopCapturerAndRemoveLocalStream() { }
    // The send loss in percent.
    virtual int32_t FractionLostPercent() { return 0; }
    virtual std::vector<CVideoSyncRecord> SyncRecords() { return {}; }
    virtual void SetPlayoutDelays(const std::map<std::string, int32_t>& /*delaysMs*/) { }
    // Nothing without a peer connection.
    virtual void SetStreamsEnabled(const std::map<int, bool>& /*enabled*/) { }
    // Under the renderer lock; 59 when it cannot be taken.
    virtual int DetachRenderer() { return 0; }
};

// Makes a new connection attempt; none when it cannot be made.
using CVideoClientImplFactory = std::function<std::shared_ptr<CVideoClientImplInterface>()>;
