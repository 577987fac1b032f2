// The relay connection against the fake screen relay: upgrade headers, capabilities, what each
// packet type reports, heartbeats and their time-out, reconnect delays and when none is made,
// the reachability probe, the clear-text refusal, and two clients meeting through the relay.

#include "media/screen_client/source/screen_client_network_io.h"

#include "media/audio_client/net/ssl.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/media/LogTestSupport.h"

#include "media/screen_client/source/screen_client_control_message.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace screen_client_network_io_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Short periods for the tests; the protocol's own are tested as values.
screen_client_network_io_periods testPeriods()
{
    // Fields not set here keep their defaults, among them probe_attempts, which the reachability
    // test reads. The values depend on each other: the 300 ms heartbeat time-out spans six 50 ms
    // heartbeat periods, and the longest reconnect delay, 80 ms, fits several times into the 300
    // ms that the no-retry tests wait.
    screen_client_network_io_periods periods;
    periods.heartbeat_usec = 50'000;
    periods.heartbeat_timeout_usec = 300'000;
    periods.reconnect_short_usec = 20'000;
    periods.reconnect_medium_usec = 40'000;
    periods.reconnect_long_usec = 80'000;
    periods.probe_open_timeout_sec = 5;
    periods.probe_service_usec = 5'000;
    return periods;
}

// Records what one connection reports. Its own address is the callback context, so it must stay
// where it is while io exists. The vectors have no lock, so the callbacks have to run on the
// thread that services the connection.
struct Client {
    screen_client_network_io* io = nullptr;
    std::vector<int> events;
    std::vector<Bytes> frames;
    std::vector<std::pair<uint8_t, screen_client_remote_control_event>> controls;
    CollectingLogger log;

    // Notes the events in order of arrival and copies the payload of a frame, so a test can
    // compare it after the callback has returned.
    static void onEvent(int event, const uint8_t* data, size_t length, void* context)
    {
        auto* self = static_cast<Client*>(context);
        self->events.push_back(event);
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_FRAME)
            self->frames.emplace_back(data, data + length);
    }
    // Keeps the peer number beside a copy of the event. The copy shares its string pointers with
    // the original, so they are cleared before a test could follow them.
    static int onControl(uint8_t peer, const screen_client_remote_control_event* event, void* context)
    {
        auto* self = static_cast<Client*>(context);
        self->controls.emplace_back(peer, *event);
        self->controls.back().second.display_name = nullptr; // valid only during the call
        self->controls.back().second.errstr = nullptr;
        return 0;
    }

    // Returns the result of init unchanged, so tests can also check a refusal. Call it once per
    // Client, because the destructor destroys just the one handle that io holds.
    int create(const std::string& url, const char* token = "secret-token", long capabilities = 15)
    {
        return screen_client_network_io_init(&io, capabilities, 77, "Viewer", url.c_str(), token, nullptr, log.logger(),
                                             onEvent, onControl, this);
    }
    // The handle goes before the members do, so a callback or log line during the destroy still
    // finds the vectors and the logger alive. After a refused create io is null, and that null is
    // passed here too.
    ~Client() { screen_client_network_io_destroy(io); }

    // The cast turns the signed result of std::count into size_t, so it compares with sizes and
    // unsigned literals without a sign mismatch.
    size_t count(int event) const { return static_cast<size_t>(std::count(events.begin(), events.end(), event)); }
    // Services the connection (paced like the worker's tick) until the condition holds.
    template <typename Done>
    bool serviceUntil(Done&& done, std::chrono::milliseconds timeout = 10s)
    {
        // Nothing else drives the connection, so a condition that depends on traffic can become
        // true only through these steps. The result is false when the time runs out first.
        return kivo::test::stepUntil(
            [this] {
                screen_client_network_io_service(io);
                std::this_thread::sleep_for(2ms);
            },
            done, timeout);
    }
    // Counts from the creation of the client, not from this call: after one OPEN, waiting for a
    // reopening needs times = 2, since 1 is already met.
    bool waitFor(int event, size_t times = 1)
    {
        return serviceUntil([&] { return count(event) >= times; });
    }
    // Services the connection for a while: for what must not happen.
    void serviceFor(std::chrono::milliseconds span)
    {
        // The condition never holds, so this runs for the whole span and its false result means
        // nothing. Pick a span well above the delay of whatever must not happen.
        serviceUntil([] { return false; }, span);
    }
};

