#pragma once

// The picture the fake camera draws: a smooth moving pattern (a vertical gradient, a sine running
// sideways and a soft-edged box moving across) that VP8 keeps sharp at modest bitrates, with the
// frame number in a code of 16 dark or light blocks along the top edge and a 16-block check of it
// beside them, so that a receiver can tell which source frame a decoded picture is, at any layer
// size down to 160 pixels wide. A lossy encoder may update a picture's blocks selectively and
// leave some of the code from an earlier frame; such a half-updated code fails its check and reads
// as unreadable, never as another frame's number. Plain functions, any thread.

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

// The frame number (its low 16 bits) read back from a picture's Y plane; -1 when no number can be
// read: a picture narrower than 32 pixels, a block neither clearly dark nor clearly light, or a
// code that fails its check (a picture the encoder updated only in part).
int64_t ReadTestPatternNumber(const uint8_t* y, int stride, int width, int height);

} // namespace kivo_kit
} // namespace cricket
