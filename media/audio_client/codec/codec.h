#pragma once

// The codec layer: 16-bit mono PCM frames of 20 ms to payload bytes and back, in the ten codec
// modes of codec_mode.h. A codec_t dispatches to the operation table of its mode.
//
// Every operation returns -1 when the record, its state or its operations are missing. Failures
// are logged at the warning level through the logger given at codec_init (dropped without one).
// A record is used by one thread at a time; encode and decode allocate nothing.

#include "media/media_types/codec_mode.h"

#include <cstddef>
#include <cstdint>

struct qlog_logger;

// The operations of one codec, on its own state record.
struct codec_ops {
    // A zero-filled state record, or none when memory is exhausted.
    void* (*alloc)();
    // Configures the state for the mode: 0 or -1. After -1 the state is only fit for destroy.
    int (*init)(void* state, int mode, qlog_logger* logger);
    int (*sample_rate)(void* state);
    int (*samples_per_frame)(void* state);
    // The largest payload of one frame; callers size their packet buffers by it.
    int (*max_frame_bytes)(void* state);
    // On entry *out_bytes is the capacity of out, on success the bytes written. 0 or -1.
    int (*encode)(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes);
    // On entry *out_samples is the capacity of out in samples, on success the samples written.
    // No data means that the frame was lost: the codec conceals it.
    int (*decode)(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples);
    // The samples that one packet decodes to; -1 without data.
    int (*samples_in_packet)(void* state, const uint8_t* data, size_t data_bytes);
    // Releases the codec's resources and the state record.
    void (*destroy)(void* state);
};

// One codec for one stream direction.
struct codec_t {
    int32_t mode;         // 0 until initialised
    void* state;          // owned, released through ops->destroy
    const codec_ops* ops; // borrowed from the mode table
    qlog_logger* logger;  // borrowed, or none
};

// An empty record (mode 0, no state), or none when memory is exhausted.
codec_t* codec_alloc();
// Sets the record up for the mode (1..10): 0 or -1. Logs "Unknown mode in codec_init; mode=%d"
// for any other mode. A failed record keeps no state and is only fit for codec_free. A record
// is initialised once; to change the codec, set up a new record and then free the old one.
int codec_init(codec_t* codec, int mode, qlog_logger* logger);
int codec_get_mode(const codec_t* codec);
int codec_sample_rate(const codec_t* codec);
int codec_samples_per_frame(const codec_t* codec);
int codec_max_frame_bytes(const codec_t* codec);
int codec_encode(codec_t* codec, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes);
int codec_decode(codec_t* codec, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples);
int codec_samples_in_packet(const codec_t* codec, const uint8_t* data, size_t data_bytes);
// Releases the state and the record; accepts none.
void codec_free(codec_t* codec);
