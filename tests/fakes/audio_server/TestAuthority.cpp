#include "TestAuthority.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fakes {

IssuedCertificate::IssuedCertificate(IssuedCertificate&& other) noexcept
    : certificate(other.certificate), key(other.key)
{
    other.certificate = nullptr;
    other.key = nullptr;
}

IssuedCertificate& IssuedCertificate::operator=(IssuedCertificate&& other) noexcept
{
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

IssuedCertificate::~IssuedCertificate()
{
    X509_free(certificate);
    EVP_PKEY_free(key);
}

namespace {

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool isNumericAddress(const std::string& name)
{
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// A certificate for the common name and subject names with a new P-256 key, signed by the
// issuer (none: self-signed).
IssuedCertificate makeCertificate(const std::string& commonName, const std::vector<std::string>& names,
                                  const IssuedCertificate* issuer, bool authority)
{
    static std::atomic<long> serial{1};
    IssuedCertificate made;
    made.key = EVP_EC_gen("P-256");
    made.certificate = X509_new();
    if (!made.key || !made.certificate)
        return {};
    X509* certificate = made.certificate;
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kivo tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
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
            alternatives += (alternatives.empty() ? "" : ",") + std::string("DNS:") + name;
            if (isNumericAddress(name))
                alternatives += ",IP:" + name;
        }
        ok = ok && addExtension(certificate, issuerCertificate, NID_subject_alt_name, alternatives);
    }
    if (!ok || X509_sign(certificate, issuer ? issuer->key : made.key, EVP_sha256()) <= 0)
        return {};
    return made;
}

} // namespace

TestAuthority::TestAuthority()
{
    // Each authority has a name of its own, so that a chain never meets another one's certificate.
    static std::atomic<int> made{0};
    authority_ = makeCertificate("Kivo Test Authority " + std::to_string(getpid()) + "-" + std::to_string(++made), {},
                                 nullptr, true);
    if (!authority_.certificate)
        return;
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-ca.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return;
    folder_ = pattern;
    std::string file = folder_ + "/ca.pem";
    FILE* out = fopen(file.c_str(), "w");
    if (!out)
        return;
    bool written = PEM_write_X509(out, authority_.certificate) == 1;
    if (fclose(out) == 0 && written)
        caFile_ = file;
}

TestAuthority::~TestAuthority()
{
    if (folder_.empty())
        return;
    unlink((folder_ + "/ca.pem").c_str());
    rmdir(folder_.c_str());
}

IssuedCertificate TestAuthority::issue(const std::vector<std::string>& names) const
{
    if (!authority_.certificate || names.empty())
        return {};
    return makeCertificate(names.front(), names, &authority_, false);
}

} // namespace fakes
