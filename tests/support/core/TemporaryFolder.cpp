/*
 * Makes a uniquely named folder and deletes its tree on destruction; an empty m_path marks
 * failure, and all writes end in the pointer overload.
 */
#include "tests/support/core/TemporaryFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fakes {

TemporaryFolder::TemporaryFolder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-test.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // With whatever the code under test left in it.
    std::error_code ignored;
    // With the error_code, a failed removal does not throw out of the destructor.
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

std::string TemporaryFolder::write(const std::string& name, const void* bytes, size_t length)
{
    if (m_path.empty())
        return {};
    std::string file = m_path + "/" + name;
    FILE* out = fopen(file.c_str(), "wb");
    if (!out)
        return {};
    bool written = fwrite(bytes, 1, length, out) == length;
    // fclose is tested first so the file is closed even after a short fwrite; its flush can also
    // fail.
    if (fclose(out) != 0 || !written)
        return {};
    return file;
}

std::string TemporaryFolder::write(const std::string& name, const std::string& text)
{
    return write(name, text.data(), text.size());
}

std::string TemporaryFolder::write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    return write(name, bytes.data(), bytes.size());
}

} // namespace fakes
