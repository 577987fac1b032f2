/*
 * Builds X.509 certificates with OpenSSL and serialises them and their keys. makeTestCertificate
 * fills a TestCertificate step by step, signs it last and returns an empty one when a checked step
 * fails; moving a TestCertificate hands on its two OpenSSL pointers without touching reference
 * counts. The export methods share two templates, derOf for encoders that measure first and then
 * write, pemOf for writers that need a BIO. For a chain, the authority has to be made first and
 * passed as issuer, because its name is copied and its key signs.
 */
#include "tests/support/core/TestCertificate.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>

namespace fakes {

namespace {

// Parses the value in OpenSSL's configuration syntax, such as "critical,CA:TRUE", and appends the
// result to the certificate. The issuer and subject in the context are there for extension types
// that derive their value from them.
bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so this extension is freed whether or not adding it worked.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool isNumericAddress(const std::string& name)
{
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Calls the encoder twice: with null it only returns the length, then it fills the buffer. The
// encoder moves the pointer it is given past the written bytes, hence the separate p. A failed
// measurement gives an empty vector.
template <typename Encode>
std::vector<uint8_t> derOf(Encode encode)
{
    int length = encode(nullptr);
    if (length <= 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    unsigned char* p = bytes.data();
    encode(&p);
    return bytes;
}

template <typename Write>
std::string pemOf(Write write)
{
    BIO* out = BIO_new(BIO_s_mem());
    if (!out)
        return {};
    std::string text;
    if (write(out) == 1) {
        // The pointer leads into the BIO's own memory, so the text must be copied before BIO_free.
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        text.assign(data, static_cast<size_t>(length));
    }
    BIO_free(out);
    return text;
}

} // namespace

TestCertificate::TestCertificate(TestCertificate&& other) noexcept : certificate(other.certificate), key(other.key)
{
    other.certificate = nullptr;
    other.key = nullptr;
}

TestCertificate& TestCertificate::operator=(TestCertificate&& other) noexcept
{
    // Without this check a self-move would free both objects and leave this one empty.
    if (this != &other) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        certificate = other.certificate;
        key = other.key;
        other.certificate = nullptr;
        other.key = nullptr;
    }
    return *this;
}

TestCertificate::~TestCertificate()
{
    X509_free(certificate);
    EVP_PKEY_free(key);
}

std::vector<uint8_t> TestCertificate::der() const
{
    return derOf([this](unsigned char** out) { return i2d_X509(certificate, out); });
}

std::string TestCertificate::pem() const
{
    return pemOf([this](BIO* out) { return PEM_write_bio_X509(out, certificate); });
}

std::vector<uint8_t> TestCertificate::keyDer() const
{
    return derOf([this](unsigned char** out) { return i2d_PrivateKey(key, out); });
}

std::string TestCertificate::keyPem() const
{
    return pemOf(
        [this](BIO* out) { return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

EVP_PKEY* makeTestKey()
{
    return EVP_RSA_gen(2048);
}

TestCertificate makeTestCertificate(const char* commonName, const std::vector<std::string>& names,
                                    const TestCertificate* issuer, bool authority, EVP_PKEY* key)
{
    static std::atomic<long> serial{1};
    TestCertificate made;
    // The extra reference balances the destructor's EVP_PKEY_free, so the caller keeps its own. If
    // it cannot be taken, made.key stays null and the check below gives up.
    if (key && EVP_PKEY_up_ref(key) == 1)
        made.key = key;
    else if (!key)
        made.key = makeTestKey();
    made.certificate = X509_new();
    if (!made.key || !made.certificate || (issuer && !issuer->certificate))
        return {};
    X509* certificate = made.certificate;
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    // Starting an hour in the past tolerates a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kivo tests"), -1, -1,
                               0);
    if (commonName)
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
    // A self-signed certificate is its own issuer, so the subject must be complete before it is
    // copied into the issuer field.
    X509* issuerCertificate = issuer ? issuer->certificate : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    X509_set_pubkey(certificate, made.key);
    bool ok = addExtension(certificate, issuerCertificate, NID_basic_constraints,
                           authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority)
        ok = ok && addExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!names.empty()) {
        std::string alternatives;
        for (const std::string& name : names) {
            alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + name;
            if (isNumericAddress(name))
                alternatives += ",IP:" + name;
        }
        ok = ok && addExtension(certificate, issuerCertificate, NID_subject_alt_name, alternatives);
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, so zero or less means failure.
    if (!ok || X509_sign(certificate, issuer ? issuer->key : made.key, EVP_sha256()) <= 0)
        return {};
    return made;
}

} // namespace fakes
