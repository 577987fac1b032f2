#include "TestAuthority.h"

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
    authority_ = makeWithEcKey(name.c_str(), {}, nullptr, true);
    if (authority_.certificate)
        caFile_ = folder_.write("ca.pem", authority_.pem());
}

TestCertificate TestAuthority::issue(const std::vector<std::string>& names) const
{
    if (!authority_.certificate || names.empty())
        return {};
    return makeWithEcKey(names.front().c_str(), names, &authority_, false);
}

} // namespace fakes
