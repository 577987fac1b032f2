#pragma once

// Shared pieces of the DTLS tests: test credentials, a listener running on its own thread that
// collects new peers, and client peers towards it. Everything runs on 127.0.0.1.

#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"
#include "tests/support/media/LogTestSupport.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/dtls_listener.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/ssl_cert.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>

using fakes::makeTestCertificate;
using fakes::TemporaryFolder;
using fakes::TestCertificate;
using Bytes = std::vector<uint8_t>;

// The name the test server's certificate carries.
constexpr const char* kServerName = "media.test";

inline sockaddr_in ipv4Address(const char* address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    return in;
}

inline const sockaddr* sa(const sockaddr_in& in)
{
    return reinterpret_cast<const sockaddr*>(&in);
}

// A certificate authority, the server's certificate it signed and the files of both.
struct TestCredentials {
    TestCertificate authority = makeTestCertificate("Media Test Authority", {}, nullptr, true);
    TestCertificate server = makeTestCertificate(kServerName, {kServerName}, &authority, false);
    TemporaryFolder folder;
    std::string authorityFile = folder.write("ca.pem", authority.pem());
    std::string serverFile = folder.write("server.pem", server.pem());
    std::string serverKeyFile = folder.write("server.key", server.keyPem());
};

// A listener running on its own thread; new peers wait in a queue.
class RunningListener {
public:
    explicit RunningListener(dtls_listener* listener, std::string host = "127.0.0.1")
        : m_listener(listener), m_host(std::move(host))
    {
        m_listener->set_peer_handler(m_listener, collect, this);
        start();
    }
    ~RunningListener()
    {
        stop();
        for (dtls_peer* peer : m_peers)
            peer->destroy(peer);
    }

    void start()
    {
        m_result = std::async(std::launch::async, [this] { return m_listener->run(m_listener, m_host.c_str(), 0); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_listener->running.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the run and returns its result (-1 when it did not end in time).
    int stop()
    {
        if (!m_result.valid())
            return -1;
        m_listener->stop(m_listener);
        if (m_result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return -1;
        return m_result.get();
    }
    bool running() const { return m_listener->running.load(); }
    uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in*>(&m_listener->bound_address)->sin_port); }

    // The next new peer, or none when none came in time.
    dtls_peer* nextPeer(std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_for(lock, timeout, [this] { return !m_peers.empty(); }))
            return nullptr;
        dtls_peer* peer = m_peers.front();
        m_peers.pop_front();
        return peer;
    }

private:
    static void collect(dtls_listener*, dtls_peer* peer, void* self)
    {
        auto* running = static_cast<RunningListener*>(self);
        std::lock_guard<std::mutex> lock(running->m_mutex);
        running->m_peers.push_back(peer);
        running->m_arrived.notify_all();
    }

    dtls_listener* m_listener;
    const std::string m_host;
    std::future<int> m_result;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<dtls_peer*> m_peers;
};

// A DTLS client context set up as the media clients do, checking the server's name.
class ClientContext {
public:
    explicit ClientContext(const char* expectedHost)
    {
        m_context = SSL_CTX_new(DTLS_client_method());
        EXPECT_EQ(ssl_ctx_setup(m_context), 0);
        EXPECT_EQ(ssl_hostname_verifier_install(&m_verifier, m_context, expectedHost), 0);
    }
    ~ClientContext()
    {
        SSL_CTX_free(m_context);
        if (m_verifier)
            m_verifier->destroy(m_verifier);
    }
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    // A client peer towards the address (127.0.0.1 unless given) at the port, or none.
    dtls_peer* peerTo(uint16_t port, const char* address = "127.0.0.1")
    {
        SSL* ssl = SSL_new(m_context);
        sockaddr_in local = ipv4Address("0.0.0.0", 0);
        sockaddr_in remote = ipv4Address(address, port);
        dtls_peer* peer = nullptr;
        EXPECT_EQ(dtls_peer_create(&peer, nullptr, sa(local), sa(remote), ssl, 0), 0);
        SSL_free(ssl); // the peer holds its own reference
        return peer;
    }

private:
    SSL_CTX* m_context = nullptr;
    ssl_hostname_verifier* m_verifier = nullptr;
};

struct PeerDeleter {
    void operator()(dtls_peer* peer) const
    {
        if (peer)
            peer->destroy(peer);
    }
};
using PeerPointer = std::unique_ptr<dtls_peer, PeerDeleter>;

struct ListenerDeleter {
    void operator()(dtls_listener* listener) const
    {
        if (listener)
            listener->destroy(listener);
    }
};
using ListenerPointer = std::unique_ptr<dtls_listener, ListenerDeleter>;

// DTLS tests: credentials made once per suite, the TLS library set up with their authority for
// each test.
class DtlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { credentials = new TestCredentials; }
    static void TearDownTestSuite()
    {
        delete credentials;
        credentials = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(ssl_initialize(), 0);
        ASSERT_EQ(ssl_set_ca_file(credentials->authorityFile.c_str()), 0);
    }
    void TearDown() override { ssl_terminate(); }

    // A listener with the server's certificate and key (the test fails when it cannot be made).
    static ListenerPointer makeListener(qlog_logger* logger = nullptr)
    {
        Bytes certificate = credentials->server.der();
        Bytes key = credentials->server.keyDer();
        dtls_listener* made = nullptr;
        EXPECT_EQ(dtls_listener_create(&made, logger, certificate.data(), certificate.size(), key.data(), key.size()),
                  DTLS_LISTENER_OK);
        return ListenerPointer(made);
    }

    static inline TestCredentials* credentials = nullptr;
};

// Writes the text as one record and returns the result.
inline int writeText(dtls_peer* peer, const std::string& text)
{
    size_t length = text.size();
    int result = peer->write(peer, text.data(), &length, 2000000);
    EXPECT_EQ(length, text.size());
    return result;
}

// Reads one record (waiting up to 10 s) as text; empty on failure.
inline std::string readText(dtls_peer* peer, uint64_t* receiveTime = nullptr)
{
    char buffer[2048];
    size_t length = sizeof buffer;
    int result = peer->read_timed(peer, buffer, &length, 10000000, receiveTime);
    EXPECT_EQ(result, SSL_IO_DONE);
    return result == SSL_IO_DONE ? std::string(buffer, length) : std::string();
}