// Brings up the library, the short periods and a relay for each test. Clients are locals of the
// test body, so they are gone before TearDown ends the library, while the relay, a member,
// outlives both.
class ScreenClientNetworkIo : public testing::Test {
protected:
    void SetUp() override
    {
        screen_client_network_io_global_initialize();
        const screen_client_network_io_periods periods = testPeriods();
        screen_client_network_io_set_periods(&periods);
        ASSERT_TRUE(relay.start());
    }
    void TearDown() override
    {
        // The call names no client, so periods left in place could reach later tests in the same
        // process.
        screen_client_network_io_set_periods(nullptr);
        screen_client_network_io_global_terminate();
    }

    // A client created and connected to the path.
    void connect(Client& client, const std::string& path = "/screen/viewer/4711")
    {
        // For a new Client: the wait is for the first OPEN and would pass at once on one that had
        // already been open. A failed ASSERT ends this helper alone, and the calling test goes on.
        ASSERT_EQ(client.create(relay.url(path)), 0);
        ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
        ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN));
    }

    // The framework builds a new fixture for each test, so the upgrades counted here start from
    // none and the exact counts in the tests hold.
    fakes::FakeScreenRelay relay;
};

// The names of our headers, in the order they were sent.
std::vector<std::string> ownHeaders(const fakes::RelayUpgrade& upgrade)
{
    // Filters without sorting or removing repeats, so a wrong order and a header sent twice both
    // show up in the comparison. Headers that belong to the WebSocket handshake itself are left
    // out.
    static const std::vector<std::string> own = {"Cookie", "User-Agent", "X-Strova-Call-Id", "X-Strova-Client-Type",
                                                 "X-Strova-Capabilities"};
    std::vector<std::string> names;
    for (const auto& [name, value] : upgrade.headers)
        if (std::find(own.begin(), own.end(), name) != own.end())
            names.push_back(name);
    return names;
}

// Opens the same handle twice. Headers added again on reopening without dropping the first set
// would appear doubled in the second upgrade, which the exact list comparison catches.
TEST_F(ScreenClientNetworkIo, UpgradeHeadersInOrderAndNoneDuplicatedAfterReopening)
{
    Client client;
    connect(client, "/screen/presenter/4711");
    ASSERT_EQ(screen_client_network_io_close(client.io), 0);
    ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN, 2));

    const std::vector<fakes::RelayUpgrade> upgrades = relay.upgrades();
    ASSERT_EQ(upgrades.size(), 2u);
    for (const fakes::RelayUpgrade& upgrade : upgrades) {
        EXPECT_EQ(ownHeaders(upgrade),
                  (std::vector<std::string>{"Cookie", "User-Agent", "X-Strova-Call-Id", "X-Strova-Client-Type",
                                            "X-Strova-Capabilities"}));
        EXPECT_EQ(upgrade.header("Cookie"), "_relay_session=secret-token");
        EXPECT_EQ(upgrade.header("User-Agent"), "KivoScreen/2.0");
        EXPECT_EQ(upgrade.header("X-Strova-Call-Id"), "4711");
        EXPECT_EQ(upgrade.header("X-Strova-Client-Type"), "presenter");
        EXPECT_EQ(upgrade.header("X-Strova-Capabilities"), "15");
        EXPECT_EQ(upgrade.path, "/screen/presenter/4711");
    }
}

