#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/test_pattern.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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
        size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            captured.push_back(
                {frame.width(), frame.height(),
                 cricket::ReadTestPatternNumber(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                                                frame.width(), frame.height()),
                 frame.timestamp(), frame.render_time_ms(), std::chrono::steady_clock::now()});
            count = captured.size();
            changed.notify_all();
        }
        // A consumer that keeps the camera's thread busy once, as a loaded machine does: the next
        // frame is drawn far past its time.
        if (count == 6)
            std::this_thread::sleep_for(150ms);
    };
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return captured.size() >= count; });
    };

    cricket::FakeVideoCapturer capturer;
    EXPECT_FALSE(capturer.Start(0, 120, 30, collect));
    EXPECT_FALSE(capturer.Start(160, 120, 0, collect));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capturer.Start(160, 120, 30, collect));
    EXPECT_TRUE(capturer.IsRunning());
    ASSERT_TRUE(waitFor(10));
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
    // Numbered on through the switch; the timestamps are the numbers times the rate's interval,
    // plus the time slipped by frames drawn more than an interval late (none on an idle machine).
    const auto slipOf = [&](size_t i) { return captured[i].timestamp - uint32_t(i) * (i < switched ? 3000u : 6000u); };
    for (size_t i = 0; i < total; ++i) {
        EXPECT_EQ(captured[i].number, int64_t(i));
        EXPECT_EQ(captured[i].width, i < switched ? 160 : 320);
        const int64_t arrivedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(captured[i].arrived.time_since_epoch()).count();
        EXPECT_LE(captured[i].renderMs, arrivedMs) << "frame " << i << " stamped after it came";
        if (i == 0)
            continue;
        const int64_t step = captured[i].renderMs - captured[i - 1].renderMs;
        if (i == switched || step <= (i < switched ? 34 : 67)) {
            // On time, or a restart: the capture times keep the rate, and the slip stays.
            if (i != switched) {
                EXPECT_GE(step, i < switched ? 33 : 66) << "frame " << i;
            }
            EXPECT_EQ(slipOf(i), slipOf(i - 1)) << "frame " << i;
        } else {
            // Drawn more than an interval after it was due: taken when drawn, and the slip grew by
            // the capture times' gap beyond the interval.
            const int64_t intervalMs = i < switched ? 33 : 66;
            EXPECT_GE(arrivedMs - captured[i - 1].renderMs, 2 * intervalMs) << "frame " << i;
            EXPECT_NEAR(double(int32_t(slipOf(i) - slipOf(i - 1))), double(step - intervalMs) * 90, 180.0)
                << "frame " << i;
        }
    }
    EXPECT_GE(int32_t(slipOf(6) - slipOf(5)), 100 * 90) << "frame 6 came some 115 ms after its time";
    // Never faster than the rate (late is allowed): frame 9 comes 300 ms after the start at the
    // earliest.
    EXPECT_GE(captured[9].arrived - started, 300ms);
}

} // namespace fake_video_capturer_test
