#include "tests/media/audio_client/net/DtlsTestSupport.h"
#include "tests/support/media/SslCountsReleased.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dtls_peer_test {

class DtlsPeerTest : public DtlsTest {
protected:
    void SetUp() override
    {
        DtlsTest::SetUp();
        if (HasFatalFailure())
            return;
        listener = makeListener();
        ASSERT_TRUE(listener);
    }
    void TearDown() override
    {
        listener.reset();
        DtlsTest::TearDown();
    }

    // Client and server handshakes at once: both results.
    std::pair<int, int> handshake(dtls_peer* client, RunningListener& running, PeerPointer* server)
    {
        auto connected = std::async(std::launch::async, [client] { return client->connect(client, 10000000); });
        server->reset(running.nextPeer());
        int accepted = *server ? (*server)->accept(server->get(), 10000000) : -1;
        return {connected.get(), accepted};
    }

    ListenerPointer listener;
};

// A UDP socket on 127.0.0.1 that never answers.
class SilentPort {
public:
    SilentPort()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = ipv4Address("127.0.0.1", 0);
        bind(m_fd, sa(address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST_F(DtlsPeerTest, ListenerAcceptsClientAndRecordsFlowBothWays)
{
    RunningListener running(listener.get());
    ASSERT_TRUE(running.running());
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(running.port()));
    ASSERT_TRUE(client);
    PeerPointer server;
    auto [connected, accepted] = handshake(client.get(), running, &server);
    ASSERT_EQ(connected, SSL_IO_DONE);
    ASSERT_EQ(accepted, SSL_IO_DONE);

    // Each record carries the monotonic time at which the kernel received it.
    uint64_t stamp = 0;
    uint64_t before = qsys_time_nsec();
    ASSERT_EQ(writeText(client.get(), "ping from client"), SSL_IO_DONE);
    EXPECT_EQ(readText(server.get(), &stamp), "ping from client");
    uint64_t after = qsys_time_nsec();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    uint64_t previous = stamp;
    before = qsys_time_nsec();
    ASSERT_EQ(writeText(server.get(), "pong from server"), SSL_IO_DONE);
    EXPECT_EQ(readText(client.get(), &stamp), "pong from server");
    after = qsys_time_nsec();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_GT(stamp, previous);

    // Several records in a row arrive in order.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(writeText(client.get(), "record " + std::to_string(i)), SSL_IO_DONE);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readText(server.get()), "record " + std::to_string(i));

    // The server's close notification reaches the client.
    EXPECT_EQ(client->is_shutdown_received(client.get()), 0);
    server->close(server.get());
    char buffer[64];
    size_t length = sizeof buffer;
    EXPECT_EQ(client->read(client.get(), buffer, &length, 10000000), SSL_IO_CLOSED);
    EXPECT_EQ(client->is_shutdown_received(client.get()), 1);

    EXPECT_EQ(running.stop(), 0);
}

TEST_F(DtlsPeerTest, ServerWithAnotherNameIsRefused)
{
    RunningListener running(listener.get());
    ClientContext context("other.test");
    PeerPointer client(context.peerTo(running.port()));
    ASSERT_TRUE(client);
    PeerPointer server;
    auto [connected, accepted] = handshake(client.get(), running, &server);
    EXPECT_EQ(connected, SSL_IO_ERROR);
    EXPECT_NE(accepted, SSL_IO_DONE);
}

TEST_F(DtlsPeerTest, EachClientGetsItsOwnPeer)
{
    RunningListener running(listener.get());
    ClientContext context(kServerName);
    PeerPointer first(context.peerTo(running.port()));
    PeerPointer second(context.peerTo(running.port()));
    PeerPointer firstServer;
    PeerPointer secondServer;
    ASSERT_EQ(handshake(first.get(), running, &firstServer), std::make_pair(0, 0));
    ASSERT_EQ(handshake(second.get(), running, &secondServer), std::make_pair(0, 0));

    ASSERT_EQ(writeText(second.get(), "second"), SSL_IO_DONE);
    ASSERT_EQ(writeText(first.get(), "first"), SSL_IO_DONE);
    EXPECT_EQ(readText(firstServer.get()), "first");
    EXPECT_EQ(readText(secondServer.get()), "second");
}

// Another program's sockets that allow reuse, as listeners' do, hold many of the system's ports:
// a listener or a client on a port of the system's choosing is never given one of them, where its
// datagrams would be shared out with the other socket. The more ports are held, the surer a shared
// one would be found; the descriptor limit bounds how many. They are held on an address of this
// test's own, so that the listeners of other tests running at once keep their ports to themselves.
TEST_F(DtlsPeerTest, PortsOfTheSystemsChoosingAreNotSharedWithOtherSockets)
{
    constexpr const char* kOwnAddress = "127.0.0.93";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit raised = before;
    raised.rlim_cur = std::min<rlim_t>(before.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &raised);
    getrlimit(RLIMIT_NOFILE, &raised);
    const rlim_t wanted = std::min<rlim_t>(12000, raised.rlim_cur > 400 ? raised.rlim_cur - 400 : 0);
    std::vector<int> held;
    std::set<uint16_t> heldPorts;
    while (held.size() < wanted) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        held.push_back(fd);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address = ipv4Address(kOwnAddress, 0);
        socklen_t length = sizeof address;
        if (bind(fd, sa(address), sizeof address) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            heldPorts.insert(ntohs(address.sin_port));
    }
    EXPECT_GE(heldPorts.size(), 500u);

    RunningListener running(listener.get(), kOwnAddress);
    ClientContext context(kServerName);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(running.running());
        EXPECT_EQ(heldPorts.count(running.port()), 0u) << "listener on " << running.port();
        PeerPointer client(context.peerTo(running.port(), kOwnAddress));
        ASSERT_TRUE(client);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(client->socket, reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_EQ(heldPorts.count(ntohs(local.sin_port)), 0u) << "client on " << ntohs(local.sin_port);
        // The listener's peer for the client still shares the listener's port.
        PeerPointer server;
        EXPECT_EQ(handshake(client.get(), running, &server), std::make_pair(0, 0));
        EXPECT_EQ(running.stop(), 0);
        running.start();
    }
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
}

// A client that knocks once and never says anything twice: each round, from a new socket, it sends
// its ClientHello, waits (up to 10 s) for the listener's cookie request and answers it with the
// cookie, which makes the listener a peer for it. Its retransmission timer is a minute long, so a
// datagram of its that the listener never reads is never sent again within the test.
class OneShotKnocker {
public:
    OneShotKnocker(uint16_t port, int rounds) : m_port(port), m_rounds(rounds)
    {
        m_context = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
    }
    ~OneShotKnocker()
    {
        for (int fd : m_sockets)
            close(fd);
        SSL_CTX_free(m_context);
    }
    OneShotKnocker(const OneShotKnocker&) = delete;
    OneShotKnocker& operator=(const OneShotKnocker&) = delete;

    void run()
    {
        for (int round = 0; round < m_rounds; ++round)
            knock();
    }
    // The source ports whose hello with the cookie went out; how many hellos went unanswered.
    const std::set<uint16_t>& answered() const { return m_answered; }
    int unanswered() const { return m_unanswered; }

private:
    void knock()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // Kept open to the end, so that no later round comes from the same port.
        m_sockets.push_back(fd);
        sockaddr_in local = ipv4Address("127.0.0.1", 0);
        sockaddr_in server = ipv4Address("127.0.0.1", m_port);
        socklen_t length = sizeof local;
        ASSERT_EQ(bind(fd, sa(local), sizeof local), 0);
        ASSERT_EQ(connect(fd, sa(server), sizeof server), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
        SSL* ssl = SSL_new(m_context);
        BIO* bio = BIO_new_dgram(fd, BIO_NOCLOSE);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &server);
        SSL_set_bio(ssl, bio, bio);
        SSL_set_connect_state(ssl);
        DTLS_set_timer_cb(ssl, [](SSL*, unsigned int) -> unsigned int { return 60000000; });
        int hellos = 0;
        SSL_set_msg_callback_arg(ssl, &hellos);
        SSL_set_msg_callback(ssl, [](int sent, int, int type, const void* message, size_t length, SSL*, void* count) {
            if (sent && type == SSL3_RT_HANDSHAKE && length > 0
                && *static_cast<const unsigned char*>(message) == SSL3_MT_CLIENT_HELLO)
                ++*static_cast<int*>(count);
        });
        // The hello, then (once the cookie request came, maybe at once) the hello with the cookie.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        SSL_do_handshake(ssl);
        while (hellos < 2 && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) == 1)
                SSL_do_handshake(ssl);
        }
        if (hellos >= 2)
            m_answered.insert(ntohs(local.sin_port));
        else
            ++m_unanswered;
        SSL_free(ssl);
        ERR_clear_error();
    }

    const uint16_t m_port;
    const int m_rounds;
    SSL_CTX* m_context = nullptr;
    std::vector<int> m_sockets;
    std::set<uint16_t> m_answered;
    int m_unanswered = 0;
};

