/*
 * Covers the engine log and the time stamp formatter it is tested with: line layout, level
 * filtering, line ends, defaults, name truncation and the error forms with source position. The
 * fixture opens a log named engine at info level on a captured stream, and tests read that stream
 * back after logging. The level is a minimum, so lowering it lets more lines through.
 */
#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/log_format.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace qlog_test {

class QlogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = qlog_alloc();
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(qlog_init(log, stream.file(), "engine", QLOG_INFO), 0);
    }
    void TearDown() override { qlog_free(log); }

    // Destroyed only after TearDown has freed the log that writes to it.
    CapturedStream stream;
    qlog_s* log = nullptr;
};

TEST_F(QlogTest, LineCarriesTimeThreadNameLevelAndMessage)
{
    qlog_log(log, QLOG_WARNING, "jitter %d ms", 40);
    EXPECT_EQ(maskTimeStamps(stream.text()),
              "YYYY-mm-dd HH:MM:SS.uuuuuu [" + threadNumberText() + "] engine: WARNING jitter 40 ms\n");
}

TEST_F(QlogTest, LevelDecidesWhichLinesAreWritten)
{
    // The default level (0 -> error) writes errors only; level 1 writes all three.
    qlog_set_level(log, 0);
    // Level 0 is not stored as such: it reads back as the error level.
    EXPECT_EQ(qlog_get_level(log), QLOG_ERROR);
    qlog_log(log, QLOG_INFO, "i");
    qlog_log(log, QLOG_WARNING, "w");
    qlog_log(log, QLOG_ERROR, "e");
    std::string errorsOnly = stream.text();
    EXPECT_EQ(errorsOnly.find("INFO"), std::string::npos);
    EXPECT_EQ(errorsOnly.find("WARNING"), std::string::npos);
    EXPECT_NE(errorsOnly.find("engine: ERROR e\n"), std::string::npos);

    // A second stream keeps the errors-only output above out of the text checked here, and shows
    // that the file can be changed on a live log.
    CapturedStream all;
    qlog_set_file(log, all.file());
    qlog_set_level(log, QLOG_INFO);
    qlog_log(log, QLOG_INFO, "i");
    qlog_log(log, QLOG_WARNING, "w");
    qlog_log(log, QLOG_ERROR, "e");
    qlog_log(log, 7, "seven");
    std::string text = all.text();
    EXPECT_NE(text.find("engine: INFO i\n"), std::string::npos);
    EXPECT_NE(text.find("engine: WARNING w\n"), std::string::npos);
    EXPECT_NE(text.find("engine: ERROR e\n"), std::string::npos);
    EXPECT_NE(text.find("engine: UNKNOWN seven\n"), std::string::npos);
}

TEST_F(QlogTest, FormatEndingInLineEndGetsNoSecondOne)
{
    qlog_log(log, QLOG_ERROR, "done\n");
    std::string text = stream.text();
    // Six characters are the separating space, the four letters of done and one line feed.
    EXPECT_EQ(text.substr(text.size() - 6), " done\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST_F(QlogTest, DefaultsForNameFileAndLongNames)
{
    qlog_s* other = qlog_alloc();
    ASSERT_NE(other, nullptr);
    qlog_init(other, nullptr, nullptr, 0);
    EXPECT_STREQ(other->name, "qlog");
    EXPECT_EQ(other->file, stderr);
    EXPECT_EQ(other->level, QLOG_ERROR);
    // Names are cut, not refused: of 200 characters the first 128 remain.
    std::string longName(200, 'n');
    qlog_set_name(other, longName.c_str());
    EXPECT_EQ(std::string(other->name), longName.substr(0, 128));
    qlog_free(other);
}

TEST_F(QlogTest, ErrorForms)
{
    // The plain form gives only the number, while the apr form also appends the system's text for
    // it.
    qlog_log_error(log, 12, "bind", "socket.cpp", 42);
    qlog_log_apr_error(log, ENOENT, "open", "file.cpp", 7);
    std::string text = stream.text();
    EXPECT_NE(text.find("engine: ERROR [socket.cpp:42] bind error 12\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("engine: ERROR [file.cpp:7] open error 2: ") + strerror(ENOENT) + "\n"),
              std::string::npos)
        << text;

    testing::internal::CaptureStderr();
    // The print forms need no log object: they write to stderr without time, thread, name or
    // level.
    qlog_print_error(12, "bind", "socket.cpp", 42);
    qlog_print_apr_error(ENOENT, "open", "file.cpp", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[socket.cpp:42] bind error 12\n[file.cpp:7] open error 2: ") + strerror(ENOENT) + "\n");
}

TEST(LogFormatTest, MicrosecondsArePrintedWithSixDigits)
{
    char buffer[64];
    // The fraction must keep its leading zeros, so 1,000,120 ends in .000120. A time before the
    // epoch counts up from the earlier second: -1 is second -1 plus 999,999 microseconds.
    struct Case {
        int64_t usec;
        const char* suffix;
    } cases[] = {{5, ".000005"}, {1000000 + 120, ".000120"}, {999999, ".999999"}, {-1, ".999999"}};
    for (const Case& c : cases) {
        size_t n = log_time_format_usec(c.usec, buffer, sizeof buffer);
        ASSERT_EQ(n, strlen(buffer));
        std::string text(buffer, n);
        EXPECT_EQ(maskTimeStamps(text), "YYYY-mm-dd HH:MM:SS.uuuuuu") << text;
        // Seven characters are the point and its six digits.
        EXPECT_EQ(text.substr(text.size() - 7), c.suffix) << c.usec;
    }
    // A buffer too small for the whole stamp still ends in a terminator.
    char tiny[8];
    log_time_format_usec(5, tiny, sizeof tiny);
    EXPECT_LT(strlen(tiny), sizeof tiny);
}

} // namespace qlog_test
