/*
 * Makes peer connections, streams, tracks and sources, hopping onto the signalling thread for each
 * and waiting for the result. A process-wide record of file names is copied into a factory when it
 * is initialised, and the factory hands those names, its threads and its flag to the connections
 * it makes. Creating a connection also gathers the ICE settings: local addresses from the options
 * or the machine's interfaces, and a STUN server resolved from the configuration.
 */
#include "media/rtc_kit/peer_connection_factory.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <atomic>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/video_source.h"

namespace webrtc {
inline namespace kivo_kit {

namespace {

// Guards the three values below: SetFileMediaRecord writes them on its caller's thread, Initialize
// reads them on the signalling thread.
std::mutex g_recordLock;
std::string g_recordInput;
std::string g_recordOutput;
bool g_recordSet = false;

} // namespace

// Copies the names, so the record need not outlive the call; a null name becomes an empty string
// and a null record clears all three values. Factories already initialised keep the names they
// took.
void SetFileMediaRecord(const FileMediaRecord* record)
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_recordSet = record != nullptr;
    g_recordInput = record && record->video_input_file ? record->video_input_file : "";
    g_recordOutput = record && record->video_output_file ? record->video_output_file : "";
}

PeerConnectionFactory::PeerConnectionFactory(int flag)
    : m_flag(flag), m_signaling(std::make_shared<rtc::Thread>("rtc signaling")),
      m_network(std::make_shared<rtc::Thread>("rtc network")), m_worker(std::make_shared<rtc::Thread>("rtc worker"))
{
    // The threads must run before Initialize, which waits on the signalling thread.
    m_signaling->Start();
    m_network->Start();
    m_worker->Start();
}

PeerConnectionFactory::~PeerConnectionFactory() = default;

bool PeerConnectionFactory::Initialize()
{
    return m_signaling->Invoke<bool>([this] {
        // With flag 0 the record is ignored and both file names stay empty.
        if (m_flag != 0) {
            std::lock_guard<std::mutex> guard(g_recordLock);
            if (g_recordSet) {
                m_inputFile = g_recordInput;
                m_outputFile = g_recordOutput;
            }
        }
        return true;
    });
}

void PeerConnectionFactory::SetOptions(const Options& options)
{
    // Options are read when a connection is created, so a change reaches only later connections.
    m_signaling->Invoke([&] { m_options = options; });
}

std::shared_ptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, const MediaConstraintsInterface* constraints,
    PeerConnectionObserver* observer)
{
    return m_signaling->Invoke<std::shared_ptr<PeerConnectionInterface>>(
        [&]() -> std::shared_ptr<PeerConnectionInterface> {
            bool dtls = false;
            if (FindConstraint(constraints, MediaConstraintsInterface::kEnableDtlsSrtp, &dtls, nullptr) && dtls) {
                RTC_LOG(LS_ERROR) << "DTLS-SRTP is not spoken; SDES keys only";
                return nullptr;
            }
            cricket::IceConfig config;
            config.local_addresses =
                m_options.network_addresses.empty() ? UpIpv4Addresses() : m_options.network_addresses;
            // The cast carries the number across, so the values of the two enums must agree.
            config.candidate_types = static_cast<cricket::IceCandidateTypes>(configuration.type);
            // The first server that parses and resolves wins and later ones are not tried. Skipped
            // servers leave config untouched, since ParseStunUri writes its outputs only on
            // success.
            for (const auto& server : configuration.servers) {
                if (ParseStunUri(server.uri, &config.stun_host, &config.stun_port))
                    break;
                RTC_LOG(LS_WARNING) << "ICE server skipped: " << server.uri;
            }
            PeerConnection::Media media{m_signaling, m_network, m_worker, m_flag != 0, m_inputFile, m_outputFile};
            return std::make_shared<PeerConnection>(std::move(media), config, observer);
        });
}

std::shared_ptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(const std::string& label)
{
    return m_signaling->Invoke<std::shared_ptr<MediaStreamInterface>>(
        [&]() -> std::shared_ptr<MediaStreamInterface> { return std::make_shared<MediaStream>(label); });
}

std::shared_ptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(const std::string& id)
{
    return m_signaling->Invoke<std::shared_ptr<VideoTrackInterface>>(
        [&]() -> std::shared_ptr<VideoTrackInterface> { return std::make_shared<VideoTrack>(id); });
}

std::shared_ptr<VideoSourceInterface> PeerConnectionFactory::CreateVideoSource(
    std::unique_ptr<cricket::VideoCapturer> capturer, const MediaConstraintsInterface* constraints)
{
    return m_signaling->Invoke<std::shared_ptr<VideoSourceInterface>>([&]() -> std::shared_ptr<VideoSourceInterface> {
        // The capturer is captured by reference and moved from on the signalling thread; this
        // works because Invoke waits for the lambda's result.
        return VideoSource::Create(std::move(capturer), constraints);
    });
}

std::shared_ptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(
    const std::string& id, std::shared_ptr<VideoSourceInterface> source)
{
    // A null source, or one that is not a VideoSource, gives no track.
    auto own = std::dynamic_pointer_cast<VideoSource>(source);
    if (!own)
        return nullptr;
    return m_signaling->Invoke<std::shared_ptr<VideoTrackInterface>>(
        [&]() -> std::shared_ptr<VideoTrackInterface> { return std::make_shared<VideoTrack>(id, own); });
}

std::vector<std::string> UpIpv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may have no address, so the null test must come before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)
            || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        addresses.push_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

bool ParseStunUri(const std::string& uri, std::string* host, int* port)
{
    // Matches at position 0 only, so "turn:" and "stuns:" URIs are refused.
    if (uri.rfind("stun:", 0) != 0)
        return false;
    std::string rest = uri.substr(5);
    int parsedPort = 3478;
    // For "stun:host:5000" the rest is "host:5000": the colon at 4 gives digits "5000" and host
    // "host". Without a colon the port stays 3478.
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        // At most five digits keeps stoi from overflowing; the range check below then refuses 0
        // and 65536 to 99999.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parsedPort = std::stoi(digits);
        rest = rest.substr(0, colon);
        if (parsedPort < 1 || parsedPort > 65535)
            return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // An empty host, as in "stun::5000", is refused before any lookup. Otherwise the first IPv4
    // result is used.
    if (rest.empty() || getaddrinfo(rest.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    *host = text;
    *port = parsedPort;
    return true;
}

std::shared_ptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(int flag)
{
    auto factory = std::make_shared<PeerConnectionFactory>(flag);
    if (!factory->Initialize())
        return nullptr;
    return factory;
}

} // namespace kivo_kit
} // namespace webrtc
