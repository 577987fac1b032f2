#pragma once

// ICE for one component on libnice (RFC 5245), the controlling side with regular nomination and
// consent freshness: the media server is ICE-lite, and a controlled agent would fail after 5 s.
// UPnP and ICE-TCP are off before gathering; host candidates come from the addresses given (the
// up IPv4 interfaces, or 127.0.0.1 in tests: libnice gathers no loopback on its own), server-
// reflexive ones from the STUN server given. Only UDP IPv4 remote candidates reach the agent.
// The candidate types set which gathered candidates the observer hears of: all of them, all but
// host ones, relayed ones only, or none; with relayed ones only or none the agent is also kept
// from any path that is not relayed, so what is not offered is not used either.
//
// Threads: every libnice call but nice_agent_send runs on the network thread, whose GLib context
// the agent belongs to, so libnice's signals and received packets arrive there; the observer is
// called on that thread and must hand its work on. Send may be called from any thread. Stop
// must be called (from any thread) before the transport is destroyed. The ICE password is never
// logged.
//
// Sending: while the component is connected or completed over a selected pair whose local
// candidate is a plain UDP socket (never a relayed one), packets go straight to that socket for
// the pair's remote address, several in one system call; in any other state they go through
// nice_agent_send, which decides as libnice does (nothing before a pair is selected or once
// consent is lost, which fails the component).

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/thread.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _GSocket GSocket;

namespace cricket {
inline namespace kivo_kit {

enum class IceState {
    kNew,
    kChecking,
    kConnected,
    kCompleted,
    kFailed,
    kDisconnected,
};

// Which local candidates are gathered, numbered as the kit's ICE transport types.
enum class IceCandidateTypes {
    kNone = 0,
    kRelay = 1,
    kNoHost = 2,
    kAll = 3,
};

// Whether a local candidate of that type ("host", "srflx", "prflx", "relay") is gathered.
bool IsGathered(IceCandidateTypes types, const std::string& candidate_type);

struct IceConfig {
    std::string ufrag;
    std::string pwd;
    std::vector<std::string> local_addresses; // IPv4 literals
    std::string stun_host;                    // IPv4 literal, or empty
    int stun_port = 3478;
    IceCandidateTypes candidate_types = IceCandidateTypes::kAll;
};

struct IcePacket {
    const uint8_t* data;
    size_t length;
};

class IceTransportObserver {
public:
    virtual ~IceTransportObserver() = default;
    virtual void OnCandidate(const Candidate& /*candidate*/) { }
    virtual void OnGatheringDone() { }
    virtual void OnStateChange(IceState /*state*/) { }
    virtual void OnPacket(const uint8_t* /*data*/, size_t /*length*/) { }
};

class IceTransport {
public:
    IceTransport(rtc::Thread* network, IceTransportObserver* observer);
    ~IceTransport();

    // Makes the agent and starts gathering. False when libnice refuses the set-up.
    bool Start(const IceConfig& config);
    // The peer's credentials and candidates; unusable candidates are skipped.
    bool SetRemote(const std::string& ufrag, const std::string& pwd, const std::vector<Candidate>& candidates);
    bool AddRemoteCandidate(const Candidate& candidate);
    // Bytes sent, or -1.
    int Send(const uint8_t* data, size_t length);
    // How many of the packets went out, from the first on.
    size_t SendMany(const IcePacket* packets, size_t count);
    void Stop();

    // The agent, for reading its properties (network thread only).
    NiceAgent* agent() const { return m_agent; }
    // How many libnice callbacks arrived off the network thread (never any).
    int stray_callbacks() const { return m_strayCallbacks.load(); }

    // Called from libnice's callbacks.
    void onState(unsigned state);
    void onCandidate(void* candidate);
    void onGatheringDone();
    void onReceive(const char* data, unsigned length);
    void onSelectedPair(void* remote);

private:
    void checkThread();
    bool addRemote(const std::vector<Candidate>& candidates);
    // The selected pair's socket and remote address, when packets may go straight there.
    struct Direct {
        int fd = -1;
        sockaddr_storage remote{};
        socklen_t length = 0;
    };
    bool direct(Direct* out);
    void dropDirectLocked();

    rtc::Thread* m_network;
    IceTransportObserver* m_observer;
    std::shared_mutex m_agentLock; // Send against Stop
    NiceAgent* m_agent = nullptr;
    std::atomic<unsigned> m_stream{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_strayCallbacks{0};
    IceState m_state = IceState::kNew;
    IceCandidateTypes m_candidateTypes = IceCandidateTypes::kAll;

    std::mutex m_directLock; // never held across a libnice call
    GSocket* m_directSocket = nullptr;
    sockaddr_storage m_directRemote{};
    socklen_t m_directLength = 0;
    bool m_connected = false; // connected or completed
};

} // namespace kivo_kit
} // namespace cricket
