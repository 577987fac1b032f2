#include "media/rtc_kit/i420_frame.h"

namespace webrtc {
inline namespace kivo_kit {

bool I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v)
{
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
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

} // namespace kivo_kit
} // namespace webrtc