// The second path component is the client type and the third the call id. Empty components are
// skipped and further ones ignored, so "/screen//viewer/99/extra/more" gives "viewer" and "99". A
// missing component reads as "unknown".
TEST_F(ScreenClientNetworkIo, PathComponents)
{
    struct Case {
        const char* path;
        const char* clientType;
        const char* callId;
    };
    for (const Case& c : {Case{"/screen//viewer/99/extra/more", "viewer", "99"},
                          Case{"/screen/viewer", "viewer", "unknown"}, Case{"/", "unknown", "unknown"}}) {
        SCOPED_TRACE(c.path);
        Client client;
        ASSERT_EQ(client.create(relay.url(c.path)), 0);
        EXPECT_STREQ(screen_client_network_io_client_type(client.io), c.clientType);
        EXPECT_STREQ(screen_client_network_io_call_id(client.io), c.callId);
    }
    // The display name is kept to 256 bytes, cut where a character begins ("a", then two-byte
    // characters: byte 256 falls inside one).
    std::string longName = "a";
    // Makes 1 + 200 * 2 = 401 bytes. The two-byte characters start at odd offsets, the last one
    // within reach at 255, so a cut at 256 would split it. What remains is "a" and 127 characters,
    // 1 + 254 = 255 bytes.
    for (int i = 0; i < 200; ++i)
        longName += "\xC3\xA9";
    screen_client_network_io* named = nullptr;
    CollectingLogger log;
    // Calls init directly because Client fixes the display name. There is no Client to clean up,
    // so the handle is destroyed by hand below.
    ASSERT_EQ(screen_client_network_io_init(&named, 15, 9, longName.c_str(), relay.url("/s/v/1").c_str(), nullptr,
                                            nullptr, log.logger(), Client::onEvent, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(screen_client_network_io_display_name(named)), longName.substr(0, 255));
    EXPECT_EQ(screen_client_network_io_profile_id(named), 9u);
    screen_client_network_io_destroy(named);

    // What the relay reads for the short path.
    Client shortPath;
    connect(shortPath, "/screen");
    EXPECT_EQ(relay.upgrades().back().header("X-Strova-Call-Id"), "unknown");
}

// The result is the relay's answer masked with the bits asked for: 9 & 15 = 9, 255 & 15 = 15, 8 &
// 7 = 0. An absent answer and one that is not a number both grant nothing.
TEST_F(ScreenClientNetworkIo, GrantedCapabilitiesAreTheAnswerAndWhatWasAsked)
{
    struct Case {
        std::optional<std::string> answer;
        long asked;
        long granted;
    };
    for (const Case& c :
         {Case{"9", 15, 9}, Case{std::nullopt, 15, 0}, Case{"255", 15, 15}, Case{"8", 7, 0}, Case{"nine", 15, 0}}) {
        SCOPED_TRACE(c.answer.value_or("(absent)"));
        // Has to come before the connect, because the relay gives its answer while the connection
        // is being upgraded.
        relay.setGrantedCapabilities(c.answer);
        Client client;
        connect(client);
        // The mask is the argument of this query. The client announces 15 in every case, also in
        // the one that asks for 7.
        EXPECT_EQ(screen_client_network_io_capabilities(client.io, c.asked), c.granted);
    }
}

TEST_F(ScreenClientNetworkIo, WhatEachReceivedPacketReports)
{
    Client client;
    connect(client);
    const int connection = relay.openConnections().back();
    ScreenClientControlMessage open;
    open.set_message_type(ScreenClientControlMessage::OPEN);
    open.set_profile_id(5);
    const std::string control = open.SerializeAsString();
    // The four header bytes are type 17, then 8, the peer 0 and the target 1. The serialized
    // message follows directly.
    Bytes controlPacket = {17, 8, 0, 1};
    controlPacket.insert(controlPacket.end(), control.begin(), control.end());
    const std::vector<Bytes> packets = {
        {1, 1, 0, 0, 0x9d, 0x01},
        {2, 0, 0, 0},
        {3, 2, 0, 0},
        {4, 2, 0, 0},
        {5, 0, 0, 0},
        {16, 0, 0, 0},
        {18, 0, 0, 0},
        {17, 1, 0},          // too short: dropped
        {17, 1, 4, 0, 0xFF}, // not a message: dropped
        {9, 2, 0, 0},        // not for a client: ignored
        {20, 0, 0, 0},       // unknown: ignored
        controlPacket,
    };
    // The control packet goes last on purpose: messages on one connection arrive in order, so once
    // it has been delivered the packets before it have been dealt with, including those that
    // report nothing.
    for (const Bytes& packet : packets)
        ASSERT_TRUE(relay.send(connection, packet));
    ASSERT_TRUE(client.serviceUntil([&] { return !client.controls.empty(); }));

    // Our own heartbeat runs all the while (every 50 ms here) and reports in between on a slow
    // machine; only what the packets reported is compared.
    std::vector<int> reported = client.events;
    std::erase_if(reported, [](int event) {
        return event == SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_SENT
            || event == SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED;
    });
    // The literal numbers pin the values of the event constants as well as their order. The
    // dropped and ignored packets add no entry, and the control message shows up in controls
    // instead.
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 4, 7, 9, 10, 8, 17}));
    ASSERT_EQ(client.frames.size(), 1u);
    // The callback gets the payload without the four header bytes: 1 1 0 0 9d 01 on the wire
    // arrives as 9d 01.
    EXPECT_EQ(client.frames[0], (Bytes{0x9d, 0x01}));
    ASSERT_EQ(client.controls.size(), 1u);
    EXPECT_EQ(client.controls[0].first, 0); // the peer byte as the relay sent it
    EXPECT_EQ(client.controls[0].second.event_type, 1u);
    EXPECT_EQ(client.controls[0].second.profile_id, 5u);
}

