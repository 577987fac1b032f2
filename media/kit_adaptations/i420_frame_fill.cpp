/*
 * Writes one value over the Y, U and V planes, row padding included, because the sizes come from
 * the strides.
 */
#include "media/kit_adaptations/i420_frame_fill.h"

#include <cstring>

void i420_frame_fill_planes(webrtc::I420VideoFrame* frame, uint8_t value)
{
    if (!frame || frame->IsZeroSize())
        return;
    // Rounding up covers the last chroma row of an odd height: 135 rows give 68.
    const size_t halfHeight = static_cast<size_t>(frame->height() + 1) / 2;
    std::memset(frame->buffer(webrtc::kYPlane), value,
                static_cast<size_t>(frame->stride(webrtc::kYPlane)) * static_cast<size_t>(frame->height()));
    std::memset(frame->buffer(webrtc::kUPlane), value,
                static_cast<size_t>(frame->stride(webrtc::kUPlane)) * halfHeight);
    std::memset(frame->buffer(webrtc::kVPlane), value,
                static_cast<size_t>(frame->stride(webrtc::kVPlane)) * halfHeight);
}
