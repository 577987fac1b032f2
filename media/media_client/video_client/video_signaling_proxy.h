#pragma once

// CVideoSignalingProxy: the thread, named "webrtc signaling proxy", on which one connection
// attempt makes its peer connection factory, peer connection, video source, video track and local
// stream and closes the peer connection; each operation runs there while the calling worker waits. The peer
// connection asks for SDES keys ("DtlsSrtpKeyAgreement" "false") and CPU overuse detection, with
// every kind of ICE candidate and the given STUN server when there is one. The proxy holds the factory and the peer connection
// until Close or its destruction, which stops the thread. Failures answer 5 (no factory) or 6 (no
// peer connection) and are logged; nothing secret is logged.

#include "media/rtc_kit/peer_connection_interface.h"
#include "media/rtc_kit/thread.h"

#include <functional>
#include <memory>
#include <string>

class CVideoSignalingProxy {
public:
    // Makes a factory with the file-media flag; none when it cannot be made.
    using FactoryMaker = std::function<std::shared_ptr<webrtc::PeerConnectionFactoryInterface>(int fileMedia)>;

    // Starts the thread. The observer (the connection attempt) hears the peer connection.
    explicit CVideoSignalingProxy(webrtc::PeerConnectionObserver* observer, FactoryMaker maker = {});
    ~CVideoSignalingProxy();
    CVideoSignalingProxy(const CVideoSignalingProxy&) = delete;
    CVideoSignalingProxy& operator=(const CVideoSignalingProxy&) = delete;

    // 0 (also when a peer connection exists: it is kept); 5 or 6.
    int MakePeerConnection(bool fileMedia, const std::string& iceServer);
    // A source running the capturer (the constraints may be none); none without a factory or when
    // the capturer does not start.
    std::shared_ptr<webrtc::VideoSourceInterface> CreateVideoSource(
        std::unique_ptr<cricket::VideoCapturer> capturer, const webrtc::MediaConstraintsInterface* constraints);
    // A track without source; with a source, the local track that shows and sends its frames.
    std::shared_ptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string& label);
    std::shared_ptr<webrtc::VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                                  std::shared_ptr<webrtc::VideoSourceInterface> source);
    std::shared_ptr<webrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string& label);
    // Closes and releases the peer connection, releases the factory: 0.
    int Close();
    std::shared_ptr<webrtc::PeerConnectionInterface> PeerConnection();

private:
    int makeOnThread(bool fileMedia, const std::string& iceServer);

    rtc::Thread m_thread{"webrtc signaling proxy"};
    webrtc::PeerConnectionObserver* m_observer;
    FactoryMaker m_maker;
    // Touched only on the proxy's thread.
    std::shared_ptr<webrtc::PeerConnectionInterface> m_peerConnection;
    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> m_factory;
};
