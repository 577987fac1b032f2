/*
 * Drives the DTLS transport end to end against a fake audio server: open with its certificate
 * check, writes, service calls that deliver replies, and close. The fixture brings the TLS library
 * up before the server and takes it down after each test. Each test wraps the transport in a
 * helper that keeps its events, log lines and received packets, and opens it with a connection
 * record naming host, port and options. The trusted authority and the poly certificate are set
 * through global calls, so within a test they stay in force until replaced and have to be set
 * before the open they are meant to affect.
 */
#include "media/audio_client/net/trn_dtls.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/TestAuthority.h"
#include "tests/support/media/SslCountsReleased.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl.h"

#include <openssl/pem.h>

#include <netinet/in.h>
#include <netinet/ip.h>

namespace trn_dtls_test {

using fakes::AudioTransport;
using fakes::Bytes;
using fakes::FakeAudioServer;

constexpr int64_t kOpenTimeout = 5'000'000;
constexpr int64_t kServiceTimeout = 2'000'000;

// The certificate of a PEM file in DER.
Bytes certificateDer(const std::string& pemFile)
{
    // Stays empty when the file cannot be opened or holds no readable certificate, so callers
    // check for empty before using the bytes.
    Bytes der;
    FILE* in = fopen(pemFile.c_str(), "r");
    X509* certificate = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in)
        fclose(in);
    if (!certificate)
        return der;
    // With a null output the encoder only returns the length, which sizes the buffer for the
    // second call.
    der.resize(static_cast<size_t>(i2d_X509(certificate, nullptr)));
    // The encoder moves the pointer it is given past the bytes written, so it gets a copy and not
    // the vector's own pointer.
    unsigned char* p = der.data();
    i2d_X509(certificate, &p);
    X509_free(certificate);
    return der;
}

class TrnDtlsTest : public FakeServerTest {
protected:
    void SetUp() override
    {
        // A failure here returns before the server is set up, and the test body is then skipped.
        ASSERT_EQ(trn_dtls_initialize(), 0);
        FakeServerTest::SetUp();
    }
    void TearDown() override { trn_dtls_terminate(); }

    // Always points at the fixture's own server; tests with a second server build their record
    // from that server's port.
    RecordPtr record(int32_t qos = 0)
    {
        return makeRecord(TRN_MODE_DTLS, "localhost", server.basePort(), nullptr, nullptr, qos);
    }
};

TEST_F(TrnDtlsTest, PacketsTravelAsOneRecordEachWithReceiveTimes)
{
    TransportUnderTest transport(trn_dtls);
    ASSERT_EQ(transport.initResult, 0);
    EXPECT_STREQ(trn_dtls.name, "trn_dtls");
    RecordPtr rec = record();
    ASSERT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_OK);
    EXPECT_EQ(transport.count(TRN_EVENT_OPEN), 1);
    EXPECT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
    EXPECT_TRUE(transport.log.hasTagged("INFO validating SSL certificate; hostname=localhost CN=localhost"));
    EXPECT_TRUE(transport.log.hasTagged("INFO SSL certificate OK"));
    EXPECT_TRUE(transport.log.hasTagged("dtls peer connect duration "));
    // No packet has been serviced yet, so there is no receive time to report.
    EXPECT_EQ(trn_dtls_get_receive_time(transport.state()), 0u);

    // Three packets, each one record: the server sees them apart and answers each.
    std::vector<Bytes> sent = {{1, 2, 3}, {4}, Bytes(1200, 0x33)};
    for (const Bytes& packet : sent)
        ASSERT_EQ(transport.write(packet), TRN_OK);
    // Waiting first guarantees that three entries exist before they are indexed below.
    ASSERT_TRUE(server.waitForPackets(3));
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(server.received()[i].bytes, sent[i]);
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(transport.service(kServiceTimeout), TRN_OK);
        uint64_t received = trn_dtls_get_receive_time(transport.state());
        EXPECT_GT(received, 0u);
        // The clock is read after the packet arrived, so a receive time on the same clock cannot
        // lie beyond it.
        EXPECT_LE(received, qsys_time_nsec());
    }
    ASSERT_EQ(transport.receivedPackets().size(), 3u);
    // Replies are the sent bytes reversed. Only {1, 2, 3} shows it, coming back as {3, 2, 1}; the
    // other two read the same both ways.
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(transport.receivedPackets()[i], reversed(sent[i]));

    // Idle: without a time-out nothing is delivered and the receive time is back to 0; with one
    // the wait runs out.
    EXPECT_EQ(transport.service(0), TRN_OK);
    EXPECT_EQ(trn_dtls_get_receive_time(transport.state()), 0u);
    EXPECT_EQ(transport.service(100'000), TRN_TIMEOUT);
    EXPECT_EQ(transport.receivedPackets().size(), 3u);

    transport.close();
    EXPECT_EQ(transport.count(TRN_EVENT_CLOSED), 1);
    EXPECT_EQ(transport.write({1}), TRN_FAILED);
    EXPECT_EQ(trn_dtls_get_receive_time(nullptr), 0u);
}

TEST_F(TrnDtlsTest, ServerShutdownEndsServiceAndWrite)
{
    TransportUnderTest transport(trn_dtls);
    RecordPtr rec = record();
    ASSERT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_OK);
    // The server has to know the connection before it can shut it down.
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
    server.shutdownConnections();
    // The long time-out separates a noticed shutdown, which fails, from a mere lack of data, which
    // would time out.
    EXPECT_EQ(transport.service(kServiceTimeout), TRN_FAILED);
    EXPECT_TRUE(transport.log.hasTagged("in service, peer read err="));
    EXPECT_EQ(transport.write({9}), TRN_FAILED);
}

