#pragma once

// The kit's surface for the video client: the factory (made with a flag that selects the
// file-based media engine), peer connections, local streams and tracks, and the observer of a
// connection. Every call of a factory or connection runs on the factory's signalling thread
// (the caller waits for calls that answer a value); every observer call arrives on that thread
// too, never on the network thread. A connection's observer must outlive it or its Close().

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/kit_adaptations/media_constraints.h"
#include "media/kit_adaptations/video_media_channel.h"
#include "media/rtc_kit/jsep.h"
#include "media/rtc_kit/kit_video_types.h"
#include "media/rtc_kit/video_capturer.h"

namespace webrtc {
inline namespace kivo_kit {

// A capture format: size, frame interval and pixel format (0: any).
struct VideoFormat {
    int width = 0;
    int height = 0;
    int64_t interval_ns = 0;
    uint32_t fourcc = 0;
};

// A local video source; its capturer restarts with a new format on SwitchCaptureFormat.
class VideoSourceInterface {
public:
    virtual ~VideoSourceInterface() = default;
    virtual bool SwitchCaptureFormat(const VideoFormat& format) = 0;
};

// A local or remote video track; its renderers get its frames (KitVideoTrack). A local track made
// from a source shows the source's frames to its renderers (the preview) and is what a peer
// connection sends.
class VideoTrackInterface : public KitVideoTrack {
public:
    ~VideoTrackInterface() override = default;
    virtual std::string id() const = 0;
    virtual bool enabled() const = 0;
    virtual bool set_enabled(bool enable) = 0;
    // The source of a local track made from one; none otherwise.
    virtual VideoSourceInterface* GetSource() const { return nullptr; }
};

// The timing of one remote track for audio/video synchronisation. The caller fills the profile id
// and the label and clears valid; the kit fills the rest and sets valid.
struct SyncRecord {
    struct SenderReport {
        uint32_t ntp_seconds = 0;
        uint32_t ntp_fraction = 0;
        uint32_t rtp_timestamp = 0;
    };
    int32_t profile_id = 0;
    std::string track_label;
    bool valid = false;
    SenderReport latest_sender_report;
    SenderReport previous_sender_report;
    int64_t last_receive_time_us = 0; // on the kit's clock (KitClockMicros)
    int64_t last_rtp_timestamp = 0;
    int64_t current_delay_us = 0;
};
using PlayoutDelayMap = std::map<std::string, int32_t>; // track label → milliseconds
using StreamEnableMap = std::map<int, bool>;            // simulcast stream index → enabled

// The kit's clock, microseconds of the steady clock: what the sync records' receive times are on.
int64_t KitClockMicros();

class StatsObserver {
public:
    virtual ~StatsObserver() = default;
    virtual void OnComplete(const std::vector<KitStatsReport>& /*reports*/) { }
};

class MediaStreamInterface {
public:
    virtual ~MediaStreamInterface() = default;
    virtual std::string label() const = 0;
    virtual std::vector<std::shared_ptr<VideoTrackInterface>> GetVideoTracks() const = 0;
    virtual bool AddTrack(std::shared_ptr<VideoTrackInterface> track) = 0;
    virtual bool RemoveTrack(const std::shared_ptr<VideoTrackInterface>& track) = 0;
};

class PeerConnectionInterface {
public:
    enum IceConnectionState {
        kIceConnectionNew,
        kIceConnectionChecking,
        kIceConnectionConnected,
        kIceConnectionCompleted,
        kIceConnectionFailed,
        kIceConnectionDisconnected,
        kIceConnectionClosed,
    };
    enum IceGatheringState {
        kIceGatheringNew,
        kIceGatheringGathering,
        kIceGatheringComplete,
    };
    struct IceServer {
        std::string uri; // "stun:host[:port]"
        std::string username;
        std::string password;
    };
    using IceServers = std::vector<IceServer>;
    // Which local candidates ICE gathers and offers: none, relayed ones only, all but host ones, all.
    enum IceTransportsType {
        kNone,
        kRelay,
        kNoHost,
        kAll,
    };
    struct RTCConfiguration {
        RTCConfiguration() = default;
        IceTransportsType type = kAll;
        IceServers servers;
    };

    virtual ~PeerConnectionInterface() = default;
    virtual bool AddStream(std::shared_ptr<MediaStreamInterface> stream) = 0;
    virtual void RemoveStream(const std::shared_ptr<MediaStreamInterface>& stream) = 0;
    virtual void CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                             const MediaConstraintsInterface* constraints) = 0;
    virtual void CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                             const RTCOfferAnswerOptions& options) = 0;
    // Both take the description.
    virtual void SetLocalDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                     SessionDescriptionInterface* desc) = 0;
    virtual void SetRemoteDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                                      SessionDescriptionInterface* desc) = 0;
    virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
    virtual const SessionDescriptionInterface* local_description() const = 0;
    virtual const SessionDescriptionInterface* remote_description() const = 0;
    virtual IceConnectionState ice_connection_state() = 0;
    // The reports reach the observer's OnComplete on the signalling thread; false when closed.
    virtual bool GetStats(std::shared_ptr<StatsObserver> observer) = 0;
    virtual void Close() = 0;

    // The operations the video client adds; each runs on the signalling thread, the caller waiting.
    // The send estimate's cap, in kbps.
    virtual void SetSendBitrate(int32_t kbps) = 0;
    // The remote track of that label drops what it buffered and asks for a key frame; false for a
    // label no remote stream has, or without a video channel.
    virtual bool RemoteTrackResumed(const std::string& label) = 0;
    // The capture format (a frame rate of 0 captures at 15 a second; 960x720 is captured 1280x720
    // and anything narrower than 640 640x480), then the send codec at width x height.
    virtual void SetOutputResolution(VideoSourceInterface* source, int32_t width, int32_t height,
                                     int32_t framerate) = 0;
    virtual void GetSyncRecords(std::vector<SyncRecord>* records) = 0;
    virtual void SetPlayoutDelays(const PlayoutDelayMap& delays) = 0;
    virtual void SetStreamsEnabled(const StreamEnableMap& enabled) = 0;
    virtual void SetSimulcastLayers(const std::vector<cricket::SimulcastLayer>& layers) = 0;
};

