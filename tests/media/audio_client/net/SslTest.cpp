/*
 * Exercises the counted TLS set-up, the trusted authority file, certificate checks and the message
 * trace without opening a connection. The fixture makes two authorities and one leaf key per
 * suite, then for each test initialises the library, sets the authority file and prepares a client
 * context, in that order. Tests issue leaf certificates on demand and check them against that
 * context's trust store. The trace test stands apart and needs no fixture.
 */
#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"

#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/ssl_cert.h"
#include "media/audio_client/net/ssl_trace.h"

#include <gtest/gtest.h>

#include <memory>

namespace ssl_test {

using fakes::makeTestCertificate;
using fakes::makeTestKey;
using fakes::TemporaryFolder;
using fakes::TestCertificate;

// Frees the context on scope exit, which also covers a fatal ASSERT returning early from a test.
struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPointer = std::unique_ptr<SSL_CTX, ContextDeleter>;

// The result of a certificate check of the leaf (with the chain's intermediates, none here)
// against a client context set up with the certificate authority.
int checkCertificate(SSL_CTX* context, X509* leaf, const char* host, int flags)
{
    // The store context only borrows the trust store of the SSL_CTX, so the SSL_CTX must stay
    // alive throughout. The ssl_cert is built on the store context and is therefore destroyed
    // before it.
    X509_STORE_CTX* store = X509_STORE_CTX_new();
    X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(context), leaf, nullptr);
    ssl_cert* cert = nullptr;
    EXPECT_EQ(ssl_cert_create(&cert, store, host), 0);
    int result = cert->verify(cert, flags);
    cert->destroy(cert);
    X509_STORE_CTX_free(store);
    return result;
}

class SslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both authorities carry the same name but are made separately, so a check that compared
        // only issuer names could not tell them apart.
        authority = new TestCertificate(makeTestCertificate("Media Test Authority", {}, nullptr, true));
        foreignAuthority = new TestCertificate(makeTestCertificate("Media Test Authority", {}, nullptr, true));
        // One key serves the leaves of the whole suite, which saves generating a key for each
        // certificate in the name table.
        leafKey = makeTestKey();
    }
    static void TearDownTestSuite()
    {
        delete authority;
        delete foreignAuthority;
        EVP_PKEY_free(leafKey);
    }

    // The authority file has to be set before ssl_ctx_setup, because a new context trusts the
    // authority in force at that moment. Writing DER here and PEM in a later test covers both
    // encodings.
    void SetUp() override
    {
        ASSERT_EQ(ssl_initialize(), 0);
        std::string caFile = folder.write("ca.der", authority->der());
        ASSERT_EQ(ssl_set_ca_file(caFile.c_str()), 0);
        context.reset(SSL_CTX_new(DTLS_client_method()));
        ASSERT_EQ(ssl_ctx_setup(context.get()), 0);
    }
    // The context goes before the library count is given back; left to the fixture's destructor,
    // it would be freed only after ssl_terminate.
    void TearDown() override
    {
        context.reset();
        ssl_terminate();
    }

    // The default issuer is read at each call, not when the class is defined, so it sees the
    // authority that SetUpTestSuite created.
    TestCertificate leaf(const char* commonName, const std::vector<std::string>& dnsNames,
                         const TestCertificate* issuer = authority)
    {
        return makeTestCertificate(commonName, dnsNames, issuer, false, leafKey);
    }

    static TestCertificate* authority;
    static TestCertificate* foreignAuthority;
    static EVP_PKEY* leafKey;
    TemporaryFolder folder;
    ContextPointer context;
};

TestCertificate* SslTest::authority = nullptr;
TestCertificate* SslTest::foreignAuthority = nullptr;
EVP_PKEY* SslTest::leafKey = nullptr;

