/*
 * Runs the reachability probe against a fake server and checks what it answers, logs and sends.
 * The fixture creates each probe, runs it on a second thread under a time bound and collects its
 * log lines through a callback. The cases cover ports that answer, ports that are closed, opens
 * that time out and addresses that must be refused at creation. The collecting log is a fixture
 * member handed over as plain user data, so it outlives the probes that the tests hold in local
 * variables.
 */
#include "media/audio_client/engine/audio_reachability.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"

#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/wire/auth_packet.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

namespace audio_reachability_test {

struct ProbeFree {
    void operator()(audio_reachability* p) const { audio_reachability_destroy(p); }
};
using ProbePtr = std::unique_ptr<audio_reachability, ProbeFree>;

void collect(int, const char* text, void* user_data)
{
    // The text goes in as the argument of "%s", so a percent sign in it is not read as a
    // conversion.
    static_cast<CollectingLogger*>(user_data)->logger()->info(static_cast<CollectingLogger*>(user_data)->logger(), "%s",
                                                              text);
}

// A base port whose DTLS and WebSocket ports nobody listens on: the ports the kernel hands out
// and takes back at once.
uint16_t closedBasePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname
        // then tells which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        uint16_t port = ntohs(address.sin_port);
        // The upper bound leaves room for the offsets added to a base port: 64999 + 300 = 65299
        // still fits in 16 bits. After 50 unsuitable ports the result is 0, which the caller must
        // check.
        if (port > 300 && port < 65000)
            return static_cast<uint16_t>(port);
    }
    return 0;
}

// The DTLS transport with its open attempts counted.
std::atomic<int> g_opens{0};
trn_transport countingDtls()
{
    // A copy of the real table with only open replaced, so the other operations stay those of
    // DTLS. The counter is atomic because the probe runs on another thread than the test that
    // reads it.
    trn_transport table = trn_dtls;
    table.open = [](void* state, const trn_conn_rec* record, int64_t timeout) {
        ++g_opens;
        return trn_dtls.open(state, record, timeout);
    };
    return table;
}

class AudioReachabilityTest : public FakeServerTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(trn_initialize(), 0);
        FakeServerTest::SetUp();
        // The server answers no packet, so a reachable result cannot rest on a reply to one.
        server.setResponder([](const fakes::AudioPacket&) { return std::vector<fakes::Bytes>{}; });
    }
    void TearDown() override { trn_terminate(); }

    ProbePtr probe(int32_t mode, const std::string& address)
    {
        audio_reachability* made = nullptr;
        // If creation fails, made stays null and an empty pointer is returned, which is why
        // callers assert on it before running the probe.
        EXPECT_EQ(audio_reachability_create(&made, mode, address.c_str(), nullptr, collect, &log), 0) << address;
        return ProbePtr(made);
    }

    // The probe's answer, or 1 when it did not answer within the bound.
    static int runBounded(audio_reachability* p, std::chrono::seconds bound = std::chrono::seconds(30))
    {
        auto run = std::async(std::launch::async, [p] { return audio_reachability_run(p); });
        if (run.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "the probe did not answer in time";
            // The bound marks the failure but does not stop the run. The caller destroys the probe
            // after this returns, so the thread using it must have finished first.
            run.wait();
            return 1;
        }
        return run.get();
    }

    CollectingLogger log;
};

