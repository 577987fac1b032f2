#pragma once

// The kit's I420 video frame: three planes (Y at full size, U and V at half size rounded up) with
// their strides, and the frame's RTP timestamp, NTP time, render time and rotation. Plain value,
// one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {
inline namespace kivo_kit {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2 };

class I420VideoFrame {
public:
    // An empty frame (all bytes 0) of the size with the strides given; false for a size of 0 or a
    // stride below the plane's width.
    bool CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);

    uint8_t* buffer(PlaneType plane) { return m_planes[plane].data(); }
    const uint8_t* buffer(PlaneType plane) const { return m_planes[plane].data(); }
    int allocated_size(PlaneType plane) const { return static_cast<int>(m_planes[plane].size()); }
    int stride(PlaneType plane) const { return m_strides[plane]; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool IsZeroSize() const { return m_width == 0 || m_height == 0; }

    uint32_t timestamp() const { return m_timestamp; }
    void set_timestamp(uint32_t timestamp) { m_timestamp = timestamp; }
    int64_t ntp_time_ms() const { return m_ntpTimeMs; }
    void set_ntp_time_ms(int64_t ms) { m_ntpTimeMs = ms; }
    int64_t render_time_ms() const { return m_renderTimeMs; }
    void set_render_time_ms(int64_t ms) { m_renderTimeMs = ms; }
    int rotation() const { return m_rotation; }
    void set_rotation(int degrees) { m_rotation = degrees; }

private:
    std::vector<uint8_t> m_planes[3];
    int m_strides[3] = {0, 0, 0};
    int m_width = 0;
    int m_height = 0;
    uint32_t m_timestamp = 0;
    int64_t m_ntpTimeMs = 0;
    int64_t m_renderTimeMs = 0;
    int m_rotation = 0;
};

// Scales the source into the target at the target's size with a box filter, the source's centre
// cropped to the target's aspect ratio first. False when either is empty or the scaler fails.
bool ScaleCentre(const I420VideoFrame& source, I420VideoFrame* target);

} // namespace kivo_kit
} // namespace webrtc
