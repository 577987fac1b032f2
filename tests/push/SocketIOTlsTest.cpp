/*
 * Checks over real TLS that the client connects only when the relay's certificate is both trusted
 * and issued for the host name in use. The fixture has openssl create a certificate, starts a
 * relay with it, and adds it to Qt's process-wide default configuration when a case calls for
 * trust. Each attempt then makes a new socket and waits until it has connected or ended.
 */
#include "push/SocketIO/SocketIO.h"

#include "tests/support/FakePushRelay.h"
#include "tests/support/TestSupport.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace socket_io_tls_test {

using kivo::Error;
using kivo::SocketIO;
using kivo::SocketIODelegate;
using kivo::test::FakePushRelay;
using kivo::test::waitUntil;

// Records only how an attempt ended: either flag stops the wait, and the error explains a refusal.
class Outcome : public SocketIODelegate {
public:
    void didConnect(const std::shared_ptr<SocketIO>&) override { connected = true; }
    void didDisconnectWithError(const std::shared_ptr<SocketIO>&, const std::optional<Error>& failure) override
    {
        ended = true;
        error = failure;
    }
    bool connected = false;
    bool ended = false;
    std::optional<Error> error;
};

// A relay over TLS with a self-signed certificate for the name "localhost" only.
class SocketIOTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        certificateFile = directory.filePath("relay.pem");
        keyFile = directory.filePath("relay.key");
        QProcess openssl;
        openssl.start(QStandardPaths::findExecutable("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                       "-addext", "subjectAltName=DNS:localhost", "-keyout", keyFile, "-out", certificateFile});
        // Also false when openssl could not be started at all, for instance because it is not
        // installed.
        ASSERT_TRUE(openssl.waitForFinished(60000)) << "openssl did not finish";
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

        // Created only now because the relay needs both files on disk; "-nodes" left the key
        // without a passphrase.
        relay = std::make_unique<FakePushRelay>(certificateFile, keyFile);
        ASSERT_TRUE(relay->isRunning()) << relay->failure().toStdString();
    }

    // The default configuration belongs to the whole process; without this, later tests would
    // still trust the certificate.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(original); }

    // Trusts the relay's certificate, as a machine that has it among its authorities would.
    void trustRelayCertificate()
    {
        // Adds to the current authorities and affects connections made afterwards, so it must be
        // called before attempt().
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(certificateFile));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    std::shared_ptr<Outcome> attempt(const QString& host)
    {
        auto outcome = std::make_shared<Outcome>();
        const auto socket = SocketIO::create(relay->urlComponents(host), {}, {}, outcome);
        socket->connect();
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // The socket goes away on return; only the outcome lives on.
        EXPECT_TRUE(waitUntil([&] { return outcome->connected || outcome->ended; }, std::chrono::seconds(10)));
        return outcome;
    }

    QTemporaryDir directory;
    QString certificateFile;
    QString keyFile;
    // Declared after the directory and so destroyed before it, while the certificate files still
    // exist.
    std::unique_ptr<FakePushRelay> relay;
    // Taken when the fixture is built, before a test can change the default.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
};

// Only a certificate the machine trusts, for the name the client asked for, lets the handshake go
// out; the WebSocket then goes to the same relay, over TLS too.
TEST_F(SocketIOTlsTest, OnlyATrustedCertificateForTheRelaysNameConnects)
{
    const struct {
        const char* name;
        bool trusted;
        const char* host;
        bool connects;
    } cases[] = {
        {"untrusted", false, "localhost", false},
        {"trusted, for another name", true, "127.0.0.1", false}, // the certificate names "localhost" only
        {"trusted, for the relay's name", true, "localhost", true},
    };
    qsizetype handshakesBefore = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Back to the start for each case, so trust added for one row does not reach the next.
        QSslConfiguration::setDefaultConfiguration(original);
        if (testCase.trusted)
            trustRelayCertificate();
        const auto outcome = attempt(testCase.host);
        EXPECT_EQ(outcome->connected, testCase.connects)
            << (outcome->error ? outcome->error->description().toStdString() : "");
        if (testCase.connects) {
            EXPECT_EQ(relay->handshakes().size(), handshakesBefore + 1);
            // An exact count holds because only one row connects; another connecting row would
            // need a running count as for the handshakes.
            EXPECT_EQ(relay->upgrades().size(), 1);
        } else {
            ASSERT_TRUE(outcome->error.has_value());
            EXPECT_EQ(outcome->error->code(), QNetworkReply::SslHandshakeFailedError)
                << outcome->error->description().toStdString();
            // TLS fails before any HTTP request is written, so the relay's list must not have
            // grown.
            EXPECT_EQ(relay->handshakes().size(), handshakesBefore) << "nothing was sent";
        }
        handshakesBefore = relay->handshakes().size();
    }
}

} // namespace socket_io_tls_test
