/*
 * Runs the kit's factory and peer connection operations on one dedicated thread, so that the two
 * members need no lock. Each public method wraps its work in a function, and Invoke blocks the
 * caller until the result is back. MakePeerConnection has to succeed before the Create methods
 * return anything but null, and Close puts the proxy back into that initial state with its thread
 * still running.
 */
#include "media/media_client/video_client/video_signaling_proxy.h"

#include "media/kit_adaptations/media_constraints.h"
#include "media/media_client/video_client/video_log.h"

CVideoSignalingProxy::CVideoSignalingProxy(webrtc::PeerConnectionObserver* observer, FactoryMaker maker)
    : m_observer(observer),
      m_maker(maker ? std::move(maker) : [](int flag) { return webrtc::CreatePeerConnectionFactory(flag); })
{
    m_thread.Start();
}

CVideoSignalingProxy::~CVideoSignalingProxy()
{
    // The kit objects go on their thread, then the thread stops.
    m_thread.Invoke(std::function<void()>([this] {
        // The connection is released before the factory that made it.
        m_peerConnection.reset();
        m_factory.reset();
    }));
    m_thread.Stop();
}

// Must run on the proxy's thread. With a connection already present the arguments are ignored;
// otherwise either both members end up set or neither does.
int CVideoSignalingProxy::makeOnThread(bool fileMedia, const std::string& iceServer)
{
    if (m_peerConnection)
        return 0;
    VIDEO_LOG(VIDEO_LOG_INFO) << "starting peer connection";
    m_factory = m_maker(fileMedia ? 1 : 0);
    if (!m_factory) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to initialize PeerConnectionFactory";
        return 5;
    }
    webrtc::MediaConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEnableDtlsSrtp,
                             webrtc::MediaConstraintsInterface::kValueFalse);
    constraints.AddMandatory("googCpuOveruseDetection", webrtc::MediaConstraintsInterface::kValueTrue);
    webrtc::PeerConnectionInterface::RTCConfiguration configuration;
    configuration.type = webrtc::PeerConnectionInterface::kAll;
    if (!iceServer.empty())
        configuration.servers.push_back({iceServer, "", ""});
    m_peerConnection = m_factory->CreatePeerConnection(configuration, &constraints, m_observer);
    if (!m_peerConnection) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "CreatePeerConnection failed";
        // Dropping the factory keeps the Create methods answering null after the failure, and a
        // later attempt starts from a new one.
        m_factory.reset();
        return 6;
    }
    return 0;
}

int CVideoSignalingProxy::MakePeerConnection(bool fileMedia, const std::string& iceServer)
{
    // Capturing by reference is sound because the caller waits, keeping its arguments alive until
    // the function has run.
    return m_thread.Invoke(std::function<int()>([&] { return makeOnThread(fileMedia, iceServer); }));
}

std::shared_ptr<webrtc::VideoTrackInterface> CVideoSignalingProxy::CreateVideoTrack(const std::string& label)
{
    return m_thread.Invoke(std::function<std::shared_ptr<webrtc::VideoTrackInterface>()>(
        [&] { return m_factory ? m_factory->CreateVideoTrack(label) : nullptr; }));
}

std::shared_ptr<webrtc::VideoSourceInterface> CVideoSignalingProxy::CreateVideoSource(
    std::unique_ptr<cricket::VideoCapturer> capturer, const webrtc::MediaConstraintsInterface* constraints)
{
    // The capturer is captured by reference because std::function needs a copyable callable, which
    // a captured unique_ptr would prevent. Without a factory it is not moved from and is destroyed
    // with the parameter.
    return m_thread.Invoke(std::function<std::shared_ptr<webrtc::VideoSourceInterface>()>(
        [&] { return m_factory ? m_factory->CreateVideoSource(std::move(capturer), constraints) : nullptr; }));
}

std::shared_ptr<webrtc::VideoTrackInterface> CVideoSignalingProxy::CreateVideoTrack(
    const std::string& label, std::shared_ptr<webrtc::VideoSourceInterface> source)
{
    return m_thread.Invoke(std::function<std::shared_ptr<webrtc::VideoTrackInterface>()>(
        [&] { return m_factory ? m_factory->CreateVideoTrack(label, std::move(source)) : nullptr; }));
}

std::shared_ptr<webrtc::MediaStreamInterface> CVideoSignalingProxy::CreateLocalMediaStream(const std::string& label)
{
    return m_thread.Invoke(std::function<std::shared_ptr<webrtc::MediaStreamInterface>()>(
        [&] { return m_factory ? m_factory->CreateLocalMediaStream(label) : nullptr; }));
}

// Can be repeated: with nothing left to close it still answers 0. A later MakePeerConnection
// builds a new factory and connection.
int CVideoSignalingProxy::Close()
{
    return m_thread.Invoke(std::function<int()>([this] {
        if (m_peerConnection) {
            m_peerConnection->Close();
            m_peerConnection.reset();
        }
        m_factory.reset();
        return 0;
    }));
}

// The caller receives shared ownership, so its copy keeps the object alive even after Close has
// released the proxy's own; it may be null.
std::shared_ptr<webrtc::PeerConnectionInterface> CVideoSignalingProxy::PeerConnection()
{
    return m_thread.Invoke(
        std::function<std::shared_ptr<webrtc::PeerConnectionInterface>()>([this] { return m_peerConnection; }));
}
