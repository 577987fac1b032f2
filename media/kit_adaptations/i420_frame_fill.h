#pragma once

// Fills an I420 frame's three planes, stride by height (halved, rounded up, for U and V), with
// one byte value: a disabled simulcast stream encodes such flat frames. A zero-size frame is left
// alone.

#include <cstdint>

#include "media/rtc_kit/i420_frame.h"

void i420_frame_fill_planes(webrtc::I420VideoFrame* frame, uint8_t value);
