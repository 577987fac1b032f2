#pragma once

// A camera stamped as a real one is: the fake camera's pattern, each frame stamped with the steady
// clock's time when it is taken (its render time in milliseconds, and a 90 kHz timestamp of that
// time), as the V4L2 capturer stamps its buffers. The fake camera stamps a frame with the time it
// was due and draws late frames back to back to keep its rate, so on a machine too busy to draw at
// that rate its times fall further and further behind the clock. That suits a test that counts the
// frames; one that measures against the clock (a sender's video lined up with its audio, latency)
// needs this one, which then only sends fewer frames a second.
// ClockCameraDeviceManager lists one camera, "Clock Camera", whose capturer this is; a program puts
// it in place of the system's cameras before its client starts (and leaves the test media mode
// off, which would take the plain fake camera instead). Threads: as FakeVideoCapturer's.

#include "media/rtc_kit/device_manager.h"
#include "tests/media/video_client_qt/RetouchedCamera.h"
#include "tests/support/media/ScriptedDeviceManager.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivo::test {

class ClockCameraCapturer : public RetouchedCameraCapturer {
public:
    ~ClockCameraCapturer() override { Stop(); }

protected:
    void retouch(webrtc::I420VideoFrame& frame) override
    {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        frame.set_render_time_ms(now);
        frame.set_timestamp(static_cast<uint32_t>(now * 90));
    }
};

class ClockCameraDeviceManager : public mediatest::ScriptedDeviceManager {
public:
    ClockCameraDeviceManager() : ScriptedDeviceManager(std::vector<cricket::Device>{{"Clock Camera", "clock-camera"}})
    {
    }
    std::unique_ptr<cricket::VideoCapturer> CreateVideoCapturer(const cricket::Device& device) override
    {
        if (device.id != "clock-camera")
            return nullptr;
        return std::make_unique<ClockCameraCapturer>();
    }
};

} // namespace kivo::test
