/*
 * Remembers gains in dB per pair of input and output device and suffix, in a map backed by a text
 * file of key=value lines. Creating a memory reads and checks the whole file; lookup and store
 * then work on the map alone, and stored gains reach the file only through a sync. One
 * process-wide memory can be installed, dropped or made on demand, and callers share ownership, so
 * one already handed out outlives its removal.
 */
#include "media/audio_client/device/snd_gain_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

// `lock` guards `gains`; `path` is set before the memory is handed out and only read afterwards.
// An empty path means a memory without a file.
struct snd_gain_memory {
    std::mutex lock;
    std::string path;
    std::map<std::string, float> gains;
};

namespace {

constexpr std::string_view kKeyPrefix = "com.kivo.audio.vqe.pair.";

// A byte a key takes as it is; every other byte of a UID becomes %XX.
bool plainKeyByte(unsigned char c)
{
    // '.' separates the key's parts, '=' ends the key in the file and '%' starts an escape, so
    // none may appear raw in a UID. Bytes from 0x80 up pass unchanged.
    return c > 0x20 && c != 0x7f && c != '.' && c != '%' && c != '=';
}

void appendEscaped(std::string& key, const char* uid)
{
    static const char hex[] = "0123456789ABCDEF";
    // Read as unsigned so that the shift below gives an index of 0 to 15 for high bytes too. "a.b"
    // becomes "a%2Eb".
    for (const auto* p = reinterpret_cast<const unsigned char*>(uid); *p; ++p) {
        if (plainKeyByte(*p)) {
            key += static_cast<char>(*p);
        } else {
            key += '%';
            key += hex[*p >> 4];
            key += hex[*p & 0x0f];
        }
    }
}

bool buildKey(const char* input_uid, const char* output_uid, const char* suffix, std::string* key)
{
    if (!input_uid || !*input_uid || !output_uid || !*output_uid || !suffix || !*suffix)
        return false;
    key->assign(kKeyPrefix);
    appendEscaped(*key, input_uid);
    *key += '.';
    appendEscaped(*key, output_uid);
    *key += '.';
    *key += suffix;
    // Strictly less, which leaves room for the terminating null in a buffer of that size.
    return key->size() < SND_GAIN_MEMORY_KEY_SIZE;
}

// A key as the file may hold it: ours, one word, not too long.
bool validFileKey(std::string_view key)
{
    if (key.size() <= kKeyPrefix.size() || key.size() >= SND_GAIN_MEMORY_KEY_SIZE || !key.starts_with(kKeyPrefix))
        return false;
    for (unsigned char c : key)
        if (c <= 0x20 || c == 0x7f || c == '=')
            return false;
    return true;
}

// Refuses the text at the first bad line, with earlier lines already in `gains`; the caller clears
// them. A repeated key keeps its last value, and empty text is valid.
bool parseGains(std::string_view text, std::map<std::string, float>* gains)
{
    // This also guarantees that the search for '\n' below succeeds, so `end + 1` stays within the
    // text.
    if (!text.empty() && text.back() != '\n')
        return false; // cut short
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !validFileKey(line.substr(0, equals)))
            return false;
        const std::string_view value = line.substr(equals + 1);
        float gain = 0.0f;
        // The whole value must be consumed: "3.5dB" stops at 'd' and is refused. "inf" and "nan"
        // do parse, hence the finite check.
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), gain);
        if (error != std::errc() || rest != value.data() + value.size() || !std::isfinite(gain))
            return false;
        (*gains)[std::string(line.substr(0, equals))] = gain;
    }
    return true;
}

// The file's text: absent is empty; false when it cannot be read or is too large.
bool readFile(const std::string& path, std::string* text)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check
    // then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st { };
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= SND_GAIN_MEMORY_FILE_LIMIT;
    while (ok) {
        // One byte beyond the limit shows a file that grew since fstat.
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text->append(buffer, static_cast<size_t>(n));
        ok = text->size() <= SND_GAIN_MEMORY_FILE_LIMIT;
    }
    close(fd);
    return ok;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The whole file through a private temporary file beside it, renamed over it.
