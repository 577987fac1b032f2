#include "tests/support/core/TestAuthority.h"

#include <atomic>
#include <unistd.h>

namespace fakes {

namespace {

// A certificate as the maker makes it, with a new P-256 key (quicker to make than RSA).
TestCertificate makeWithEcKey(const char* commonName, const std::vector<std::string>& names,
                              const TestCertificate* issuer, bool authority)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        return {};
    TestCertificate made = makeTestCertificate(commonName, names, issuer, authority, key);
    EVP_PKEY_free(key);
    return made;
}

} // namespace

TestAuthority::TestAuthority()
{
    // Each authority has a name of its own, so that a chain never meets another one's certificate.
    static std::atomic<int> made{0};
    std::string name = "Kivo Test Authority " + std::to_string(getpid()) + "-" + std::to_string(++made);
    m_authority = makeWithEcKey(name.c_str(), {}, nullptr, true);
    if (m_authority.certificate)
        m_caFile = m_folder.write("ca.pem", m_authority.pem());
}

TestCertificate TestAuthority::issue(const std::vector<std::string>& names) const
{
    if (!m_authority.certificate || names.empty())
        return {};
    return makeWithEcKey(names.front().c_str(), names, &m_authority, false);
}

} // namespace fakes
