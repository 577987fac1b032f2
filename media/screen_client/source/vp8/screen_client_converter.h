#pragma once

// Pixel conversions of the screen pipeline on libyuv: a captured BGRX picture (libyuv's "ARGB",
// read with its real stride) to I420, an I420 picture scaled by a factor with bilinear filtering,
// and a decoded I420 picture to RGBA bytes (libyuv's "ABGR") in rows of exactly 4 × width. Plain
// functions on caller-owned memory; 0 or -1.

#include "media/screen_client/source/Capturer.h"
#include "media/screen_client/source/vp8/screen_client_frame.h"

#include <cstdint>

// `out` is sized to the image.
int screen_client_converter_argb_to_i420(const CaptureImage& image, screen_client_frame_s& out);

// The size `in` takes when scaled by `factor` (at least 1 × 1).
int32_t screen_client_converter_scaled_side(int32_t side, double factor);

// `out` is sized to `in` scaled by `factor` (0 < factor ≤ 1).
int screen_client_converter_scale(const screen_client_frame_s& in, double factor, screen_client_frame_s& out);

// Planes with their own strides, chroma ⌈w/2⌉ × ⌈h/2⌉, into `rgba` (4 × width × height bytes).
int screen_client_converter_i420_to_rgba(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                                         int strideV, int width, int height, uint8_t* rgba);
