/*
 * Runs the plain asynchronous socket against loopback servers and checks both the bytes exchanged
 * and the exact list of events. The test itself drives the socket's loop, through loop_until,
 * runUntil or flush, while a server handler plays the peer. The event record keeps flags that stay
 * set once an event has come, so a test that connects again must clear them first. Results a
 * handler stores are read after server.wait(), or after bytes which the handler sent later than it
 * stored them. Special peers cover what a normal server can't show: a port where nobody listens
 * and a listener whose queue is full.
 */
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/audio_client/net/async_socket.h"

#include <event2/buffer.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace async_socket_test {

using loopback::Server;

// A port on 127.0.0.1 where nobody listens.
uint16_t closedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one and getsockname reads it back. The
    // descriptor is closed without ever listening, so a connection to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class AsyncSocketTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        // A test that destroys the socket itself sets m_socket to null, which keeps this from
        // destroying it twice.
        if (m_socket)
            m_socket->destroy(m_socket);
    }

    // A failed create is recorded by the EXPECT but doesn't stop the test; the pointer is returned
    // as it is.
    async_socket* make(uint16_t port, const char* host = "127.0.0.1", int readTimeout = 0, int writeTimeout = 0)
    {
        EXPECT_EQ(async_socket_create(&m_socket, nullptr, host, port, m_events.received, SocketEvents::callback,
                                      &m_events, ASYNC_SOCKET_FLAG_THREADSAFE, readTimeout, writeTimeout),
                  ASYNC_SOCKET_OK);
        return m_socket;
    }

    bool connect(async_socket* s)
    {
        // Waits on the `connected` flag, not on a new event. If the flag is still set from an
        // earlier connection, loop_until is satisfied at once, so it must be cleared before
        // connecting again.
        return s->connect(s, 0) == ASYNC_SOCKET_OK && s->loop_until(s, &m_events.connected, kWaitUsec) == 0;
    }

    SocketEvents m_events;
    async_socket* m_socket = nullptr;
};