// Each new client's peer gets a socket of its own on the listener's port, bound before it is
// connected to the client: what other clients send in between must still reach the listener. The
// more peers are connected, the more of the port's datagrams the system may give such a socket.
// Eight clients knock at once, two hundred times in all, each datagram sent only once, while the
// server steps its peers' handshakes as they come and as they are readable: every hello is
// answered, and every hello with the cookie makes its peer.
TEST_F(DtlsPeerTest, ClientsKnockingWhileAPeerIsMadeAllReachTheListener)
{
    constexpr int kKnockers = 8;
    constexpr int kRounds = 25;
    RunningListener running(listener.get());
    std::vector<std::unique_ptr<OneShotKnocker>> knockers;
    for (int i = 0; i < kKnockers; ++i)
        knockers.push_back(std::make_unique<OneShotKnocker>(running.port(), kRounds));
    std::atomic<int> knocking{kKnockers};
    std::vector<std::thread> threads;
    for (auto& knocker : knockers)
        threads.emplace_back([&knocker, &knocking] {
            knocker->run();
            --knocking;
        });

    std::vector<PeerPointer> peers;
    std::set<uint16_t> made;
    auto step = [](dtls_peer* peer) {
        int64_t retransmitIn = 0;
        peer->accept_step(peer, &retransmitIn);
    };
    auto serve = [&] {
        while (dtls_peer* peer = running.nextPeer(std::chrono::seconds(0))) {
            made.insert(ntohs(reinterpret_cast<const sockaddr_in*>(&peer->remote_address)->sin_port));
            peers.emplace_back(peer);
            step(peer);
        }
        std::vector<pollfd> fds;
        for (const PeerPointer& peer : peers)
            fds.push_back({peer->socket, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 10) > 0)
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    step(peers[i].get());
    };
    while (knocking.load() > 0)
        serve();
    for (std::thread& thread : threads)
        thread.join();

    std::set<uint16_t> expected;
    int unanswered = 0;
    for (auto& knocker : knockers) {
        expected.insert(knocker->answered().begin(), knocker->answered().end());
        unanswered += knocker->unanswered();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::includes(made.begin(), made.end(), expected.begin(), expected.end())
           && std::chrono::steady_clock::now() < deadline)
        serve();
    EXPECT_EQ(unanswered, 0) << "hellos the listener never read";
    EXPECT_EQ(expected.size() + static_cast<size_t>(unanswered), size_t{kKnockers * kRounds});
    EXPECT_TRUE(made == expected) << made.size() << " peers made for " << expected.size() << " hellos with the cookie";
}

