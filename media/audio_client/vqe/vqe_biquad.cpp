/*
 * Runs sample blocks through a second-order filter and computes its coefficients from audio design
 * values. biquadSet turns frequency, Q and gain into five coefficients using the bilinear
 * transform; biquadProcess applies them and keeps two state values between blocks. Both work on
 * the same record without locking, so calls must not overlap.
 */
#include "media/audio_client/vqe/vqe_biquad.h"

#include <cmath>
#include <new>
#include <numbers>

namespace {

void biquadProcess(vqe_biquad* self, float* samples, uint32_t count)
{
    if (!self || (count > 0 && !samples))
        return;
    // The state lives in locals during the loop and is stored back once, after the range check.
    float z1 = self->z1;
    float z2 = self->z2;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float y = self->a0 * x + z1;
        // The order matters: z1 needs the old z2, so it is updated before z2, and both need the y
        // just computed.
        z1 = self->a1 * x + z2 - self->b1 * y;
        z2 = self->a2 * x - self->b2 * y;
        samples[i] = y;
    }
    // Flush denormal and runaway states.
    const float m1 = std::fabs(z1);
    const float m2 = std::fabs(z2);
    // Checked once per block. 1e-15 lies far above the smallest normal float, so a fading tail
    // becomes zero before it reaches slow denormal arithmetic.
    self->z1 = (m1 < 1e-15f || m1 > 1e15f) ? 0.0f : z1;
    self->z2 = (m2 < 1e-15f || m2 > 1e15f) ? 0.0f : z2;
}