// Type 6 is a heartbeat request and type 7 its answer, in both directions. The test follows our
// requests first and then one from the relay.
TEST_F(ScreenClientNetworkIo, HeartbeatsBothWays)
{
    Client client;
    connect(client);
    const int connection = relay.openConnections().back();
    // Ours, answered by the relay; one request outstanding at a time.
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED, 2));
    // Two answers have been counted, so at least two requests must have reached the relay. More
    // may have been sent by now, hence no exact number.
    EXPECT_GE(relay.received(connection, 6).size(), 2u);
    // With one request outstanding at most, requests can lead answers by one: 3 sent with 2
    // answered passes, 4 with 2 does not.
    EXPECT_LE(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_SENT),
              client.count(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED) + 1);
    // The relay's, answered with 7.
    ASSERT_TRUE(relay.send(connection, {6, 2, 0, 0}));
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_SENT));
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_RECEIVED), 1u);
    // The event above tells that our side sent the answer. The relay may read it a little later,
    // so its arrival needs a wait of its own.
    ASSERT_TRUE(client.serviceUntil([&] { return !relay.received(connection, 7).empty(); }));
    EXPECT_EQ(relay.received(connection, 7)[0].bytes, (Bytes{7, 2, 0, 0}));
}

// A silent relay keeps the socket open, so the time-out is the one sign that the connection is
// dead. It has to lead to a new connection on which heartbeats work again.
TEST_F(ScreenClientNetworkIo, UnansweredHeartbeatReconnectsAndHeartbeatsResume)
{
    relay.setAnswerHeartbeats(false);
    Client client;
    connect(client);
    // Taken now, because after the reconnect the newest open connection is another one and the
    // received packets are looked up by number.
    const int first = relay.openConnections().back();
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_TIMEOUT));
    // While the request was outstanding, the ticks sent no other.
    EXPECT_EQ(relay.received(first, 6).size(), 1u);
    // Switched back on before the reconnect is serviced. Otherwise the second connection would run
    // into the same time-out.
    relay.setAnswerHeartbeats(true);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN, 2));
    EXPECT_EQ(relay.upgrades().size(), 2u);
    // Counting from here asks for a further answer after the reopening, whatever number had
    // arrived before.
    const size_t before = client.count(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED);
    EXPECT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED, before + 1));
}