// A client whose datagrams the test carries: its DTLS connection writes into memory, the test
// sends each datagram from the client's socket (or hands it to the listener as a peer would) and
// feeds it what the socket receives. It never sends anything again on its own.
class CarriedClient {
public:
    explicit CarriedClient(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_address = ipv4Address("127.0.0.1", 0);
        m_server = ipv4Address("127.0.0.1", port);
        socklen_t length = sizeof m_address;
        EXPECT_EQ(bind(m_fd, sa(m_address), sizeof m_address), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length), 0);
        m_context = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        m_ssl = SSL_new(m_context);
        BIO* in = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, in, m_out);
        SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(m_ssl, 1200);
        DTLS_set_timer_cb(m_ssl, [](SSL*, unsigned int) -> unsigned int { return 60000000; });
        SSL_set_connect_state(m_ssl);
    }
    ~CarriedClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        close(m_fd);
        ERR_clear_error();
    }
    CarriedClient(const CarriedClient&) = delete;
    CarriedClient& operator=(const CarriedClient&) = delete;

    // What the connection has to send next: its hello, or (after the cookie request) its hello
    // with the cookie.
    Bytes next()
    {
        SSL_do_handshake(m_ssl);
        Bytes datagram(static_cast<size_t>(BIO_ctrl_pending(m_out)));
        BIO_read(m_out, datagram.data(), static_cast<int>(datagram.size()));
        return datagram;
    }
    void send(const Bytes& datagram)
    {
        EXPECT_EQ(sendto(m_fd, datagram.data(), datagram.size(), 0, sa(m_server), sizeof m_server),
                  static_cast<ssize_t>(datagram.size()));
    }
    // The next datagram to the client (waiting up to 10 s), fed to its connection: false when none
    // came.
    bool receive()
    {
        pollfd readable{m_fd, POLLIN, 0};
        if (poll(&readable, 1, 10000) != 1)
            return false;
        Bytes datagram(2048);
        const ssize_t n = recv(m_fd, datagram.data(), datagram.size(), 0);
        return n > 0 && BIO_write(SSL_get_rbio(m_ssl), datagram.data(), static_cast<int>(n)) == n;
    }
    sockaddr_storage address() const
    {
        sockaddr_storage storage{};
        memcpy(&storage, &m_address, sizeof m_address);
        return storage;
    }
    uint16_t port() const { return ntohs(m_address.sin_port); }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
    sockaddr_in m_server{};
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_out = nullptr;
};

