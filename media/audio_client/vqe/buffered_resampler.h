#pragma once

// Buffered resampler: a speexdsp resampler (one channel, 16-bit) that produces exactly the
// requested number of output samples per call. It pulls input from a source function into its
// own buffer and carries what the resampler did not consume over to the next call, so the
// source is only ever asked for what the buffer lacks.
//
// Failures answer -1 and are written to standard error (never through the engine's logger);
// the output buffer is then not (or not completely) filled, and the caller plays silence.
// process allocates nothing; only a change of the requested frame count in process_buf may grow
// the input buffer. One thread (the render callback) uses an instance. Samples are never logged.

#include <cstdint>

struct SpeexResamplerState_;

// Asked to write *count samples at the input rate into buffer; sets *count to how many it wrote.
using buffered_resampler_source = void (*)(int16_t* buffer, uint32_t* count, void* user_data);

struct buffered_resampler {
    // Writes exactly the current target number of output samples into out: 0 or -1.
    int (*process)(buffered_resampler* self, int16_t* out);
    // 0 at once for 0 frames; a frame count other than the target becomes the target first
    // (-1 when the input buffer cannot grow); then process.
    int (*process_buf)(buffered_resampler* self, int16_t* out, uint32_t frames);
    // The resampler's delay in output samples, and in milliseconds.
    int (*latency)(buffered_resampler* self);
    float (*latency_ms)(buffered_resampler* self);
    // Accepts none.
    void (*destroy)(buffered_resampler* self);

    int16_t* input;
    uint32_t input_capacity;
    // Samples carried over from the last call, at the front of input.
    uint32_t fill;
    uint32_t input_rate;
    uint32_t output_rate;
    // Output samples per call.
    uint32_t target;
    buffered_resampler_source source;
    void* user_data;
    SpeexResamplerState_* speex;
    // ceil(target * input rate / output rate) + 1.
    uint32_t input_per_call;
};

// 0 with the resampler in *out, or -1 (nothing made) when the rates are not positive, the Speex
// resampler cannot be set up (quality 0..10) or memory runs out.
int buffered_resampler_create(buffered_resampler** out, uint32_t input_rate, uint32_t output_rate,
                              uint32_t output_frames_per_call, int quality, buffered_resampler_source source,
                              void* user_data);