TEST_F(SslTest, InitializationIsCounted)
{
    // The suite's own count, and any an earlier test's socket layer keeps.
    const int before = ssl_is_initialized();
    // SetUp has already taken one count, so the value is at least 1. Starting from 1, the next
    // steps go to 2 and back to 1, and the library stays initialised.
    EXPECT_GE(before, 1);
    ASSERT_EQ(ssl_initialize(), 0);
    EXPECT_EQ(ssl_is_initialized(), before + 1);
    ssl_terminate();
    EXPECT_EQ(ssl_is_initialized(), before);
    // Still usable after giving one count back.
    ContextPointer another(SSL_CTX_new(TLS_client_method()));
    EXPECT_EQ(ssl_ctx_setup(another.get()), 0);
}

TEST_F(SslTest, CertificateAuthorityFileAcceptsDerAndPemAndKeepsTheLastGoodOne)
{
    EXPECT_EQ(ssl_set_ca_file(folder.write("ca.pem", authority->pem()).c_str()), 0);
    // The file is written, but the suffix is added to its path, so the name passed on belongs to
    // no file.
    EXPECT_EQ(ssl_set_ca_file((folder.write("ca.pem", authority->pem()) + ".missing").c_str()), 1);
    EXPECT_EQ(ssl_set_ca_file(folder.write("garbage.der", std::string("not a certificate")).c_str()), 1);
    EXPECT_EQ(ssl_set_ca_file(nullptr), 1);

    // The authority set last with success is the one a new context trusts.
    ContextPointer fresh(SSL_CTX_new(DTLS_client_method()));
    ASSERT_EQ(ssl_ctx_setup(fresh.get()), 0);
    TestCertificate server = leaf("media.example.com", {});
    EXPECT_EQ(checkCertificate(fresh.get(), server.certificate, "media.example.com", SSL_CERT_VERIFY_ALL), SSL_CERT_OK);
}

TEST_F(SslTest, CommonSetUpVerifiesThePeerWithoutSessionCache)
{
    // With SSL_VERIFY_PEER a client handshake fails when the server's certificate is rejected,
    // instead of carrying on.
    EXPECT_EQ(SSL_CTX_get_verify_mode(context.get()), SSL_VERIFY_PEER);
    EXPECT_EQ(SSL_CTX_get_read_ahead(context.get()), 1);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(context.get()), SSL_SESS_CACHE_OFF);
    EXPECT_EQ(ssl_ctx_setup(nullptr), 1);
}

// A null commonName makes a certificate without one, an empty dnsNames leaves out the alternative
// names, and a null host means no name is expected.
struct NameCase {
    const char* commonName;
    std::vector<std::string> dnsNames;
    const char* host;
    int expected;
};