class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void OnAddStream(std::shared_ptr<MediaStreamInterface> /*stream*/) { }
    virtual void OnRemoveStream(std::shared_ptr<MediaStreamInterface> /*stream*/) { }
    virtual void OnRenegotiationNeeded() { }
    virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState /*state*/) { }
    virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState /*state*/) { }
    // The candidate is the caller's; copy what is kept.
    virtual void OnIceCandidate(const IceCandidateInterface* /*candidate*/) { }
};

class PeerConnectionFactoryInterface {
public:
    struct Options {
        // The addresses ICE gathers host candidates on; empty: every up IPv4 interface.
        std::vector<std::string> network_addresses;
    };

    virtual ~PeerConnectionFactoryInterface() = default;
    virtual void SetOptions(const Options& options) = 0;
    // None when the constraints ask for DTLS-SRTP ("DtlsSrtpKeyAgreement" "true"): the media
    // server speaks SDES keys only.
    // The first STUN server of the configuration is the one ICE asks; other servers are skipped.
    virtual std::shared_ptr<PeerConnectionInterface> CreatePeerConnection(
        const PeerConnectionInterface::RTCConfiguration& configuration, const MediaConstraintsInterface* constraints,
        PeerConnectionObserver* observer) = 0;
    // The same with every kind of candidate gathered.
    std::shared_ptr<PeerConnectionInterface> CreatePeerConnection(const PeerConnectionInterface::IceServers& servers,
                                                                  const MediaConstraintsInterface* constraints,
                                                                  PeerConnectionObserver* observer)
    {
        PeerConnectionInterface::RTCConfiguration configuration;
        configuration.servers = servers;
        return CreatePeerConnection(configuration, constraints, observer);
    }
    virtual std::shared_ptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& label) = 0;
    virtual std::shared_ptr<VideoTrackInterface> CreateVideoTrack(const std::string& id) = 0;
    // A source running the capturer (started at once; the constraints' mandatory "maxFrameRate"
    // caps its rate); none without a capturer or when it does not start.
    virtual std::shared_ptr<VideoSourceInterface> CreateVideoSource(std::unique_ptr<cricket::VideoCapturer> capturer,
                                                                    const MediaConstraintsInterface* constraints) = 0;
    // A local track showing and sending the source's frames; none for a source of another kit.
    virtual std::shared_ptr<VideoTrackInterface> CreateVideoTrack(const std::string& id,
                                                                  std::shared_ptr<VideoSourceInterface> source) = 0;
    // Whether the factory was made with the file-based media engine.
    virtual bool uses_file_engine() const = 0;
};

// The process-wide file-media record the video client sets from its service parameters; none
// when not used. The factory copies the names when it is made.
struct FileMediaRecord {
    const char* video_input_file = nullptr;
    const char* video_output_file = nullptr;
};
void SetFileMediaRecord(const FileMediaRecord* record);

// Makes a factory with its own signalling and network threads; `flag` non-zero selects the
// file-based media engine. None when its initialisation fails.
std::shared_ptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(int flag);

} // namespace kivo_kit
} // namespace webrtc
