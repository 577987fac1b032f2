#include "media/audio_client/poly/poly_server.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"
#include "tests/media/audio_client/poly/PolyTestSupport.h"
#include "tests/support/core/DtlsKnockers.h"
#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestAuthority.h"
#include "tests/support/core/TestCertificate.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/poly/poly_client_session.h"
#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/poly/poly_mode.h"
#include "media/audio_client/stream/connector.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_message.pb.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace poly_server_test {

using namespace poly_test;

constexpr int64_t kOpenTimeout = 5'000'000;
constexpr uint32_t kClientLocale = 2077;
constexpr int32_t kBrainProfile = 1033;

struct ConnectorDeleter {
    void operator()(connector* c) const
    {
        if (c)
            c->ops.destroy(c);
    }
};
using ConnectorPtr = std::unique_ptr<connector, ConnectorDeleter>;

// A number of /proc/self/status ("Threads", or "VmRSS" in kB), -1 when it cannot be read.
long processStatus(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime has an allocator of its own (malloc's statistics read zero there) and
// answers what it holds for the program.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the process's heap holds for it now; freed blocks that the sanitizer keeps in quarantine
// do not count.
long long liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

int openDescriptors()
{
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder))
            ++count;
        closedir(folder);
    }
    return count;
}

// The uplink sample for sources at these values: their float sum, clipped, scaled and cut
// toward zero.
int16_t mixOf(std::initializer_list<int16_t> values)
{
    float sum = 0;
    for (int16_t v : values)
        sum += static_cast<float>(v / 32767.0);
    return static_cast<int16_t>(std::trunc(poly_server_soft_clip(sum) * 32767.0));
}

class PolyServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(trn_initialize(), 0);
        ASSERT_EQ(trn_dtls_initialize(), 0);
        ASSERT_EQ(poly_credentials_install(sharedCredentials()), 0);
        // The media servers' authority: a poly client trusts the poly certificate besides it.
        ASSERT_EQ(ssl_set_ca_file(authority.caFile().c_str()), 0);
    }
    void TearDown() override
    {
        if (server) {
            poly_server_stop(server);
            poly_server_destroy(server);
        }
        poly_credentials_uninstall();
        trn_dtls_terminate();
        trn_terminate();
    }

    // A started brain on the address and port (0: any free port), or none.
    poly_server* startBrain(const char* callToken, const char* host, int port)
    {
        const poly_credentials& c = sharedCredentials();
        poly_server* made = nullptr;
        EXPECT_EQ(poly_server_create(&made, brainLog.logger(), port, c.certificate.data(), c.certificate.size(),
                                     c.key.data(), c.key.size(), codec.get(), kBrainProfile, callToken, onEvent, this),
                  0);
        if (!made)
            return nullptr;
        poly_server_set_listen_host(made, host);
        EXPECT_EQ(poly_server_start(made), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (poly_server_bound_port(made) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_NE(poly_server_bound_port(made), 0);
        return made;
    }
    void startServer(const char* callToken)
    {
        server = startBrain(callToken, "127.0.0.1", 0);
        ASSERT_NE(server, nullptr);
    }

    // A poly client's connector towards the brain, opened: the open result.
    int connectClient(const char* token, ConnectorPtr* out, uint32_t locale = kClientLocale)
    {
        RecordPtr rec(trn_conn_rec_alloc());
        EXPECT_EQ(trn_conn_rec_init(rec.get(), TRN_MODE_DTLS, "127.0.0.1",
                                    static_cast<uint32_t>(poly_server_bound_port(server) - 200), token, nullptr,
                                    nullptr, 42, locale, kPcm16, TRN_SERVICE_DUPLEX, 0, 0, 0),
                  0);
        trn_conn_rec_set_poly_mode(rec.get(), 3);
        connector* made = nullptr;
        EXPECT_EQ(connector_create(&made, rec.get(), kOpenTimeout, clientLog.logger()), 0);
        out->reset(made);
        return made->ops.open(made, nullptr, nullptr);
    }

    // One brain frame: its microphone at `brain`, the server's speaker frame at `speaker`.
    int brainFrame(int16_t brain, int16_t speaker, bool muted = false, double localSpkDelayMs = 30)
    {
        poly_server_process_authenticating(server);
        std::vector<int16_t> mic = constantFrame(brain);
        spkFrame.samples = constantFrame(speaker);
        spkFrame.volumes = {{7, -30}};
        mixed.assign(kFrame, 0);
        poly_server_frame_io io;
        io.capture_time = static_cast<double>(qsys_time_nsec()) / 1e9 + captureAheadSeconds;
        lastCaptureSeconds = io.capture_time;
        io.muted = muted;
        io.local_spk_delay_ms = localSpkDelayMs;
        io.spk_frame = &spkFrame;
        io.mixed = mixed.data();
        io.volumes = &volumes;
        io.ntp = &ntp;
        return poly_server_send_frame(server, mic.data(), kFrame, &io);
    }

    // Runs brain frames (and the client's, when given) until the condition holds or 10 s have
    // passed: the brain's sessions authenticate and go on their own threads meanwhile.
    template <typename Condition>
    bool runFrames(TestPolyClient* client, int16_t clientValue, int16_t brain, int16_t speaker, Condition done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (client)
                client->sendMic(clientValue);
            // Lets the client's datagram arrive, so that each brain frame finds one client frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(brainFrame(brain, speaker), 0);
            if (client)
                client->poll();
            if (done())
                return true;
        }
        return false;
    }

    bool waitActive(int32_t count, TestPolyClient* client)
    {
        return runFrames(client, 0, 0, 0, [&] { return poly_server_active_count(server) == count; });
    }

    static void onEvent(int32_t event, int32_t count, void* context)
    {
        auto* self = static_cast<PolyServerTest*>(context);
        std::lock_guard<std::mutex> lock(self->eventMutex);
        self->events.emplace_back(event, count);
    }
    std::vector<std::pair<int32_t, int32_t>> eventsSeen()
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        return events;
    }

    fakes::TestAuthority authority;
    CollectingLogger brainLog;
    CollectingLogger clientLog;
    CodecPtr codec = makeCodec();
    poly_server* server = nullptr;
    media_stream_poly_frame spkFrame;
    std::vector<int16_t> mixed;
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    std::mutex eventMutex;
    std::vector<std::pair<int32_t, int32_t>> events;
    // How far the brain's capture clock runs ahead of the room's, and the capture time of the
    // brain's last frame.
    double captureAheadSeconds = 0;
    double lastCaptureSeconds = 0;
};

