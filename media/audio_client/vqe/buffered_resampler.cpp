/*
 * Turns a pull source of 16-bit samples at one rate into blocks of an exact size at another,
 * through a one-channel Speex resampler. Each call tops up the input buffer from the source,
 * converts, and moves what Speex left unread to the front for the next call. process_buf can
 * change the block size first and then takes the same path.
 */
#include "media/audio_client/vqe/buffered_resampler.h"

#include <speex/speex_resampler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Far beyond any device buffer; keeps the input count and its buffer size in range.
constexpr uint64_t maxInputPerCall = 1u << 24;

// Rounds the input need up and adds one sample: 100 frames at 48000 Hz from 44100 Hz need 91.875,
// so 92 + 1 = 93. Target and input rate are capped at 2^24, so the 64-bit product cannot overflow.
// The rate ratio can still push the result over the cap, which callers must test.
uint64_t inputPerCall(uint64_t target, uint64_t inputRate, uint64_t outputRate)
{
    if (target > maxInputPerCall || inputRate > maxInputPerCall)
        return maxInputPerCall + 1;
    return (target * inputRate + outputRate - 1) / outputRate + 1;
}

int resamplerProcess(buffered_resampler* self, int16_t* out)
{
    if (!self || !out)
        return -1;
    // After the target shrank, more may be carried over than one call takes: ask for nothing
    // then and offer the resampler all of it.
    const uint32_t asked = self->input_per_call > self->fill ? self->input_per_call - self->fill : 0;
    uint32_t got = asked;
    if (asked > 0) {
        self->source(self->input + self->fill, &got, self->user_data);
        // fill is unchanged on this path, so the next call asks for the same count and writes over
        // the partial samples.
        if (got < asked) {
            fprintf(stderr, "buffered resampler err: not enough input. asked for %d and got %d\n",
                    static_cast<int>(asked), static_cast<int>(got));
            return -1;
        }
    }
    // Stays within the buffer, whose capacity never shrinks: this is the larger of fill and
    // input_per_call.
    const uint32_t available = self->fill + asked;
    // Speex takes both counts as limits and writes back what it used.
    spx_uint32_t consumed = available;
    spx_uint32_t produced = self->target;
    const int err = speex_resampler_process_int(self->speex, 0, self->input, &consumed, out, &produced);
    if (err != RESAMPLER_ERR_SUCCESS) {
        fprintf(stderr, "buffered resampler err: %d, in_length: %d, out_length: %d\n", err, static_cast<int>(consumed),
                static_cast<int>(produced));
        self->fill = 0;
        return -1;
    }
    // Keep what the resampler left for the next call, also when it missed the target.
    self->fill = available - consumed;
    // The two ranges may overlap, which memcpy does not allow.
    memmove(self->input, self->input + consumed, self->fill * sizeof(int16_t));
    if (produced != self->target) {
        fprintf(stderr, "buffered_resampler_process - missed target out size: amt: %d  in: %d out: %d\n",
                static_cast<int>(asked), static_cast<int>(consumed), static_cast<int>(produced));
        return -1;
    }
    return 0;
}

int resamplerProcessBuf(buffered_resampler* self, int16_t* out, uint32_t frames)
{
    if (!self)
        return -1;
    if (frames == 0)
        return 0;
    if (frames != self->target) {
        const uint64_t wanted = inputPerCall(frames, self->input_rate, self->output_rate);
        if (wanted > maxInputPerCall)
            return -1;
        const auto perCall = static_cast<uint32_t>(wanted);
        // realloc keeps the carried-over samples. The new target is stored after it, so a failed
        // growth leaves the old block size usable.
        if (perCall > self->input_capacity) {
            auto* grown = static_cast<int16_t*>(realloc(self->input, perCall * sizeof(int16_t)));
            if (!grown)
                return -1;
            self->input = grown;
            self->input_capacity = perCall;
        }
        self->target = frames;
        self->input_per_call = perCall;
    }
    return resamplerProcess(self, out);
}

int resamplerLatency(buffered_resampler* self)
{
    return self ? speex_resampler_get_output_latency(self->speex) : 0;
}

float resamplerLatencyMs(buffered_resampler* self)
{
    if (!self)
        return 0.0f;
    // Latency is counted in output samples: 48 of them at 48000 Hz are 1 ms.
    return static_cast<float>(resamplerLatency(self)) * 1000.0f / static_cast<float>(self->output_rate);
}

// Copes with a partly built instance; the memory comes from calloc and realloc, hence free.
void resamplerDestroy(buffered_resampler* self)
{
    if (!self)
        return;
    if (self->speex)
        speex_resampler_destroy(self->speex);
    free(self->input);
    free(self);
}

} // namespace

int buffered_resampler_create(buffered_resampler** out, uint32_t input_rate, uint32_t output_rate,
                              uint32_t output_frames_per_call, int quality, buffered_resampler_source source,
                              void* user_data)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (input_rate == 0 || output_rate == 0 || !source)
        return -1;
    auto* self = static_cast<buffered_resampler*>(calloc(1, sizeof(buffered_resampler)));
    if (!self)
        return -1;
    self->process = resamplerProcess;
    self->process_buf = resamplerProcessBuf;
    self->latency = resamplerLatency;
    self->latency_ms = resamplerLatencyMs;
    self->destroy = resamplerDestroy;
    self->input_rate = input_rate;
    self->output_rate = output_rate;
    self->target = output_frames_per_call;
    self->source = source;
    self->user_data = user_data;
    const uint64_t perCall = inputPerCall(output_frames_per_call, input_rate, output_rate);
    if (perCall > maxInputPerCall) {
        free(self);
        return -1;
    }
    self->input_per_call = static_cast<uint32_t>(perCall);
    self->input_capacity = self->input_per_call;
    self->input = static_cast<int16_t*>(calloc(self->input_capacity, sizeof(int16_t)));
    int err = RESAMPLER_ERR_SUCCESS;
    self->speex = speex_resampler_init(1, input_rate, output_rate, quality, &err);
    // Both results can be tested together because resamplerDestroy accepts either one missing.
    if (!self->input || !self->speex || err != RESAMPLER_ERR_SUCCESS) {
        resamplerDestroy(self);
        return -1;
    }
    *out = self;
    return 0;
}