// What a peer hands back is read by the listener as its own: a hello gets its cookie request, a
// hello with the cookie makes a peer; but one that came before its client got a peer (the client
// sent it again, and that copy made the peer) makes no second one. A fresh hello handed back after
// it shows that the listener has read past it.
TEST_F(DtlsPeerTest, DatagramsHandedBackAreReadAsTheListenersOwn)
{
    enum class Hand { Hello, HelloWithCookie, HelloWithCookieSentAgainSince };
    const struct {
        const char* name;
        Hand hand;
    } cases[] = {
        {"a hello", Hand::Hello},
        {"a hello with the cookie", Hand::HelloWithCookie},
        {"a hello with the cookie that its client sent again since", Hand::HelloWithCookieSentAgainSince},
    };
    RunningListener running(listener.get());
    auto handBack = [&](CarriedClient& client, const Bytes& datagram, uint64_t receiveTime) {
        ssl_bio_strays_hand(listener->strays.get(), datagram.data(), datagram.size(), client.address(), receiveTime);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CarriedClient client(running.port());
        const Bytes hello = client.next();
        ASSERT_FALSE(hello.empty());
        if (c.hand == Hand::Hello) {
            handBack(client, hello, qsys_time_nsec());
            EXPECT_TRUE(client.receive()) << "no cookie request";
            EXPECT_FALSE(client.next().empty()) << "the cookie request was not one";
            continue;
        }
        client.send(hello);
        ASSERT_TRUE(client.receive());
        const Bytes withCookie = client.next();
        ASSERT_FALSE(withCookie.empty());
        if (c.hand == Hand::HelloWithCookie) {
            handBack(client, withCookie, qsys_time_nsec());
            PeerPointer peer(running.nextPeer());
            ASSERT_TRUE(peer);
            EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&peer->remote_address)->sin_port), client.port());
            continue;
        }
        const uint64_t cameFirst = qsys_time_nsec();
        client.send(withCookie);
        PeerPointer peer(running.nextPeer());
        ASSERT_TRUE(peer);
        CarriedClient later(running.port());
        handBack(client, withCookie, cameFirst);
        handBack(later, later.next(), qsys_time_nsec());
        EXPECT_TRUE(later.receive()) << "the listener did not read past the stale hello";
        PeerPointer second(running.nextPeer(std::chrono::seconds(0)));
        EXPECT_FALSE(second) << "a second peer for the client";
    }
}

TEST_F(DtlsPeerTest, StrayDatagramsDoNotEndTheRun)
{
    RunningListener running(listener.get());
    int stray = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target = ipv4Address("127.0.0.1", running.port());
    const char garbage[] = "not a DTLS record";
    ASSERT_EQ(sendto(stray, "", 0, 0, sa(target), sizeof target), 0);
    ASSERT_EQ(sendto(stray, garbage, sizeof garbage, 0, sa(target), sizeof target),
              static_cast<ssize_t>(sizeof garbage));
    close(stray);

    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(running.port()));
    PeerPointer server;
    EXPECT_EQ(handshake(client.get(), running, &server), std::make_pair(0, 0));
    EXPECT_TRUE(running.running());
}

