#pragma once

// A camera through V4L2: the device node is opened at Start, asked for the size and rate in YUYV
// (else MJPEG), and read through four memory-mapped buffers on a thread of the capturer's own;
// each buffer is converted to I420 (YUYV directly, MJPEG through libyuv's MJPGToI420) and handed
// to the callback, stamped with the time it was dequeued (render time in milliseconds of the
// steady clock, RTP timestamp at 90 kHz from it). A buffer that does not convert is skipped.
// Starting again restarts the device at the new format.
//
// Threads: Start and Stop from any thread but the capture thread; the callback runs on the capture
// thread and is not called after Stop returns.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media/rtc_kit/video_capturer.h"

namespace cricket {
inline namespace kivo_kit {

// One captured buffer of `fourcc` (V4L2_PIX_FMT_YUYV or V4L2_PIX_FMT_MJPEG) at width x height into
// the frame (made at that size). False for another format, a buffer too short for the size, or a
// picture that does not decode at that size.
bool ConvertCapturedBuffer(uint32_t fourcc, const uint8_t* data, size_t length, int width, int height,
                           webrtc::I420VideoFrame* frame);

class V4l2VideoCapturer : public VideoCapturer {
public:
    explicit V4l2VideoCapturer(std::string node);
    ~V4l2VideoCapturer() override;

    bool Start(int width, int height, int framerate, FrameCallback callback) override;
    void Stop() override;
    bool IsRunning() const override { return m_running.load(); }
    // The pixel format the device took (0 before a start).
    uint32_t fourcc() const { return m_fourcc; }

private:
    struct Mapped {
        void* data = nullptr;
        size_t length = 0;
    };
    bool open(int width, int height, int framerate);
    void close();
    void run(FrameCallback callback);

    const std::string m_node;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::vector<Mapped> m_buffers;
    int m_width = 0;
    int m_height = 0;
    uint32_t m_fourcc = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace kivo_kit
} // namespace cricket
