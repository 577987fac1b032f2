#pragma once

// A certificate authority made at test time, and server certificates it signs. Its certificate
// is written (PEM) to a file in a private temporary folder that goes away with the object; no
// key ever leaves memory.

#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"

#include <string>
#include <vector>

namespace fakes {

class TestAuthority {
public:
    TestAuthority();

    // False when the authority or its file could not be made.
    bool isValid() const { return !m_caFile.empty(); }
    // The authority's certificate (PEM).
    const std::string& caFile() const { return m_caFile; }
    // A server certificate whose common name is the first name and whose DNS names are all of
    // them (numeric ones also as IP addresses), with a P-256 key; no certificate when signing
    // fails.
    TestCertificate issue(const std::vector<std::string>& names) const;

private:
    TestCertificate m_authority;
    TemporaryFolder m_folder;
    std::string m_caFile;
};

} // namespace fakes
