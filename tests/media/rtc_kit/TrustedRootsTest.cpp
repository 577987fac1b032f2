/*
 * Checks that the root files given to rtc::SetTrustedRootFiles decide which certificates an
 * SSL_CTX trusts once rtc::ConfigureTrustedRootCertificates has prepared it. The tests make their
 * own authorities, write them to a temporary folder as PEM or DER, configure a new context and let
 * OpenSSL verify leaf certificates against its store. The file list and the log callback live
 * outside the fixture, so it clears them after each test.
 */
#include "media/kit_adaptations/logging.h"
#include "media/kit_adaptations/ssl_roots.h"
#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trusted_roots_test {

using fakes::makeTestCertificate;
using fakes::TestCertificate;

// The logger takes a plain function and a user pointer, so `collect` is static and finds its
// object through `user`. Messages of other severities, errors included, are ignored.
struct Warnings {
    std::vector<std::string> texts;
    static void collect(const char* text, int severity, const char*, int, void* user)
    {
        if (severity == rtc::LS_WARNING)
            static_cast<Warnings*>(user)->texts.push_back(text);
    }
};

// Whether the context's store makes a chain for the certificate.
bool trusted(SSL_CTX* context, const TestCertificate& leaf)
{
    // No intermediate certificates are passed, so the issuer has to come from the store itself. A
    // failed allocation or setup counts as not trusted, and X509_STORE_CTX_free accepts null.
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    bool ok = check && X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context), leaf.certificate, nullptr) == 1
        && X509_verify_cert(check) == 1;
    X509_STORE_CTX_free(check);
    return ok;
}

class TrustedRoots : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
        rtc::LogMessage::SetLogCallback(Warnings::collect, &warnings);
        ASSERT_TRUE(mediaCa.certificate && engineering.certificate && stranger.certificate);
    }
    void TearDown() override
    {
        // The logger holds a pointer to `warnings`, so the callback has to go before the fixture
        // is destroyed.
        rtc::LogMessage::SetLogCallback(nullptr, nullptr);
        rtc::LogMessage::LogToDebug(rtc::LS_INFO);
        // An empty list keeps these roots out of whichever test runs next.
        rtc::SetTrustedRootFiles({});
    }

    // A new context configured with the roots set now.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> configured(bool* result)
    {
        // The store of a new context is empty, so whatever it trusts later was added by the
        // configure call.
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        *result = rtc::ConfigureTrustedRootCertificates(context.get());
        return context;
    }

    // The leaves share the media authority's key: a key of their own only costs time.
    EVP_PKEY* leafKey() const { return mediaCa.key; }

    Warnings warnings;
    fakes::TemporaryFolder folder;
    TestCertificate mediaCa = makeTestCertificate("Media CA", {}, nullptr, true);
    TestCertificate engineering = makeTestCertificate("Engineering Root", {}, nullptr, true);
    TestCertificate stranger = makeTestCertificate("Someone Else", {}, nullptr, true);
};

TEST_F(TrustedRoots, TheServicesRootsAreTrustedBesideTheSystemStore)
{
    // Each leaf has a different issuer. The stranger's root is never written to a file, which
    // makes `other` the control that must fail.
    const TestCertificate media = makeTestCertificate("media.test", {"media.test"}, &mediaCa, false, leafKey());
    const TestCertificate lab = makeTestCertificate("lab.test", {"lab.test"}, &engineering, false, leafKey());
    const TestCertificate other = makeTestCertificate("other.test", {"other.test"}, &stranger, false, leafKey());
    // The authority as PEM (as the media libraries take it), the engineering root as DER.
    ASSERT_TRUE(rtc::SetTrustedRootFiles(
        {folder.write("media-ca.pem", mediaCa.pem()), "", folder.write("engineering.der", engineering.der())}));
    bool result = false;
    auto context = configured(&result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(trusted(context.get(), media));
    EXPECT_TRUE(trusted(context.get(), lab));
    EXPECT_FALSE(trusted(context.get(), other));
    // The empty path in the list was passed over without a warning, and so was the difference in
    // format.
    EXPECT_TRUE(warnings.texts.empty());
    // The system's roots after them: the first of the system's bundle, where it has one.
    if (FILE* bundle = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r")) {
        TestCertificate systemRoot;
        // Reads only the first certificate of the bundle.
        systemRoot.certificate = PEM_read_X509(bundle, nullptr, nullptr, nullptr);
        std::fclose(bundle);
        ASSERT_TRUE(systemRoot.certificate);
        EXPECT_TRUE(trusted(context.get(), systemRoot));
    }

    // Without the engineering root its certificates are not trusted; a missing file changes nothing.
    ASSERT_TRUE(rtc::SetTrustedRootFiles({folder.write("media-ca.pem", mediaCa.pem())}));
    EXPECT_FALSE(rtc::SetTrustedRootFiles({folder.path() + "/missing.pem"}));
    // Assigning frees the former context. The new one is built from the list in force, which is
    // the one set before the refused call.
    context = configured(&result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(trusted(context.get(), media));
    EXPECT_FALSE(trusted(context.get(), lab));
}

TEST_F(TrustedRoots, ACertificateThatCannotBeAddedIsPassedOverWithAWarning)
{
    const TestCertificate media = makeTestCertificate("media.test", {"media.test"}, &mediaCa, false, leafKey());
    std::vector<uint8_t> cut = mediaCa.der();
    // Half of the DER: its outer length now promises more bytes than the file has.
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> trailing = engineering.der();
    // The certificate is complete here, but one byte follows it, and that alone must get the file
    // rejected.
    trailing.push_back(0);
    ASSERT_TRUE(rtc::SetTrustedRootFiles({folder.write("garbage.pem", "-----BEGIN CERTIFICATE-----\nxx\n"),
                                          folder.write("cut.der", cut), folder.write("trailing.der", trailing),
                                          folder.write("media-ca.der", mediaCa.der())}));
    bool result = false;
    auto context = configured(&result);
    EXPECT_TRUE(result);
    EXPECT_TRUE(trusted(context.get(), media)) << "the one after the bad ones";
    // One warning for each of the three bad files and none for the good one. SetTrustedRootFiles
    // had accepted them all, so existing files with bad contents do not make it fail.
    EXPECT_EQ(warnings.texts, std::vector<std::string>(3, "Unable to add certificate."));
    // Comes after the warnings are compared, so anything logged for the null context cannot upset
    // the count.
    EXPECT_FALSE(rtc::ConfigureTrustedRootCertificates(nullptr));
}

} // namespace trusted_roots_test
