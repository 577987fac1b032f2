#pragma once

// Shared pieces of the DTLS tests: test credentials, a listener running on its own thread that
// collects new peers, and client peers towards it. Everything runs on 127.0.0.1.

#include "LogTestSupport.h"
#include "TemporaryFolder.h"
#include "TestCertificate.h"

#include "dtls_listener.h"
#include "dtls_peer.h"
#include "qlog_logger.h"
#include "ssl.h"
#include "ssl_cert.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <thread>

using fakes::makeTestCertificate;
using fakes::TemporaryFolder;
using fakes::TestCertificate;
using Bytes = std::vector<uint8_t>;

// The name the test server's certificate carries.
constexpr const char* kServerName = "media.test";

inline sockaddr_in ipv4Address(const char* address, uint16_t port)
{
    sockaddr_in in {};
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
    TestCertificate server = makeTestCertificate(kServerName, { kServerName }, &authority, false);
    TemporaryFolder folder;
    std::string authorityFile = folder.write("ca.pem", authority.pem());
    std::string serverFile = folder.write("server.pem", server.pem());
    std::string serverKeyFile = folder.write("server.key", server.keyPem());
};

// A listener running on its own thread; new peers wait in a queue.
class RunningListener {
public:
    explicit RunningListener(dtls_listener* listener) : listener_(listener)
    {
        listener_->set_peer_handler(listener_, collect, this);
        start();
    }
    ~RunningListener()
    {
        stop();
        for (dtls_peer* peer : peers_)
            peer->destroy(peer);
    }

    void start()
    {
        result_ = std::async(std::launch::async, [this] { return listener_->run(listener_, "127.0.0.1", 0); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!listener_->running.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the run and returns its result (-1 when it did not end in time).
    int stop()
    {
        if (!result_.valid())
            return -1;
        listener_->stop(listener_);
        if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return -1;
        return result_.get();
    }
    bool running() const { return listener_->running.load(); }
    uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in*>(&listener_->bound_address)->sin_port); }

    // The next new peer, or none when none came in time.
    dtls_peer* nextPeer(std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [this] { return !peers_.empty(); }))
            return nullptr;
        dtls_peer* peer = peers_.front();
        peers_.pop_front();
        return peer;
    }

private:
    static void collect(dtls_listener*, dtls_peer* peer, void* self)
    {
        auto* running = static_cast<RunningListener*>(self);
        std::lock_guard<std::mutex> lock(running->mutex_);
        running->peers_.push_back(peer);
        running->arrived_.notify_all();
    }

    dtls_listener* listener_;
    std::future<int> result_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<dtls_peer*> peers_;
};

// A DTLS client context set up as the media clients do, checking the server's name.
class ClientContext {
public:
    explicit ClientContext(const char* expectedHost)
    {
        context_ = SSL_CTX_new(DTLS_client_method());
        EXPECT_EQ(ssl_ctx_setup(context_), 0);
        EXPECT_EQ(ssl_hostname_verifier_install(&verifier_, context_, expectedHost), 0);
    }
    ~ClientContext()
    {
        SSL_CTX_free(context_);
        if (verifier_)
            verifier_->destroy(verifier_);
    }
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    // A client peer towards 127.0.0.1 at the port, or none.
    dtls_peer* peerTo(uint16_t port)
    {
        SSL* ssl = SSL_new(context_);
        sockaddr_in local = ipv4Address("0.0.0.0", 0);
        sockaddr_in remote = ipv4Address("127.0.0.1", port);
        dtls_peer* peer = nullptr;
        EXPECT_EQ(dtls_peer_create(&peer, nullptr, sa(local), sa(remote), ssl, 0), 0);
        SSL_free(ssl);  // the peer holds its own reference
        return peer;
    }

private:
    SSL_CTX* context_ = nullptr;
    ssl_hostname_verifier* verifier_ = nullptr;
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