// The built-in pair is program data: one self-signed 2048-bit RSA certificate with its key, the
// same for every installation. A pair of an organisation's own comes from two files whose key must
// be private to its owner; anything else is refused with the reason and nothing is installed.
TEST(PolyCredentialsTest, BuiltInPairOrAPrivatePairFromFiles)
{
    poly_credentials builtin;
    ASSERT_EQ(poly_credentials_load_builtin(&builtin), POLY_CREDENTIALS_OK);
    const unsigned char* p = builtin.certificate.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(builtin.certificate.size()));
    ASSERT_NE(certificate, nullptr);
    const unsigned char* k = builtin.key.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &k, static_cast<long>(builtin.key.size()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    EXPECT_EQ(X509_verify(certificate, key), 1); // self-signed
    EVP_PKEY_free(key);
    X509_free(certificate);

    fakes::TemporaryFolder folder;
    const fakes::TestCertificate own = fakes::makeTestCertificate("room", {}, nullptr, true);
    const fakes::TestCertificate other = fakes::makeTestCertificate("room", {}, nullptr, true);
    const std::string certificateFile = folder.write("room.crt", own.pem());
    const std::string keyFile = folder.write("room.key", own.keyPem());
    const std::string otherKeyFile = folder.write("other.key", other.keyPem());
    const std::string garbageFile = folder.write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
    ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
    ASSERT_EQ(chmod(otherKeyFile.c_str(), 0600), 0);
    ASSERT_EQ(chmod(garbageFile.c_str(), 0600), 0);
    const std::string openKeyFile = folder.write("open.key", own.keyPem());
    ASSERT_EQ(chmod(openKeyFile.c_str(), 0644), 0);
    const std::string groupKeyFile = folder.write("group.key", own.keyPem());
    ASSERT_EQ(chmod(groupKeyFile.c_str(), 0640), 0);

    poly_credentials read;
    ASSERT_EQ(poly_credentials_load(certificateFile, keyFile, true, &read), POLY_CREDENTIALS_OK);
    EXPECT_EQ(read.certificate, own.der());
    EXPECT_EQ(read.key, own.keyDer());
    struct Case {
        std::string certificate;
        std::string key;
        int expected;
    };
    const Case refused[] = {
        {certificateFile, openKeyFile, POLY_CREDENTIALS_KEY_NOT_PRIVATE},
        {certificateFile, groupKeyFile, POLY_CREDENTIALS_KEY_NOT_PRIVATE},
        {certificateFile, otherKeyFile, POLY_CREDENTIALS_BAD_FILE}, // not the certificate's key
        {certificateFile, garbageFile, POLY_CREDENTIALS_BAD_FILE},
        {garbageFile, keyFile, POLY_CREDENTIALS_BAD_FILE},
        {certificateFile, folder.path() + "/missing.key", POLY_CREDENTIALS_IO_ERROR},
        {certificateFile, "", POLY_CREDENTIALS_BAD_ARGUMENT},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.certificate + " " + c.key);
        poly_credentials none;
        EXPECT_EQ(poly_credentials_load(c.certificate, c.key, true, &none), c.expected);
        EXPECT_TRUE(none.key.empty());
    }
    EXPECT_NE(std::string(poly_credentials_result_text(POLY_CREDENTIALS_KEY_NOT_PRIVATE)).find("read by other users"),
              std::string::npos);

    // A refused pair leaves room sharing off.
    poly_mode_uninstall();
    EXPECT_EQ(poly_mode_install(certificateFile, openKeyFile), POLY_CREDENTIALS_KEY_NOT_PRIVATE);
    EXPECT_EQ(poly_mode_install(certificateFile, ""), POLY_CREDENTIALS_BAD_ARGUMENT);
    poly_credentials none;
    EXPECT_EQ(poly_credentials_installed(&none), POLY_CREDENTIALS_NOT_INSTALLED);
    // Installing needs a certificate the DTLS transport accepts.
    poly_credentials garbage{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(poly_credentials_install(garbage), POLY_CREDENTIALS_BAD_FILE);
    EXPECT_EQ(poly_credentials_installed(&none), POLY_CREDENTIALS_NOT_INSTALLED);
    ASSERT_EQ(poly_mode_install(certificateFile, keyFile), 0);
    ASSERT_EQ(poly_credentials_installed(&none), 0);
    EXPECT_EQ(none.certificate, own.der());
    poly_mode_uninstall();
}

