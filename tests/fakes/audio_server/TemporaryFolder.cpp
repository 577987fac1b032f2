/*
 * Makes a folder of its own and deletes it, along with the files written into it, when the object
 * goes; a failure shows as an empty path.
 */
#include "TemporaryFolder.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fakes {

TemporaryFolder::TemporaryFolder()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivo-test.XXXXXX";
    // mkdtemp fills in the X's in place, so pattern becomes the real path.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // rmdir removes only an empty folder, so the files go first.
    for (const std::string& file : files_)
        unlink(file.c_str());
    if (!path_.empty())
        rmdir(path_.c_str());
}

std::string TemporaryFolder::write(const std::string& name, const void* bytes, size_t length)
{
    if (path_.empty())
        return {};
    std::string file = path_ + "/" + name;
    FILE* out = fopen(file.c_str(), "wb");
    if (!out)
        return {};
    // Noted before the bytes are written, so that a half-written file is deleted too.
    files_.push_back(file);
    bool written = fwrite(bytes, 1, length, out) == length;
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
