#pragma once

// Small blocking-socket peers for the transport tests: a TCP server on 127.0.0.1 (or ::1) with an
// ephemeral port that hands each accepted connection to a handler on its own thread, and
// bounded read/write helpers. Written straight on the system's sockets, not on the client's
// socket code, so that a fault of the client is not hidden by the same code on both ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace loopback {

constexpr int kTimeoutMs = 5000;

// Waits until the descriptor is readable (or the peer closed): false on time-out.
inline bool waitReadable(int fd, int timeoutMs = kTimeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

inline bool readExactly(int fd, void* buffer, size_t length, int timeoutMs = kTimeoutMs)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        if (!waitReadable(fd, timeoutMs))
            return false;
        ssize_t n = recv(fd, out + done, length - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline std::string readExactly(int fd, size_t length, int timeoutMs = kTimeoutMs)
{
    std::string text(length, '\0');
    if (!readExactly(fd, text.data(), length, timeoutMs))
        return {};
    return text;
}

// Everything up to and including the terminator, read byte by byte so that nothing after it is
// taken from the socket; empty on time-out or close.
inline std::string readUntil(int fd, const std::string& terminator, int timeoutMs = kTimeoutMs)
{
    std::string text;
    char c;
    while (text.size() < 65536) {
        if (!readExactly(fd, &c, 1, timeoutMs))
            return {};
        text += c;
        if (text.size() >= terminator.size()
            && text.compare(text.size() - terminator.size(), terminator.size(), terminator) == 0)
            return text;
    }
    return {};
}

inline bool writeAll(int fd, const void* bytes, size_t length)
{
    auto* in = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = send(fd, in, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        in += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, const std::string& text)
{
    return writeAll(fd, text.data(), text.size());
}

// True when the peer closes the connection within the time-out (bytes before are dropped).
inline bool waitForClose(int fd, int timeoutMs = kTimeoutMs)
{
    char buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!waitReadable(fd, 100))
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// Lets the written bytes reach the client as a read of their own.
inline void pause(int ms = 50)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The loopback address of the family with the port: 127.0.0.1 for AF_INET, ::1 for AF_INET6.
inline socklen_t loopbackAddress(int family, uint16_t port, sockaddr_storage* out)
{
    *out = {};
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(port);
        return sizeof *in6;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    return sizeof *in;
}

// Whether a socket of the type can be bound to ::1 here: machines without IPv6 on the loopback
// interface skip the IPv6 tests.
inline bool ipv6LoopbackUsable(int type = SOCK_STREAM)
{
    int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_storage address;
    socklen_t length = loopbackAddress(AF_INET6, 0, &address);
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return bound;
}

inline constexpr const char* kNoIpv6Loopback =
    "IPv6 is not usable on the loopback interface here (::1 cannot be bound)";

// Listens on the loopback address of the family (port 0, or the given one) with the given backlog
// and serves up to `connections` connections, one after the other, each with the handler on the
// server's thread. The connection is closed when the handler returns.
class Server {
public:
    using Handler = std::function<void(int fd)>;

    explicit Server(Handler handler, int connections = 1, int backlog = 8, int family = AF_INET, uint16_t port = 0)
        : m_handler(std::move(handler))
    {
        m_listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage address;
        socklen_t length = loopbackAddress(family, port, &address);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_listener, backlog) != 0)
            return;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        m_thread = std::thread([this, connections] { run(connections); });
    }

    ~Server()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Waits until the server has served its connections (or given up).
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    void run(int connections)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_accepted < connections && !m_stop && std::chrono::steady_clock::now() < deadline) {
            if (!waitReadable(m_listener, 50))
                continue;
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++m_accepted;
            m_handler(fd);
            close(fd);
        }
    }

    Handler m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

} // namespace loopback
