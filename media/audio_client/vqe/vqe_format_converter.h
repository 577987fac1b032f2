#pragma once

// Sample format converter: copies or converts blocks of samples between a device's format and
// signed 16-bit. Kinds:
//   0 int16 -> int16 copy           1 32-bit -> 32-bit copy
//   2 int16 -> float, s * 2^-15     3 float -> int16, nearest of (x * 32767 - 0.5), saturated
//   4 float -> int16 with triangular dither, nearest of (x * 32766 + dither), saturated (the
//     dither state runs on from block to block)
// Float inputs outside full scale saturate at -32768 and 32767; not-a-number converts as 0.
//
// One device thread uses an instance; convert allocates nothing and never logs.

#include <cstdint>

enum {
    VQE_CONVERT_INT16_COPY = 0,
    VQE_CONVERT_32BIT_COPY = 1,
    VQE_CONVERT_INT16_TO_FLOAT = 2,
    VQE_CONVERT_FLOAT_TO_INT16 = 3,
    VQE_CONVERT_FLOAT_TO_INT16_DITHER = 4,
};

struct vqe_format_converter {
    // count samples from in to out (in and out must not overlap unless equal): 0, or 1 when the
    // converter is absent or a buffer is missing.
    int (*convert)(vqe_format_converter* self, const void* in, void* out, uint32_t count);
    // Accepts none.
    void (*destroy)(vqe_format_converter* self);

    int32_t kind;
    // Dither state.
    int32_t previous;
    uint32_t seed1;
    uint32_t seed2;
};

// 0 with a converter of the kind in *out, or 1 for an unknown kind or when memory runs out.
int vqe_format_converter_create(vqe_format_converter** out, int kind);
