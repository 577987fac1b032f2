/*
 * Allocates I420 planes and scales one frame into another without distortion. The target must
 * already have its size from CreateEmptyFrame, since ScaleCentre takes the wanted aspect ratio
 * from it and writes into its planes; timestamps and rotation are not carried over.
 */
#include "media/rtc_kit/i420_frame.h"

#include <libyuv/scale.h>

#include <algorithm>

namespace webrtc {
inline namespace kivo_kit {

bool I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v)
{
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    // Checked before anything is written, so a refused call leaves the frame as it was.
    if (width <= 0 || height <= 0 || stride_y < width || stride_u < halfWidth || stride_v < halfWidth)
        return false;
    m_width = width;
    m_height = height;
    m_strides[kYPlane] = stride_y;
    m_strides[kUPlane] = stride_u;
    m_strides[kVPlane] = stride_v;
    m_planes[kYPlane].assign(static_cast<size_t>(stride_y) * height, 0);
    m_planes[kUPlane].assign(static_cast<size_t>(stride_u) * halfHeight, 0);
    m_planes[kVPlane].assign(static_cast<size_t>(stride_v) * halfHeight, 0);
    return true;
}

bool ScaleCentre(const I420VideoFrame& source, I420VideoFrame* target)
{
    if (!target || source.IsZeroSize() || target->IsZeroSize())
        return false;
    const int sw = source.width(), sh = source.height(), tw = target->width(), th = target->height();
    int cropW = sw, cropH = sh;
    // Cross-multiplying compares the aspect ratios without division, in 64 bits against overflow.
    // From 640x480 to 320x180 the source is the taller one, so its height is cut to 640 * 180 /
    // 320 = 360.
    if (int64_t(sw) * th > int64_t(tw) * sh)
        cropW = static_cast<int>(int64_t(sh) * tw / th) & ~1;
    else
        cropH = static_cast<int>(int64_t(sw) * th / tw) & ~1;
    // An extreme ratio could round the crop down to 0; this keeps at least 2 pixels, or 1 when the
    // source has no more.
    cropW = std::clamp(cropW, std::min(2, sw), sw);
    cropH = std::clamp(cropH, std::min(2, sh), sh);
    // Even offsets keep luma and chroma aligned, as one chroma sample covers two pixels each way:
    // 120 spare rows give y = 60 and chroma row 30.
    const int x = ((sw - cropW) / 2) & ~1, y = ((sh - cropH) / 2) & ~1;
    const uint8_t* srcY = source.buffer(kYPlane) + y * source.stride(kYPlane) + x;
    const uint8_t* srcU = source.buffer(kUPlane) + (y / 2) * source.stride(kUPlane) + x / 2;
    const uint8_t* srcV = source.buffer(kVPlane) + (y / 2) * source.stride(kVPlane) + x / 2;
    return libyuv::I420Scale(srcY, source.stride(kYPlane), srcU, source.stride(kUPlane), srcV, source.stride(kVPlane),
                             cropW, cropH, target->buffer(kYPlane), target->stride(kYPlane), target->buffer(kUPlane),
                             target->stride(kUPlane), target->buffer(kVPlane), target->stride(kVPlane), tw, th,
                             libyuv::kFilterBox)
        == 0;
}

} // namespace kivo_kit
} // namespace webrtc
