#pragma once

// The picture the fake camera draws: a smooth moving pattern (a vertical gradient, a sine running
// sideways and a soft-edged box moving across) that VP8 keeps sharp at modest bitrates, with the
// frame number in a code of 16 dark or light blocks along the top edge, so that a receiver can
// tell which source frame a decoded picture is, at any layer size down to 160 pixels wide.
// Plain functions, any thread.

#include <cstdint>

#include "media/rtc_kit/i420_frame.h"

namespace cricket {
inline namespace kivo_kit {

// Draws frame `number` into the frame at its size (U and V plain grey).
void DrawTestPattern(webrtc::I420VideoFrame* frame, uint32_t number);

// The luma value the pattern has at (x, y) of a width x height picture, the code left out.
uint8_t TestPatternLuma(int x, int y, uint32_t number, int width, int height);
// The whole luma plane of the pattern (the code left out), value for value TestPatternLuma's.
void DrawTestPatternLuma(uint8_t* y, int stride, uint32_t number, int width, int height);

// The height of the code's row of blocks at that width: what a comparison with the pattern leaves out.
int TestPatternCodeHeight(int width);

// The frame number read back from a picture's Y plane; -1 when no code can be read (a picture
// narrower than 32 pixels).
int64_t ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height);

} // namespace kivo_kit
} // namespace cricket
