#pragma once

// Stream dump: a numbered set of named sample streams (16 kHz mono), each written to its own
// dated WAV file "<year>-<month>-<day>__HH-MM-SS__<name>.wav" in a directory, either straight
// through or collected in memory (up to the capacity) and written out at close, so that the
// processing thread touches no disk while audio runs. The voice processor keeps its per-stage
// audio log in one.
//
// Files are only ever made inside the directory given to open: a stream name with a "/" is
// refused, an empty directory is refused, and the file itself may not be a symbolic link.
// Failures answer 1 (or the WAV file's status); the WAV file logs its own errors through the
// logger given at init. Samples are never logged. One thread uses a dump; it owns its buffers,
// names, paths and open files, never the logger.

#include <cstdint>

struct qlog_logger;
struct vqe_audio_file;

enum { VQE_STREAM_DUMP_MAX_STREAMS = 1024, VQE_STREAM_DUMP_MAX_NAME = 255, VQE_STREAM_DUMP_MAX_PATH = 511 };

struct vqe_stream_dump_stream {
    int16_t* buffer; // capacity samples when buffered, else none
    uint32_t fill;
    char* name;
    char* path;
    vqe_audio_file* file;
};

struct vqe_stream_dump {
    // 0, or 1 when capacity is 0, count is not within 1..1024, the dump is already initialised or
    // memory runs out. The logger (may be none) is handed to the stream files.
    int (*init)(qlog_logger* logger, vqe_stream_dump* self, uint32_t capacity, uint32_t count);
    // Keeps a copy of at most 255 characters: 1 for a bad index, a name holding "/" or no memory.
    int (*set_name)(vqe_stream_dump* self, uint32_t index, const char* name);
    // Copies the stream's file path into buffer (cut to length - 1 characters, always
    // terminated): 0, or 1 for a bad index, no buffer, no length or no path.
    int (*get_path)(vqe_stream_dump* self, uint32_t index, char* buffer, uint32_t length);
    // on: a zeroed buffer of capacity samples if there is none; off: frees it. 1 for a bad index
    // or no memory.
    int (*set_buffered)(vqe_stream_dump* self, uint32_t index, int on);
    // Creates the stream's dated file in directory (a "/" is put between them unless directory
    // ends in one): 0, or 1 for a bad index, a stream that is open, no directory or a path longer
    // than 511 characters, or the WAV file's status.
    int (*open)(vqe_stream_dump* self, uint32_t index, const char* directory, int buffered);
    // Writes out the buffered samples and closes the file (fixing its header): 1 when the stream
    // is not open or fewer samples were written than buffered, else the write's status.
    int (*close)(vqe_stream_dump* self, uint32_t index);
    // 1 for a bad index; 0 doing nothing for a stream that is not open. Unbuffered: the file
    // write's status. Buffered: 1 when count > 0 and the buffer is full, else the samples that
    // fit are kept (the rest dropped) and 0.
    int (*write)(vqe_stream_dump* self, uint32_t index, const int16_t* samples, uint32_t count);
    // Destroys open files without writing their buffers, frees everything. Accepts none.
    void (*destroy)(vqe_stream_dump* self);

    uint32_t capacity;
    uint32_t count;
    vqe_stream_dump_stream* streams;
    qlog_logger* logger; // not owned
    // Set before open: the files it makes are the owner's only (0600).
    int32_t owner_only;
};

// 0 with an empty dump in *out, or 1 when memory runs out.
int vqe_stream_dump_create(vqe_stream_dump** out);
