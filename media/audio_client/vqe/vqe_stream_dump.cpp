/*
 * Records int16 sample streams to WAV files, one file per stream slot, through a table of function
 * pointers filled in by the create function. Init allocates the slots and has to come before the
 * other per-stream calls, which answer 1 without them. Opening a stream builds its dated path and
 * file; writing then goes either to that file or into the slot's memory buffer, which close
 * flushes. Names, paths and buffers outlive a close, so a slot can be opened again.
 */
#include "media/audio_client/vqe/vqe_stream_dump.h"

#include "media/audio_client/vqe/vqe_audio_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Shared gate for the per-stream calls: before init, streams is null and every index is refused,
// so callers need only test the result.
vqe_stream_dump_stream* streamAt(vqe_stream_dump* self, uint32_t index)
{
    if (!self || !self->streams || index >= self->count)
        return nullptr;
    return &self->streams[index];
}

int dumpInit(qlog_logger* logger, vqe_stream_dump* self, uint32_t capacity, uint32_t count)
{
    // A non-null streams marks the dump as initialised; a second init is refused, which keeps the
    // existing slots from being leaked.
    if (!self || capacity == 0 || count < 1 || count > VQE_STREAM_DUMP_MAX_STREAMS || self->streams)
        return 1;
    self->streams = static_cast<vqe_stream_dump_stream*>(calloc(count, sizeof(vqe_stream_dump_stream)));
    if (!self->streams)
        return 1;
    // Set only after the allocation succeeded, so count never promises slots that do not exist.
    self->capacity = capacity;
    self->count = count;
    self->logger = logger;
    return 0;
}

int dumpSetName(vqe_stream_dump* self, uint32_t index, const char* name)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    if (!stream || !name)
        return 1;
    // Looks at no more than 255 characters, so a 300-character name is cut to its first 255 and a
    // "/" after the cut does not matter.
    const size_t length = strnlen(name, VQE_STREAM_DUMP_MAX_NAME);
    // The name becomes part of a file name inside the dump's directory.
    if (memchr(name, '/', length))
        return 1;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
        return 1;
    memcpy(copy, name, length);
    copy[length] = '\0';
    // The old name goes only once the copy is complete: a failure keeps it, and passing the
    // stream's own name works. An already open file keeps its path; the new name counts at the
    // next open.
    free(stream->name);
    stream->name = copy;
    return 0;
}

int dumpGetPath(vqe_stream_dump* self, uint32_t index, char* buffer, uint32_t length)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    // The path is set by a successful open and kept after close, so it can still be asked for once
    // the file is finished.
    if (!stream || !buffer || length == 0 || !stream->path)
        return 1;
    snprintf(buffer, length, "%s", stream->path);
    return 0;
}

int dumpSetBuffered(vqe_stream_dump* self, uint32_t index, int on)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    if (!stream)
        return 1;
    if (on) {
        // Turning buffering on twice keeps the existing buffer and the samples collected in it.
        if (!stream->buffer) {
            stream->buffer = static_cast<int16_t*>(calloc(self->capacity, sizeof(int16_t)));
            if (!stream->buffer)
                return 1;
        }
        return 0;
    }
    // Samples not yet written out are discarded here; only dumpClose sends them to the file.
    free(stream->buffer);
    stream->buffer = nullptr;
    stream->fill = 0;
    return 0;
}