TEST(PolySoftClipTest, PassesUpToTheKneeThenBendsContinuouslyAndMonotonically)
{
    struct Case {
        float in;
        float out;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{0.5f, 0.5f}, Case{-0.5f, -0.5f}, Case{0.9f, 0.9f}, Case{-0.9f, -0.9f}})
        EXPECT_FLOAT_EQ(poly_server_soft_clip(c.in), c.out) << c.in;
    // No jump at the knee: just above it the curve is still at the knee.
    EXPECT_NEAR(poly_server_soft_clip(0.9001f), 0.9001f, 1e-4f);
    EXPECT_NEAR(poly_server_soft_clip(-0.9001f), -0.9001f, 1e-4f);
    float previous = poly_server_soft_clip(-4.0f);
    for (int i = -3999; i <= 4000; ++i) {
        const float v = static_cast<float>(i) / 1000.0f;
        const float y = poly_server_soft_clip(v);
        EXPECT_GE(y, previous) << v;
        EXPECT_LT(std::fabs(y - previous), 0.0011f) << v; // steps no larger than the input's
        EXPECT_LE(std::fabs(y), 1.0f) << v;
        EXPECT_FLOAT_EQ(poly_server_soft_clip(-v), -y) << v;
        previous = y;
    }
    EXPECT_GT(poly_server_soft_clip(1.2f), 0.9f);
    EXPECT_LT(poly_server_soft_clip(1.2f), 1.0f);
}

TEST(PolyClientSessionTest, ClockEstimateAveragesTheFirstEightCloseSamples)
{
    poly_client_session session;
    const uint64_t ms = 1'000'000;
    // Round trip 4 ms, the client's clock 100 ms behind: offset = r - send - rtt / 2.
    const uint64_t r = 10'000 * ms;
    poly_client_session_clock_sample(&session, r, r - 100 * ms - 2 * ms, r - 4 * ms);
    EXPECT_EQ(session.clock_fill, 1);
    EXPECT_DOUBLE_EQ(session.mean_rtt, 4.0);
    EXPECT_DOUBLE_EQ(session.mean_offset, 100.0);
    // A round trip of 11 ms or more is no estimate; a receive time before the echo neither.
    poly_client_session_clock_sample(&session, r, r - 300 * ms, r - 11 * ms);
    poly_client_session_clock_sample(&session, r, r - 300 * ms, r + ms);
    EXPECT_EQ(session.clock_fill, 1);
    poly_client_session_clock_sample(&session, r, r - 102 * ms - 1 * ms, r - 2 * ms);
    EXPECT_DOUBLE_EQ(session.mean_rtt, 3.0);
    EXPECT_DOUBLE_EQ(session.mean_offset, 101.0);
    for (int i = 0; i < 10; ++i)
        poly_client_session_clock_sample(&session, r, r - 500 * ms, r - 10 * ms);
    EXPECT_EQ(session.clock_fill, POLY_CLIENT_SESSION_CLOCK_RING);
    const double frozen = session.mean_offset;
    poly_client_session_clock_sample(&session, r, r - 900 * ms, r - 10 * ms);
    EXPECT_DOUBLE_EQ(session.mean_offset, frozen);
}

TEST_F(PolyServerTest, BrainAloneMixesItsOwnDelayedFrameAndReportsItsLevel)
{
    const poly_credentials& c = sharedCredentials();
    ASSERT_EQ(poly_server_create(&server, brainLog.logger(), 0, c.certificate.data(), c.certificate.size(),
                                 c.key.data(), c.key.size(), codec.get(), kBrainProfile, "call", onEvent, this),
              0);
    // Frame 0 is due for the volume list: a muted brain adds nothing and reports -255.
    ASSERT_EQ(brainFrame(12000, 0, true), 0);
    EXPECT_EQ(mixed, constantFrame(0));
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].profile_id, kBrainProfile);
    EXPECT_EQ(volumes[0].level, RT_PACKET_LEVEL_MUTED);
    // Frames 1 to 3 carry no list; frame 4 does, with the unmuted brain's level.
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(brainFrame(12000, 0), 0);
        EXPECT_TRUE(volumes.empty());
        EXPECT_EQ(mixed, constantFrame(mixOf({12000})));
    }
    ASSERT_EQ(brainFrame(12000, 0), 0);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_GT(volumes[0].level, -127);
    EXPECT_LT(volumes[0].level, 0);
    // A frame of another size is refused.
    poly_server_frame_io io;
    io.mixed = mixed.data();
    std::vector<int16_t> shortFrame(100, 1);
    EXPECT_EQ(poly_server_send_frame(server, shortFrame.data(), 100, &io), -1);
    EXPECT_TRUE(brainLog.has("poly server: bad frame size in send_frame 100 expected 320"));
}

TEST_F(PolyServerTest, OnlyTokensBeginningWithTheCallTokenAreAuthorized)
{
    struct Case {
        const char* callToken;
        const char* clientToken;
        int expected;
    };
    const Case cases[] = {
        {"room-7f3c", "room-7f3c:client-19", CONNECTOR_OK}, {"room-7f3c", "room-7f3c", CONNECTOR_OK},
        {"room-7f3c", "room-7f3", CONNECTOR_FORBIDDEN},     {"room-7f3c", "other-room:client-19", CONNECTOR_FORBIDDEN},
        {"", "room-7f3c:client-19", CONNECTOR_FORBIDDEN}, // without a call token nobody is admitted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.callToken) + " / " + c.clientToken);
        startServer(c.callToken);
        ConnectorPtr conn;
        // A client on a failed connect would crash.
        const int opened = connectClient(c.clientToken, &conn);
        std::string clientLines;
        for (const std::string& line : clientLog.texts())
            clientLines += line;
        ASSERT_EQ(opened, c.expected) << clientLines;
        if (c.expected == CONNECTOR_OK) {
            TestPolyClient client(conn.get());
            EXPECT_TRUE(waitActive(1, &client));
        } else {
            // The refused session is taken off the authenticating ring and freed.
            EXPECT_TRUE(runFrames(nullptr, 0, 0, 0, [&] {
                std::lock_guard<std::mutex> lock(server->authenticating_mutex);
                return server->authenticating.empty() && brainLog.has("not admitted: token of another call");
            }));
            EXPECT_EQ(poly_server_active_count(server), 0);
        }
        for (const std::string& line : brainLog.texts())
            EXPECT_EQ(line.find(c.clientToken), std::string::npos) << line;
        conn.reset();
        poly_server_stop(server);
        poly_server_destroy(server);
        server = nullptr;
        brainLog.clear();
        clientLog.clear();
    }
}