TEST_F(SslTest, HostNamesMatchCommonNameOrSubjectAlternativeNames)
{
    // A wildcard must be the whole first label: for "a.b.example.com" the star would have to cover
    // two labels, and "m*" is only part of one. A lone "*" matches just the identical text, so "a"
    // fails and "*" passes.
    const NameCase cases[] = {
        {"media.example.com", {}, "media.example.com", SSL_CERT_OK},
        {"media.example.com", {}, "MEDIA.Example.COM", SSL_CERT_OK},
        {"media.example.com", {}, "other.example.com", SSL_CERT_NAME_MISMATCH},
        {"media.example.com", {}, "media.example.com.evil.test", SSL_CERT_NAME_MISMATCH},
        // A wildcard stands for exactly one label in front of the domain.
        {"*.example.com", {}, "a.example.com", SSL_CERT_OK},
        {"*.example.com", {}, "A.EXAMPLE.com", SSL_CERT_OK},
        {"*.example.com", {}, "example.com", SSL_CERT_NAME_MISMATCH},
        {"*.example.com", {}, "a.b.example.com", SSL_CERT_NAME_MISMATCH},
        {"m*.example.com", {}, "media.example.com", SSL_CERT_NAME_MISMATCH},
        {"*", {}, "a", SSL_CERT_NAME_MISMATCH},
        {"*", {}, "*", SSL_CERT_OK},
        // With subject alternative names the common name is not used.
        {"ignored.example.com", {"media.example.com", "*.rooms.example.com"}, "media.example.com", SSL_CERT_OK},
        {"ignored.example.com", {"media.example.com", "*.rooms.example.com"}, "r1.rooms.example.com", SSL_CERT_OK},
        {"ignored.example.com",
         {"media.example.com", "*.rooms.example.com"},
         "rooms.example.com",
         SSL_CERT_NAME_MISMATCH},
        {"ignored.example.com", {"media.example.com"}, "ignored.example.com", SSL_CERT_NAME_MISMATCH},
        {nullptr, {"media.example.com"}, "media.example.com", SSL_CERT_OK},
        // Without an expected host there is nothing to match.
        {"media.example.com", {}, nullptr, SSL_CERT_NAME_MISMATCH},
    };
    for (const NameCase& c : cases) {
        // The fallback texts are required, since building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.commonName ? c.commonName : "(no CN)") + " / " + (c.host ? c.host : "(no host)"));
        TestCertificate server = leaf(c.commonName, c.dnsNames);
        EXPECT_EQ(checkCertificate(context.get(), server.certificate, c.host, SSL_CERT_VERIFY_HOST), c.expected);
        // The trusted authority signed these leaves, so the chain passes and the name alone
        // decides the result, making it equal to the host-only check.
        EXPECT_EQ(checkCertificate(context.get(), server.certificate, c.host, SSL_CERT_VERIFY_ALL), c.expected);
    }
}

TEST_F(SslTest, ChainFromAForeignAuthorityFailsEvenWhenTheNameMatches)
{
    // The name matches on purpose, leaving the signature as the only reason to refuse. The
    // combined check must report the chain failure.
    TestCertificate foreign = leaf("media.example.com", {"media.example.com"}, foreignAuthority);
    EXPECT_EQ(checkCertificate(context.get(), foreign.certificate, "media.example.com", SSL_CERT_VERIFY_ALL),
              SSL_CERT_CHAIN_FAILED);
    EXPECT_EQ(checkCertificate(context.get(), foreign.certificate, "media.example.com", SSL_CERT_VERIFY_CHAIN),
              SSL_CERT_CHAIN_FAILED);
    // The foreign authority's own self-signed certificate is no trust anchor either.
    EXPECT_EQ(checkCertificate(context.get(), foreignAuthority->certificate, nullptr, SSL_CERT_VERIFY_CHAIN),
              SSL_CERT_CHAIN_FAILED);

    // The reverse case: a good chain with a wrong host passes, because SSL_CERT_VERIFY_CHAIN
    // leaves the name out.
    TestCertificate own = leaf("media.example.com", {});
    EXPECT_EQ(checkCertificate(context.get(), own.certificate, "other.example.com", SSL_CERT_VERIFY_CHAIN),
              SSL_CERT_OK);
}

TEST_F(SslTest, CommonNameIsReadAsText)
{
    TestCertificate named = leaf("media.example.com", {});
    TestCertificate unnamed = leaf(nullptr, {"media.example.com"});
    X509_STORE_CTX* store = X509_STORE_CTX_new();
    ssl_cert* cert = nullptr;
    // The name has 17 characters and needs 18 bytes with its zero. Given a size of 17, the call
    // must return 1 and not deliver a shortened name.
    char buffer[SSL_CERT_COMMON_NAME_SIZE];

    X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(context.get()), named.certificate, nullptr);
    ASSERT_EQ(ssl_cert_create(&cert, store, "media.example.com"), 0);
    ASSERT_EQ(cert->get_common_name(cert, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "media.example.com");
    // The name must fit with its terminating zero.
    EXPECT_EQ(cert->get_common_name(cert, buffer, strlen("media.example.com")), 1);
    cert->destroy(cert);
    // Cleanup empties the store context but keeps its allocation, so it can be initialised again
    // for the second certificate; the final free releases it.
    X509_STORE_CTX_cleanup(store);

    X509_STORE_CTX_init(store, SSL_CTX_get_cert_store(context.get()), unnamed.certificate, nullptr);
    ASSERT_EQ(ssl_cert_create(&cert, store, nullptr), 0);
    // The alternative name is not used as a substitute: without a common name the call returns 1.
    EXPECT_EQ(cert->get_common_name(cert, buffer, sizeof buffer), 1);
    cert->destroy(cert);
    X509_STORE_CTX_free(store);
}

