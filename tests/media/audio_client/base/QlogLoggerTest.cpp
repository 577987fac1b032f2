/*
 * Checks the callback logger: the level and text each operation delivers, when a line feed is
 * appended, the standard output form used without a callback, and the maps from two other level
 * scales. The fixture creates a logger per test, and collect stores what it delivers in lines, so
 * tests compare deliveries in call order. A test must install the callback before logging,
 * otherwise the text goes to standard output.
 */
#include "media/audio_client/base/qlog_logger.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlog_logger_test {

struct Delivered {
    int level;
    std::string text;
};

// Matches the callback signature; user_data must be the vector given to set_callback. The text is
// copied into a string, so entries do not depend on the logger's buffer afterwards.
void collect(int level, const char* text, void* user_data)
{
    static_cast<std::vector<Delivered>*>(user_data)->push_back({level, text});
}

class QlogLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qlog_logger_create(&logger), 0); }
    void TearDown() override { logger->destroy(logger); }

    qlog_logger* logger = nullptr;
    // As a fixture member it outlives TearDown, so the pointer held by the logger stays valid
    // until destroy.
    std::vector<Delivered> lines;
};

TEST_F(QlogLoggerTest, LevelOperationsHandTheirLevelToTheCallback)
{
    logger->set_callback(logger, collect, &lines);
    logger->trace(logger, "t%d", 1);
    logger->debug(logger, "d");
    logger->info(logger, "i");
    logger->warning(logger, "w");
    logger->error(logger, "e");
    logger->fatal(logger, "f");
    qlog_printf(logger, 9, "p %s", "x");
    ASSERT_EQ(lines.size(), 7u);
    const char* texts[] = {"t1\n", "d\n", "i\n", "w\n", "e\n", "f\n"};
    for (int i = 0; i < 6; ++i) {
        // Trace to fatal are levels 1 to 6, one above the array index.
        EXPECT_EQ(lines[i].level, i + 1);
        EXPECT_EQ(lines[i].text, texts[i]);
    }
    EXPECT_EQ(lines[6].level, 9);
    EXPECT_EQ(lines[6].text, "p x\n");
    qlog_printf(static_cast<qlog_logger*>(nullptr), 3, "ignored");
}

TEST_F(QlogLoggerTest, LineFeedIsAddedOnlyWhenItFits)
{
    logger->set_callback(logger, collect, &lines);
    // At most 1023 characters are delivered: 1022 leave room for the line feed, 1023 fill the line
    // without one, and 1500 are cut to 1023.
    std::string fits(1022, 'a');
    std::string full(1023, 'b');
    std::string longer(1500, 'c');
    logger->info(logger, "%s", fits.c_str());
    logger->info(logger, "%s", full.c_str());
    logger->info(logger, "%s", longer.c_str());
    logger->info(logger, "ends\n");
    // An empty message is still delivered, but gets no line feed.
    logger->info(logger, "%s", "");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, fits + "\n");
    EXPECT_EQ(lines[1].text, full);
    EXPECT_EQ(lines[2].text, longer.substr(0, 1023));
    EXPECT_EQ(lines[3].text, "ends\n");
    EXPECT_EQ(lines[4].text, "");
}

TEST_F(QlogLoggerTest, WithoutCallbackALineGoesToStandardOutput)
{
    testing::internal::CaptureStdout();
    logger->warning(logger, "level %d", 4);
    qlog_printf(logger, 0, "zero");
    std::string out = testing::internal::GetCapturedStdout();
    std::string thread = threadNumberText();
    EXPECT_EQ(maskTimeStamps(out),
              "YYYY-mm-dd HH:MM:SS.uuuuuu (" + thread
                  + ") [WARNING] level 4\n"
                    "YYYY-mm-dd HH:MM:SS.uuuuuu ("
                  + thread + ") [UNKNOWN] zero\n");
}

TEST(QlogLoggerLevelTest, LevelMapsAndNames)
{
    // File levels have no trace, so debug moves from 1 to 2 and error from 4 to 5; values outside
    // 1 to 4 become 0.
    const int fileToLogger[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {-1, 0}};
    for (const auto& m : fileToLogger)
        EXPECT_EQ(qlog_file_logger_level(m[0]), m[1]) << m[0];
    const int engineToLogger[][2] = {{0, 0}, {1, 3}, {2, 4}, {3, 5}, {4, 0}};
    for (const auto& m : engineToLogger)
        EXPECT_EQ(qlog_logger_level(m[0]), m[1]) << m[0];
    const char* names[] = {"UNKNOWN", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "UNKNOWN"};
    for (int level = 0; level <= 7; ++level)
        EXPECT_STREQ(qlog_logger_level_name(level), names[level]);
}

} // namespace qlog_logger_test
