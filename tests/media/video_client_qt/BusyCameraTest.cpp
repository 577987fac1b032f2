#include "tests/media/video_client_qt/BusyCamera.h"
#include "tests/media/video_client_qt/OnlyCamera.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace busy_camera_test {

using namespace std::chrono_literals;

struct Captured {
    int64_t number;
    double grain; // mean distance of the luma from the plain pattern's, below the code
    std::vector<uint8_t> luma;
};

// The busy camera's frames: the only camera of its device manager, numbered on as the fake
// camera's (the code left clean), with grain over the rest that is fresh every frame.
TEST(BusyCamera, NumberedFramesWithFreshGrain)
{
    kivo::test::BusyCameraDeviceManager devices;
    std::unique_ptr<cricket::VideoCapturer> capturer = kivo::test::onlyCamera(devices);
    ASSERT_NE(capturer, nullptr);

    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    const int codeRows = cricket::TestPatternCodeHeight(kWidth) + 16;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Captured> captured;
    ASSERT_TRUE(capturer->Start(kWidth, kHeight, 30, [&](const webrtc::I420VideoFrame& frame) {
        const uint8_t* y = frame.buffer(webrtc::kYPlane);
        const int stride = frame.stride(webrtc::kYPlane);
        const int64_t number = cricket::ReadTestPatternNumber(y, stride, frame.width(), frame.height());
        double distance = 0;
        std::vector<uint8_t> luma;
        for (int row = codeRows; row < frame.height(); ++row)
            for (int x = 0; x < frame.width(); ++x) {
                const uint8_t value = y[row * stride + x];
                luma.push_back(value);
                distance +=
                    std::abs(int(value)
                             - int(cricket::TestPatternLuma(x, row, uint32_t(number), frame.width(), frame.height())));
            }
        std::lock_guard<std::mutex> guard(lock);
        captured.push_back({number, distance / double(luma.size()), std::move(luma)});
        changed.notify_all();
    }));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return captured.size() >= 5; }));
    }
    capturer->Stop();

    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < captured.size(); ++i) {
        EXPECT_EQ(captured[i].number, int64_t(i)) << "the code reads under the grain";
        // Uniform grain of ±24 is 12 away on average (less where the pattern clips at 0 or 255).
        EXPECT_GT(captured[i].grain, 6.0) << "frame " << i;
        if (i > 0) {
            EXPECT_NE(captured[i].luma, captured[i - 1].luma) << "fresh grain every frame";
        }
    }
}

} // namespace busy_camera_test
