#pragma once

// A peer connection: offers from the local streams, the answer checked and taken, ICE on the
// network thread, SRTP keys from the descriptions. Its public calls hop onto the signalling
// thread; what the network thread learns (candidates, ICE states) is posted there before any
// observer hears of it. Closing stops ICE; no observer call follows Close().
//
// Remote streams come from the answer's SSRC blocks: one stream per stream id, one track per
// block (its label the track's id), each with a receive stream on its first SSRC. OnAddStream
// comes before the set-description success; a later answer adds and removes tracks in place, and
// a stream left without tracks goes with OnRemoveStream. The added operations run on the
// signalling thread; what they ask of the media channel and the receive streams runs on the
// worker thread, the caller waiting.
//
// Sending: each local track made from a source gets a send path once the answer is taken: the
// media channel's send channel of the track's stream (its layers, send codec and SSRCs) sets up
// the track's encoder (video_send_stream.h), which the source feeds; its encoded frames go out on
// their SSRCs through the video channel, whose key-frame requests reach it, and its bitrate follows
// the send estimate (once a second). A changed codec (SetOutputResolution) sets the encoder up
// again on the same SSRCs; one that changes nothing leaves it as it is. A disabled track sends
// black. A send path belongs to its stream's first SSRC, not to one track: a track of the same id
// that takes the place of another (a new camera, its stream removed and added again) feeds the
// same path, its RTP timestamps going on from the last ones sent. A later offer updates the send
// channels: a stream whose number of SSRCs changed hands its new SSRCs over, a new one is added, a
// gone one removed with its path; the next answer applies the send codec again, so that the layer
// list set before it is taken (two layers down to one HD layer, and back). Close (or destruction)
// detaches the sources and stops the encoders.

#include <atomic>
#include <memory>
#include <mutex>

#include "media/rtc_kit/file_video_engine.h"
#include "media/rtc_kit/ice_transport.h"
#include "media/rtc_kit/media_session.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/peer_connection_interface.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/video_channel.h"
#include "media/rtc_kit/video_send_stream.h"

namespace webrtc {
inline namespace kivo_kit {

class PeerConnection : public PeerConnectionInterface,
                       public cricket::IceTransportObserver,
                       public std::enable_shared_from_this<PeerConnection> {
public:
    // The media threads and engine a connection is made with.
    struct Media {
        std::shared_ptr<rtc::Thread> signaling;
        std::shared_ptr<rtc::Thread> network;
        std::shared_ptr<rtc::Thread> worker;
        bool file_engine = false;
        std::string video_input_file;
        std::string video_output_file;
    };

    PeerConnection(Media media, cricket::IceConfig ice, PeerConnectionObserver* observer);
    ~PeerConnection() override;

    bool AddStream(std::shared_ptr<MediaStreamInterface> stream) override;
    void RemoveStream(const std::shared_ptr<MediaStreamInterface>& stream) override;
    void CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                     const MediaConstraintsInterface* constraints) override;
    void CreateOffer(std::shared_ptr<CreateSessionDescriptionObserver> observer,
                     const RTCOfferAnswerOptions& options) override;
    void SetLocalDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                             SessionDescriptionInterface* desc) override;
    void SetRemoteDescription(std::shared_ptr<SetSessionDescriptionObserver> observer,
                              SessionDescriptionInterface* desc) override;
    bool AddIceCandidate(const IceCandidateInterface* candidate) override;
    const SessionDescriptionInterface* local_description() const override;
    const SessionDescriptionInterface* remote_description() const override;
    IceConnectionState ice_connection_state() override;
    bool GetStats(std::shared_ptr<StatsObserver> observer) override;
    void Close() override;

    void SetSendBitrate(int32_t kbps) override;
    bool RemoteTrackResumed(const std::string& label) override;
    void SetOutputResolution(VideoSourceInterface* source, int32_t width, int32_t height, int32_t framerate) override;
    void GetSyncRecords(std::vector<SyncRecord>* records) override;
    void SetPlayoutDelays(const PlayoutDelayMap& delays) override;
    void SetStreamsEnabled(const StreamEnableMap& enabled) override;
    void SetSimulcastLayers(const std::vector<cricket::SimulcastLayer>& layers) override;

    // The capture format SetOutputResolution asks for at that size and rate.
    static VideoFormat CaptureFormatFor(int32_t width, int32_t height, int32_t framerate);
    // The media channel's send side, for tests that read it (worker thread).
    const cricket::WebRtcVideoMediaChannel& media_channel() const { return m_mediaChannel; }
    rtc::Thread* worker_thread() const { return m_media.worker.get(); }

