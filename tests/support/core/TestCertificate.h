#pragma once

// Certificates made at test time, with their private keys: authorities, the certificates they
// sign and self-signed ones. No key ever leaves memory unless a test writes it out.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

// A certificate with its private key; both owned (a given key is shared by reference count).
struct TestCertificate {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;

    TestCertificate() = default;
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    TestCertificate(TestCertificate&& other) noexcept;
    TestCertificate& operator=(TestCertificate&& other) noexcept;
    ~TestCertificate();

    // The certificate in DER and PEM.
    std::vector<uint8_t> der() const;
    std::string pem() const;
    // The private key in DER (for an RSA key: PKCS#1) and PEM.
    std::vector<uint8_t> keyDer() const;
    std::string keyPem() const;
};

// An RSA key of 2,048 bits.
EVP_PKEY* makeTestKey();

// A certificate for the common name (none: no common name) and subject alternative names (each a
// DNS name, a numeric one also an IP address), signed by the issuer (none: self-signed), marked
// as an authority or not, with a new RSA key unless one is given. No certificate (null) when
// making it fails.
TestCertificate makeTestCertificate(const char* commonName, const std::vector<std::string>& names,
                                    const TestCertificate* issuer, bool authority, EVP_PKEY* key = nullptr);

} // namespace fakes
