#pragma once

// CVideoClientImpl: one connection attempt of a video service, the real one the library's factory
// makes. It owns the signaler (the control channel), the signaling proxy with the peer connection
// and its factory, the local stream with the camera track and its capturer, the remote stream, the
// subscription policy, the statistics and the renderer lock. The service's worker calls it to send
// the control messages, to negotiate (offer, local description, answer) and to apply what the
// server sends; the kit's signalling thread and the signaler's thread call it back, and every
// callback only posts an event to the service (the kit's candidates are added to the local
// description there, and the statistics reports folded in).
//
// The sending half (video_client_impl_send.cpp): the capturer (the fake one when the test media
// mode is not 0), the local track and stream, the conference and HD sending modes with their sizes,
// frame rates and bitrates, the simulcast layers and send streams of each offer, the pause and
// resume of the local video and of single remote tracks.
//
// Threads: the worker makes every call of CVideoClientImplInterface except DetachRenderer (the
// stopping thread) and the queries AppliedServiceType, Capabilities and LocalPaused (any thread:
// atomics). The renderers' requests (CVideoRendererClient) come on the kit's delivering threads and
// only post events or store a flag. The peer connection is closed before the attempt goes, so no
// kit callback outlives it; the signaler's thread ends in its Stop. Nothing secret is logged (the
// token never, the control messages masked by their text form).

