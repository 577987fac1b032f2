#include "tests/media/video_client_qt/ClockCamera.h"
#include "media/rtc_kit/test_pattern.h"
#include "tests/media/video_client_qt/OnlyCamera.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace clock_camera_test {

using namespace std::chrono_literals;

struct Captured {
    int64_t number;
    uint32_t timestamp;
    int64_t renderMs;
    int64_t takenMs; // the steady clock as the frame reached the callback
};

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock camera's frames: the only camera of its device manager, numbered on as the fake
// camera's, each stamped with the time it was taken, also after a consumer held the camera's
// thread far past the next frame's time (where the fake camera would stamp the time it was due).
TEST(ClockCamera, FramesStampedWithTheTimeTheyAreTaken)
{
    kivo::test::ClockCameraDeviceManager devices;
    std::unique_ptr<cricket::VideoCapturer> capturer = kivo::test::onlyCamera(devices);
    ASSERT_NE(capturer, nullptr);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Captured> captured;
    ASSERT_TRUE(capturer->Start(160, 120, 30, [&](const webrtc::I420VideoFrame& frame) {
        const int64_t number = cricket::ReadTestPatternNumber(
            frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane), frame.width(), frame.height());
        size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            captured.push_back({number, frame.timestamp(), frame.render_time_ms(), steadyMs()});
            count = captured.size();
            changed.notify_all();
        }
        // A consumer that holds the camera's thread once, as a loaded machine does.
        if (count == 3)
            std::this_thread::sleep_for(200ms);
    }));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return captured.size() >= 8; }));
    }
    capturer->Stop();

    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < captured.size(); ++i) {
        EXPECT_EQ(captured[i].number, int64_t(i));
        EXPECT_LE(captured[i].renderMs, captured[i].takenMs) << "frame " << i;
        EXPECT_EQ(captured[i].timestamp, static_cast<uint32_t>(captured[i].renderMs * 90)) << "frame " << i;
    }
    // Frame 3 came at least 200 ms after frame 2 was taken: its stamp says so (the fake camera's
    // would be 33 ms after frame 2's).
    EXPECT_GE(captured[3].renderMs - captured[2].renderMs, 200) << "frame 3 stamped when it was taken";
}

} // namespace clock_camera_test