TEST_F(AsyncSocketTest, ExchangesBytesAndReportsCloseInOrder)
{
    std::string request;
    Server server([&](int fd) {
        request = loopback::readExactly(fd, 5);
        loopback::writeAll(fd, "world");
        loopback::waitForClose(fd);
    });
    async_socket* s = make(server.port());
    ASSERT_TRUE(connect(s));
    EXPECT_TRUE(s->is_connected(s));
    ASSERT_EQ(s->write(s, "hello", 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntil(s, [&] { return m_events.receivedText() == "world"; }));

    // The disconnected and closed events are delivered inside close(): the list is checked below
    // without running the loop again.
    EXPECT_EQ(s->close(s), ASYNC_SOCKET_OK);
    // Readable without server.wait(), because the handler stored it before sending "world", which
    // has already arrived.
    EXPECT_EQ(request, "hello");
    EXPECT_EQ(
        m_events.events,
        (std::vector<int>{ASYNC_SOCKET_EVENT_CONNECTED, ASYNC_SOCKET_EVENT_DISCONNECTED, ASYNC_SOCKET_EVENT_CLOSED}));
    EXPECT_FALSE(s->is_connected(s));
    // The stream is gone after the first close, so a second one fails and doesn't count as a
    // harmless repeat.
    EXPECT_EQ(s->close(s), ASYNC_SOCKET_FAILED);
}

TEST_F(AsyncSocketTest, ResolvesLocalhostAndConnectsAgainAfterClose)
{
    // The handler serves two connections, one for each connect below.
    Server server([](int fd) { loopback::waitForClose(fd); }, 2);
    async_socket* s = make(server.port(), "localhost");
    ASSERT_TRUE(connect(s));
    s->close(s);
    // Without this the second connect() would return on the first connection's flag.
    m_events.connected = 0;
    ASSERT_TRUE(connect(s));
    s->close(s);
    server.wait();
    EXPECT_EQ(server.accepted(), 2);
}

TEST_F(AsyncSocketTest, ExchangesBytesWithAnIpv6Address)
{
    if (!loopback::ipv6LoopbackUsable())
        GTEST_SKIP() << loopback::kNoIpv6Loopback;
    std::string request;
    Server server(
        [&](int fd) {
            request = loopback::readExactly(fd, 5);
            loopback::writeAll(fd, "world");
            loopback::waitForClose(fd);
        },
        1, 8, AF_INET6);
    // The address goes in without brackets; those belong to URLs only.
    async_socket* s = make(server.port(), "::1");
    ASSERT_TRUE(connect(s));
    ASSERT_EQ(s->write(s, "hello", 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntil(s, [&] { return m_events.receivedText() == "world"; }));
    s->close(s);
    server.wait();
    EXPECT_EQ(request, "hello");
}

TEST_F(AsyncSocketTest, ANameIsReachedOnWhicheverOfItsAddressesListens)
{
    // "localhost" of both families: whichever the resolver gives first, one of the two servers
    // below is reached only on the name's second address.
    if (!loopback::ipv6LoopbackUsable())
        GTEST_SKIP() << loopback::kNoIpv6Loopback;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    bool v4 = false, v6 = false;
    if (getaddrinfo("localhost", nullptr, &hints, &found) == 0) {
        for (const addrinfo* a = found; a; a = a->ai_next) {
            v4 = v4 || a->ai_family == AF_INET;
            v6 = v6 || a->ai_family == AF_INET6;
        }
        freeaddrinfo(found);
    }
    // With one family only, neither server below would need the name's second address, and the
    // test would show nothing.
    if (!v4 || !v6)
        GTEST_SKIP() << "\"localhost\" does not name both 127.0.0.1 and ::1 on this machine";
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "only 127.0.0.1 listens" : "only ::1 listens");
        Server server([](int fd) { loopback::waitForClose(fd); }, 1, 8, family);
        async_socket* s = make(server.port(), "localhost");
        ASSERT_TRUE(connect(s));
        // The refusal on the other family's address must stay internal: an error event before the
        // connected one would fail this.
        EXPECT_EQ(m_events.events, std::vector<int>{ASYNC_SOCKET_EVENT_CONNECTED});
        s->close(s);
        server.wait();
        s->destroy(s);
        m_socket = nullptr;
        m_events.events.clear();
        m_events.connected = 0;
    }
}

TEST_F(AsyncSocketTest, CloseBeforeTheConnectionIsUpGivesOnlyClosed)
{
    Server server([](int fd) { loopback::waitForClose(fd); });
    async_socket* s = make(server.port());
    ASSERT_EQ(s->connect(s, 0), ASYNC_SOCKET_OK);
    // The loop hasn't run since connect(), so the socket can't have seen the connection complete,
    // whatever the system did meanwhile. That is why neither a connected nor a disconnected event
    // comes.
    EXPECT_EQ(s->close(s), ASYNC_SOCKET_OK);
    EXPECT_EQ(m_events.events, std::vector<int>{ASYNC_SOCKET_EVENT_CLOSED});
}

TEST_F(AsyncSocketTest, RefusedConnectionIsOneErrorWithTheSystemError)
{
    async_socket* s = make(closedPort());
    ASSERT_EQ(s->connect(s, 0), ASYNC_SOCKET_OK);
    // Nothing sets this flag, so the wait can end only through the reported error or the time
    // limit, and the result tells which.
    const int never = 0;
    EXPECT_EQ(s->loop_until(s, &never, kWaitUsec), ASYNC_SOCKET_ERROR_REPORTED);
    EXPECT_EQ(m_events.events, std::vector<int>{ASYNC_SOCKET_EVENT_ERROR});
    // The system error is still available after the event has been delivered and the loop has
    // returned.
    EXPECT_EQ(s->get_errno(s), ECONNREFUSED);
    EXPECT_STRNE(s->get_error_message(s), "");
    EXPECT_FALSE(s->is_connected(s));
}