TEST_F(DtlsPeerTest, StopDuringRunReturnsAndRunBindsAgain)
{
    RunningListener running(listener.get());
    ASSERT_TRUE(running.running());
    ASSERT_NE(running.port(), 0);
    EXPECT_EQ(running.stop(), 0);
    EXPECT_FALSE(running.running());

    running.start();
    ASSERT_TRUE(running.running());
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(running.port()));
    PeerPointer server;
    EXPECT_EQ(handshake(client.get(), running, &server), std::make_pair(0, 0));
    EXPECT_EQ(running.stop(), 0);
}

TEST_F(DtlsPeerTest, StopBeforeRunEndsTheRunAtOnce)
{
    EXPECT_EQ(listener->stop(listener.get()), 0);
    auto result = std::async(std::launch::async, [this] { return listener->run(listener.get(), "127.0.0.1", 0); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST_F(DtlsPeerTest, ListenerNeedsTheLibraryAndAMatchingKey)
{
    Bytes certificate = credentials->server.der();
    TestCertificate other = makeTestCertificate("other", {}, nullptr, false);
    Bytes otherKey = other.keyDer();
    Bytes garbage = {1, 2, 3};
    dtls_listener* made = nullptr;
    EXPECT_EQ(dtls_listener_create(&made, nullptr, garbage.data(), garbage.size(), otherKey.data(), otherKey.size()),
              DTLS_LISTENER_X509_CERTIFICATE_ERROR);
    EXPECT_EQ(
        dtls_listener_create(&made, nullptr, certificate.data(), certificate.size(), garbage.data(), garbage.size()),
        DTLS_LISTENER_X509_KEY_ERROR);
    EXPECT_EQ(
        dtls_listener_create(&made, nullptr, certificate.data(), certificate.size(), otherKey.data(), otherKey.size()),
        DTLS_LISTENER_X509_KEY_ERROR);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(dtls_listener_create_from_files(&made, nullptr, credentials->serverFile.c_str(), nullptr),
              DTLS_LISTENER_X509_ERROR);
    ASSERT_EQ(dtls_listener_create_from_files(&made, nullptr, credentials->serverFile.c_str(),
                                              credentials->serverKeyFile.c_str()),
              DTLS_LISTENER_OK);
    made->destroy(made);

    {
        const fakes::SslCountsReleased released;
        EXPECT_EQ(dtls_listener_create(&made, nullptr, certificate.data(), certificate.size(), otherKey.data(),
                                       otherKey.size()),
                  DTLS_LISTENER_SSL_NOT_INITIALIZED);
    }
    EXPECT_STREQ(listener->error_text(DTLS_LISTENER_SSL_NOT_INITIALIZED), "SSL not initialized");
    EXPECT_STREQ(listener->error_text(42), "general error");
}

TEST_F(DtlsPeerTest, HandshakeWithASilentPortGivesUpEarly)
{
    SilentPort silent;
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(silent.port()));
    ASSERT_TRUE(client);
    const int64_t timeout = 2000000;
    uint64_t start = qsys_time_usec();
    EXPECT_EQ(client->connect(client.get(), timeout), SSL_IO_TIMEOUT);
    uint64_t elapsed = qsys_time_usec() - start;
    // It stops at 60% of the time-out, well before the whole of it.
    EXPECT_LT(elapsed, static_cast<uint64_t>(timeout) * 9 / 10);
}

TEST_F(DtlsPeerTest, WakeEndsAWait)
{
    SilentPort silent;
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(silent.port()));
    ASSERT_TRUE(client);
    int directions = DTLS_PEER_WAIT_READ;
    auto waited = std::async(std::launch::async, [&] { return client->wait(client.get(), &directions, 60000000); });
    EXPECT_EQ(client->wake(client.get()), 0);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waited.get(), SSL_IO_TIMEOUT);
    EXPECT_EQ(directions, 0);

    // The wake is used up: the next wait runs to its own time-out.
    directions = DTLS_PEER_WAIT_READ;
    EXPECT_EQ(client->wait(client.get(), &directions, 1000), SSL_IO_TIMEOUT);
}

