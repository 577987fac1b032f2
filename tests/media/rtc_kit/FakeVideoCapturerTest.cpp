/*
 * Runs the fake capturer in real time and checks the frames it delivers. The sink stores each
 * frame's size, times and the number read from its picture under a mutex, and the test waits on a
 * condition variable until enough have come. The capturer is switched to another format while
 * running, then stopped, and only then is the collected list examined.
 */
#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/test_pattern.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace fake_video_capturer_test {

using namespace std::chrono_literals;

struct Captured {
    int width, height;
    int64_t number; // read back from the picture
    uint32_t timestamp;
    int64_t renderMs;
    std::chrono::steady_clock::time_point arrived;
};

TEST(FakeVideoCapturer, NumberedFramesAtTheRateAndAFormatSwitch)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Captured> captured;
    auto collect = [&](const webrtc::I420VideoFrame& frame) {
        std::lock_guard<std::mutex> guard(lock);
        captured.push_back({frame.width(), frame.height(),
                            cricket::ReadTestPatternNumber(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                                                           frame.width(), frame.height()),
                            frame.timestamp(), frame.render_time_ms(), std::chrono::steady_clock::now()});
        changed.notify_all();
    };
    // Gives false if ten seconds pass without enough frames.
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return captured.size() >= count; });
    };

    cricket::FakeVideoCapturer capturer;
    EXPECT_FALSE(capturer.Start(0, 120, 30, collect));
    EXPECT_FALSE(capturer.Start(160, 120, 0, collect));
    // Taken before Start, so the time measured to frame 9 cannot come out too short.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capturer.Start(160, 120, 30, collect));
    EXPECT_TRUE(capturer.IsRunning());
    ASSERT_TRUE(waitFor(10));
    // Started again without a Stop. More frames of the old size may arrive before the switch, so
    // the switching point is counted below, not taken to be 10.
    ASSERT_TRUE(capturer.Start(320, 240, 15, collect));
    ASSERT_TRUE(waitFor(15));
    capturer.Stop();
    EXPECT_FALSE(capturer.IsRunning());

    std::lock_guard<std::mutex> guard(lock);
    const size_t total = captured.size();
    size_t switched = 0;
    while (switched < total && captured[switched].width == 160)
        ++switched;
    ASSERT_GE(switched, 10u);
    ASSERT_LT(switched, total);
    for (size_t i = 0; i < total; ++i) {
        EXPECT_EQ(captured[i].number, int64_t(i)) << "numbered on, through the switch";
        EXPECT_EQ(captured[i].width, i < switched ? 160 : 320);
        // The index times the current rate's step, where both steps make 90000 a second. With a
        // switch at frame 10, frame 9 has 27000 and frame 10 has 60000, not 30000.
        EXPECT_EQ(captured[i].timestamp, uint32_t(i) * (i < switched ? 3000u : 6000u));
    }
    // Never faster than the rate (late is allowed): frame 9 comes 300 ms after the start at the
    // earliest, and the capture times keep the rate.
    EXPECT_GE(captured[9].arrived - started, 300ms);
    // A frame lasts 33.3 ms at 30 a second, hence steps of 33 or 34. Frames after the switch are
    // further apart and are left out.
    for (size_t i = 1; i < switched; ++i) {
        const int64_t step = captured[i].renderMs - captured[i - 1].renderMs;
        EXPECT_TRUE(step == 33 || step == 34) << "frame " << i << ": " << step << " ms";
    }
}

} // namespace fake_video_capturer_test
