#pragma once

// The gain memory of the device layer: the microphone and speaker gains (dB relative to the
// device maximum) that the autogain arrived at, per pair of input and output device, kept from
// call to call. The key of a gain is "com.kivo.audio.vqe.pair.<input UID>.<output UID>.<suffix>"
// with the suffix "autogain.mic" or "autogain.spk". Inside a UID, '.', '%', '=', spaces and
// control characters are written as %XX, so that no two device pairs share a key and a key is
// one word of one line; a key longer than 511 bytes cannot be built (it is never cut short).
//
// A store keeps its gains in memory and, when it has a file, in that file: a small key-value
// file ("key=value" lines), written whole (a private temporary file beside it, 0600, then
// renamed over it) on sync, read once when the store is made. A file that cannot be read, is
// larger than SND_GAIN_MEMORY_FILE_LIMIT or has any line that is not a key and a finite number
// gives an empty memory; it is replaced at the next sync. Without a file the memory lasts as long
// as the store.
//
// The application hands the process its file at launch (snd_gain_memory_install); the device
// layer uses the shared store. A store is safe from any thread (a lock of its own). Gains and
// UIDs are never logged here; nothing here logs.

#include <cstddef>
#include <memory>
#include <string>

#define SND_GAIN_MEMORY_MIC "autogain.mic"
#define SND_GAIN_MEMORY_SPK "autogain.spk"

enum {
    SND_GAIN_MEMORY_KEY_SIZE = 512,
    SND_GAIN_MEMORY_FILE_LIMIT = 1 << 20,
};

// Results.
enum {
    SND_GAIN_MEMORY_OK = 0,
    SND_GAIN_MEMORY_NONE = 1,    // the key cannot be built, or nothing is stored under it
    SND_GAIN_MEMORY_DAMAGED = 2, // the file was unreadable, oversized or damaged: empty memory
    SND_GAIN_MEMORY_IO_ERROR = 3 // the file could not be written
};

struct snd_gain_memory;

// The key of a pair's gain into out (size bytes, the terminating NUL included): 0, or 1 when a
// UID is missing or empty or the key does not fit.
int snd_gain_memory_key(const char* input_uid, const char* output_uid, const char* suffix, char* out, size_t size);

// A store over the file at path (empty: memory only) in *out. Answers 0, or
// SND_GAIN_MEMORY_DAMAGED when an existing file gave nothing (the store is empty then); 1 only
// without out.
int snd_gain_memory_create(const std::string& path, std::shared_ptr<snd_gain_memory>* out);

// 0 with the gain in *gain_db, or 1 when the key cannot be built or nothing is stored.
int snd_gain_memory_lookup(snd_gain_memory* memory, const char* input_uid, const char* output_uid, const char* suffix,
                           float* gain_db);
// Keeps the gain in memory: 0, or 1 when the key cannot be built (nothing is kept then).
int snd_gain_memory_store(snd_gain_memory* memory, const char* input_uid, const char* output_uid, const char* suffix,
                          float gain_db);
// Writes every gain to the file: 0 (also without a file), or SND_GAIN_MEMORY_IO_ERROR (the file
// as it was stays).
int snd_gain_memory_sync(snd_gain_memory* memory);

// The process's store: over the file at path from now on (see snd_gain_memory_create for the
// answer). Called by the application at launch.
int snd_gain_memory_install(const std::string& path);
// Back to a memory-only store.
void snd_gain_memory_uninstall();
// The installed store, or a memory-only one of the process when none is installed.
std::shared_ptr<snd_gain_memory> snd_gain_memory_shared();