// Prepares everything in locals and touches the slot only once the file is open and its path
// copied, so a failure up to that point leaves the previous path in place.
int dumpOpen(vqe_stream_dump* self, uint32_t index, const char* directory, int buffered)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    if (!stream || stream->file || !directory || directory[0] == '\0')
        return 1;

    const time_t now = time(nullptr);
    struct tm local { };
    if (!localtime_r(&now, &local))
        return 1;
    char prefix[129];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Month and day are not
    // padded, the time is: 9:05:07 gives "09-05-07".
    int n = snprintf(prefix, sizeof(prefix), "%d-%d-%d__%02d-%02d-%02d__", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (n < 0 || n >= static_cast<int>(sizeof(prefix)))
        return 1;
    char defaultName[33];
    const char* name = stream->name;
    if (!name) {
        // Unnamed streams are told apart by index: 7 gives "stream_007", 1023 gives "stream_1023".
        n = snprintf(defaultName, sizeof(defaultName), "stream_%03u", index);
        if (n < 0 || n >= static_cast<int>(sizeof(defaultName)))
            return 1;
        name = defaultName;
    }
    if (strchr(name, '/'))
        return 1;
    const size_t directoryLength = strlen(directory);
    // The directory was checked to be non-empty above, so the index cannot wrap below zero.
    const char* separator = directory[directoryLength - 1] == '/' ? "" : "/";
    char path[VQE_STREAM_DUMP_MAX_PATH + 1];
    n = snprintf(path, sizeof(path), "%s%s%s%s.wav", directory, separator, prefix, name);
    // snprintf returns the length it needed, so 512 or more means the path was cut; it is refused
    // rather than opening a file under a shortened name.
    if (n < 0 || n >= static_cast<int>(sizeof(path)))
        return 1;

    vqe_audio_file* file = nullptr;
    if (vqe_audio_file_create(&file) != 0 || !file)
        return 1;
    if (file->init(file, self->logger) != 0) {
        file->destroy(file);
        return 1;
    }
    vqe_audio_format format{1, 16000, 16, 0, VQE_AUDIO_FORMAT_PCM};
    // The owner_only setting is read at each open, so changing it does not affect files already
    // open.
    const int32_t flags = VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE | VQE_AUDIO_FILE_TRUNCATE
        | VQE_AUDIO_FILE_NOFOLLOW | (self->owner_only ? VQE_AUDIO_FILE_PRIVATE : 0);
    const int status = file->open(file, path, flags, &format);
    if (status != 0) {
        file->destroy(file);
        return status;
    }
    char* pathCopy = strdup(path);
    if (!pathCopy) {
        file->destroy(file);
        return 1;
    }
    free(stream->path);
    stream->path = pathCopy;
    stream->file = file;
    stream->fill = 0;
    // Zero does not turn buffering off: a buffer from dumpSetBuffered or an earlier open stays in
    // use.
    if (buffered)
        return dumpSetBuffered(self, index, 1);
    return 0;
}

int dumpClose(vqe_stream_dump* self, uint32_t index)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    if (!stream || !stream->file)
        return 1;
    int status = 0;
    if (stream->buffer && stream->fill > 0) {
        // The write call takes the sample count in and hands back the count written, so a short
        // write shows up even when the status is 0.
        uint32_t written = stream->fill;
        status = stream->file->write(stream->file, stream->buffer, &written);
        if (status == 0 && written < stream->fill)
            status = 1;
    }
    // The file is released and the slot reset even when the flush failed; the buffer itself stays
    // allocated for the next open.
    stream->fill = 0;
    stream->file->destroy(stream->file);
    stream->file = nullptr;
    return status;
}

int dumpWrite(vqe_stream_dump* self, uint32_t index, const int16_t* samples, uint32_t count)
{
    vqe_stream_dump_stream* stream = streamAt(self, index);
    if (!stream)
        return 1;
    // Callers may write without knowing whether a dump is running; this comes before the sample
    // check, so a closed stream accepts a null pointer too.
    if (!stream->file)
        return 0;
    if (count > 0 && !samples)
        return 1;
    if (!stream->buffer) {
        uint32_t written = count;
        return stream->file->write(stream->file, samples, &written);
    }
    if (count > 0 && stream->fill >= self->capacity)
        return 1;
    // fill never exceeds capacity, so this cannot wrap. With capacity 1000, fill 900 and count
    // 160, 100 samples are kept, 60 are dropped and the answer is 0; the next non-empty write
    // answers 1.
    const uint32_t room = self->capacity - stream->fill;
    const uint32_t kept = count < room ? count : room;
    memcpy(stream->buffer + stream->fill, samples, static_cast<size_t>(kept) * sizeof(int16_t));
    stream->fill += kept;
    return 0;
}

void dumpDestroy(vqe_stream_dump* self)
{
    if (!self)
        return;
    // Also works on a dump that was never initialised, as the loop stops on null streams. Streams
    // whose buffered samples matter must be closed first.
    for (uint32_t i = 0; self->streams && i < self->count; ++i) {
        vqe_stream_dump_stream& stream = self->streams[i];
        free(stream.buffer);
        free(stream.name);
        free(stream.path);
        if (stream.file)
            stream.file->destroy(stream.file);
    }
    free(self->streams);
    free(self);
}

} // namespace

int vqe_stream_dump_create(vqe_stream_dump** out)
{
    if (!out)
        return 1;
    // Zeroed memory is what init relies on: streams must be null for it to accept the dump.
    auto* self = static_cast<vqe_stream_dump*>(calloc(1, sizeof(vqe_stream_dump)));
    *out = self;
    if (!self)
        return 1;
    self->init = dumpInit;
    self->set_name = dumpSetName;
    self->get_path = dumpGetPath;
    self->set_buffered = dumpSetBuffered;
    self->open = dumpOpen;
    self->close = dumpClose;
    self->write = dumpWrite;
    self->destroy = dumpDestroy;
    return 0;
}
