#pragma once

// The fake media server's media plane for the RTC kit's tests: on 127.0.0.1 (ports chosen by
// the system) an ICE-lite peer that only answers connectivity checks (a full agent in lite mode
// would send checks of its own and hide faults of the client's), and a STUN socket that answers
// binding requests, with or without the RFC 5389 cookie, by a mapped address at a port offset
// (a server-reflexive candidate equal to the host one would be pruned). It reads offers and writes
// answers with its own small code, never the kit's, so that a fault of the kit is not hidden by
// the same code on both ends. Its thread polls both sockets; every method may be called from any
// thread.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class FakeMediaServer {
public:
    FakeMediaServer();
    ~FakeMediaServer();
    FakeMediaServer(const FakeMediaServer&) = delete;
    FakeMediaServer& operator=(const FakeMediaServer&) = delete;

    // False when a socket cannot be opened.
    bool start();
    void stop();

    int mediaPort() const { return m_mediaPort; }
    int stunPort() const { return m_stunPort; }
    std::string stunUri() const { return "stun:127.0.0.1:" + std::to_string(m_stunPort); }
    void setStunPortOffset(int offset) { m_stunOffset = offset; }

    // The answer to the client's offer; empty when the offer lacks credentials or a key.
    std::string answer(const std::string& offer);

    // Checks are verified with this password instead of the one the answer gave.
    void setCheckPassword(const std::string& password);
    // No answer to anything from now on.
    void setSilent(bool silent) { m_silent = silent; }

    int checksAnswered() const { return m_checksAnswered; }
    int checksRefused() const { return m_checksRefused; }
    int nominations() const { return m_nominations; }
    int stunRequests() const { return m_stunRequests; }
    // The client's ICE user fragment and its offered SRTP key (30 bytes), from the last offer.
    std::string clientUfrag() const;
    std::vector<uint8_t> clientKey() const;

private:
    void run();
    void onMedia(const uint8_t* data, size_t length, const sockaddr_in& from);
    void onStun(const uint8_t* data, size_t length, const sockaddr_in& from);

    int m_mediaSocket = -1;
    int m_stunSocket = -1;
    int m_mediaPort = 0;
    int m_stunPort = 0;
    std::atomic<int> m_stunOffset{1000};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_checksAnswered{0};
    std::atomic<int> m_checksRefused{0};
    std::atomic<int> m_nominations{0};
    std::atomic<int> m_stunRequests{0};
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::string m_ufrag;
    std::string m_pwd;
    std::string m_checkPwd;
    std::string m_clientUfrag;
    std::vector<uint8_t> m_clientKey;
    std::vector<uint8_t> m_key;
};

} // namespace fakes