// The relay drops the connection without the client asking for it, which counts as a failure and
// is retried. The attempt count is back at 0 once the new connection is open, so the next loss
// starts with the shortest delay.
TEST_F(ScreenClientNetworkIo, LostConnectionIsReportedOnceAndReopened)
{
    Client client;
    connect(client);
    ASSERT_TRUE(relay.drop(relay.openConnections().back()));
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN, 2));
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), 1u);
    EXPECT_EQ(relay.upgrades().size(), 2u);
    EXPECT_EQ(screen_client_network_io_reconnect_attempts(client.io), 0);
}

TEST_F(ScreenClientNetworkIo, OverTls)
{
    // The relay's certificate is checked against this CA file, so it must be set before the
    // connection opens.
    ASSERT_EQ(ssl_set_ca_file(relay.caFile().c_str()), 0);
    Client client;
    ASSERT_EQ(client.create(relay.url("/screen/viewer/5", true)), 0);
    ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN));
    ASSERT_EQ(relay.upgrades().size(), 1u);
    EXPECT_TRUE(relay.upgrades()[0].secure);
    EXPECT_EQ(relay.upgrades()[0].header("Cookie"), "_relay_session=secret-token");
    // An answered heartbeat shows that data passes both ways over TLS after the handshake, not
    // just that the upgrade worked.
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED));
}

// send queues and flush waits for the queue to empty, so a relay that no longer reads shows up in
// the result of flush and not in that of send.
TEST_F(ScreenClientNetworkIo, FlushDrainsOrReportsWhatCannotGo)
{
    Client client;
    connect(client);
    const Bytes frame(1 << 20, 0x5a);
    screen_client_packet packet;
    ASSERT_EQ(screen_client_packet_create(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, frame.data(), frame.size()), 0);
    ASSERT_EQ(screen_client_network_io_send(client.io, &packet), 0);
    EXPECT_EQ(screen_client_network_io_flush(client.io, 5000), 0);

    // A relay that stops reading: more than the sockets hold stays queued.
    ASSERT_TRUE(relay.stopReading(relay.openConnections().back()));
    // The same packet can be sent again because send leaves it intact. At 1 MiB a frame this
    // queues 24 MiB.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(screen_client_network_io_send(client.io, &packet), 0);
    EXPECT_NE(screen_client_network_io_flush(client.io, 200), 0);
}

// Needs no fixture: the delay follows from the periods and the count passed in. The count is of
// attempts already made, so the 60th attempt passes 59 and waits 1 s, the 61st passes 60 and waits
// 2 s, and the 91st passes 90 and waits 5 s.
TEST(ScreenClientNetworkIoDelays, ReconnectDelayByAttempt)
{
    // Default-constructed, so it holds the protocol's own periods and not the short ones from
    // testPeriods.
    const screen_client_network_io_periods protocol;
    // The n-th attempt waits by the n - 1 attempts before it.
    for (const auto& [attempt, delay] : std::vector<std::pair<int, int64_t>>{
             {1, 1'000'000}, {60, 1'000'000}, {61, 2'000'000}, {90, 2'000'000}, {91, 5'000'000}, {500, 5'000'000}}) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(screen_client_network_io_reconnect_delay_usec(protocol, attempt - 1), delay);
    }
    EXPECT_EQ(protocol.heartbeat_usec, 30'000'000);
    EXPECT_EQ(protocol.heartbeat_timeout_usec, 60'000'000);
}

// A 503 is a server error and may pass, so it is retried, unlike the 403 further down.
TEST_F(ScreenClientNetworkIo, FailuresRetryUntilAConnectResetsTheCount)
{
    relay.setUpgradeStatus(503);
    Client client;
    ASSERT_EQ(client.create(relay.url("/screen/viewer/1")), 0);
    ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
    // The relay also records upgrades it refuses. Three of them are the first try and two retries,
    // so at least two attempts have been counted, and a further one may already have been added.
    ASSERT_TRUE(client.serviceUntil([&] { return relay.upgrades().size() >= 3; }));
    EXPECT_GE(screen_client_network_io_reconnect_attempts(client.io), 2);
    relay.setUpgradeStatus(101);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_OPEN));
    EXPECT_EQ(screen_client_network_io_reconnect_attempts(client.io), 0);
    // Each refusal was reported once.
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), relay.upgrades().size() - 1);
}