TEST(SslTraceTest, FormatsOneLinePerProtocolMessage)
{
    struct Case {
        int write;
        int version;
        int type;
        std::vector<unsigned char> bytes;
        const char* expected;
    };
    // A write value of 1 gives "<<<" and 0 gives ">>>". The first handshake byte names the
    // message, so {1, 0, 0} becomes length 0003 and ClientHello. An alert uses two bytes, level
    // then description: {2, 40} reads "fatal handshake_failure".
    const Case cases[] = {
        {1, DTLS1_2_VERSION, SSL3_RT_HANDSHAKE, {1, 0, 0}, "<<< DTLS 1.2 Handshake [length 0003], ClientHello"},
        {0, DTLS1_VERSION, SSL3_RT_HANDSHAKE, {3}, ">>> DTLS 1.0 Handshake [length 0001], HelloVerifyRequest"},
        {0, TLS1_2_VERSION, SSL3_RT_ALERT, {2, 40}, ">>> TLS 1.2 Alert [length 0002], fatal handshake_failure"},
        {1, DTLS1_2_VERSION, SSL3_RT_ALERT, {1, 0}, "<<< DTLS 1.2 Alert [length 0002], warning close_notify"},
        {1, DTLS1_2_VERSION, SSL3_RT_ALERT, {2, 115}, "<<< DTLS 1.2 Alert [length 0002], fatal unknown_psk_identity"},
        {1, DTLS1_2_VERSION, SSL3_RT_CHANGE_CIPHER_SPEC, {1}, "<<< DTLS 1.2 ChangeCipherSpec [length 0001]"},
        {1, DTLS1_BAD_VER, SSL3_RT_HANDSHAKE, {20}, "<<< DTLS 1.0 (bad) Handshake [length 0001], Finished"},
        {0, DTLS1_2_VERSION, 24, {1}, ">>> DTLS 1.2 Heartbeat [length 0001], HeartbeatRequest"},
        // Values without a name.
        {0, DTLS1_2_VERSION, SSL3_RT_HANDSHAKE, {99}, ">>> DTLS 1.2 Handshake [length 0001], ???"},
        {0, DTLS1_2_VERSION, SSL3_RT_ALERT, {7, 222}, ">>> DTLS 1.2 Alert [length 0002], ??? ???"},
        {0, 0x1234, 99, {}, ">>> ??? ??? [length 0000]"},
    };
    for (const Case& c : cases) {
        char line[SSL_TRACE_LINE_SIZE];
        // The last case has no bytes, so data() may be null with size 0; the formatter must then
        // leave out the message name.
        ASSERT_TRUE(ssl_trace_format(line, sizeof line, c.write, c.version, c.type, c.bytes.data(), c.bytes.size()));
        EXPECT_STREQ(line, c.expected);
    }
    char line[SSL_TRACE_LINE_SIZE];
    // OpenSSL's message callback also reports bare record headers, 13 bytes long in DTLS. They are
    // not protocol messages, so the formatter returns false for them.
    unsigned char header[13] = {};
    EXPECT_FALSE(ssl_trace_format(line, sizeof line, 1, DTLS1_2_VERSION, SSL3_RT_HEADER, header, sizeof header));
}

} // namespace ssl_test
