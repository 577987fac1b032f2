// Handshakes with the openssl command on the other side, so that our listener and peer are
// checked against an independent DTLS 1.2 implementation.

#include "tests/media/audio_client/net/DtlsTestSupport.h"
#include "tests/support/core/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dtls_interop_test {

using namespace std::chrono_literals;

using DtlsInteropTest = DtlsTest;

// The client's three verify options make s_client drop the handshake unless our certificate chains
// to the test authority and carries kServerName, so a completed accept also covers the
// certificate.
TEST_F(DtlsInteropTest, OpensslClientCompletesAHandshakeWithOurListener)
{
    ListenerPointer listener = makeListener();
    ASSERT_TRUE(listener);
    RunningListener running(listener.get());
    ASSERT_TRUE(running.running());

    ChildProcess client({"openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(running.port()),
                         "-CAfile", credentials->authorityFile, "-verify_return_error", "-verify_hostname", kServerName,
                         "-servername", kServerName, "-quiet"});
    ASSERT_TRUE(client.started());
    PeerPointer server(running.nextPeer());
    ASSERT_TRUE(server) << client.output();
    // The time-out is in microseconds, so this waits up to 10 s. The client runs in its own
    // process, so blocking here does not hold up its half of the handshake.
    ASSERT_EQ(server->accept(server.get(), 10000000), SSL_IO_DONE) << client.output();

    ASSERT_TRUE(client.send("hello from s_client\n"));
    EXPECT_EQ(readText(server.get()), "hello from s_client\n");
    ASSERT_EQ(writeText(server.get(), "hello from the listener\n"), SSL_IO_DONE);
    EXPECT_TRUE(client.waitForOutput("hello from the listener", 10s)) << client.output();
}

TEST_F(DtlsInteropTest, OurPeerCompletesAHandshakeWithOpensslServer)
{
    // Port 0 lets the system pick a free port, so tests running at once do not collide; the number
    // must then be read from the server's output.
    ChildProcess server({"openssl", "s_server", "-dtls1_2", "-accept", "127.0.0.1:0", "-cert", credentials->serverFile,
                         "-key", credentials->serverKeyFile});
    ASSERT_TRUE(server.started());
    // It tells the port it bound on a line "ACCEPT 127.0.0.1:<port>".
    const std::string accept = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(server.waitForOutput(
        [&accept](const std::string& output) {
            size_t at = output.find(accept);
            return at != std::string::npos && output.find('\n', at) != std::string::npos;
        },
        10s))
        << server.output();
    int port = atoi(server.output().c_str() + server.output().find(accept) + accept.size());
    ASSERT_GT(port, 0);

    ClientContext context(kServerName);
    PeerPointer client(context.peerTo(static_cast<uint16_t>(port)));
    ASSERT_TRUE(client);
    ASSERT_EQ(client->connect(client.get(), 10000000), SSL_IO_DONE) << server.output();

    ASSERT_EQ(writeText(client.get(), "hello from our peer\n"), SSL_IO_DONE);
    EXPECT_TRUE(server.waitForOutput("hello from our peer", 10s)) << server.output();
    ASSERT_TRUE(server.send("hello from s_server\n"));
    EXPECT_EQ(readText(client.get()), "hello from s_server\n");
}

} // namespace dtls_interop_test