// Covers both moments at which the owner can close: with the connection up, and with none up but a
// retry pending. A requested close reports CLOSE and not FAILED.
TEST_F(ScreenClientNetworkIo, NoRetryAfterARequestedClose)
{
    // Connected, then closed by the owner.
    Client connected;
    connect(connected);
    ASSERT_EQ(screen_client_network_io_close(connected.io), 0);
    ASSERT_TRUE(connected.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE));
    connected.serviceFor(300ms);
    EXPECT_EQ(connected.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), 0u);
    EXPECT_EQ(relay.upgrades().size(), 1u);

    // Closed while a reconnect was scheduled: the reconnect is dropped.
    relay.setUpgradeStatus(503);
    Client retrying;
    ASSERT_EQ(retrying.create(relay.url("/screen/viewer/1")), 0);
    ASSERT_EQ(screen_client_network_io_open(retrying.io, 5), 0);
    ASSERT_TRUE(retrying.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED));
    screen_client_network_io_close(retrying.io);
    // Read after the close, so it includes the first client's upgrade and the refused one. A retry
    // that still ran would raise it and add a second FAILED.
    const size_t upgrades = relay.upgrades().size();
    retrying.serviceFor(300ms);
    EXPECT_EQ(relay.upgrades().size(), upgrades);
    EXPECT_EQ(retrying.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), 1u);
}

// A 4xx answer would be the same next time, so the client gives up after one upgrade. 300 ms of
// servicing leaves room for several retries at the 20 ms first delay.
TEST_F(ScreenClientNetworkIo, NoRetryAfterAClientErrorRefusal)
{
    relay.setUpgradeStatus(403);
    Client client;
    ASSERT_EQ(client.create(relay.url("/screen/viewer/1")), 0);
    ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED));
    client.serviceFor(300ms);
    EXPECT_EQ(relay.upgrades().size(), 1u);
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), 1u);
    EXPECT_TRUE(client.log.has("_screen_client_async_websocket_callback handshake client error, status=403"));
}

// The proxy answers the CONNECT itself, so the relay is never reached. The failure has its own
// event, which takes the place of FAILED and does not come in addition to it.
TEST_F(ScreenClientNetworkIo, NoRetryAfterAProxyRefusesTheLogin)
{
    loopback::Server proxy(
        [](int fd) {
            // Reads the request up to its blank line before answering, then holds the socket until
            // the client closes it. Closing early or with unread input could reset the connection
            // and lose the 407.
            loopback::readUntil(fd, "\r\n\r\n");
            loopback::writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            loopback::waitForClose(fd, 2000);
        },
        2);
    proxy_param_s through;
    through.host = const_cast<char*>("127.0.0.1");
    through.port = proxy.port();
    through.type = PROXY_TYPE_HTTP;
    through.user = const_cast<char*>("user");
    through.password = const_cast<char*>("wrong");
    Client client;
    // Client::create passes no proxy, so init is called directly. Storing the handle in client.io
    // leaves the cleanup to the destructor.
    ASSERT_EQ(screen_client_network_io_init(&client.io, 15, 1, nullptr, relay.url("/screen/viewer/1").c_str(), "t",
                                            &through, client.log.logger(), Client::onEvent, Client::onControl, &client),
              0);
    ASSERT_EQ(screen_client_network_io_open(client.io, 5), 0);
    ASSERT_TRUE(client.waitFor(SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED));
    client.serviceFor(300ms);
    EXPECT_EQ(proxy.accepted(), 1);
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED), 1u);
    EXPECT_EQ(client.count(SCREEN_CLIENT_NETWORK_IO_STATE_FAILED), 0u);
}

