#include "media/rtc_kit/test_pattern.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/kit_adaptations/i420_frame_fill.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr int kCodeBits = 16;
constexpr uint8_t kDark = 16;
constexpr uint8_t kLight = 235;

int blockSize(int width)
{
    return width / (2 * kCodeBits);
}

} // namespace

int TestPatternCodeHeight(int width)
{
    return blockSize(width);
}

uint8_t TestPatternLuma(int x, int y, uint32_t number, int width, int height)
{
    // Sizes in fractions of the picture, so that every size shows the same picture.
    const double u = double(x) / width, v = double(y) / height, t = double(number % 3600);
    double value = 50 + 70 * v + 35 * std::sin(2 * std::numbers::pi * (u * 2 + t / 90));
    const double boxX = std::fmod(t / 150, 0.8) + 0.05, boxY = 0.4, half = 0.08;
    const double dx = std::max(0.0, std::abs(u - boxX) - half), dy = std::max(0.0, std::abs(v - boxY) - half);
    value += 70 * std::exp(-(dx * dx + dy * dy) / 0.0008);
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

void DrawTestPattern(webrtc::I420VideoFrame* frame, uint32_t number)
{
    if (!frame || frame->IsZeroSize())
        return;
    const int width = frame->width(), height = frame->height(), stride = frame->stride(webrtc::kYPlane);
    i420_frame_fill_planes(frame, 128);
    uint8_t* y = frame->buffer(webrtc::kYPlane);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * stride + x] = TestPatternLuma(x, row, number, width, height);
    // The code: bit i (lowest first) as block i of the top row, dark for 0, light for 1; the
    // second half of the row stays the pattern.
    const int block = blockSize(width);
    for (int bit = 0; bit < kCodeBits && block > 0; ++bit) {
        const uint8_t value = (number >> bit) & 1 ? kLight : kDark;
        for (int row = 0; row < std::min(block, height); ++row)
            std::fill_n(y + row * stride + bit * block, block, value);
    }
}

int64_t ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height)
{
    const int block = blockSize(width);
    if (!y || block < 1 || height < block)
        return -1;
    int64_t number = 0;
    for (int bit = 0; bit < kCodeBits; ++bit) {
        // The block's middle, away from its edges.
        int sum = 0, count = 0;
        for (int row = block / 4; row < block - block / 4; ++row)
            for (int x = bit * block + block / 4; x < (bit + 1) * block - block / 4; ++x) {
                sum += y[row * stride + x];
                ++count;
            }
        if (count == 0)
            return -1;
        if (sum / count > (kDark + kLight) / 2)
            number |= int64_t(1) << bit;
    }
    return number;
}

} // namespace kivo_kit
} // namespace cricket