int biquadSet(vqe_biquad* self, int type, double fc, double q, double gain_db)
{
    // Written as negated comparisons so that NaN is refused too.
    if (!self || !(fc > 0.0 && fc < 0.5) || !(q > 0.0))
        return 1;
    self->type = type;
    self->fc = fc;
    self->q = q;
    self->gain_db = gain_db;

    // Linear size of the gain without its sign: 6 dB and -6 dB both give about 1.995, and the sign
    // picks the branch below.
    const double v = std::pow(10.0, std::fabs(gain_db) / 20.0);
    // The tangent makes the digital filter meet its design frequency exactly. fc 0.25 gives k = 1,
    // and k grows without limit towards 0.5.
    const double k = std::tan(std::numbers::pi * fc);
    const double k2 = k * k;
    const double sqrt2 = std::numbers::sqrt2;
    const double sqrt2v = std::sqrt(2.0 * v);
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    switch (type) {
    case VQE_BIQUAD_LOW_PASS: {
        // With fc 0.25 and q 0.707, n is about 0.293, so a0 = 0.293, a1 = 0.586, a2 = 0.293, b1 =
        // 0 and b2 = 0.172; the gain at 0 Hz is 1.
        const double n = 1.0 / (1.0 + k / q + k2);
        a0 = k2 * n;
        a1 = 2.0 * a0;
        a2 = a0;
        b1 = 2.0 * (k2 - 1.0) * n;
        b2 = (1.0 - k / q + k2) * n;
        break;
    }
    case VQE_BIQUAD_HIGH_PASS: {
        const double n = 1.0 / (1.0 + k / q + k2);
        a0 = n;
        a1 = -2.0 * a0;
        a2 = a0;
        b1 = 2.0 * (k2 - 1.0) * n;
        b2 = (1.0 - k / q + k2) * n;
        break;
    }
    case VQE_BIQUAD_BAND_PASS: {
        const double n = 1.0 / (1.0 + k / q + k2);
        a0 = k / q * n;
        a1 = 0.0;
        a2 = -a0;
        b1 = 2.0 * (k2 - 1.0) * n;
        b2 = (1.0 - k / q + k2) * n;
        break;
    }
    case VQE_BIQUAD_NOTCH: {
        const double n = 1.0 / (1.0 + k / q + k2);
        a0 = (1.0 + k2) * n;
        a1 = 2.0 * (k2 - 1.0) * n;
        a2 = a0;
        b1 = a1;
        b2 = (1.0 - k / q + k2) * n;
        break;
    }
    case VQE_BIQUAD_PEAK:
        // A boost has v in the numerator, a cut has it in the denominator, so equal boost and cut
        // cancel each other. At 0 dB both sides match and the signal passes unchanged.
        if (gain_db >= 0.0) {
            const double n = 1.0 / (1.0 + k / q + k2);
            a0 = (1.0 + v * k / q + k2) * n;
            a1 = 2.0 * (k2 - 1.0) * n;
            a2 = (1.0 - v * k / q + k2) * n;
            b1 = a1;
            b2 = (1.0 - k / q + k2) * n;
        } else {
            const double n = 1.0 / (1.0 + v * k / q + k2);
            a0 = (1.0 + k / q + k2) * n;
            a1 = 2.0 * (k2 - 1.0) * n;
            a2 = (1.0 - k / q + k2) * n;
            b1 = a1;
            b2 = (1.0 - v * k / q + k2) * n;
        }
        break;
    case VQE_BIQUAD_LOW_SHELF:
        // The shelves ignore q, though it must still be positive. Here the gain is v at 0 Hz and 1
        // at half the sample rate; the high shelf is the reverse.
        if (gain_db >= 0.0) {
            const double n = 1.0 / (1.0 + sqrt2 * k + k2);
            a0 = (1.0 + sqrt2v * k + v * k2) * n;
            a1 = 2.0 * (v * k2 - 1.0) * n;
            a2 = (1.0 - sqrt2v * k + v * k2) * n;
            b1 = 2.0 * (k2 - 1.0) * n;
            b2 = (1.0 - sqrt2 * k + k2) * n;
        } else {
            const double n = 1.0 / (1.0 + sqrt2v * k + v * k2);
            a0 = (1.0 + sqrt2 * k + k2) * n;
            a1 = 2.0 * (k2 - 1.0) * n;
            a2 = (1.0 - sqrt2 * k + k2) * n;
            b1 = 2.0 * (v * k2 - 1.0) * n;
            b2 = (1.0 - sqrt2v * k + v * k2) * n;
        }
        break;
    case VQE_BIQUAD_HIGH_SHELF:
        if (gain_db >= 0.0) {
            const double n = 1.0 / (1.0 + sqrt2 * k + k2);
            a0 = (v + sqrt2v * k + k2) * n;
            a1 = 2.0 * (k2 - v) * n;
            a2 = (v - sqrt2v * k + k2) * n;
            b1 = 2.0 * (k2 - 1.0) * n;
            b2 = (1.0 - sqrt2 * k + k2) * n;
        } else {
            const double n = 1.0 / (v + sqrt2v * k + k2);
            a0 = (1.0 + sqrt2 * k + k2) * n;
            a1 = 2.0 * (k2 - 1.0) * n;
            a2 = (1.0 - sqrt2 * k + k2) * n;
            b1 = 2.0 * (k2 - v) * n;
            b2 = (v - sqrt2v * k + k2) * n;
        }
        break;
    // Leaving here skips the stores below, which would otherwise set all coefficients to zero and
    // silence the filter.
    default: return 0; // only the design values
    }
    self->a0 = static_cast<float>(a0);
    self->a1 = static_cast<float>(a1);
    self->a2 = static_cast<float>(a2);
    self->b1 = static_cast<float>(b1);
    self->b2 = static_cast<float>(b2);
    return 0;
}

void biquadDestroy(vqe_biquad* self)
{
    delete self;
}

} // namespace

int vqe_biquad_create(vqe_biquad** out)
{
    if (!out)
        return -1;
    *out = new (std::nothrow) vqe_biquad{
        // Values follow the field order of the struct. a0 = 1 with the rest 0 makes y = x.
        biquadProcess, biquadSet, biquadDestroy, VQE_BIQUAD_LOW_PASS, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5,
        0.707,         0.0};
    return *out ? 0 : -1;
}