// A room client is heard under the profile id it names, which must be its own: one that the
// brain or another client of the room holds is refused, and a client's id is free again once it
// has gone.
TEST_F(PolyServerTest, AClientNamingAProfileAlreadyInTheRoomIsRefused)
{
    startServer("room-7f3c");
    ConnectorPtr first;
    ASSERT_EQ(connectClient("room-7f3c:client-19", &first), CONNECTOR_OK);
    {
        TestPolyClient client(first.get());
        ASSERT_TRUE(waitActive(1, &client));
    }
    for (uint32_t taken : {kClientLocale, static_cast<uint32_t>(kBrainProfile)}) {
        SCOPED_TRACE(taken);
        brainLog.clear();
        ConnectorPtr other;
        EXPECT_EQ(connectClient("room-7f3c:client-20", &other, taken), CONNECTOR_FORBIDDEN);
        EXPECT_TRUE(
            runFrames(nullptr, 0, 0, 0, [&] { return brainLog.has("not admitted: profile id already in the room"); }));
        EXPECT_EQ(poly_server_active_count(server), 1);
    }
    // The first client hangs up; its id may be named again.
    std::thread closing([&] { first->ops.close(first.get(), CONNECTOR_CLOSE_HANGUP); });
    EXPECT_TRUE(runFrames(nullptr, 0, 0, 0, [&] { return poly_server_active_count(server) == 0; }));
    closing.join();
    ConnectorPtr again;
    ASSERT_EQ(connectClient("room-7f3c:client-20", &again), CONNECTOR_OK);
    TestPolyClient client(again.get());
    EXPECT_TRUE(waitActive(1, &client));
}

// Two hundred strangers finish a handshake and say nothing, from fifty addresses at once: no more
// than the cap of them wait to authenticate, the brain makes no thread and no media buffers for
// them, refuses the others with a line per burst, and once they have gone, their descriptors and
// their memory are given back (resident memory is checked outside the sanitizer only, which keeps
// freed memory in quarantine). How many get through the handshake depends on the machine: the
// brain gives each 1 s, and a loaded machine may let none finish in time; each that did is let go
// for its silence.
TEST_F(PolyServerTest, SilentStrangersHoldAtMostTheCapAndLeaveNothingBehind)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    std::vector<std::string> sources;
    for (int i = 1; i <= 50; ++i)
        sources.push_back("127.0.1." + std::to_string(i));
    const long threadsBefore = processStatus("Threads");
    const long rssBefore = processStatus("VmRSS");
    const long long heapBefore = liveHeapBytes();
    const int descriptorsBefore = openDescriptors();
    ASSERT_GT(threadsBefore, 0);
    ASSERT_GT(rssBefore, 0);

    std::atomic<bool> knocking{true};
    std::atomic<int> connected{0};
    std::thread strangers([&] {
        fakes::DtlsKnockers knockers(port, 200, sources, fakes::DtlsKnockers::Stop::AfterHandshake);
        knockers.run(std::chrono::seconds(6));
        knockers.finishAdmitted(std::chrono::seconds(5));
        connected = knockers.connected();
        knocking = false;
    });
    int32_t mostAuthenticating = 0;
    long mostThreads = 0;
    long mostRss = 0;
    long long mostHeap = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (knocking.load() && std::chrono::steady_clock::now() < deadline) {
        mostAuthenticating = std::max(mostAuthenticating, poly_server_authenticating_count(server));
        mostThreads = std::max(mostThreads, processStatus("Threads"));
        mostRss = std::max(mostRss, processStatus("VmRSS"));
        mostHeap = std::max(mostHeap, liveHeapBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    strangers.join();
    EXPECT_EQ(mostAuthenticating, POLY_SERVER_MAX_AUTHENTICATING);
    EXPECT_LT(connected.load(), 200);
    EXPECT_LE(mostThreads, threadsBefore + 1); // the strangers' own thread
    // Media buffers for the sixteen waiting would be 51 MB, for all two hundred 640 MB; the
    // strangers' own connections are in this process too.
    std::printf("strangers: %d connected; most authenticating %d; threads %ld -> %ld; heap +%lld kB; "
                "VmRSS +%ld kB\n",
                connected.load(), mostAuthenticating, threadsBefore, mostThreads, (mostHeap - heapBefore) / 1024,
                mostRss - rssBefore);
    EXPECT_LT(mostHeap - heapBefore, 24LL << 20);
    EXPECT_LT(mostRss - rssBefore, 160 * 1024) << "kB";

    // They went without a word: the brain lets each go after 5 s of silence.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < gone
           && (poly_server_authenticating_count(server) != 0 || openDescriptors() != descriptorsBefore))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_LE(processStatus("Threads"), threadsBefore);
    EXPECT_EQ(poly_server_active_count(server), 0);
    // A line for each stranger let in, when it goes, and one per burst of refusals (each wave of
    // retransmitted ClientHellos is one): the log is no wider a door.
    int refusalLines = 0;
    int goneLines = 0;
    int silentLines = 0;
    int otherLines = 0;
    std::string shown;
    for (const CollectingLogger::Line& line : brainLog.lines()) {
        if (line.level < qlog_logger_level(1))
            continue;
        shown += line.text + "\n";
        if (line.text.find("poly server: refusing new clients") != std::string::npos)
            ++refusalLines;
        else if (line.text.find(" not admitted: ") != std::string::npos) {
            ++goneLines;
            silentLines += line.text.find("not admitted: nothing said within 5 s") != std::string::npos;
        } else
            ++otherLines;
    }
    EXPECT_GE(refusalLines, 1);
    EXPECT_LE(refusalLines, 3);
    EXPECT_EQ(silentLines, connected.load()) << "each stranger that finished its handshake was let go for its silence";
    EXPECT_GE(goneLines, POLY_SERVER_MAX_AUTHENTICATING) << "the cap was let in";
    EXPECT_LE(otherLines, 2) << "no line for a stranger refused:\n" << shown;
    std::printf("after: heap %+lld kB, VmRSS %+ld kB\n", (liveHeapBytes() - heapBefore) / 1024,
                processStatus("VmRSS") - rssBefore);
    EXPECT_LT(liveHeapBytes() - heapBefore, 2LL << 20);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The allocator keeps some pages it got back, most of them the strangers' own. A sanitizer's
    // allocator and shadow memory keep far more, and the heap's figure above holds there.
    EXPECT_LT(processStatus("VmRSS") - rssBefore, 24 * 1024) << "kB";
#endif
}

