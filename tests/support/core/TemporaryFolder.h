#pragma once

// A private folder under the temporary directory ($TMPDIR, else /tmp), removed with everything in
// it when the object goes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }

    // Writes the file and returns its path; empty when it could not be written whole.
    std::string write(const std::string& name, const void* bytes, size_t length);
    std::string write(const std::string& name, const std::string& text);
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes);

private:
    std::string m_path;
};

} // namespace fakes