// The probe runs its own connection and returns when it knows the answer, so no Client is serviced
// here. It sends no cookie and asks for no capabilities.
TEST_F(ScreenClientNetworkIo, ReachabilityProbe)
{
    CollectingLogger log;
    EXPECT_TRUE(screen_client_reachability(relay.url("/screen/probe/1").c_str(), nullptr, log.logger()));
    ASSERT_EQ(relay.upgrades().size(), 1u);
    EXPECT_FALSE(relay.upgrades()[0].header("Cookie"));
    EXPECT_EQ(relay.upgrades()[0].header("X-Strova-Capabilities"), "0");

    // A port nobody listens on: refused at once, three times.
    uint16_t closedPort;
    {
        // Borrows a free port from a server that is gone at the end of this scope, so nothing
        // listens on the port when the probe tries it.
        loopback::Server nobody([](int) {}, 0);
        closedPort = nobody.port();
    }
    const std::string closed = "ws://127.0.0.1:" + std::to_string(closedPort) + "/screen/probe/1";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(screen_client_reachability(closed.c_str(), nullptr, log.logger()));
    const screen_client_network_io_periods periods = testPeriods();
    // The limit is what the attempts would take if each ran into its 5 s open time-out. Finishing
    // sooner shows that a refusal is noticed at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(periods.probe_open_timeout_sec) * periods.probe_attempts);
}

// The decision falls in create, before any connection. Clear text is refused just when there is a
// token and the host is not this machine. The last two cases fail for their form: one has no
// scheme, the other no host.
TEST_F(ScreenClientNetworkIo, SessionCookieOnlyOverTlsOrToThisMachine)
{
    struct Case {
        const char* url;
        const char* token;
        int result;
    };
    for (const Case& c : {Case{"ws://relay.example.com/screen/viewer/1", "secret-token", -1},
                          Case{"WS://relay.example.com/screen/viewer/1", "secret-token", -1},
                          Case{"ws://relay.example.com/screen/viewer/1", nullptr, 0},
                          Case{"wss://relay.example.com/screen/viewer/1", "secret-token", 0},
                          Case{"ws://127.0.0.2:9/screen/viewer/1", "secret-token", 0},
                          Case{"ws://[::1]:9/screen/viewer/1", "secret-token", 0},
                          Case{"ws://localhost:9/screen/viewer/1", "secret-token", 0},
                          Case{"relay.example.com", "secret-token", -1}, Case{"ws:///nohost", nullptr, -1}}) {
        SCOPED_TRACE(c.url);
        Client client;
        EXPECT_EQ(client.create(c.url, c.token), c.result);
        EXPECT_EQ(client.io != nullptr, c.result == 0);
        // Holds for accepted and refused URLs alike: the token must not reach the log.
        EXPECT_FALSE(client.log.has("secret-token"));
        // Picks the refusals caused by the cookie. The URL without a scheme has no "://relay" in
        // it, and the one without a host has no token.
        if (c.result != 0 && c.token && std::string(c.url).find("://relay") != std::string::npos) {
            // The first two characters are the scheme as written, so the message says "ws" or "WS"
            // to match the URL.
            EXPECT_TRUE(client.log.has(std::string("refusing to send the session cookie over ")
                                       + std::string(c.url).substr(0, 2) + " to relay.example.com"));
        }
    }
}

TEST_F(ScreenClientNetworkIo, UrlOverrideIsUsedAndLoggedByHost)
{
    // Set before the client is created and kept until the end of the test. The path given to
    // connect below must then have no effect.
    kivo::test::ScopedEnvironment override("KIVO_ENV_SCREEN_WEBSOCKET_URL", relay.url("/screen/viewer/8"));
    Client client;
    connect(client, "/ignored");
    EXPECT_EQ(relay.upgrades().back().path, "/screen/viewer/8");
    EXPECT_TRUE(client.log.hasTagged("WARNING screen relay URL overridden by the environment: host 127.0.0.1"));
}

