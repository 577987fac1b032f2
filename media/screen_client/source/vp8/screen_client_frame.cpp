/*
 * Lays out the three planes of a frame one after another in a single aligned buffer, which is kept
 * when a new size still fits in it.
 */
#include "media/screen_client/source/vp8/screen_client_frame.h"

namespace {

constexpr int32_t kMaxSide = 16384;

int32_t alignUp(int32_t value)
{
    // Rounds up to a multiple of 32: a width of 1366 gives 1376.
    return (value + 31) & ~31;
}

} // namespace

int screen_client_frame_alloc(screen_client_frame_s& frame, int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return -1;
    if (frame.m_storage && frame.width == width && frame.height == height)
        return 0;
    const int32_t strideY = alignUp(width);
    const int32_t strideUv = alignUp((width + 1) / 2);
    // Both strides are multiples of 32, so the plane sizes are too, and u and v start aligned
    // without padding between planes.
    const size_t lumaBytes = static_cast<size_t>(strideY) * static_cast<size_t>(height);
    const size_t chromaBytes = static_cast<size_t>(strideUv) * static_cast<size_t>((height + 1) / 2);
    const size_t bytes = lumaBytes + 2 * chromaBytes;
    if (!frame.m_storage || frame.m_bytes < bytes) {
        auto* memory = static_cast<uint8_t*>(std::aligned_alloc(32, (bytes + 31) & ~static_cast<size_t>(31)));
        if (!memory)
            return -1;
        // Replaced only after the allocation succeeded, so a failure leaves the old picture and
        // its pointers usable.
        frame.m_storage.reset(memory);
        frame.m_bytes = bytes;
    }
    frame.width = width;
    frame.height = height;
    frame.stride_y = strideY;
    frame.stride_uv = strideUv;
    frame.y = frame.m_storage.get();
    frame.u = frame.y + lumaBytes;
    frame.v = frame.u + chromaBytes;
    frame.valid = false;
    return 0;
}
