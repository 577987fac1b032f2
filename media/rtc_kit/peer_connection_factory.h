#pragma once

// The peer connection factory: its signalling, network and worker (pacing, reports, file frames)
// threads, the flag that selects the
// file-based media engine with the file names of the process-wide file-media record, and the
// peer connections it makes (each holds the threads it runs on, so it may outlive the factory).
// Every call runs on the signalling thread.

#include <memory>
#include <mutex>

#include "media/rtc_kit/peer_connection_interface.h"
#include "media/rtc_kit/thread.h"

namespace webrtc {
inline namespace kivo_kit {

class PeerConnectionFactory : public PeerConnectionFactoryInterface {
public:
    explicit PeerConnectionFactory(int flag);
    ~PeerConnectionFactory() override;

    bool Initialize();
    void SetOptions(const Options& options) override;
    using PeerConnectionFactoryInterface::CreatePeerConnection;
    std::shared_ptr<PeerConnectionInterface> CreatePeerConnection(
        const PeerConnectionInterface::RTCConfiguration& configuration, const MediaConstraintsInterface* constraints,
        PeerConnectionObserver* observer) override;
    std::shared_ptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& label) override;
    std::shared_ptr<VideoTrackInterface> CreateVideoTrack(const std::string& id) override;
    std::shared_ptr<VideoSourceInterface> CreateVideoSource(std::unique_ptr<cricket::VideoCapturer> capturer,
                                                            const MediaConstraintsInterface* constraints) override;
    std::shared_ptr<VideoTrackInterface> CreateVideoTrack(const std::string& id,
                                                          std::shared_ptr<VideoSourceInterface> source) override;
    bool uses_file_engine() const override { return m_flag != 0; }

    const std::string& video_input_file() const { return m_inputFile; }
    const std::string& video_output_file() const { return m_outputFile; }
    rtc::Thread* signaling_thread() const { return m_signaling.get(); }
    rtc::Thread* network_thread() const { return m_network.get(); }

private:
    const int m_flag;
    std::shared_ptr<rtc::Thread> m_signaling;
    std::shared_ptr<rtc::Thread> m_network;
    std::shared_ptr<rtc::Thread> m_worker;
    std::string m_inputFile;
    std::string m_outputFile;
    Options m_options;
};

// The up IPv4 interfaces' addresses, loopback left out.
std::vector<std::string> UpIpv4Addresses();

// "stun:host[:port]" → an IPv4 literal and port; false for anything else or an unknown host.
bool ParseStunUri(const std::string& uri, std::string* host, int* port);

} // namespace kivo_kit
} // namespace webrtc