TEST_F(AudioReachabilityTest, ReachableOverDtlsAndWebSocketWithAGoodbye)
{
    const std::string base = std::to_string(server.basePort());
    // The DTLS case passes the base port and expects the log to show it 200 higher, while the WSS
    // address must name its port itself. With base 5000 these are 5200 and 5300.
    const std::string dtls = std::to_string(server.basePort() + 200);
    const std::string wss = std::to_string(server.basePort() + 300);
    struct Case {
        int32_t mode;
        std::string address;
        std::string line;
    } cases[] = {
        {TRN_MODE_DTLS, "127.0.0.1:" + base, "audio reachability result: 127.0.0.1:" + dtls + " err=0"},
        // The transport adds the path "/audio" to the server's WebSocket URL.
        {TRN_MODE_WS, "ws://127.0.0.1:" + base,
         "audio reachability result: ws://127.0.0.1:" + base + " proxy=no err=0"},
        {TRN_MODE_WSS, "wss://localhost:" + wss,
         "audio reachability result: wss://localhost:" + wss + " proxy=no err=0"},
    };
    size_t packets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ProbePtr p = probe(c.mode, c.address);
        ASSERT_TRUE(p);
        EXPECT_EQ(runBounded(p.get()), AUDIO_REACHABILITY_REACHABLE);
        EXPECT_TRUE(log.has(c.line));
        // The server's list grows over the cases, so the expected count does too: one more packet
        // per probe. Only after this wait is the last entry this probe's goodbye.
        ASSERT_TRUE(server.waitForPackets(++packets));
        fakes::Bytes goodbye = server.received().back().bytes;
        auth_packet* packet = nullptr;
        ASSERT_EQ(auth_packet_create(&packet), 0);
        EXPECT_EQ(packet->parse(packet, goodbye.data(), goodbye.size()), 0);
        EXPECT_EQ(packet->get_message_type(packet), uint32_t{qrp::HANGUP});
        packet->destroy(packet);
    }
    EXPECT_TRUE(server.waitForNoneOpen());
}

TEST_F(AudioReachabilityTest, ClosedPortIsUnreachable)
{
    uint16_t closed = closedBasePort();
    ASSERT_NE(closed, 0);
    const std::string base = std::to_string(closed);
    for (auto [mode, address] :
         {std::pair{TRN_MODE_DTLS, "127.0.0.1:" + base}, std::pair{TRN_MODE_WS, "ws://127.0.0.1:" + base}}) {
        SCOPED_TRACE(address);
        ProbePtr p = probe(mode, address);
        ASSERT_TRUE(p);
        EXPECT_EQ(runBounded(p.get()), AUDIO_REACHABILITY_UNREACHABLE);
    }
    EXPECT_TRUE(log.has("err=-1"));
}

TEST_F(AudioReachabilityTest, AnOpenThatTimesOutIsTriedOnceMore)
{
    server.setDtlsSilent(true);
    ProbePtr p = probe(TRN_MODE_DTLS, "127.0.0.1:" + std::to_string(server.basePort()));
    ASSERT_TRUE(p);
    // Static because the probe keeps a pointer to the table: a plain local declared after the
    // probe would be gone before the probe is destroyed.
    static const trn_transport counting = countingDtls();
    p->transport = &counting;
    p->open_timeout = 300000;
    g_opens = 0;
    EXPECT_EQ(runBounded(p.get()), AUDIO_REACHABILITY_UNREACHABLE);
    EXPECT_EQ(g_opens.load(), AUDIO_REACHABILITY_TRIES);
}

TEST_F(AudioReachabilityTest, AddressesThatDoNotFitAreRefused)
{
    struct Case {
        int32_t mode;
        const char* address;
    } cases[] = {
        {TRN_MODE_DTLS, "127.0.0.1"},
        {TRN_MODE_DTLS, ":5000"},
        {TRN_MODE_DTLS, "127.0.0.1:70000"},
        {TRN_MODE_DTLS, "127.0.0.1:65400"}, // +200 is past 65535
        {TRN_MODE_DTLS, "127.0.0.1:50x"},
        {TRN_MODE_UDP, "127.0.0.1:5000"}, // no transport
        {9, "127.0.0.1:5000"},
        {TRN_MODE_WS, "127.0.0.1:5000"},
        {TRN_MODE_WS, "ws://127.0.0.1:99999/a"},
        {TRN_MODE_WSS, "wss:///audio"},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value that is never dereferenced, so the check below proves that a
        // refused creation clears the output.
        audio_reachability* made = reinterpret_cast<audio_reachability*>(1);
        EXPECT_EQ(audio_reachability_create(&made, c.mode, c.address, nullptr, nullptr, nullptr), -1)
            << c.mode << " " << c.address;
        EXPECT_EQ(made, nullptr);
    }
    audio_reachability* made = nullptr;
    // The brackets are stripped from an IPv6 host, and the port is kept as given, without the 200
    // added.
    ASSERT_EQ(audio_reachability_create(&made, TRN_MODE_DTLS, "[::1]:5000", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(made->host, "::1");
    EXPECT_EQ(made->port, 5000);
    audio_reachability_destroy(made);
}

} // namespace audio_reachability_test
