/*
 * Keeps a WAV file behind a table of function pointers: a record is created closed, gets its
 * logger from init, is opened by path or by descriptor, and then moves raw 16-bit samples until
 * close. Both ways of opening end in headerStep, which writes a new header, checks an existing one
 * for appending, or reads one and sets the bound for reading. Samples move at the descriptor's own
 * file position, so the header code has to leave it at the first sample or at the end of the file.
 * Sizes written at open are provisional; close computes them again from the file's length.
 */
#include "media/audio_client/vqe/vqe_audio_file.h"

#include "media/audio_client/base/qlog_logger.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// WAV samples are little-endian, and fileRead and fileWrite move int16_t buffers without swapping
// bytes. The header fields go through the byte helpers below and do not depend on this.
static_assert(std::endian::native == std::endian::little, "samples are stored in the host's byte order");

namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header.
constexpr int32_t plainDataOffset = 44;

void logError(vqe_audio_file* self, const char* format, ...) __attribute__((format(printf, 2, 3)));

void logError(vqe_audio_file* self, const char* format, ...)
{
    // A new record has no logger until init, so failures before that are returned but not logged.
    if (!self->logger || !self->logger->vlog)
        return;
    va_list args;
    va_start(args, format);
    self->logger->vlog(self->logger, QLOG_LOGGER_ERROR, format, args);
    va_end(args);
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

void putU16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* p, uint32_t value)
{
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads until n bytes or the end of the file: the bytes read, or -1 with errno set.
ssize_t readFully(int fd, void* buffer, size_t n)
{
    // A short count means the file ended, which lets the header code tell a truncated file (1)
    // from a failed read (errno).
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, static_cast<uint8_t*>(buffer) + done, n - done);
        if (got < 0) {
            // A signal arrived before any byte was moved; the same request is simply repeated.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes all n bytes at the current position (or at offset when it is not negative): the bytes
// written, or -1 with errno set.
ssize_t writeFully(int fd, const void* buffer, size_t n, off_t offset = -1)
{
    size_t done = 0;
    while (done < n) {
        const auto* from = static_cast<const uint8_t*>(buffer) + done;
        // write moves the file position on, pwrite leaves it alone. After a partial write both
        // continue behind the bytes already done.
        const ssize_t put =
            offset < 0 ? ::write(fd, from, n - done) : ::pwrite(fd, from, n - done, offset + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

// What readHeader learns from a file. data_size is in bytes and data_offset is the position of the
// first sample; the contents count only when readHeader returned 0, since a refused header can
// leave them partly filled.
struct Header {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t bits = 0;
    int32_t format_tag = 0;
    uint32_t data_size = 0;
    int32_t data_offset = 0;
};

// Reads and checks the header from the start of the file: 0, 1 or an error number.
int readHeader(vqe_audio_file* self, Header& header)
{
    const int fd = self->descriptor;
    struct stat info { };
    // The file's length is needed at the end, to check the size the data chunk claims.
    if (fstat(fd, &info) != 0) {
        // errno is copied before logging, because the logger's own calls may change it.
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_info_get failed; aerr: %d", err);
        return err;
    }
    // A descriptor handed in by the caller may stand anywhere in the file.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_seek failed; aerr: %d", err);
        return err;
    }
    uint8_t riff[12];
    ssize_t got = readFully(fd, riff, sizeof(riff));
    if (got < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_read failed; aerr: %d", err);
        return err;
    }
    if (got < static_cast<ssize_t>(sizeof(riff))) {
        logError(self, "vqe_audio_file: could not read RIFF chunk");
        return 1;
    }
    // The RIFF size in bytes 4 to 7 is not looked at; only the data chunk's size is checked
    // against the file.
    if (memcmp(riff, "RIFF", 4) != 0) {
        logError(self, "vqe_audio_file: could not find RIFF chunk ID");
        return 1;
    }
    if (memcmp(riff + 8, "WAVE", 4) != 0) {
        logError(self, "vqe_audio_file: could not find WAVE chunk ID");
        return 1;
    }

    // The 8-byte chunk head and the 16 bytes every accepted format chunk has. It must follow the
    // RIFF header directly.
    uint8_t fmt[24];
    got = readFully(fd, fmt, sizeof(fmt));
    if (got < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_read failed; aerr: %d", err);
        return err;
    }
    if (got < static_cast<ssize_t>(sizeof(fmt))) {
        logError(self, "vqe_audio_file: could not read format chunk");
        return 1;
    }
    if (memcmp(fmt, "fmt ", 4) != 0) {
        logError(self, "vqe_audio_file: could not find format chunk ID");
        return 1;
    }
    // The chunk size does not count the 8 bytes of its own head.
    const uint32_t fmtSize = readU32(fmt + 4);
    if (fmtSize < 16) {
        logError(self, "vqe_audio_file: bad format chunk size");
        return 1;
    }
    // The body starts at byte 8. The byte rate at 16 and the block size at 20 are skipped without
    // a check.
    header.format_tag = readU16(fmt + 8);
    header.channels = readU16(fmt + 10);
    header.sample_rate = static_cast<int32_t>(readU32(fmt + 12));
    header.bits = readU16(fmt + 22);
    if (header.format_tag != VQE_AUDIO_FORMAT_PCM || header.bits != 16) {
        logError(self, "vqe_audio_file: data format must be 16-bit PCM");
        return 1;
    }
    // The frame count divides by the channels.
    if (header.channels == 0) {
        logError(self, "vqe_audio_file: bad channel count");
        return 1;
    }

    header.data_offset = plainDataOffset;
    // Anything longer than 16 bytes must carry the 2-byte extra-size field. A size of 17 enters
    // here and is then refused, as the smallest match is 18 with no extra bytes.
    if (fmtSize >= 17) {
        uint8_t extra[2];
        got = readFully(fd, extra, sizeof(extra));
        if (got < 0) {
            const int err = errno;
            logError(self, "vqe_audio_file: apr_file_read failed; aerr: %d", err);
            return err;
        }
        if (got < static_cast<ssize_t>(sizeof(extra))) {
            logError(self, "vqe_audio_file: could not read extra format data");
            return 1;
        }
        const uint16_t extraSize = readU16(extra);
        // This match also bounds the seek below to 65535 bytes, whatever size the chunk claims.
        if (fmtSize != static_cast<uint32_t>(extraSize) + 18) {
            logError(self, "vqe_audio_file: fmt->cksize does not match cbSize");
            return 1;
        }
        // Seeking past the end of a file succeeds, so a file cut short here is caught by the read
        // of the data chunk header.
        if (lseek(fd, extraSize, SEEK_CUR) < 0) {
            const int err = errno;
            logError(self, "vqe_audio_file: apr_file_seek failed; aerr: %d", err);
            return err;
        }
        // 12 + 8 + 18 + 8 bytes plus the extra ones: a 40-byte format chunk has 22 extra bytes and
        // puts the first sample at 68.
        header.data_offset = 46 + extraSize;
    }

    uint8_t data[8];
    got = readFully(fd, data, sizeof(data));
    if (got < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_read failed; aerr: %d", err);
        return err;
    }
    if (got < static_cast<ssize_t>(sizeof(data))) {
        logError(self, "vqe_audio_file: could not read data chunk header");
        return 1;
    }
    if (memcmp(data, "data", 4) != 0) {
        logError(self, "vqe_audio_file: could not find data chunk ID");
        return 1;
    }
    header.data_size = readU32(data + 4);
    // Compared as signed 64-bit numbers, so the subtraction cannot wrap. With 1044 bytes and an
    // offset of 44, a size of 1000 passes and 1001 is refused; bytes after the data chunk are
    // allowed.
    if (static_cast<int64_t>(header.data_size) > static_cast<int64_t>(info.st_size) - header.data_offset) {
        logError(self, "vqe_audio_file: data chunk size past end of file");
        return 1;
    }
    return 0;
}

// Writes the plain header of a new file in its three chunks.
int writeHeader(vqe_audio_file* self, const vqe_audio_format& format)
{
    // headerStep has already checked the channel count and left an empty file at position 0, which
    // the sequential writes below rely on.
    const uint32_t channels = static_cast<uint32_t>(format.channels);
    const uint32_t blockAlign = channels * 2;
    const uint64_t dataSize64 = static_cast<uint64_t>(format.frames > 0 ? format.frames : 0) * blockAlign;
    // Capped so that the RIFF size, 36 bytes larger, still fits 32 bits. 480 stereo frames give
    // 1920 here and 1956 in the RIFF field.
    const uint32_t dataSize = dataSize64 > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataSize64);
    uint8_t riff[12];
    memcpy(riff, "RIFF", 4);
    putU32(riff + 4, dataSize + 36);
    memcpy(riff + 8, "WAVE", 4);
    uint8_t fmt[24];
    memcpy(fmt, "fmt ", 4);
    // The 16-byte body has no extra-size field, which is what keeps the samples at
    // plainDataOffset.
    putU32(fmt + 4, 16);
    putU16(fmt + 8, VQE_AUDIO_FORMAT_PCM);
    putU16(fmt + 10, channels);
    putU32(fmt + 12, static_cast<uint32_t>(format.sample_rate));
    putU32(fmt + 16, static_cast<uint32_t>(format.sample_rate) * blockAlign);
    putU16(fmt + 20, blockAlign);
    putU16(fmt + 22, 16);
    uint8_t data[8];
    memcpy(data, "data", 4);
    putU32(data + 4, dataSize);
    // The order is the file layout. Byte arrays are used rather than structs, so no padding can
    // get into the file.
    for (const auto& [bytes, size] :
         {std::pair<const uint8_t*, size_t>{riff, sizeof(riff)}, std::pair<const uint8_t*, size_t>{fmt, sizeof(fmt)},
          std::pair<const uint8_t*, size_t>{data, sizeof(data)}}) {
        if (writeFully(self->descriptor, bytes, size) < 0) {
            const int err = errno;
            logError(self, "vqe_audio_file: apr_file_write failed; aerr: %d", err);
            return err;
        }
    }
    return 0;
}

// Puts the record back into its closed state, so that it can be opened again. The logger and its
// ownership stay.
void forget(vqe_audio_file* self)
{
    if (self->descriptor >= 0)
        ::close(self->descriptor);
    self->descriptor = -1;
    self->flags = 0;
    self->data_offset = 0;
    self->data_end = 0;
}

// The header step of open on the file's descriptor; closes the file when it fails.
int headerStep(vqe_audio_file* self, vqe_audio_format* format)
{
    // On success the position is at the first sample for a new file or for reading, and at the end
    // of the file for appending.
    int status = 0;
    if (self->flags & VQE_AUDIO_FILE_WRITE) {
        struct stat info { };
        if (fstat(self->descriptor, &info) != 0) {
            status = errno;
            logError(self, "vqe_audio_file: apr_file_info_get failed; aerr: %d", status);
        } else if ((self->flags & VQE_AUDIO_FILE_TRUNCATE) || info.st_size == 0) {
            // Checked before ftruncate, so a descriptor passed in with an unusable format keeps
            // its contents. A file opened by path with the truncate flag was already emptied by
            // O_TRUNC.
            if (!format || format->format_tag != VQE_AUDIO_FORMAT_PCM || format->bits_per_sample != 16) {
                logError(self, "vqe_audio_file: data format must be 16-bit PCM");
                status = 1;
            } else if (format->channels < 1 || format->channels > 0xFFFF) {
                logError(self, "vqe_audio_file: bad channel count");
                status = 1;
            } else if (ftruncate(self->descriptor, 0) != 0 || lseek(self->descriptor, 0, SEEK_SET) < 0) {
                status = errno;
                logError(self, "vqe_audio_file: apr_file_seek failed; aerr: %d", status);
            } else {
                status = writeHeader(self, *format);
                // Set even when writeHeader failed; forget clears it again at the end.
                self->data_offset = plainDataOffset;
            }
        } else {
            Header header;
            status = readHeader(self, header);
            // The frame count is left out of the comparison, as appending changes it.
            if (status == 0
                && (!format || header.channels != format->channels || header.sample_rate != format->sample_rate
                    || header.bits != format->bits_per_sample || header.format_tag != format->format_tag)) {
                logError(self, "vqe_audio_file: write format mismatch");
                status = 1;
            }
            if (status == 0) {
                self->data_offset = header.data_offset;
                // New samples follow the ones the file holds.
                if (lseek(self->descriptor, 0, SEEK_END) < 0) {
                    status = errno;
                    logError(self, "vqe_audio_file: apr_file_seek failed; aerr: %d", status);
                }
            }
        }
    } else {
        Header header;
        status = readHeader(self, header);
        if (status == 0) {
            self->data_offset = header.data_offset;
            // Added in 64 bits, since a data chunk near 4 GiB plus the offset exceeds 32. An empty
            // data chunk still gives a value above 0, so fileRead keeps applying the bound.
            self->data_end = static_cast<int64_t>(header.data_offset) + header.data_size;
            if (format) {
                format->channels = header.channels;
                format->sample_rate = header.sample_rate;
                format->bits_per_sample = header.bits;
                format->format_tag = header.format_tag;
                // 1920 bytes of stereo are 1920 / 4 = 480 frames; an incomplete last frame is not
                // counted. readHeader has refused zero channels, so the divisor is never 0.
                format->frames = header.data_size / (static_cast<uint32_t>(header.channels) * 2);
            }
        }
    }
    // Closing here covers both openers, which return this status without cleaning up themselves.
    if (status != 0)
        forget(self);
    return status;
}

// True means the open must not go on. It runs before anything is opened or stored, so a refused
// call leaves an already open file as it was.
bool refuseMode(vqe_audio_file* self, int32_t flags)
{
    if (self->descriptor >= 0) {
        logError(self, "vqe_audio_file: file already open");
        return true;
    }
    if (!(flags & (VQE_AUDIO_FILE_READ | VQE_AUDIO_FILE_WRITE))) {
        logError(self, "vqe_audio_file: file open mode must include APR_READ or APR_WRITE");
        return true;
    }
    return false;
}

int fileOpen(vqe_audio_file* self, const char* path, int32_t flags, vqe_audio_format* format)
{
    if (!self)
        return 1;
    if (refuseMode(self, flags))
        return 1;
    if (!path) {
        logError(self, "vqe_audio_file: apr_file_open failed; aerr: %d", EINVAL);
        return EINVAL;
    }
    // Writing also needs read access, because headerStep reads the header of a file that already
    // holds data.
    int mode = (flags & VQE_AUDIO_FILE_WRITE) ? O_RDWR : O_RDONLY;
    if (flags & VQE_AUDIO_FILE_CREATE)
        mode |= O_CREAT;
    if (flags & VQE_AUDIO_FILE_TRUNCATE)
        mode |= O_TRUNC;
    if (flags & VQE_AUDIO_FILE_NOFOLLOW)
        mode |= O_NOFOLLOW;
    // The mode given to open counts only when the file is created, and the umask applies to it;
    // fchmod is what sets 0600 on a file that was already there.
    const bool owner_only = (flags & VQE_AUDIO_FILE_PRIVATE) != 0;
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(path, mode | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0 || (owner_only && ::fchmod(fd, 0600) != 0)) {
        // Taken before close, which could overwrite it.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        logError(self, "vqe_audio_file: apr_file_open failed; aerr: %d", err);
        return err;
    }
    self->descriptor = fd;
    // The added flags are only recorded; the code here later tests just the write and truncate
    // flags.
    self->flags = flags | VQE_AUDIO_FILE_READ | VQE_AUDIO_FILE_BINARY | VQE_AUDIO_FILE_BUFFERED;
    return headerStep(self, format);
}

int fileOpenOsFile(vqe_audio_file* self, int descriptor, int32_t flags, vqe_audio_format* format)
{
    if (!self) {
        if (descriptor >= 0)
            ::close(descriptor);
        return 1;
    }
    if (refuseMode(self, flags)) {
        // The caller may pass the descriptor this record already has open. Closing it here would
        // break the open file, so only a different one is closed.
        if (descriptor >= 0 && descriptor != self->descriptor)
            ::close(descriptor);
        return 1;
    }
    // F_GETFD changes nothing and fails for a number that is not an open descriptor, so there is
    // nothing to close on this path.
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) < 0) {
        const int err = descriptor < 0 ? EBADF : errno;
        logError(self, "vqe_audio_file: apr_os_file_put failed; aerr: %d", err);
        return err;
    }
    self->descriptor = descriptor;
    self->flags = flags | VQE_AUDIO_FILE_READ | VQE_AUDIO_FILE_BINARY;
    return headerStep(self, format);
}

int fileClose(vqe_audio_file* self)
{
    // Makes a second close harmless, and lets fileDestroy call this without checking.
    if (!self || self->descriptor < 0)
        return 0;
    int status = 0;
    // The sizes come from the file's real length, so the frame count given at open need not be
    // right. 480 stereo frames after a plain header make a file of 1964 bytes, a data size of 1920
    // and a RIFF size of 1956.
    if (self->flags & VQE_AUDIO_FILE_WRITE) {
        struct stat info { };
        if (fstat(self->descriptor, &info) != 0) {
            status = errno;
            logError(self, "vqe_audio_file: apr_file_info_get failed; aerr: %d", status);
        } else {
            // Sizes past the 32-bit fields are capped.
            auto field = [](int64_t value) {
                return static_cast<uint32_t>(value < 0 ? 0 : (value > 0xFFFFFFFFll ? 0xFFFFFFFFll : value));
            };
            uint8_t dataSize[4];
            uint8_t riffSize[4];
            putU32(dataSize, field(static_cast<int64_t>(info.st_size) - self->data_offset));
            putU32(riffSize, field(static_cast<int64_t>(info.st_size) - 8));
            // The data size is the last field before the samples, hence data_offset - 4 for either
            // header form; the RIFF size is always at byte 4.
            if (writeFully(self->descriptor, dataSize, 4, self->data_offset - 4) < 0
                || writeFully(self->descriptor, riffSize, 4, 4) < 0) {
                status = errno;
                logError(self, "vqe_audio_file: apr_file_write failed; aerr: %d", status);
            }
        }
    }
    // Runs after a failed size update too: the record ends up closed and the error is still
    // returned.
    forget(self);
    return status;
}

int fileRead(vqe_audio_file* self, int16_t* out, uint32_t* count)
{
    if (!self || !count)
        return 1;
    if (self->descriptor < 0) {
        logError(self, "vqe_audio_file: file open mode must include APR_READ or APR_WRITE");
        *count = 0;
        return 1;
    }
    size_t bytes = static_cast<size_t>(*count) * 2;
    if (bytes > 0 && !out) {
        *count = 0;
        return 1;
    }
    // Only files opened for reading alone have a bound; otherwise reads run to the end of the
    // file.
    if (self->data_end > 0) {
        const off_t position = lseek(self->descriptor, 0, SEEK_CUR);
        if (position < 0) {
            const int err = errno;
            logError(self, "vqe_audio_file: apr_file_seek failed; aerr: %d", err);
            *count = 0;
            return err;
        }
        // With 100 bytes left, a request for 480 samples (960 bytes) is cut to 100 bytes and
        // reports 50 samples. At or past the end it becomes 0 bytes, which succeeds with a count
        // of 0.
        const int64_t left = self->data_end - static_cast<int64_t>(position);
        if (left < static_cast<int64_t>(bytes))
            bytes = left > 0 ? static_cast<size_t>(left) : 0;
    }
    // An odd last byte is read but not counted, because the count below is halved with truncation.
    const ssize_t got = readFully(self->descriptor, out, bytes);
    if (got < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_read failed; aerr: %d", err);
        *count = 0;
        return err;
    }
    *count = static_cast<uint32_t>(got / 2);
    return 0;
}

int fileWrite(vqe_audio_file* self, const int16_t* samples, uint32_t* count)
{
    if (!self || !count)
        return 1;
    if (self->descriptor < 0) {
        logError(self, "vqe_audio_file: write failed - no file object");
        *count = 0;
        return 1;
    }
    const size_t bytes = static_cast<size_t>(*count) * 2;
    if (bytes > 0 && !samples) {
        *count = 0;
        return 1;
    }
    // writeFully writes everything or fails, so on success *count is already right. After a
    // failure it is set to 0, although some bytes may have reached the file.
    if (writeFully(self->descriptor, samples, bytes) < 0) {
        const int err = errno;
        logError(self, "vqe_audio_file: apr_file_write failed; aerr: %d", err);
        *count = 0;
        return err;
    }
    return 0;
}

int fileInit(vqe_audio_file* self, qlog_logger* logger)
{
    if (!self)
        return 1;
    // Allows init to be called again: a logger made by an earlier call is released before the
    // pointer is replaced. A logger passed in is only borrowed.
    if (self->owns_logger && self->logger)
        self->logger->destroy(self->logger);
    self->logger = logger;
    self->owns_logger = 0;
    if (!logger) {
        if (qlog_logger_create(&self->logger) != 0 || !self->logger) {
            // Null makes logError and fileDestroy skip the logger.
            self->logger = nullptr;
            return 1;
        }
        self->owns_logger = 1;
    }
    self->initialised = 1;
    return 0;
}

void fileDestroy(vqe_audio_file* self)
{
    if (!self)
        return;
    // Must come before the logger is released, since closing may still log a failure.
    fileClose(self);
    if (self->owns_logger && self->logger)
        self->logger->destroy(self->logger);
    free(self);
}

} // namespace

int vqe_audio_file_create(vqe_audio_file** out)
{
    if (!out)
        return 1;
    // Zeroed memory gives a record with no logger, no flags and no bounds; fileDestroy returns it
    // with free.
    auto* self = static_cast<vqe_audio_file*>(calloc(1, sizeof(vqe_audio_file)));
    *out = self;
    if (!self)
        return 1;
    self->init = fileInit;
    self->open = fileOpen;
    self->open_os_file = fileOpenOsFile;
    self->close = fileClose;
    self->read = fileRead;
    self->write = fileWrite;
    self->destroy = fileDestroy;
    // 0 is a valid descriptor, so the zeroed field would pass for an open file.
    self->descriptor = -1;
    return 0;
}
