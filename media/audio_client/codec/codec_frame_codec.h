#pragma once

// The part shared by the codecs that conceal lost frames with a codec_frame_buffer (mu-law,
// PCM, G.722): their per-mode sizes, the frame buffer, the common input and output checks.
// A codec's state record starts with a frame_codec_state, so the getters below serve as its
// table operations.

#include "media/audio_client/codec/codec_frame_buffer.h"

#include <cstddef>
#include <cstdint>

struct qlog_logger;

struct frame_codec_state {
    int32_t sample_rate;
    int32_t samples_per_frame;
    int32_t bytes_per_frame;
    codec_frame_buffer* frame_buffer;
    qlog_logger* logger;
};

// A zero-filled frame_codec_state, or none.
void* frame_codec_alloc();
// Sets the sizes and the logger and creates the frame buffer: 0, or -1 when that fails.
int frame_codec_setup(frame_codec_state* state, int sample_rate, int samples_per_frame, int bytes_per_frame,
                      qlog_logger* logger);
// Destroys the frame buffer (when there is one).
void frame_codec_release(frame_codec_state* state);
// Releases and frees a plain frame_codec_state.
void frame_codec_destroy(void* state);

int frame_codec_sample_rate(void* state);
int frame_codec_samples_per_frame(void* state);
int frame_codec_max_frame_bytes(void* state);

// The encoder's input and capacity checks, logged under the function's name: 0 or -1.
int frame_codec_check_encode(const frame_codec_state* state, const char* function, size_t sample_count,
                             const uint8_t* out, const size_t* out_bytes);

enum frame_codec_decode_step {
    FRAME_CODEC_FAILED = -1,
    FRAME_CODEC_CONCEALED = 0, // the frame was lost and has been concealed: done
    FRAME_CODEC_DECODE = 1,    // the data passed the checks: decode it
};
// The decoder's capacity check, the concealment of a lost frame (no data; *out_samples becomes
// one frame) and the input size check, logged under the function's name.
frame_codec_decode_step frame_codec_begin_decode(frame_codec_state* state, const char* function, const uint8_t* data,
                                                 size_t data_bytes, int16_t* out, size_t* out_samples);
// Reports the decoded samples and keeps the frame for concealment; returns 0.
int frame_codec_end_decode(frame_codec_state* state, const int16_t* out, size_t samples, size_t* out_samples);