// Sixteen clients of four addresses knock at once, each sending every datagram only once, five
// times over (each time taking the places of the silent ones before). The listener makes each a
// socket of its own on its port, bound a moment before it is connected to its client; what the
// others send in that moment must still reach the listener: every one of them gets through its
// handshake.
TEST_F(PolyServerTest, ClientsKnockingAtOnceAllGetThroughWithoutSendingAgain)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    // Each round's clients keep their sockets to the end: a later client given the port of an
    // earlier one still held by the server would send to that client's peer, not to the listener.
    std::vector<std::unique_ptr<fakes::DtlsKnockers>> rounds;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rounds.push_back(std::make_unique<fakes::DtlsKnockers>(
            port, POLY_SERVER_MAX_AUTHENTICATING,
            std::vector<std::string>{"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4"},
            fakes::DtlsKnockers::Stop::AfterHandshake));
        fakes::DtlsKnockers& knockers = *rounds.back();
        ASSERT_EQ(knockers.size(), POLY_SERVER_MAX_AUTHENTICATING);
        knockers.neverRetransmit();
        knockers.run(std::chrono::seconds(10));
        EXPECT_EQ(knockers.connected(), POLY_SERVER_MAX_AUTHENTICATING);
    }
    EXPECT_FALSE(brainLog.has("poly server: refusing new clients"));
}

