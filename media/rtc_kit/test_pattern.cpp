#include "media/rtc_kit/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "media/kit_adaptations/i420_frame_fill.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr int kCodeBits = 16;
constexpr uint8_t kDark = 16;
constexpr uint8_t kLight = 235;
// A block whose middle averages within this of the midpoint is neither dark nor light.
constexpr int kUndecided = 50;

int blockSize(int width)
{
    return width / (2 * kCodeBits);
}

// The check drawn beside the number: its CRC-16 (polynomial 0x1021, from 0xFFFF), whose every bit
// depends on many of the number's, so that a code mixed from two frames' blocks fails it.
uint16_t checkOf(uint16_t number)
{
    uint16_t crc = 0xFFFF;
    for (int byte = 1; byte >= 0; --byte) {
        crc ^= uint16_t((number >> (8 * byte)) & 0xFF) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace

int TestPatternCodeHeight(int width)
{
    return blockSize(width);
}

namespace {

// The pattern in terms of one column and one row, so that a picture costs a few transcendental
// functions per column and row, not per pixel. Every value is made by combine(), one way.
struct ColumnTerms {
    double sine;
    double box;
};
struct RowTerms {
    double gradient;
    double box;
};

double phase(uint32_t number)
{
    return double(number % 3600);
}

ColumnTerms columnTerms(int x, uint32_t number, int width)
{
    // Sizes in fractions of the picture, so that every size shows the same picture.
    const double u = double(x) / width, t = phase(number);
    const double boxX = std::fmod(t / 150, 0.8) + 0.05, half = 0.08;
    const double dx = std::max(0.0, std::abs(u - boxX) - half);
    return {35 * std::sin(2 * std::numbers::pi * (u * 2 + t / 90)), std::exp(-(dx * dx) / 0.0008)};
}

RowTerms rowTerms(int y, int height)
{
    const double v = double(y) / height, boxY = 0.4, half = 0.08;
    const double dy = std::max(0.0, std::abs(v - boxY) - half);
    return {50 + 70 * v, std::exp(-(dy * dy) / 0.0008)};
}

uint8_t combine(const ColumnTerms& column, const RowTerms& row)
{
    const double value = row.gradient + column.sine + 70 * (column.box * row.box);
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

} // namespace

uint8_t TestPatternLuma(int x, int y, uint32_t number, int width, int height)
{
    return combine(columnTerms(x, number, width), rowTerms(y, height));
}

void DrawTestPatternLuma(uint8_t* y, int stride, uint32_t number, int width, int height)
{
    if (!y || width <= 0 || height <= 0)
        return;
    std::vector<ColumnTerms> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = columnTerms(x, number, width);
    for (int row = 0; row < height; ++row) {
        const RowTerms terms = rowTerms(row, height);
        uint8_t* line = y + ptrdiff_t(row) * stride;
        for (int x = 0; x < width; ++x)
            line[x] = combine(columns[size_t(x)], terms);
    }
}

void DrawTestPattern(webrtc::I420VideoFrame* frame, uint32_t number)
{
    if (!frame || frame->IsZeroSize())
        return;
    const int width = frame->width(), height = frame->height(), stride = frame->stride(webrtc::kYPlane);
    i420_frame_fill_planes(frame, 128);
    uint8_t* y = frame->buffer(webrtc::kYPlane);
    DrawTestPatternLuma(y, stride, number, width, height);
    // The code: bit i (lowest first) of the number as block i of the top row, bit i of its check
    // as block 16 + i, dark for 0, light for 1.
    const int block = blockSize(width);
    const uint32_t code = (number & 0xFFFF) | uint32_t(checkOf(uint16_t(number))) << kCodeBits;
    for (int bit = 0; bit < 2 * kCodeBits && block > 0; ++bit) {
        const uint8_t value = (code >> bit) & 1 ? kLight : kDark;
        for (int row = 0; row < std::min(block, height); ++row)
            std::fill_n(y + row * stride + bit * block, block, value);
    }
}

int64_t ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height)
{
    const int block = blockSize(width);
    if (!y || block < 1 || height < block)
        return -1;
    uint32_t code = 0;
    for (int bit = 0; bit < 2 * kCodeBits; ++bit) {
        // The block's middle, away from its edges.
        int sum = 0, count = 0;
        for (int row = block / 4; row < block - block / 4; ++row)
            for (int x = bit * block + block / 4; x < (bit + 1) * block - block / 4; ++x) {
                sum += y[row * stride + x];
                ++count;
            }
        if (count == 0)
            return -1;
        const int mean = sum / count, middle = (kDark + kLight) / 2;
        if (std::abs(mean - middle) < kUndecided)
            return -1;
        if (mean > middle)
            code |= uint32_t(1) << bit;
    }
    const uint16_t number = uint16_t(code & 0xFFFF);
    return checkOf(number) == uint16_t(code >> kCodeBits) ? int64_t(number) : -1;
}

} // namespace kivo_kit
} // namespace cricket
