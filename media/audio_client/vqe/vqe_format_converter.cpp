#include "media/audio_client/vqe/vqe_format_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace {

int copy16(vqe_format_converter*, const void* in, void* out, uint32_t count)
{
    if (in != out)
        memmove(out, in, static_cast<size_t>(count) * sizeof(int16_t));
    return 0;
}

int copy32(vqe_format_converter*, const void* in, void* out, uint32_t count)
{
    if (in != out)
        memmove(out, in, static_cast<size_t>(count) * sizeof(int32_t));
    return 0;
}

int int16ToFloat(vqe_format_converter*, const void* in, void* out, uint32_t count)
{
    const auto* from = static_cast<const int16_t*>(in);
    auto* to = static_cast<float*>(out);
    for (uint32_t i = 0; i < count; ++i)
        to[i] = static_cast<float>(from[i]) * (1.0f / 32768.0f);
    return 0;
}

// 1.5 * 2^23: a float of magnitude below 2^22 plus this lies where floats are whole numbers, so
// the addition rounds it to the nearest integer, ties to even, and the subtraction is exact.
constexpr float kRoundingBias = 12582912.0f;

// Nearest integer with ties to even, saturated to 16 bits.
int16_t roundToInt16(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    return static_cast<int16_t>((value + kRoundingBias) - kRoundingBias);
}

int floatToInt16(vqe_format_converter*, const void* in, void* out, uint32_t count)
{
    const auto* from = static_cast<const float*>(in);
    auto* to = static_cast<int16_t*>(out);
    for (uint32_t i = 0; i < count; ++i)
        to[i] = roundToInt16(from[i] * 32767.0f - 0.5f);
    return 0;
}

int floatToInt16Dither(vqe_format_converter* self, const void* in, void* out, uint32_t count)
{
    const auto* from = static_cast<const float*>(in);
    auto* to = static_cast<int16_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
        self->seed1 = self->seed1 * 196314165u + 907633515u;
        self->seed2 = self->seed2 * 196314165u + 907633515u;
        const int32_t current = (static_cast<int32_t>(self->seed1) >> 18) + (static_cast<int32_t>(self->seed2) >> 18);
        const float dither = static_cast<float>(current - self->previous) * 3.0518509e-5f;
        self->previous = current;
        // The dithered value rounded to the nearest step (ties to even), saturated: rounding the
        // value itself keeps odd steps, so silence comes out as -1, 0 or 1 with the dither.
        to[i] = roundToInt16(from[i] * 32766.0f + dither);
    }
    return 0;
}

using ConvertFunction = int (*)(vqe_format_converter*, const void*, void*, uint32_t);

constexpr ConvertFunction kinds[] = {copy16, copy32, int16ToFloat, floatToInt16, floatToInt16Dither};

struct ConverterRecord : vqe_format_converter {
    ConvertFunction function;
};

int convertChecked(vqe_format_converter* self, const void* in, void* out, uint32_t count)
{
    if (!self)
        return 1;
    if (count == 0)
        return 0;
    if (!in || !out)
        return 1;
    return static_cast<ConverterRecord*>(self)->function(self, in, out, count);
}

void converterDestroy(vqe_format_converter* self)
{
    delete static_cast<ConverterRecord*>(self);
}

} // namespace

int vqe_format_converter_create(vqe_format_converter** out, int kind)
{
    if (!out)
        return 1;
    *out = nullptr;
    if (kind < 0 || kind >= static_cast<int>(std::size(kinds)))
        return 1;
    auto* record = new (std::nothrow) ConverterRecord{};
    if (!record)
        return 1;
    record->convert = convertChecked;
    record->destroy = converterDestroy;
    record->kind = kind;
    record->previous = 0;
    record->seed1 = 22222;
    record->seed2 = 5555555;
    record->function = kinds[kind];
    *out = record;
    return 0;
}
