#include "media/media_client/video_client/video_log.h"

#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace video_log_test {

std::atomic<uint64_t> clockMs{0};

uint64_t testClock()
{
    return clockMs.load();
}

struct CountingStream {
    int* count;
};

std::ostream& operator<<(std::ostream& out, const CountingStream& counting)
{
    ++*counting.count;
    return out;
}

TEST(VideoLogTest, LineLayoutWithStampsOnTheClock)
{
    clockMs = 1'000'000;
    video_client_set_log_clock(testClock);
    {
        videotest::VideoLogCapture log(true);
        VIDEO_LOG(VIDEO_LOG_INFO) << "first";
        clockMs += 65'004;
        VIDEO_LOG(VIDEO_LOG_INFO) << "later";
        CVideoLogMessage(VIDEO_LOG_WARNING, "pc/peerconnection.cc", 42).stream() << " kit says";
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].second,
                  "[000:000] INFO video_client thread=" + std::to_string(video_log_thread_id()) + " first\n");
        EXPECT_EQ(lines[1].second,
                  "[065:004] INFO video_client thread=" + std::to_string(video_log_thread_id()) + " later\n");
        EXPECT_EQ(lines[2].first, VIDEO_LOG_WARNING);
        EXPECT_EQ(lines[2].second, "[065:004] WARNING video_client pc/peerconnection.cc:42 kit says\n");
    }
    video_client_set_log_clock(nullptr);

    videotest::VideoLogCapture plain(false);
    VIDEO_LOG(VIDEO_LOG_ERROR) << "no stamp";
    ASSERT_EQ(plain.lines().size(), 1u);
    EXPECT_EQ(plain.lines()[0].second.rfind("ERROR video_client thread=", 0), 0u);
}

TEST(VideoLogTest, NothingIsFormattedWithoutALogFunction)
{
    video_client_set_log_function(nullptr, nullptr);
    EXPECT_FALSE(video_client_log_enabled());
    int formatted = 0;
    VIDEO_LOG(VIDEO_LOG_INFO) << CountingStream{&formatted};
    EXPECT_EQ(formatted, 0);
    videotest::VideoLogCapture log;
    VIDEO_LOG(VIDEO_LOG_INFO) << CountingStream{&formatted};
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(VideoLogTest, LevelNames)
{
    const char* names[] = {"NONE", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    for (int level = 0; level <= 6; ++level)
        EXPECT_STREQ(video_log_level_name(level), names[level]);
    EXPECT_STREQ(video_log_level_name(9), "NONE");
}

} // namespace video_log_test
