#pragma once

// The last good decoded frame of a codec without concealment of its own (mu-law, PCM, G.722),
// used to fill lost frames: the frame itself, then halved with each further lost frame, and
// silence from the 14th lost frame on, until a good frame is stored again.

#include <cstdint>

struct codec_frame_buffer {
    // Copies one whole frame and restarts the concealment; returns 0.
    int (*store)(codec_frame_buffer* buffer, const int16_t* samples);
    // Writes one concealment frame into out; returns 0.
    int (*conceal)(codec_frame_buffer* buffer, int16_t* out);
    // Frees the samples and the record.
    void (*destroy)(codec_frame_buffer* buffer);
    int32_t frame_samples;
    int32_t concealed_frames; // consecutive concealed frames since the last store
    int16_t* samples;         // frame_samples samples, zero at creation
};

// A new buffer in *out: 0, or -1 when memory is exhausted (nothing is left allocated). The
// sample rate is not kept.
int codec_frame_buffer_create(codec_frame_buffer** out, int sample_rate, int frame_samples);
