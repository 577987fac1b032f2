/*
 * Captures what the log writes and checks it line by line: layout and time stamps, the escaping
 * and cutting of text, and the level names. Lines reach a test through VideoLogCapture, and while
 * no log function is set nothing is formatted. The log clock is shared state, so the layout test
 * takes its own clock out again before it goes on without stamps.
 */
#include "media/media_client/video_client/video_log.h"

#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // Stamps are seconds and milliseconds since a start, not the clock's own value: with the clock
    // at 1000000 the first line shows 000:000, and 65004 ms later it is 065:004.
    clockMs = 1'000'000;
    video_client_set_log_clock(testClock);
    {
        videotest::VideoLogCapture log(true);
        VIDEO_LOG(VIDEO_LOG_INFO) << "first";
        clockMs += 65'004;
        VIDEO_LOG(VIDEO_LOG_INFO) << "later";
        // A message built with a file and line shows these in place of the thread, and the
        // streamed text brings its own leading space.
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
    // The operand counts each time it is streamed, so a count of 0 shows that the insertion itself
    // was skipped and not just its output.
    VIDEO_LOG(VIDEO_LOG_INFO) << CountingStream{&formatted};
    EXPECT_EQ(formatted, 0);
    videotest::VideoLogCapture log;
    VIDEO_LOG(VIDEO_LOG_INFO) << CountingStream{&formatted};
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(VideoLogTest, PeerTextIsEscapedAndCutNeverInsideAnEscape)
{
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string shown;
    };
    // The limit counts escaped characters and an escape is kept whole: "abc\n" needs 5, so at
    // limit 4 the cut comes before the escape, while "ab\n" needs exactly 4 and stays. The length
    // in the note is that of the original text. Doubling the backslash keeps a typed \n apart from
    // a real newline.
    const Case cases[] = {
        {"plain", "remote_a-1", 64, "remote_a-1"},
        {"newline forging a line", "busy\nINFO video_client forged", 64, "busy\\nINFO video_client forged"},
        {"carriage return and tab", "a\r\tb", 64, "a\\r\\tb"},
        {"terminal escape and delete", "\x1b[31mred\x7f", 64, "\\x1b[31mred\\x7f"},
        {"zero byte", std::string("a\0b", 3), 64, "a\\x00b"},
        {"backslash doubled", "a\\nb", 64, "a\\\\nb"},
        {"UTF-8 as bytes", "caf\xc3\xa9", 64, "caf\\xc3\\xa9"},
        {"cut", std::string(600, 'x'), 16, std::string(16, 'x') + "...(600 bytes)"},
        {"cut before an escape that does not fit", "abc\n", 4, "abc...(4 bytes)"},
        {"exactly at the limit", "ab\n", 4, "ab\\n"},
        {"empty", "", 8, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_log_escaped(c.text, c.limit), c.shown) << c.name;
}

TEST(VideoLogTest, EveryLineIsOneLineOfABoundedLength)
{
    videotest::VideoLogCapture log;
    const std::string prefix = "INFO video_client thread=" + std::to_string(video_log_thread_id()) + " ";
    struct Case {
        const char* name;
        std::string text;
        std::string line; // empty: only the bounds are checked
    };
    // Unlike video_log_escaped, a whole line keeps UTF-8 bytes as they are. The newlines double in
    // length when escaped, so the bound has to hold for the escaped text.
    const Case cases[] = {
        {"a newline streamed in", "first\nERROR video_client forged", prefix + "first\\nERROR video_client forged\n"},
        {"control characters", "a\r\x1b[2Kb\x7f", prefix + "a\\r\\x1b[2Kb\\x7f\n"},
        {"UTF-8 kept", "Cam\xc3\xa9ra", prefix + "Cam\xc3\xa9ra\n"},
        {"megabytes", std::string(4 << 20, 'y'), ""},
        {"megabytes of newlines", std::string(1 << 20, '\n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.lines().size();
        VIDEO_LOG(VIDEO_LOG_INFO) << c.text;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1);
        const std::string& line = lines.back().second;
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line);
        }
        ASSERT_FALSE(line.empty());
        // find gives the first newline, so this proves that there is just one and that it ends the
        // line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char ch) { return ch == '\r' || ch == '\x1b'; }), 0);
        EXPECT_LE(line.size(), kVideoLogLineLimit + 32);
    }
    // A cut line tells how long the text was.
    EXPECT_EQ(log.containing(std::to_string(prefix.size() + (4 << 20)) + " bytes)\n").size(), 1u);
}

TEST(VideoLogTest, LevelNames)
{
    const char* names[] = {"NONE", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    for (int level = 0; level <= 6; ++level)
        EXPECT_STREQ(video_log_level_name(level), names[level]);
    // A value past the named levels gives the same name as level 0.
    EXPECT_STREQ(video_log_level_name(9), "NONE");
}

} // namespace video_log_test
