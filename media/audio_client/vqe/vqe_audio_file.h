#pragma once

// WAV audio file: reads and writes RIFF/WAVE files of signed 16-bit PCM samples. A new file gets
// the plain 44-byte header, whose sizes are fixed at close; reading accepts a format chunk of 16
// bytes or one with an extra-size field (18 + extra bytes), followed directly by the data chunk.
//
// Reading checks the header against the file: a truncated header, a format chunk whose size does
// not match its extra-size field, a chunk other than "data" after the format chunk, no channels,
// or a data chunk that claims more bytes than the file holds are refused. Reads never go past the
// data chunk, and nothing is allocated from a size found in a file. Opening an existing file for
// writing without truncating it appends to its samples after checking that the formats agree.
//
// Every failure is logged through the logger's error operation with the system error number
// where there is one, and returned (1 or the error number); sample data is never logged. One
// thread uses a file at a time. The file owns its descriptor and, when it made it, its logger.

#include <cstdint>

struct qlog_logger;

// Open flags; the values of the runtime library this format code grew up with.
enum {
    VQE_AUDIO_FILE_READ = 0x1,
    VQE_AUDIO_FILE_WRITE = 0x2,
    VQE_AUDIO_FILE_CREATE = 0x4,
    VQE_AUDIO_FILE_TRUNCATE = 0x10,
    VQE_AUDIO_FILE_BINARY = 0x20,
    VQE_AUDIO_FILE_BUFFERED = 0x80,
    // Refuse to open a symbolic link as the file itself.
    VQE_AUDIO_FILE_NOFOLLOW = 0x10000,
    // Readable and writable by the owner only (0600), also when the file was already there.
    VQE_AUDIO_FILE_PRIVATE = 0x20000,
};

enum { VQE_AUDIO_FORMAT_PCM = 1 };

struct vqe_audio_format {
    int32_t channels;
    int32_t sample_rate;
    int32_t bits_per_sample;
    int64_t frames;
    int32_t format_tag;
};

struct vqe_audio_file {
    // 0, or 1 when no logger is given and one cannot be made.
    int (*init)(vqe_audio_file* self, qlog_logger* logger);
    // Opens path with flags (READ or WRITE required) and reads or writes the header. Reading only
    // fills *format; writing a new or truncated file takes *format (16-bit PCM only) for the
    // header; writing to a file that holds data checks *format against its header.
    int (*open)(vqe_audio_file* self, const char* path, int32_t flags, vqe_audio_format* format);
    // The same on an open descriptor, which the file then owns (it is closed on failure too).
    int (*open_os_file)(vqe_audio_file* self, int descriptor, int32_t flags, vqe_audio_format* format);
    // Fixes the header's sizes when written to, closes the file. 0 for a closed file.
    int (*close)(vqe_audio_file* self);
    // Reads up to *count samples; *count becomes the samples read (0 at the end of the data).
    int (*read)(vqe_audio_file* self, int16_t* out, uint32_t* count);
    // Writes *count samples; *count becomes the samples written.
    int (*write)(vqe_audio_file* self, const int16_t* samples, uint32_t* count);
    // Closes, releases its own logger and the record. Accepts none.
    void (*destroy)(vqe_audio_file* self);

    // -1 when closed.
    int descriptor;
    int32_t initialised;
    int32_t flags;
    // 44, or 46 + the extra size of the format chunk.
    int32_t data_offset;
    // End of the data chunk when opened for reading only (reads stop there), else 0.
    int64_t data_end;
    qlog_logger* logger;
    int32_t owns_logger;
};

// 0 with a closed file in *out, or 1 when memory runs out.
int vqe_audio_file_create(vqe_audio_file** out);