TEST_F(AsyncSocketTest, LoopUntilResults)
{
    Server server([](int fd) { loopback::waitForClose(fd); });
    async_socket* s = make(server.port());
    ASSERT_TRUE(connect(s));
    const int set = 1;
    const int unset = 0;
    // A wait of 0 is refused even though the flag is already set; it is no way to poll.
    EXPECT_EQ(s->loop_until(s, &set, 0), ASYNC_SOCKET_INVALID);
    EXPECT_EQ(s->loop_until(s, &set, kWaitUsec), ASYNC_SOCKET_OK);
    // The limit is in microseconds, so this waits 50 ms.
    EXPECT_EQ(s->loop_until(s, &unset, 50'000), ASYNC_SOCKET_TIMEOUT);
    s->close(s);
}

// The peer closes its end: the socket reports the end of the stream, nothing after it, and is
// no longer connected. When the connection had completed and the peer had closed before the loop
// first ran, the end may be read before the connection is seen to complete: then no connected
// event comes at all.
TEST_F(AsyncSocketTest, PeerCloseIsEndOfStream)
{
    using Events = std::vector<int>;
    const Events connectedThenEnd{ASYNC_SOCKET_EVENT_CONNECTED, ASYNC_SOCKET_EVENT_EOF};
    const struct {
        const char* name;
        bool closedBeforeTheLoopRuns;
        std::vector<Events> allowed;
    } cases[] = {
        {"peer closes while connected", false, {connectedThenEnd}},
        {"peer closes at once", true, {connectedThenEnd, Events{ASYNC_SOCKET_EVENT_EOF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.events.clear();
        m_events.connected = m_events.ended = 0;
        Server server([&](int) {
            // The peer's end closes when the handler returns. The pause holds that back so the
            // client can see the connection complete first.
            if (!c.closedBeforeTheLoopRuns)
                loopback::pause();
        });
        async_socket* s = make(server.port());
        if (c.closedBeforeTheLoopRuns) {
            ASSERT_EQ(s->connect(s, 0), ASYNC_SOCKET_OK);
            // The loop hasn't run yet. Waiting for the handler and then pausing lets the peer's
            // close arrive first, which is the situation this row is about.
            server.wait();
            loopback::pause();
        } else {
            ASSERT_TRUE(connect(s));
        }
        ASSERT_EQ(s->loop_until(s, &m_events.ended, kWaitUsec), ASYNC_SOCKET_OK);
        // The condition is never true, so the loop runs for the full 50 ms and would collect any
        // event that followed the end of the stream.
        runUntil(
            s, [] { return false; }, 50);
        // The whole list must equal one of the allowed ones, so an extra or missing event fails in
        // either row.
        EXPECT_THAT(c.allowed, ::testing::Contains(m_events.events));
        EXPECT_FALSE(s->is_connected(s));
        s->destroy(s);
        m_socket = nullptr;
    }
}

// A listener that accepts nobody, its queue filled: further connection attempts hang.
class StuckListener {
public:
    StuckListener()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the port stays 0, which the test checks before using it. A backlog of 0 asks
        // for the shortest queue.
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 0) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a filler that finds the queue full would otherwise hang in
            // connect itself. Their results don't matter; they only take up places.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
        // Gives the system time to complete the fillers' connections, so the queue is full before
        // the test makes its own attempt.
        loopback::pause(100);
    }
    ~StuckListener()
    {
        for (int fd : m_fillers)
            close(fd);
        close(m_listener);
    }
    // The destructor closes raw descriptors, so a copy would close them a second time.
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

// A time-out ends the wait with its own event: the read time-out after a connection to a silent
// peer, the open time-out when the connection never completes.
TEST_F(AsyncSocketTest, TimeOutsAreTheirOwnEvents)
{
    const struct {
        const char* name;
        bool peerAccepts;
        int readTimeout;
        int openTimeout;
        std::vector<int> events;
    } cases[] = {
        {"silent peer", true, 1, 0, {ASYNC_SOCKET_EVENT_CONNECTED, ASYNC_SOCKET_EVENT_TIMEOUT}},
        {"connection never completes", false, 0, 1, {ASYNC_SOCKET_EVENT_OPEN_TIMEOUT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.events.clear();
        m_events.connected = m_events.ended = 0;
        // Only the peer this row needs is built, and the optional keeps it alive until the row
        // ends; the port alone would not.
        std::optional<Server> silent;
        std::optional<StuckListener> stuck;
        const uint16_t port = c.peerAccepts ? silent.emplace([](int fd) { loopback::waitForClose(fd, 10000); }).port()
                                            : stuck.emplace().port();
        ASSERT_NE(port, 0);
        async_socket* s = make(port, "127.0.0.1", c.readTimeout, 0);
        ASSERT_EQ(s->connect(s, c.openTimeout), ASYNC_SOCKET_OK);
        // The time-out event sets `ended`, so the wait gives OK. ASYNC_SOCKET_TIMEOUT would mean
        // that loop_until's own limit ran out without the event.
        EXPECT_EQ(s->loop_until(s, &m_events.ended, kWaitUsec), ASYNC_SOCKET_OK);
        // Compared before close(), which would add events of its own.
        EXPECT_EQ(m_events.events, c.events);
        s->close(s);
        s->destroy(s);
        m_socket = nullptr;
    }
}

TEST_F(AsyncSocketTest, FlushDrainsTheOutput)
{
    const size_t total = 4 * 1024 * 1024;
    std::atomic<size_t> received{0};
    Server server([&](int fd) {
        std::vector<char> buffer(65536);
        // Stops at the expected total, when no more bytes come in time, or when recv reports an
        // end or an error, so a client that fails can't hold the handler here.
        while (received < total && loopback::waitReadable(fd)) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        loopback::waitForClose(fd);
    });
    async_socket* s = make(server.port());
    // There is no stream to flush before connect().
    EXPECT_EQ(s->flush(s, 100), ASYNC_SOCKET_INVALID);
    ASSERT_TRUE(connect(s));
    std::vector<char> bytes(total, 'x');
    ASSERT_EQ(s->write(s, bytes.data(), bytes.size()), ASYNC_SOCKET_OK);
    // The write only queues: the loop hasn't run since, so bytes must still be waiting.
    EXPECT_GT(s->get_pending_output(s), 0u);
    EXPECT_EQ(s->flush(s, 10000), ASYNC_SOCKET_OK);
    EXPECT_EQ(s->get_pending_output(s), 0u);
    s->close(s);
    server.wait();
    // An empty output only means that the bytes have left the socket's buffer. Whether the peer
    // got them is known after server.wait().
    EXPECT_EQ(received, total);
}

TEST_F(AsyncSocketTest, FormattedTextAndBuffersReachThePeer)
{
    std::string request;
    Server server([&](int fd) {
        request = loopback::readUntil(fd, "END");
        loopback::waitForClose(fd);
    });
    async_socket* s = make(server.port());
    ASSERT_TRUE(connect(s));
    EXPECT_EQ(s->printf(s, "GET %s %d\r\n", "/path", 42), ASYNC_SOCKET_OK);
    evbuffer* buffer = evbuffer_new();
    evbuffer_add(buffer, "END", 3);
    EXPECT_EQ(s->write_buffer(s, buffer), ASYNC_SOCKET_OK);
    // write_buffer moves the content out and leaves the caller an empty buffer, which the caller
    // still owns and must free.
    EXPECT_EQ(evbuffer_get_length(buffer), 0u);
    evbuffer_free(buffer);
    EXPECT_EQ(s->flush(s, 5000), ASYNC_SOCKET_OK);
    s->close(s);
    server.wait();
    EXPECT_EQ(request, "GET /path 42\r\nEND");
}

TEST_F(AsyncSocketTest, OperationsWithoutAStreamFail)
{
    async_socket* s = make(closedPort());
    EXPECT_EQ(s->write(s, "x", 1), ASYNC_SOCKET_FAILED);
    EXPECT_EQ(s->printf(s, "%s", "x"), ASYNC_SOCKET_FAILED);
    EXPECT_EQ(s->close(s), ASYNC_SOCKET_FAILED);
    // Besides needing a stream, this shows a different result: INVALID where the writes and close
    // give FAILED. The two queries below simply give 0.
    EXPECT_EQ(s->set_ssl_enabled(s, "host"), ASYNC_SOCKET_INVALID);
    EXPECT_EQ(s->get_pending_output(s), 0u);
    EXPECT_EQ(s->get_max_to_write(s), 0);
    // The failed formatted write is an error event.
    EXPECT_EQ(m_events.events, std::vector<int>{ASYNC_SOCKET_EVENT_ERROR});
    EXPECT_STREQ(s->get_error_message(s), "evbuffer_add_vprintf failed");
}

TEST_F(AsyncSocketTest, RateLimitCountsTrafficOfItsGroup)
{
    const size_t size = 3000;
    Server server([&](int fd) {
        std::string bytes = loopback::readExactly(fd, size);
        loopback::writeAll(fd, bytes);
        loopback::waitForClose(fd);
    });
    async_socket* s = make(server.port());
    // A 0 as the last argument is refused.
    EXPECT_EQ(s->set_rate_limit(s, 1000, 1000, 1000, 1000, 0), ASYNC_SOCKET_INVALID);
    // Kept until connect, then applied.
    ASSERT_EQ(s->set_rate_limit(s, 100000, 100000, 100000, 100000, 10), ASYNC_SOCKET_OK);
    ASSERT_TRUE(connect(s));
    ssize_t allowance = s->get_max_to_write(s);
    EXPECT_GT(allowance, 0);
    // The bound is the rate divided by the last argument: 100000 / 10 = 10000.
    EXPECT_LE(allowance, 10000);

    std::string bytes(size, 'r');
    ASSERT_EQ(s->write(s, bytes.data(), bytes.size()), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntil(s, [&] { return evbuffer_get_length(m_events.received) == size; }));
    uint64_t read = 0, written = 0;
    EXPECT_EQ(s->get_rate_totals(s, &read, &written), ASYNC_SOCKET_OK);
    // The server echoes all it gets, so both directions count the same 3000 bytes.
    EXPECT_EQ(read, size);
    EXPECT_EQ(written, size);

    s->reset_rate_totals(s);
    s->get_rate_totals(s, &read, &written);
    EXPECT_EQ(read + written, 0u);

    EXPECT_EQ(s->remove_rate_limit(s), ASYNC_SOCKET_OK);
    // Starting from 7 shows that the call writes zeros once the limit is removed, and doesn't
    // leave the caller's values alone.
    read = written = 7;
    s->get_rate_totals(s, &read, &written);
    EXPECT_EQ(read + written, 0u);
    s->close(s);
}

TEST(AsyncSocketEventNameTest, NamesEveryEvent)
{
    // The events are given as numbers, so renumbering one breaks this test even where its constant
    // is used consistently.
    const std::vector<std::pair<int, const char*>> names = {
        {0, "connected"}, {1, "error"},   {2, "eof"},     {3, "timeout"},  {4, "disconnected"},
        {5, "closed"},    {6, "unknown"}, {8, "unknown"}, {-1, "unknown"},
    };
    for (const auto& [event, name] : names)
        EXPECT_STREQ(async_socket_event_name(event), name) << event;
}

} // namespace async_socket_test