bool writeFile(const std::string& path, const std::string& text)
{
    // Being in the same directory keeps the rename within one file system, so a reader finds
    // either the old file or the complete new one.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Synced before the rename, so the final name is not given to data that has yet to reach the
    // disk.
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    // `close` comes first so that the descriptor is released even when writing failed.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::mutex g_shared_lock;
std::shared_ptr<snd_gain_memory> g_shared;

} // namespace

int snd_gain_memory_key(const char* input_uid, const char* output_uid, const char* suffix, char* out, size_t size)
{
    std::string key;
    if (!out || !buildKey(input_uid, output_uid, suffix, &key) || key.size() >= size)
        return SND_GAIN_MEMORY_NONE;
    memcpy(out, key.c_str(), key.size() + 1);
    return SND_GAIN_MEMORY_OK;
}

// A damaged file still yields a usable, empty memory, and the next successful sync replaces that
// file. An absent file counts as OK.
int snd_gain_memory_create(const std::string& path, std::shared_ptr<snd_gain_memory>* out)
{
    if (!out)
        return SND_GAIN_MEMORY_NONE;
    auto memory = std::make_shared<snd_gain_memory>();
    memory->path = path;
    int result = SND_GAIN_MEMORY_OK;
    std::string text;
    if (!path.empty() && !(readFile(path, &text) && parseGains(text, &memory->gains))) {
        memory->gains.clear();
        result = SND_GAIN_MEMORY_DAMAGED;
    }
    *out = std::move(memory);
    return result;
}

int snd_gain_memory_lookup(snd_gain_memory* memory, const char* input_uid, const char* output_uid, const char* suffix,
                           float* gain_db)
{
    std::string key;
    if (!memory || !gain_db || !buildKey(input_uid, output_uid, suffix, &key))
        return SND_GAIN_MEMORY_NONE;
    std::lock_guard guard(memory->lock);
    const auto found = memory->gains.find(key);
    if (found == memory->gains.end())
        return SND_GAIN_MEMORY_NONE;
    *gain_db = found->second;
    return SND_GAIN_MEMORY_OK;
}

// A non-finite gain is refused here because a single one in the file would make the next load
// reject all of it.
int snd_gain_memory_store(snd_gain_memory* memory, const char* input_uid, const char* output_uid, const char* suffix,
                          float gain_db)
{
    std::string key;
    if (!memory || !std::isfinite(gain_db) || !buildKey(input_uid, output_uid, suffix, &key))
        return SND_GAIN_MEMORY_NONE;
    std::lock_guard guard(memory->lock);
    memory->gains[key] = gain_db;
    return SND_GAIN_MEMORY_OK;
}

// Holds the lock through the disk write, so lookups and stores wait for it.
int snd_gain_memory_sync(snd_gain_memory* memory)
{
    if (!memory)
        return SND_GAIN_MEMORY_IO_ERROR;
    std::lock_guard guard(memory->lock);
    if (memory->path.empty())
        return SND_GAIN_MEMORY_OK;
    std::string text;
    for (const auto& [key, gain] : memory->gains) {
        char value[32];
        // Writes the shortest text that reads back as the same float, without a terminating null,
        // so its end comes from `written.ptr`.
        const auto written = std::to_chars(value, value + sizeof value, gain);
        text += key;
        text += '=';
        text.append(value, written.ptr);
        text += '\n';
    }
    return writeFile(memory->path, text) ? SND_GAIN_MEMORY_OK : SND_GAIN_MEMORY_IO_ERROR;
}

// Installs the new memory even when the result is DAMAGED. The replaced one is not synced.
int snd_gain_memory_install(const std::string& path)
{
    std::shared_ptr<snd_gain_memory> memory;
    const int result = snd_gain_memory_create(path, &memory);
    std::lock_guard guard(g_shared_lock);
    g_shared = std::move(memory);
    return result;
}

void snd_gain_memory_uninstall()
{
    std::lock_guard guard(g_shared_lock);
    g_shared.reset();
}

// Creating under the lock gives concurrent first callers the same memory. It has no path, so its
// sync writes nothing, and a later install does not take over its gains.
std::shared_ptr<snd_gain_memory> snd_gain_memory_shared()
{
    std::lock_guard guard(g_shared_lock);
    if (!g_shared)
        snd_gain_memory_create(std::string(), &g_shared);
    return g_shared;
}