#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_client_impl_interface.h"
#include "media/media_client/video_client/video_renderer.h"
#include "media/media_client/video_client/video_signaler.h"
#include "media/media_client/video_client/video_signaling_proxy.h"
#include "media/media_client/video_client/video_stats.h"
#include "media/media_client/video_client/video_track_manager.h"
#include "media/rtc_kit/peer_connection_interface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CVideoClientImpl : public CVideoClientImplInterface,
                         public webrtc::PeerConnectionObserver,
                         public CVideoSignalerListener,
                         public CVideoTrackManagerOwner,
                         public CVideoRendererClient {
public:
    // Output modes: 0 none yet, 1 and 2 conference, 3 to 6 HD.
    enum : int32_t {
        kModeNone = 0,
        kModeConference = 1,
        kModeConferenceSmall = 2,
        kModeHd160 = 3,
        kModeHd320 = 4,
        kModeHd640 = 5,
        kModeHd960 = 6
    };

    // `maker` makes the peer connection factory (the kit's by default).
    explicit CVideoClientImpl(CVideoSignalingProxy::FactoryMaker maker = {});
    ~CVideoClientImpl() override;
    CVideoClientImpl(const CVideoClientImpl&) = delete;
    CVideoClientImpl& operator=(const CVideoClientImpl&) = delete;

    // The factory of real attempts, each with that factory maker.
    static CVideoClientImplFactory Factory(CVideoSignalingProxy::FactoryMaker maker = {});
    // The STUN server used when the parameters name none (the build's choice).
    static const char* DefaultStunUrl();

    // CVideoClientImplInterface.
    int Initialize(video_client_s* service, const video_client_params_s* params,
                   video_client_renderer_s* renderer) override;
    int OpenSignaler() override;
    int CloseSignaler() override;
    int SendJoin() override;
    int SendLeave() override;
    int SubscribeSequence(bool* capturerStarted, bool* hdChangePending, bool requestedHd) override;
    int SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> offer) override;
    int SendSubscribe() override;
    void ApplyTrackMappings(const SubscribeAckFrame& ack) override;
    int SetRemoteDescription(const std::string& sdpAnswer) override;
    void RecordLocalStreamAllocations(const SubscribeAckFrame& ack) override;
    void AdoptRemoteStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override;
    void AttachRemoteTracks() override;
    void StopPeerConnection() override;
    int OnIndex(const IndexFrame& index) override;
    void ApplyBitrates(const BitrateFrame& bitrates) override;
    void RequestStats() override;
    void OnStatsData() override;
    void SendStats() override;
    int SendClientInfo(uint32_t groupId, uint32_t width, uint32_t height) override;
    void ApplyReceivedClientInfo(const ClientInfoFrame& info) override;
    bool NeedsNewSubscription() override;
    bool SetServiceType(uint32_t type) override;
    uint32_t AppliedServiceType() override { return m_serviceType.load(); }
    uint32_t Capabilities() override { return m_capabilities.load(); }
    bool LocalPaused() override;
    void PauseLocalVideo(bool pause) override;
    int SetRemotePause(uint32_t videoId, bool pause) override;
    void ApplySendSettings() override;
    void RestartCapturer() override;
    void StopCapturerAndRemoveLocalStream() override;
    int32_t FractionLostPercent() override { return m_stats.GetFractionLostPercent(); }
    std::vector<CVideoSyncRecord> SyncRecords() override;
    void SetPlayoutDelays(const std::map<std::string, int32_t>& delaysMs) override;
    void SetStreamsEnabled(const std::map<int, bool>& enabled) override;
    int DetachRenderer() override;

    // Start capturer: 0, 8 (no capturer or source), 36 (stream refused), 46 (no local stream).
    int StartCapturer();
    void StopCapturer();
    void RemoveLocalStream();
    void SetHdMode(bool hd);

    // What a test reads of the sending state (worker values, read once the worker is idle).
    int32_t OutputMode() const { return m_outputMode; }
    bool IsPortrait() const { return m_portrait; }
    uint32_t FrameRate() const { return m_frameRate; }
    uint64_t SendBandwidthEstimateKbps() const { return m_sendEstimateKbps; }
    uint64_t HdSendBitrateKbps() const { return m_hdSendBitrate; }
    const std::vector<StreamDescriptor>& SendStreams() const { return m_sendStreams; }
    const std::vector<cricket::SimulcastLayer>& SimulcastLayers() const { return m_layers; }
    CVideoTrackManager* Policy() { return m_policy.get(); }
    std::shared_ptr<webrtc::PeerConnectionInterface> PeerConnection() const;
    std::shared_ptr<webrtc::VideoTrackInterface> LocalVideoTrack() const;

    // The size of an output mode (portrait swaps the conference sizes); 160x120 for any other mode.
    static void OutputSize(int32_t mode, bool portrait, int32_t* width, int32_t* height);
    // The HD mode from the requested output size and the send bandwidth estimate with factor f.
    static int32_t HdModeFor(uint32_t requestedWidth, uint32_t requestedHeight, uint64_t estimateKbps, double f);
    // The HD mode that a new send bandwidth estimate leads to from the current output mode: a change
    // only when it holds with the estimate 15 % beyond the threshold.
    static int32_t AdaptedHdMode(int32_t current, uint32_t requestedWidth, uint32_t requestedHeight,
                                 uint64_t estimateKbps);
    // The bitrate of a display mode, kbps.
    static uint32_t DisplayBitrateKbps(int32_t displayMode);
    // The display mode of the requested output size.
    static int32_t DisplayModeFor(uint32_t requestedWidth, uint32_t requestedHeight);
    // The conference bitrate (kbps) and output mode for n participants.
    static uint32_t ConferenceBitrateKbps(uint32_t participants);

