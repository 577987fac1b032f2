/*
 * Wraps the libyuv calls that turn a captured image into I420, shrink an I420 picture and turn one
 * into RGBA. The two that fill a frame size it first through screen_client_frame_alloc and set
 * valid only once libyuv has succeeded.
 */
#include "media/screen_client/source/vp8/screen_client_converter.h"

#include <cmath>
#include <libyuv.h>

int screen_client_converter_argb_to_i420(const CaptureImage& image, screen_client_frame_s& out)
{
    // The stride is in bytes and must hold four per pixel, which also refuses a negative stride.
    if (!image.data() || image.width < 1 || image.height < 1 || image.stride < 4 * image.width)
        return -1;
    if (screen_client_frame_alloc(out, image.width, image.height) != 0)
        return -1;
    if (libyuv::ARGBToI420(image.data(), image.stride, out.y, out.stride_y, out.u, out.stride_uv, out.v, out.stride_uv,
                           image.width, image.height)
        != 0)
        return -1;
    out.valid = true;
    return 0;
}

int32_t screen_client_converter_scaled_side(int32_t side, double factor)
{
    // Halves round away from zero: 1366 × 0.75 = 1024.5 becomes 1025. A side of 3 at 0.1 rounds to
    // 0 and is raised to 1.
    const auto scaled = static_cast<int32_t>(std::lround(static_cast<double>(side) * factor));
    return scaled < 1 ? 1 : scaled;
}

int screen_client_converter_scale(const screen_client_frame_s& in, double factor, screen_client_frame_s& out)
{
    // Written as a negated comparison so that a NaN factor is refused too.
    if (!in.valid || !(factor > 0.0) || factor > 1.0)
        return -1;
    const int32_t width = screen_client_converter_scaled_side(in.width, factor);
    const int32_t height = screen_client_converter_scaled_side(in.height, factor);
    if (screen_client_frame_alloc(out, width, height) != 0)
        return -1;
    if (libyuv::I420Scale(in.y, in.stride_y, in.u, in.stride_uv, in.v, in.stride_uv, in.width, in.height, out.y,
                          out.stride_y, out.u, out.stride_uv, out.v, out.stride_uv, width, height,
                          libyuv::kFilterBilinear)
        != 0)
        return -1;
    out.valid = true;
    return 0;
}

int screen_client_converter_i420_to_rgba(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                                         int strideV, int width, int height, uint8_t* rgba)
{
    if (!y || !u || !v || !rgba || width < 1 || height < 1)
        return -1;
    return libyuv::I420ToABGR(y, strideY, u, strideU, v, strideV, rgba, 4 * width, width, height) == 0 ? 0 : -1;
}
