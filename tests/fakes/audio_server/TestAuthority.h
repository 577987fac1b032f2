#pragma once

// A certificate authority made at test time, and server certificates it signs. Its certificate
// is written (PEM) to a file in a private temporary folder that goes away with the object; no
// key ever leaves memory.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace fakes {

// A certificate with its private key; both owned.
struct IssuedCertificate {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;

    IssuedCertificate() = default;
    IssuedCertificate(const IssuedCertificate&) = delete;
    IssuedCertificate& operator=(const IssuedCertificate&) = delete;
    IssuedCertificate(IssuedCertificate&& other) noexcept;
    IssuedCertificate& operator=(IssuedCertificate&& other) noexcept;
    ~IssuedCertificate();
};

class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // False when the authority or its file could not be made.
    bool isValid() const { return !caFile_.empty(); }
    // The authority's certificate (PEM).
    const std::string& caFile() const { return caFile_; }
    // A server certificate whose common name is the first name and whose DNS names are all of
    // them (numeric ones also as IP addresses); no certificate when signing fails.
    IssuedCertificate issue(const std::vector<std::string>& names) const;

private:
    IssuedCertificate authority_;
    std::string folder_;
    std::string caFile_;
};

} // namespace fakes