private:
    class DescriptionObserver;
    class OfferObserver;
    class StatsObserver;

    // webrtc::PeerConnectionObserver, on the kit's signalling thread.
    void OnAddStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override;
    void OnRemoveStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override;
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

    // CVideoSignalerListener, on the signaler's thread.
    void OnMessage(std::unique_ptr<CVideoControlMessage> message) override;
    void OnConnected() override;
    void OnClosed() override;
    void OnDisconnected() override;
    void OnFailed(int event) override;

    // CVideoTrackManagerOwner, on the worker.
    std::set<uint32_t> OwnStreamIds() override { return m_allocations; }
    bool SendsCamera() override { return (m_capabilities.load() & 2) != 0; }
    CVideoRendererClient* RendererClient() override { return this; }

    // CVideoRendererClient, on the kit's delivering threads (and the worker).
    bool LockRenderer() override;
    void UnlockRenderer() override;
    const video_client_renderer_s* ApplicationRenderer() override { return m_renderer.load(); }
    bool IsHdMode() override { return m_hdMode.load(); }
    void ReportHdMode(bool hd) override;
    void ReportTileSize(uint32_t groupId, uint32_t width, uint32_t height) override;
    void ReportPortrait(bool portrait) override;
    bool IsLocalVideoPaused() override { return m_localPaused.load(); }
    CVideoStats& Stats() override { return m_stats; }
    uint64_t NowUsec() override;

    // Kit callbacks (the description and stats observers).
    void OfferCreated(webrtc::SessionDescriptionInterface* description);
    void OfferFailed(const std::string& error);
    void DescriptionSet(bool local, bool succeeded, const std::string& error);
    void StatsReady(const std::vector<KitStatsReport>& reports);

    void post(std::unique_ptr<CVideoEvent> event);
    void sleepUsec(int64_t usec);
    std::unique_ptr<cricket::VideoCapturer> makeCapturer(int type);
    uint32_t participantCount();
    void buildSendStreamsAndLayers();
    void setHdBitrate(uint32_t kbps, bool forced);
    void setConferenceOutputMode(int32_t mode, bool portrait);
    void setHdOutputMode(int32_t mode);
    void setPeerConnection(std::shared_ptr<webrtc::PeerConnectionInterface> pc);
    void removeRemoteStream();

    CVideoSignalingProxy::FactoryMaker m_maker;
    uint32_t m_callId = 0;
    // The running capturer (owned by m_source) and the source that runs it; the capturer lock
    // (recursive, with its owner) keeps their start and stop apart.
    cricket::VideoCapturer* m_capturer = nullptr;
    std::shared_ptr<webrtc::VideoSourceInterface> m_source;
    std::recursive_mutex m_capturerLock;
    std::atomic<std::thread::id> m_capturerOwner{};
    int32_t m_outputMode = kModeNone;
    bool m_portrait = false;                   // the applied one
    std::atomic<bool> m_portraitWanted{false}; // the preview's, outside HD mode
    uint64_t m_sendEstimateKbps = 1000;
    std::atomic<int64_t> m_lastHdRequestUsec{0};
    uint32_t m_hdSendBitrate = 0;
    uint32_t m_requestedWidth = 640;
    uint32_t m_requestedHeight = 480;
    std::string m_iceServer;
    std::atomic<bool> m_hdMode{false};
    uint32_t m_locale = 0;
    std::shared_ptr<webrtc::MediaStreamInterface> m_localStream;
    std::unique_ptr<CVideoRenderer> m_localPreview;
    std::set<uint32_t> m_allocations;
    std::atomic<bool> m_localPaused{false};
    mutable std::mutex m_localTrackLock; // the pointer, for the application's LocalPaused
    std::shared_ptr<webrtc::VideoTrackInterface> m_localTrack;
    bool m_screenCapture = false;
    uint32_t m_frameRate = 15;
    std::atomic<uint32_t> m_capabilities{0};
    uint32_t m_options = 0;
    mutable std::mutex m_pcLock; // the pointer, for the kit's signalling thread
    std::shared_ptr<webrtc::PeerConnectionInterface> m_peerConnection;
    std::shared_ptr<webrtc::MediaStreamInterface> m_remoteStream;
    std::atomic<video_client_renderer_s*> m_renderer{nullptr};
    std::mutex m_rendererLock;
    std::vector<StreamDescriptor> m_sendStreams;
    std::atomic<uint32_t> m_serviceType{0};
    std::unique_ptr<CVideoSignaler> m_signaler;
    std::vector<cricket::SimulcastLayer> m_layers;
    CVideoStats m_stats;
    std::unique_ptr<StatsSampleFrame> m_sample;
    int64_t m_lastStatsSampleUsec = 0;
    uint32_t m_testMediaMode = 0;
    std::string m_token;
    std::unique_ptr<CVideoTrackManager> m_policy;
    std::string m_turnServer;
    video_client_s* m_service = nullptr;
    std::shared_ptr<StatsObserver> m_statsObserver;
    std::unique_ptr<CVideoSignalingProxy> m_proxy;
    std::string m_controlUrl;
    bool m_stopped = false;
};