TEST_F(TrnDtlsTest, OpenFailuresAndTimeOut)
{
    // A server that never answers: the handshake runs out.
    server.setDtlsSilent(true);
    {
        TransportUnderTest transport(trn_dtls);
        RecordPtr rec = record();
        EXPECT_EQ(transport.open(rec.get(), 300'000), TRN_TIMEOUT);
        EXPECT_TRUE(transport.log.hasTagged("dtls peer connect failed err=8"));
        EXPECT_EQ(transport.count(TRN_EVENT_OPEN), 0);
        EXPECT_EQ(transport.write({1}), TRN_FAILED);
        // After a failed open even a service call without waiting reports failure, unlike the idle
        // but open transport, which returns TRN_OK.
        EXPECT_EQ(transport.service(0), TRN_FAILED);
    }
    // Without the TLS library the transport cannot be set up.
    trn_dtls_terminate();
    {
        // Declared ahead of the transport, so it is destroyed after it.
        const fakes::SslCountsReleased released;
        TransportUnderTest transport(trn_dtls);
        EXPECT_EQ(transport.initResult, 1);
        EXPECT_TRUE(transport.log.hasTagged("ERROR SSL not initialized"));
    }
    // Restores the set-up that TearDown will terminate.
    ASSERT_EQ(trn_dtls_initialize(), 0);
}

TEST_F(TrnDtlsTest, CertificateChecks)
{
    // Signed by the right authority but naming another host.
    FakeAudioServer otherName({"other.example"});
    ASSERT_TRUE(otherName.start());
    // Trusting this server's authority leaves the host name as the only reason to refuse.
    ASSERT_EQ(ssl_set_ca_file(otherName.caFile().c_str()), 0);
    {
        TransportUnderTest transport(trn_dtls);
        RecordPtr rec = makeRecord(TRN_MODE_DTLS, "localhost", otherName.basePort());
        EXPECT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_FAILED);
        EXPECT_TRUE(transport.log.hasTagged("INFO validating SSL certificate; hostname=localhost CN=other.example"));
        EXPECT_TRUE(
            transport.log.hasTagged("WARNING SSL certificate validation error; localhost did not match common name"));
    }
    // Naming the host but signed by an authority the client does not trust.
    fakes::TestAuthority stranger;
    // Replaces the authority trusted above and stays in force for the poly rounds below, so there
    // the normal chain check cannot succeed.
    ASSERT_EQ(ssl_set_ca_file(stranger.caFile().c_str()), 0);
    {
        TransportUnderTest transport(trn_dtls);
        RecordPtr rec = record();
        EXPECT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_FAILED);
        EXPECT_TRUE(transport.log.hasTagged("WARNING SSL certificate validation error; certificate chain"));
    }
    // A poly client trusts the poly server certificate (here the authority of the other server)
    // whatever name the server's certificate carries; without poly mode the same is refused.
    Bytes polyDer = certificateDer(otherName.caFile());
    ASSERT_FALSE(polyDer.empty());
    ASSERT_EQ(trn_dtls_set_poly_certificate(polyDer.data(), polyDer.size()), 0);
    // The poly certificate stays set in both rounds, so the refusal with mode 0 shows that it
    // counts only in poly mode.
    for (int32_t polyMode : {3, 0}) {
        TransportUnderTest transport(trn_dtls);
        RecordPtr rec = makeRecord(TRN_MODE_DTLS, "localhost", otherName.basePort());
        trn_conn_rec_set_poly_mode(rec.get(), polyMode);
        EXPECT_EQ(transport.open(rec.get(), kOpenTimeout), polyMode == 3 ? TRN_OK : TRN_FAILED) << polyMode;
    }
    const unsigned char garbage[] = {1, 2, 3};
    EXPECT_EQ(trn_dtls_set_poly_certificate(garbage, sizeof garbage), 1);
}