TEST_F(DtlsPeerTest, UnreadBytesOfARecordAreReadableAtOnce)
{
    RunningListener running(listener.get());
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(running.port()));
    PeerPointer server;
    ASSERT_EQ(handshake(client.get(), running, &server), std::make_pair(0, 0));

    ASSERT_EQ(writeText(client.get(), "0123456789"), SSL_IO_DONE);
    char buffer[4];
    size_t length = sizeof buffer;
    ASSERT_EQ(server->read(server.get(), buffer, &length, 10000000), SSL_IO_DONE);
    EXPECT_EQ(std::string(buffer, length), "0123");
    EXPECT_EQ(server->pending(server.get()), SSL_IO_DONE);
    int directions = DTLS_PEER_WAIT_READ | DTLS_PEER_WAIT_WRITE;
    EXPECT_EQ(server->wait(server.get(), &directions, 0), SSL_IO_DONE);
    EXPECT_EQ(directions, DTLS_PEER_WAIT_READ);
    EXPECT_EQ(readText(server.get()), "456789");
    EXPECT_EQ(server->pending(server.get()), SSL_IO_TIMEOUT);

    // Without a time-out a read that has nothing returns at once.
    length = sizeof buffer;
    EXPECT_EQ(server->read(server.get(), buffer, &length, 0), SSL_IO_WANT_READ);
}

TEST_F(DtlsPeerTest, NetworkPriorityMarksTheSocketWithClassSelectorSix)
{
    SilentPort silent;
    SSL_CTX* context = SSL_CTX_new(DTLS_client_method());
    sockaddr_in local = ipv4Address("0.0.0.0", 0);
    sockaddr_in remote = ipv4Address("127.0.0.1", silent.port());
    for (int qos : {0, 1}) {
        SSL* ssl = SSL_new(context);
        dtls_peer* peer = nullptr;
        ASSERT_EQ(dtls_peer_create(&peer, nullptr, sa(local), sa(remote), ssl, qos), 0);
        SSL_free(ssl);
        int tos = -1;
        socklen_t size = sizeof tos;
        ASSERT_EQ(getsockopt(peer->socket, IPPROTO_IP, IP_TOS, &tos, &size), 0);
        EXPECT_EQ(tos, qos ? 0xC0 : 0) << "qos " << qos;
        peer->destroy(peer);
    }
    SSL_CTX_free(context);
}

TEST_F(DtlsPeerTest, PeerLogLinesNameTheRemoteSide)
{
    CollectingLogger log;
    SilentPort silent;
    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(silent.port()));
    ASSERT_TRUE(client);
    client->set_logger(client.get(), log.logger());
    EXPECT_STREQ(client->remote_address_text(client.get()), ("127.0.0.1:" + std::to_string(silent.port())).c_str());
    client->close(client.get());
    client.reset();
    std::vector<std::string> lines = log.texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "dtls_peer 127.0.0.1:" + std::to_string(silent.port()) + ": sending shutdown\n");
}

TEST_F(DtlsPeerTest, NewClientsGoThroughTheCookieExchange)
{
    CollectingLogger log;
    ListenerPointer traced = makeListener(log.logger());
    ASSERT_TRUE(traced);
    {
        RunningListener running(traced.get());
        ClientContext context(kServerName);
        PeerPointer client(context.peerTo(running.port()));
        PeerPointer server;
        ASSERT_EQ(handshake(client.get(), running, &server), std::make_pair(0, 0));
        EXPECT_TRUE(log.has("listening for connections 127.0.0.1:" + std::to_string(running.port())));
        // The first ClientHello has no cookie and is answered without making a peer; the one
        // that returns the cookie makes it.
        int helloesBeforePeer = 0;
        bool peerMade = false;
        for (const std::string& line : log.texts()) {
            if (line.find(": new connection from peer") != std::string::npos) {
                peerMade = true;
                break;
            }
            if (line.find(">>> DTLS 1.2 Handshake [length ") == 0 && line.find(", ClientHello") != std::string::npos)
                ++helloesBeforePeer;
        }
        EXPECT_TRUE(peerMade);
        EXPECT_EQ(helloesBeforePeer, 2);
        EXPECT_TRUE(log.has("accepted new peer; cipher="));
    }
    EXPECT_TRUE(log.has("listener 127.0.0.1:"));
}

} // namespace dtls_peer_test