    // The ICE transport, for tests that read its agent (network thread).
    cricket::IceTransport* ice_transport() { return m_ice.get(); }
    // The video channel once an answer was taken, else none.
    std::shared_ptr<cricket::VideoChannel> video_channel() const;
    // The send path of the track of that id, for tests that read its counts; none without one.
    std::shared_ptr<cricket::VideoSendStream> send_stream(const std::string& track_id) const;

private:
    // IceTransportObserver, on the network thread.
    void OnCandidate(const cricket::Candidate& candidate) override;
    void OnGatheringDone() override;
    void OnStateChange(cricket::IceState state) override;
    void OnPacket(const uint8_t* data, size_t length) override;

    template <typename Task>
    void postSignaling(Task task);
    // Runs `apply` on the signalling thread for a description of `type`: its error text goes to
    // the observer's OnFailure, none to OnSuccess.
    void applyDescription(std::shared_ptr<SetSessionDescriptionObserver> observer, SessionDescriptionInterface* desc,
                          const char* type, const char* call,
                          std::string (PeerConnection::*apply)(const SessionDescriptionInterface&));
    std::string applyLocal(const SessionDescriptionInterface& offer);
    std::string applyRemote(const SessionDescriptionInterface& answer);
    void setIceState(IceConnectionState state);
    void makeChannel();
    void updateRemoteStreams(const cricket::SessionDescription& answer);
    uint32_t ssrcOfLabel(const std::string& label) const;
    std::shared_ptr<cricket::VideoReceiveStream> streamOfLabel(const std::string& label) const;
    std::vector<KitStatsReport> collectStats();
    void startMedia();
    void startSending(const cricket::SessionDescription& local, const std::shared_ptr<cricket::VideoChannel>& channel);
    void updateLocalStreams(const cricket::SessionDescription& local);
    void bindSendPaths();
    void stopSendPaths();

    Media m_media;
    std::shared_ptr<rtc::Thread> m_signaling;
    std::shared_ptr<rtc::Thread> m_network;
    cricket::IceConfig m_iceConfig;
    PeerConnectionObserver* m_observer;
    cricket::MediaSessionDescriptionFactory m_sessionFactory;
    std::vector<std::shared_ptr<MediaStreamInterface>> m_streams;
    std::unique_ptr<SessionDescriptionInterface> m_local;
    std::unique_ptr<SessionDescriptionInterface> m_remote;
    std::unique_ptr<cricket::IceTransport> m_ice;
    cricket::SrtpSession m_sendSrtp;
    cricket::SrtpSession m_recvSrtp;
    mutable std::mutex m_channelLock; // the network thread reads m_channel
    std::shared_ptr<cricket::VideoChannel> m_channel;
    std::unique_ptr<cricket::FileVideoEngine> m_engine;
    bool m_mediaStarted = false;
    std::vector<cricket::StreamParams> m_remoteParams;
    std::vector<std::shared_ptr<MediaStream>> m_remoteStreams;
    cricket::WebRtcVideoMediaChannel m_mediaChannel; // worker thread
    // The send streams by their first SSRC: changed on the signalling thread, read by the worker's
    // sinks and the network thread's key-frame requests.
    struct SendStreams {
        std::mutex lock;
        std::map<uint32_t, std::shared_ptr<cricket::VideoSendStream>> by_first_ssrc;
        std::shared_ptr<cricket::VideoSendStream> find(uint32_t first_ssrc);
        std::vector<std::shared_ptr<cricket::VideoSendStream>> all();
    };
    // A local stream's send path and the track that feeds it, if any (signalling thread).
    struct SendPath {
        uint32_t first_ssrc = 0;
        std::string track_id;
        std::shared_ptr<VideoTrack> track;
        std::weak_ptr<VideoSource> source; // the last one that fed it
        std::shared_ptr<cricket::VideoSendStream> stream;
    };
    std::shared_ptr<SendStreams> m_sendStreams; // made when sending starts
    std::vector<SendPath> m_sendPaths;
    std::shared_ptr<std::atomic<bool>> m_sending; // the rate updates run while true
    struct StatsSample {
        int64_t at_ms = 0;
        uint64_t octets = 0;
        uint64_t srtp_sent = 0;
        uint64_t resent = 0;
        uint64_t frames = 0;
    };
    StatsSample m_lastStats;
    IceConnectionState m_iceState = kIceConnectionNew;
    bool m_closed = false;
};

} // namespace kivo_kit
} // namespace webrtc