// Forty ClientHellos that carry the cookie and never go on, from one stranger: they do not hold
// the listener, so a room client connects within its 3 s budget right after them.
TEST_F(PolyServerTest, ABurstOfHalfOpenedHandshakesKeepsNoRoomClientOut)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    fakes::DtlsKnockers burst(port, 40, {"127.0.0.2"}, fakes::DtlsKnockers::Stop::AfterCookie);
    burst.run(std::chrono::seconds(5));
    const auto start = std::chrono::steady_clock::now();
    PolyConnectorPtr room = makeRoomConnector({{"127.0.0.1", "room-7f3c:a"}}, static_cast<uint32_t>(port - 200),
                                              kClientLocale, 3'000'000, clientLog.logger());
    ASSERT_EQ(room->ops.open(room.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The strangers filled their address's places, and took them over from each other.
    EXPECT_TRUE(brainLog.has("poly server: a new client from 127.0.0.2:"));
    EXPECT_TRUE(brainLog.has("takes the place of the oldest of its 4 still authenticating"));
    TestPolyClient client(room->winner);
    EXPECT_TRUE(waitActive(1, &client));
    room->ops.close(room.get(), CONNECTOR_CLOSE_SILENT);
}

// Strangers at the room client's own address (the same host, or one NAT for a whole office) that
// never ask to join: forty that stop after the cookie, or four that finish the handshake and then
// say nothing. They fill the address's four places, but a room client from that address still
// gets in within its 3 s budget, by taking the place of the oldest of them, without waiting for
// their own time to run out (1 s for a handshake, 5 s of silence after one).
TEST_F(PolyServerTest, SilentStrangersAtTheClientsOwnAddressDoNotKeepItOut)
{
    struct Case {
        const char* name;
        fakes::DtlsKnockers::Stop stop;
        int count;
        const char* theirTimeOut;
    };
    const Case cases[] = {
        {"forty half-opened handshakes", fakes::DtlsKnockers::Stop::AfterCookie, 40,
         "not admitted: handshake timed out"},
        {"four finished handshakes, then silence", fakes::DtlsKnockers::Stop::AfterHandshake,
         POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS, "not admitted: nothing said within 5 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startServer("room-7f3c");
        const int port = poly_server_bound_port(server);
        fakes::DtlsKnockers strangers(port, c.count, {"127.0.0.1"}, c.stop);
        ASSERT_EQ(strangers.size(), c.count);
        // The address's places are all taken by strangers (those that finish, past their handshake).
        // Half-opened ones stop knocking then: one whose first datagram goes unanswered would only
        // knock again after a second.
        std::atomic<bool> placesTaken{false};
        const bool halfOpened = c.stop == fakes::DtlsKnockers::Stop::AfterCookie;
        std::thread knocking([&] { strangers.run(std::chrono::seconds(5), halfOpened ? &placesTaken : nullptr); });
        const bool full = runFrames(nullptr, 0, 0, 0, [&] {
            return poly_server_authenticating_count(server) == POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS;
        });
        placesTaken = true;
        knocking.join();
        ASSERT_TRUE(full);
        if (!halfOpened) {
            ASSERT_EQ(strangers.connected(), c.count);
        }

        PolyConnectorPtr room = makeRoomConnector({{"127.0.0.1", "room-7f3c:a"}}, static_cast<uint32_t>(port - 200),
                                                  kClientLocale, 3'000'000, clientLog.logger());
        ASSERT_EQ(room->ops.open(room.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
        EXPECT_FALSE(brainLog.has(c.theirTimeOut)) << "the client waited for a stranger's time to run out";
        EXPECT_FALSE(brainLog.has("poly server: refusing new clients")) << "someone of the address was turned away";
        TestPolyClient client(room->winner);
        EXPECT_TRUE(waitActive(1, &client));
        room->ops.close(room.get(), CONNECTOR_CLOSE_SILENT);
        room.reset();
        poly_server_stop(server);
        poly_server_destroy(server);
        server = nullptr;
        brainLog.clear();
        clientLog.clear();
    }
}

// Two hundred strangers knock from one address at once and stop after the cookie. Each takes the
// place of the oldest before it, so the flood costs the brain no more than the address's four
// places at any moment, plus the places given up that wait for the gate (never more than one pass
// of it); nobody is refused, the log gets a line per burst and a line for each place that ran out
// of time, not one per stranger, and once they have gone nothing is left behind. A room client of
// that address then gets in.
TEST_F(PolyServerTest, AFloodFromOneAddressHoldsNoMoreThanItsPlacesAndLeavesNothingBehind)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    const int descriptorsBefore = openDescriptors();
    const long threadsBefore = processStatus("Threads");
    ASSERT_GT(threadsBefore, 0);
    std::atomic<bool> knocking{true};
    std::thread strangers([&] {
        fakes::DtlsKnockers flood(port, 200, {"127.0.0.1"}, fakes::DtlsKnockers::Stop::AfterCookie);
        flood.run(std::chrono::seconds(3));
        knocking = false;
    });
    size_t mostAuthenticating = 0;
    size_t mostLetGo = 0;
    long mostThreads = 0;
    while (knocking.load()) {
        {
            std::lock_guard<std::mutex> lock(server->authenticating_mutex);
            mostAuthenticating = std::max(mostAuthenticating, server->authenticating.size());
            mostLetGo = std::max(mostLetGo, server->let_go.size());
        }
        mostThreads = std::max(mostThreads, processStatus("Threads"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    strangers.join();
    EXPECT_LE(mostAuthenticating, size_t{POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS});
    EXPECT_LE(mostLetGo, size_t{POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS});
    EXPECT_LE(mostThreads, threadsBefore + 1); // the strangers' own thread

    PolyConnectorPtr room = makeRoomConnector({{"127.0.0.1", "room-7f3c:a"}}, static_cast<uint32_t>(port - 200),
                                              kClientLocale, 3'000'000, clientLog.logger());
    ASSERT_EQ(room->ops.open(room.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
    {
        TestPolyClient client(room->winner);
        EXPECT_TRUE(waitActive(1, &client));
    }
    room->ops.close(room.get(), CONNECTOR_CLOSE_SILENT);
    room.reset();

    // The last strangers' places run out of time after 1 s; then the brain holds nothing of them.
    EXPECT_TRUE(runFrames(nullptr, 0, 0, 0, [&] {
        std::lock_guard<std::mutex> lock(server->authenticating_mutex);
        return server->authenticating.empty() && server->let_go.empty() && poly_server_active_count(server) == 0
            && openDescriptors() == descriptorsBefore;
    }));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    int takeOverLines = 0;
    int refusalLines = 0;
    int goneLines = 0;
    for (const CollectingLogger::Line& line : brainLog.lines()) {
        if (line.level < qlog_logger_level(1))
            continue;
        takeOverLines += line.text.find("takes the place of the oldest") != std::string::npos;
        refusalLines += line.text.find("poly server: refusing new clients") != std::string::npos;
        goneLines += line.text.find(" not admitted: ") != std::string::npos;
    }
    std::printf("flood: most authenticating %zu, most let go waiting %zu; lines: %d take-over, %d refusal, %d gone\n",
                mostAuthenticating, mostLetGo, takeOverLines, refusalLines, goneLines);
    EXPECT_GE(takeOverLines, 1);
    EXPECT_LE(takeOverLines, 4);
    EXPECT_EQ(refusalLines, 0);
    // The last holders but the one whose place the client took.
    EXPECT_GE(goneLines, POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS - 1);
    EXPECT_LT(goneLines, 40) << "a line for each stranger";
}

TEST_F(PolyServerTest, ClientMicrophoneIsMixedAndTheServersAudioFannedOut)
{
    startServer("room-7f3c");
    ConnectorPtr conn;
    ASSERT_EQ(connectClient("room-7f3c:client-19", &conn), CONNECTOR_OK);
    TestPolyClient client(conn.get());
    ASSERT_TRUE(waitActive(1, &client));
    EXPECT_EQ(eventsSeen(), (std::vector<std::pair<int32_t, int32_t>>{{POLY_SERVER_CLIENT_ADDED, 1}}));

    // The uplink becomes the sum of the client's 6000 and the brain's 3000.
    const int16_t expected = mixOf({6000, 3000});
    EXPECT_TRUE(runFrames(&client, 6000, 3000, 1500, [&] { return mixed == constantFrame(expected); }))
        << mixed.front() << " " << mixed.back();
    // The client hears the server's frame and gets its volume list.
    EXPECT_TRUE(runFrames(&client, 6000, 3000, 1500,
                          [&] { return !client.frames.empty() && client.frames.back() == constantFrame(1500); }));
    ASSERT_FALSE(client.volumes.empty());
    ASSERT_EQ(client.volumes.back().size(), 1u);
    EXPECT_EQ(client.volumes.back()[0].profile_id, 7);
    // The brain's volume list names the client (by its locale) and then the brain.
    EXPECT_TRUE(runFrames(&client, 6000, 3000, 1500, [&] { return !volumes.empty(); }));
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].profile_id, static_cast<int32_t>(kClientLocale));
    EXPECT_GT(volumes[0].level, volumes[1].level); // 6000 is louder than 3000
    EXPECT_EQ(volumes[1].profile_id, kBrainProfile);
    // The client plays 40 ms behind the server's audio and the brain 100 ms: the client's speaker
    // is held back by the difference. A brain 9 s behind is refused; the held-back delay stays.
    poly_client_session* session = server->active.front();
    EXPECT_TRUE(runFrames(&client, 6000, 3000, 1500, [&] {
        return session->filtered_playout_delay > 0 && brainFrame(3000, 1500, false, 100) == 0
            && signal_buf_get_delay(session->spk_buf) > 0;
    }));
    const double reference = server->ref_spk_delay_ms.load();
    EXPECT_DOUBLE_EQ(reference, 100);
    const uint32_t held = signal_buf_get_delay(session->spk_buf);
    EXPECT_EQ(held,
              static_cast<uint32_t>(std::floor(16 * std::round((100 - session->filtered_playout_delay) * 4) / 4)));
    ASSERT_EQ(brainFrame(3000, 1500, false, 9000 + session->filtered_playout_delay), 0);
    EXPECT_TRUE(brainLog.has("poly server: bad spk delay result"));
    EXPECT_EQ(signal_buf_get_delay(session->spk_buf), held);

    // A loud room is clipped softly, never wrapped around.
    EXPECT_TRUE(runFrames(&client, 30000, 30000, 0, [&] { return mixed.front() > 30000; }));
    EXPECT_LT(mixed.front(), 32767);
}

TEST_F(PolyServerTest, TheBrainsMicrophoneHeldBackNineSecondsIsDelayedNotWrappedAround)
{
    startServer("room-7f3c");
    ConnectorPtr conn;
    ASSERT_EQ(connectClient("room-7f3c:client-19", &conn), CONNECTOR_OK);
    TestPolyClient client(conn.get());
    ASSERT_TRUE(waitActive(1, &client));
    const int16_t both = mixOf({6000, 3000});
    ASSERT_TRUE(runFrames(&client, 6000, 3000, 0, [&] { return mixed == constantFrame(both); }));

    // The brain captures 9 s ahead of the client: its own microphone is held back by 9 s, a delay
    // the sync accepts, so for the next seconds the uplink carries the client alone (or nothing
    // when its frame is late), never the brain's 3000 of a moment ago.
    captureAheadSeconds = 9;
    ASSERT_TRUE(runFrames(&client, 6000, 3000, 0, [&] { return server->local_mic_delay_ms.load() > 8500; }));
    // Held back by exactly how much earlier the client captured the frame mixed with the brain's:
    // the 9 s lead plus that frame's own lag, the frames the brain's jitter buffer holds, each one
    // pass of this loop (longer on a loaded machine). Both capture times are stamps of this
    // process's clock; the brain's estimate of the offset between the two clocks comes only from
    // round trips under 11 ms, so it is off by at most half of that, and the delay is rounded to
    // a quarter millisecond.
    double rtt = 0, clientCaptureMs = 0, playout = 0, offset = 0, skew = 0;
    int32_t unused = 0;
    poly_client_session_get_sync(server->active.front(), &rtt, &unused, &clientCaptureMs, &playout, &offset, &skew);
    const double heldBackMs = lastCaptureSeconds * 1000 - clientCaptureMs;
    EXPECT_GT(heldBackMs, 9000);
    EXPECT_NEAR(server->local_mic_delay_ms.load(), heldBackMs, 5.5 + 0.25);
    const int16_t halfway = static_cast<int16_t>((mixOf({6000}) + both) / 2);
    int frames = 0;
    runFrames(&client, 6000, 3000, 0, [&] {
        const int16_t loudest = *std::max_element(mixed.begin(), mixed.end());
        EXPECT_LT(loudest, halfway) << "frame " << frames << " carries the brain's microphone";
        return ++frames == 100 || HasFailure();
    });
    EXPECT_EQ(frames, 100);
}

TEST_F(PolyServerTest, SilentOrHungUpClientsAreDroppedAndReported)
{
    for (bool hangup : {false, true}) {
        SCOPED_TRACE(hangup ? "hang-up" : "silence");
        startServer("room-7f3c");
        ConnectorPtr conn;
        ASSERT_EQ(connectClient("room-7f3c:client-19", &conn), CONNECTOR_OK);
        {
            TestPolyClient client(conn.get());
            ASSERT_TRUE(waitActive(1, &client));
        }
        if (hangup) {
            // The connector waits for the brain's FINISH while the brain runs its frames. A frame
            // runs only once the client has sent something for the brain to read: on a loaded
            // machine the hang-up may come late, and a run of empty frames before it would let the
            // client go for its silence instead.
            std::thread closing([&] { conn->ops.close(conn.get(), CONNECTOR_CLOSE_HANGUP); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (poly_server_active_count(server) != 0 && std::chrono::steady_clock::now() < deadline) {
                pollfd readable{server->active.front()->peer->socket, POLLIN, 0};
                if (poll(&readable, 1, 50) == 1)
                    EXPECT_EQ(brainFrame(0, 0), 0);
            }
            EXPECT_EQ(poly_server_active_count(server), 0);
            closing.join();
            EXPECT_TRUE(conn->finish_received);
            EXPECT_TRUE(brainLog.has("poly client session: received hangup packet"));
        } else {
            int frames = 0;
            EXPECT_TRUE(runFrames(nullptr, 0, 0, 0, [&] {
                ++frames;
                return poly_server_active_count(server) == 0;
            }));
            EXPECT_NEAR(frames, POLY_CLIENT_SESSION_MAX_EMPTY_SERVICES, 2); // datagrams still in flight may count
            EXPECT_TRUE(brainLog.has("timed out 400 in a row"));
        }
        EXPECT_EQ(
            eventsSeen(),
            (std::vector<std::pair<int32_t, int32_t>>{{POLY_SERVER_CLIENT_ADDED, 1}, {POLY_SERVER_CLIENT_REMOVED, 0}}));
        conn.reset();
        poly_server_stop(server);
        poly_server_destroy(server);
        server = nullptr;
        events.clear();
        brainLog.clear();
    }
}

class PolyConnectorTest : public PolyServerTest {
protected:
    void TearDown() override
    {
        if (second) {
            poly_server_stop(second);
            poly_server_destroy(second);
        }
        PolyServerTest::TearDown();
    }

    // A room client's connector to brains on that DTLS port.
    PolyConnectorPtr make(const std::vector<std::pair<std::string, std::string>>& candidates, int port,
                          int64_t timeout = 5'000'000)
    {
        return makeRoomConnector(candidates, static_cast<uint32_t>(port - 200), kClientLocale, timeout,
                                 clientLog.logger());
    }

    poly_server* second = nullptr;
};

TEST_F(PolyConnectorTest, TheLiveBrainWinsOverADeadOne)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    // 127.0.0.2 is a loopback address where no brain listens.
    PolyConnectorPtr conn = make({{"127.0.0.2", "room-7f3c:a"}, {"127.0.0.1", "room-7f3c:b"}}, port);
    EXPECT_EQ(conn->ops.get_transport(conn.get(), nullptr, nullptr), POLY_CONNECTOR_NULL);
    const trn_transport* transport = nullptr;
    void* state = nullptr;
    EXPECT_EQ(conn->ops.get_transport(conn.get(), &transport, &state), POLY_CONNECTOR_NO_WINNER);
    uint8_t answered = 0;
    ASSERT_EQ(conn->ops.open(conn.get(), nullptr, &answered), POLY_CONNECTOR_OK);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(conn->started, 2);
    ASSERT_EQ(conn->ops.get_transport(conn.get(), &transport, &state), 0);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(trn_conn_rec_get_host(conn->winner->record), std::string("127.0.0.1"));
    // Through the winner the brain takes the client in.
    TestPolyClient client(conn->winner);
    EXPECT_TRUE(waitActive(1, &client));
    EXPECT_TRUE(clientLog.has("candidate won 127.0.0.1"));
    for (const std::string& line : clientLog.texts())
        EXPECT_EQ(line.find("room-7f3c:"), std::string::npos) << line;
    conn->ops.close(conn.get(), CONNECTOR_CLOSE_SILENT);
    EXPECT_FALSE(conn->won.load());
    EXPECT_EQ(conn->winner, nullptr);
}

TEST_F(PolyConnectorTest, TheFirstOfTwoLiveBrainsWinsAndTheOtherIsLetGo)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    second = startBrain("room-7f3c", "127.0.0.3", port);
    ASSERT_NE(second, nullptr);
    PolyConnectorPtr conn = make({{"127.0.0.1", "room-7f3c:a"}, {"127.0.0.3", "room-7f3c:a"}}, port);
    ASSERT_EQ(conn->ops.open(conn.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
    EXPECT_EQ(conn->started, 2);
    conn->ops.close(conn.get(), CONNECTOR_CLOSE_SILENT); // joins both workers
    int won = 0;
    int tried = 0;
    for (const std::string& line : clientLog.texts()) {
        won += line.find("candidate won") != std::string::npos;
        tried += line.find("trying poly brain candidate") != std::string::npos;
    }
    EXPECT_EQ(won, 1);
    // The other brain is tried and let go when its worker comes to it before the first has won;
    // a worker that comes later finds the queue ended and its job freed, and tries nothing.
    EXPECT_LE(tried, 2);
}

TEST_F(PolyConnectorTest, NoCandidatesOrNoLiveBrainIsAFailure)
{
    startServer("room-7f3c");
    const int port = poly_server_bound_port(server);
    PolyConnectorPtr none = make({}, port);
    EXPECT_EQ(none->ops.open(none.get(), nullptr, nullptr), POLY_CONNECTOR_NO_CANDIDATES);
    EXPECT_EQ(none->started, 0);
    // A brain that refuses the token, and an address where none listens.
    PolyConnectorPtr dead = make({{"127.0.0.1", "other-room"}, {"127.0.0.2", "room-7f3c:a"}}, port);
    EXPECT_EQ(dead->ops.open(dead.get(), nullptr, nullptr), POLY_CONNECTOR_NONE_WON);
    EXPECT_EQ(dead->ops.get_server_flags(dead.get()), 0u);
    // None within the time-out: the wait ends there. The candidate takes the handshake and never
    // answers, so that no refusal can end its attempt before the time-out, however fast.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &address.sin_addr), 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    PolyConnectorPtr slow = make({{"127.0.0.2", "room-7f3c:a"}}, port, 1000);
    EXPECT_EQ(slow->ops.open(slow.get(), nullptr, nullptr), POLY_CONNECTOR_NONE_WON);
    EXPECT_TRUE(clientLog.has("timed out waiting for winning candidate"));
    slow.reset();
    close(silent);
}

} // namespace poly_server_test