// Two clients on one thread, with the relay between them. The steps build on each other: share,
// view, a frame with its acknowledgement, then remote control in both directions.
TEST_F(ScreenClientNetworkIo, PresenterAndViewerMeetThroughTheRelay)
{
    relay.setGrantedCapabilities("15");
    Client presenter;
    connect(presenter, "/screen/presenter/1");
    ASSERT_EQ(screen_client_network_io_share(presenter.io), 0);
    const int presenterNumber = relay.openConnections().back();
    // Type 3 must have reached the relay before the viewer connects, or the viewer would not be a
    // late one. The presenter's number is taken above, while its connection is still the newest.
    ASSERT_TRUE(presenter.serviceUntil([&] { return !relay.received(presenterNumber, 3).empty(); }));
    Client viewer;
    connect(viewer, "/screen/viewer/1");
    ASSERT_EQ(screen_client_network_io_view(viewer.io), 0);
    const int viewerNumber = relay.openConnections().back();

    // Each side waits for something the other has to send, so a step must service both. Servicing
    // one alone would stall the exchange.
    auto both = [&] {
        screen_client_network_io_service(presenter.io);
        screen_client_network_io_service(viewer.io);
        std::this_thread::sleep_for(2ms);
    };
    // A late viewer hears the presentation start; the presenter is asked for a key frame.
    ASSERT_TRUE(kivo::test::stepUntil(both, [&] {
        return viewer.count(SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_STARTED) == 1
            && presenter.count(SCREEN_CLIENT_NETWORK_IO_STATE_KEY_FRAME_REQUEST) == 1;
    }));

    const Bytes frame(25'000, 0x5a);
    screen_client_packet packet;
    ASSERT_EQ(screen_client_packet_create(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, frame.data(), frame.size()), 0);
    ASSERT_EQ(screen_client_network_io_send(presenter.io, &packet), 0);
    ASSERT_TRUE(kivo::test::stepUntil(both, [&] {
        return !viewer.frames.empty() && presenter.count(SCREEN_CLIENT_NETWORK_IO_STATE_FRAME_ACKNOWLEDGED) == 1;
    }));
    EXPECT_EQ(viewer.frames[0], frame);

    // Remote control: the request reaches the presenter with the viewer's number, which the
    // presenter answers; the presenter's CLOSE reaches every viewer.
    ASSERT_EQ(screen_client_network_io_send_open(viewer.io, SCREEN_CLIENT_PACKET_TARGET_ALL, 77, "Viewer"), 0);
    ASSERT_TRUE(kivo::test::stepUntil(both, [&] { return !presenter.controls.empty(); }));
    EXPECT_EQ(presenter.controls[0].first, viewerNumber);
    EXPECT_EQ(presenter.controls[0].second.event_type, 1u);
    EXPECT_EQ(presenter.controls[0].second.profile_id, 77u);
    // Answers to the number the relay put in the peer byte, which is how the presenter addresses
    // this viewer.
    ASSERT_EQ(screen_client_network_io_send_ack(presenter.io, presenter.controls[0].first, "Presenter"), 0);
    ASSERT_EQ(screen_client_network_io_send_keydown(viewer.io, 0, 65, 0), 0);
    ASSERT_EQ(screen_client_network_io_send_close(presenter.io, 0), 0);
    // The presenter ends with the request (1) and the key press (5), the viewer with the
    // acknowledgement (2) and the close (12). The viewer's two come over one connection, so their
    // order is fixed.
    ASSERT_TRUE(
        kivo::test::stepUntil(both, [&] { return viewer.controls.size() == 2 && presenter.controls.size() == 2; }));
    EXPECT_EQ(viewer.controls[0].first, presenterNumber);
    EXPECT_EQ(viewer.controls[0].second.event_type, 2u);
    EXPECT_EQ(viewer.controls[1].second.event_type, 12u);
    EXPECT_EQ(presenter.controls[1].second.event_type, 5u);
    EXPECT_EQ(presenter.controls[1].second.keycode, 65u);
}

} // namespace screen_client_network_io_test
