#pragma once

// What a video source runs: a capturer that, once started at a size and frame rate, hands its
// frames (I420, stamped with a 90 kHz RTP timestamp and a render time in milliseconds of the
// steady clock) to one callback on a thread of its own. Starting it again with another format
// restarts it at that format. The fake camera (fake_video_capturer.h) and the V4L2 camera
// (v4l2_video_capturer.h) are the two kinds.
//
// Threads: Start and Stop may be called from any thread but the capturer's own; the callback is
// not called after Stop returns.

#include <functional>

#include "media/rtc_kit/i420_frame.h"

namespace cricket {
inline namespace kivo_kit {

class VideoCapturer {
public:
    using FrameCallback = std::function<void(const webrtc::I420VideoFrame&)>;

    virtual ~VideoCapturer() = default;
    // False for a size or rate of 0 or below, or a format the device refuses.
    virtual bool Start(int width, int height, int framerate, FrameCallback callback) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

} // namespace kivo_kit
} // namespace cricket
