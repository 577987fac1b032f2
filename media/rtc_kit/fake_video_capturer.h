#pragma once

// The fake device manager's camera: draws the test pattern (test_pattern.h) at the format asked
// for, frame after frame at its rate on a kit thread of its own, numbered from 0 on and stamped
// with a 90 kHz RTP timestamp and a render time in milliseconds of the steady clock (the time the
// frame was due, so that the times keep the rate even when a frame comes late). Starting it
// again with another format restarts it at that format; the numbering goes on.
//
// Threads: Start and Stop may be called from any thread but the capturer's own; the callback runs
// on the capturer's thread and is not called after Stop returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/video_capturer.h"

namespace cricket {
inline namespace kivo_kit {

class FakeVideoCapturer : public VideoCapturer {
public:
    FakeVideoCapturer();
    ~FakeVideoCapturer() override;

    // False for a size or rate of 0 or below.
    bool Start(int width, int height, int framerate, FrameCallback callback) override;
    void Stop() override;
    bool IsRunning() const override { return m_running.load(); }
    uint32_t frames() const { return m_number.load(); }

private:
    void tick();

    std::shared_ptr<rtc::Thread> m_thread;
    std::shared_ptr<bool> m_alive; // on the capturer's thread only
    webrtc::I420VideoFrame m_frame;
    int m_framerate = 0;
    uint64_t m_sinceStart = 0;
    std::chrono::steady_clock::time_point m_start{};
    FrameCallback m_callback;
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_number{0};
};

} // namespace kivo_kit
} // namespace cricket
