/*
 * Filters capture samples in place with a recursive filter in integer arithmetic. The split-buffer
 * and raw entry points run the same loop over the same stored inputs and outputs, so one instance
 * should serve one continuous signal. Init must come before filtering, as it loads the
 * coefficients.
 */
#include "media/audio_client/vqe/vqe_hi_pass.h"

#include "media/audio_client/vqe/vqe_split_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Scaled by 4096, so 8002 is about 1.954. The first three sum to 0, which is why a constant input
// fades to nothing.
constexpr int16_t coefficients16k[5] = {4012, -8024, 4012, 8002, -3913};

int hiPassInit(vqe_owner* owner, vqe_hi_pass* self)
{
    if (!self)
        return 1;
    self->owner = owner;
    memcpy(self->coefficients, coefficients16k, sizeof(coefficients16k));
    memset(self->y, 0, sizeof(self->y));
    memset(self->x, 0, sizeof(self->x));
    self->enabled = 0;
    return 0;
}

int hiPassSetEnabled(vqe_hi_pass* self, int on)
{
    if (!self || (on != 0 && on != 1))
        return 1;
    self->enabled = on;
    return 0;
}

int hiPassGetEnabled(vqe_hi_pass* self)
{
    return self ? self->enabled : 0;
}

int hiPassProcessRaw(vqe_hi_pass* self, int16_t* samples, uint32_t count)
{
    if (!self || (count > 0 && !samples))
        return 1;
    const int32_t b0 = self->coefficients[0];
    const int32_t b1 = self->coefficients[1];
    const int32_t b2 = self->coefficients[2];
    const int32_t a1 = self->coefficients[3]; // -a1
    const int32_t a2 = self->coefficients[4]; // -a2
    int16_t* y = self->y;
    int16_t* x = self->x;
    for (uint32_t i = 0; i < count; ++i) {
        // Feedback: the low parts at Q15 first, then the high parts.
        int32_t t = (y[1] * a1 + y[3] * a2) >> 15;
        t += y[0] * a1 + y[2] * a2;
        // The stored outputs are at half scale, so doubling brings the feedback to the Q12 of the
        // feed-forward terms.
        t *= 2;
        // Feed-forward.
        t += b0 * samples[i] + b1 * x[0] + b2 * x[1];
        x[1] = x[0];
        // Must be saved before the output overwrites samples[i] below.
        x[0] = samples[i];
        // Keep the output in high and low parts for the next feedback.
        y[2] = y[0];
        y[3] = y[1];
        y[0] = static_cast<int16_t>(t >> 13);
        // Keeps the 13 bits the high part dropped: t = 20000 gives y[0] = 2 and y[1] = (20000 -
        // 16384) * 4 = 14464. The state is taken before rounding and limiting, so neither enters
        // the feedback.
        y[1] = static_cast<int16_t>((t - static_cast<int32_t>(static_cast<uint32_t>(y[0]) << 13)) * 4);
        // Round, limit and scale back to Q0.
        t += 2048;
        // The limits are 2^27 - 1 and -2^27, which the shift by 12 turns into 32767 and -32768.
        if (t > 134217727)
            t = 134217727;
        else if (t < -134217728)
            t = -134217728;
        samples[i] = static_cast<int16_t>(t >> 12);
    }
    return 0;
}

int hiPassProcess(vqe_hi_pass* self, vqe_split_buffer* split)
{
    if (!self || !self->enabled)
        return 0;
    if (!split)
        return 1;
    int16_t* band = split->int16_band0(split);
    if (!band)
        return 1;
    return hiPassProcessRaw(self, band, static_cast<uint32_t>(split->band_length));
}

void hiPassDestroy(vqe_hi_pass* self)
{
    free(self);
}

} // namespace

int vqe_hi_pass_create(vqe_hi_pass** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_hi_pass*>(calloc(1, sizeof(vqe_hi_pass)));
    *out = self;
    if (!self)
        return 1;
    self->init = hiPassInit;
    self->set_enabled = hiPassSetEnabled;
    self->get_enabled = hiPassGetEnabled;
    self->process = hiPassProcess;
    self->process_raw = hiPassProcessRaw;
    self->destroy = hiPassDestroy;
    return 0;
}