TEST_F(TrnDtlsTest, NetworkQosMarksTheSocket)
{
    for (int32_t qos : {1, 0}) {
        TransportUnderTest transport(trn_dtls);
        RecordPtr rec = record(qos);
        ASSERT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_OK);
        auto* state = static_cast<trn_dtls_state*>(transport.state());
        // If the call left this untouched, -1 & 0xfc would give 0xfc, which matches neither
        // expected value.
        int tos = -1;
        socklen_t size = sizeof tos;
        ASSERT_EQ(getsockopt(state->peer->socket, IPPROTO_IP, IP_TOS, &tos, &size), 0);
        // The mask drops the two low ECN bits and keeps the DSCP: 0xc0 is 48 << 2, the
        // network-control class.
        EXPECT_EQ(tos & 0xfc, qos ? 0xc0 : 0) << qos;
    }
}

TEST_F(TrnDtlsTest, TalksToAServerAtAnIpv6Address)
{
    if (!loopback::ipv6LoopbackUsable(SOCK_DGRAM))
        GTEST_SKIP() << loopback::kNoIpv6Loopback;
    FakeAudioServer ipv6Server({"::1"});
    ASSERT_TRUE(ipv6Server.start(AF_INET6));
    // This server has an authority of its own, which must be trusted before the open.
    ASSERT_EQ(ssl_set_ca_file(ipv6Server.caFile().c_str()), 0);
    // The responder is set per server, so this one needs its own to send each packet back
    // reversed.
    ipv6Server.setResponder(
        [](const fakes::AudioPacket& packet) { return std::vector<Bytes>{reversed(packet.bytes)}; });

    TransportUnderTest transport(trn_dtls);
    RecordPtr rec = makeRecord(TRN_MODE_DTLS, "::1", ipv6Server.basePort(), nullptr, nullptr, 1);
    ASSERT_EQ(transport.open(rec.get(), kOpenTimeout), TRN_OK);
    EXPECT_TRUE(transport.log.hasTagged("INFO SSL certificate OK"));
    ASSERT_EQ(transport.write({1, 2, 3}), TRN_OK);
    ASSERT_EQ(transport.service(kServiceTimeout), TRN_OK);
    // The inner parentheses keep the macro from splitting its arguments at the commas in the
    // braces.
    EXPECT_EQ(transport.receivedPackets(), std::vector<Bytes>{(Bytes{3, 2, 1})});
    // The network-control mark is the IPv6 traffic class.
    auto* state = static_cast<trn_dtls_state*>(transport.state());
    int trafficClass = -1;
    socklen_t size = sizeof trafficClass;
    // On an IPv6 socket the mark is read at the IPv6 level, not through IP_TOS as in the test
    // above.
    ASSERT_EQ(getsockopt(state->peer->socket, IPPROTO_IPV6, IPV6_TCLASS, &trafficClass, &size), 0);
    EXPECT_EQ(trafficClass & 0xfc, 0xc0);
    transport.close();
}

} // namespace trn_dtls_test
