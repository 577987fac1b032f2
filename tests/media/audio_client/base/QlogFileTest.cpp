/*
 * Exercises the file log sink through its function-pointer interface: which levels reach the
 * stream, how a written line is laid out, what a clone takes over and what creation does with
 * missing arguments. Tests log into a captured stream or stderr, then compare whole lines with the
 * time stamps masked, or search for a piece of text. A sink from create or from clone is released
 * through its own destroy.
 */
#include "media/audio_client/base/qlog_file.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

namespace qlog_file_test {

TEST(QlogFileTest, SinkAtLevelThreeWritesWarningsAndErrorsOnly)
{
    CapturedStream stream;
    qlog_file_params params{"dtls", QLOG_FILE_WARNING, stream.file()};
    qlog_file* sink = nullptr;
    ASSERT_EQ(qlog_file_create(&sink, &params), 0);
    sink->log(sink, QLOG_FILE_DEBUG, "debug");
    sink->log(sink, QLOG_FILE_INFO, "info");
    sink->log(sink, QLOG_FILE_WARNING, "warn %d", 3);
    // This message brings its own line feed, and the expected text shows just one, so the sink
    // adds a line feed only where it is missing.
    qlog_printf(sink, QLOG_FILE_ERROR, "error\n");
    // 9 lies above the warning threshold and is therefore written, but it has no name and is
    // labelled UNKNOWN.
    qlog_printf(sink, 9, "nine");
    std::string thread = threadNumberText();
    EXPECT_EQ(maskTimeStamps(stream.text()),
              "YYYY-mm-dd HH:MM:SS [" + thread
                  + "] dtls: WARNING warn 3\n"
                    "YYYY-mm-dd HH:MM:SS ["
                  + thread
                  + "] dtls: ERROR error\n"
                    "YYYY-mm-dd HH:MM:SS ["
                  + thread + "] dtls: UNKNOWN nine\n");
    sink->destroy(sink);
}

TEST(QlogFileTest, CloneKeepsNameLevelAndStream)
{
    CapturedStream stream;
    qlog_file_params params{"original", QLOG_FILE_INFO, stream.file()};
    qlog_file* sink = nullptr;
    ASSERT_EQ(qlog_file_create(&sink, &params), 0);
    qlog_file* copy = nullptr;
    ASSERT_EQ(sink->clone(sink, &copy), 0);
    ASSERT_NE(copy, nullptr);
    // Different pointers mean the clone has its own copy of the name, which lets it be read after
    // the source is destroyed below.
    EXPECT_NE(copy->name, sink->name);
    sink->destroy(sink);
    EXPECT_STREQ(copy->name, "original");
    EXPECT_EQ(copy->level, QLOG_FILE_INFO);
    EXPECT_EQ(copy->stream, stream.file());
    copy->log(copy, QLOG_FILE_DEBUG, "dropped");
    copy->log(copy, QLOG_FILE_INFO, "kept");
    std::string text = stream.text();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("original: INFO kept\n"), std::string::npos) << text;
    copy->destroy(copy);
}

TEST(QlogFileTest, CreateArgumentsAndDefaults)
{
    qlog_file_params params{nullptr, QLOG_FILE_ERROR, nullptr};
    EXPECT_EQ(qlog_file_create(nullptr, &params), 1);
    // The non-null start value shows that a failed create sets the output pointer to null.
    qlog_file* sink = reinterpret_cast<qlog_file*>(1);
    EXPECT_EQ(qlog_file_create(&sink, nullptr), 1);
    EXPECT_EQ(sink, nullptr);
    ASSERT_EQ(qlog_file_create(&sink, &params), 0);
    EXPECT_EQ(sink->stream, stderr);
    EXPECT_STREQ(sink->name, "");
    testing::internal::CaptureStderr();
    sink->log(sink, QLOG_FILE_ERROR, "to stderr");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(": ERROR to stderr\n"), std::string::npos);
    sink->destroy(sink);
    qlog_printf(static_cast<qlog_file*>(nullptr), QLOG_FILE_ERROR, "ignored");
    const char* names[] = {"UNKNOWN", "DEBUG", "INFO", "WARNING", "ERROR", "UNKNOWN"};
    for (int level = 0; level <= 5; ++level)
        EXPECT_STREQ(qlog_file_level_name(level), names[level]);
}

} // namespace qlog_file_test
