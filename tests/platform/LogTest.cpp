/*
 * Checks what the KLOG macros hand to a registered sink: text, level, source position and thread
 * number. The fixture adds a fresh CapturingSink before each test and turns the console off; the
 * tests log and then read the sink's records directly. The level and console settings live outside
 * the fixture, so TearDown puts them back for the next test.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace log_test {

class CapturingSink : public kivo::log::Sink {
public:
    void write(const kivo::log::Record& record) override
    {
        // Worker threads log too, so appending takes the lock; the tests read the records without
        // it once the writers are joined.
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    std::mutex mutex;
    std::vector<kivo::log::Record> records;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivo::log::setConsoleEnabled(false);
        kivo::log::addSink(sink);
    }
    void TearDown() override
    {
        kivo::log::removeSink(sink);
        kivo::log::setLevel(kivo::log::Level::Info);
        kivo::log::setConsoleEnabled(true);
    }
    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

TEST_F(LogTest, RecordCarriesFormattedTextAndSourcePosition)
{
    // Must stay directly above the logging call, as the expected line number is this line plus
    // one.
    const int line = __LINE__ + 1;
    KLOG_WARNING("device %s failed with %d", "mic", 42);
    ASSERT_EQ(sink->records.size(), 1u);
    const auto& record = sink->records.front();
    EXPECT_EQ(record.level, kivo::log::Level::Warning);
    EXPECT_EQ(record.message, "device mic failed with 42");
    EXPECT_EQ(record.line, line);
    EXPECT_NE(std::string(record.file).find("LogTest.cpp"), std::string::npos);
    EXPECT_STREQ(record.function, "TestBody");
    EXPECT_EQ(record.thread, kivo::log::currentThreadNumber());
}

TEST_F(LogTest, LevelFiltersLowerPriorityRecords)
{
    kivo::log::setLevel(kivo::log::Level::Info);
    KLOG_ERROR("e");
    KLOG_INFO("i");
    KLOG_DEBUG("d");
    KLOG_VERBOSE("v");
    ASSERT_EQ(sink->records.size(), 2u);
    EXPECT_EQ(sink->records[1].message, "i");

    kivo::log::setLevel(kivo::log::Level::Verbose);
    KLOG_VERBOSE("v");
    EXPECT_EQ(sink->records.size(), 3u);
}

TEST_F(LogTest, TagsByLevel)
{
    using kivo::log::Level;
    EXPECT_STREQ(kivo::log::levelTag(Level::Error), "[ERROR]");
    EXPECT_STREQ(kivo::log::levelTag(Level::Warning), "[WARNING]");
    EXPECT_STREQ(kivo::log::levelTag(Level::Info), "[INFO]");
    EXPECT_STREQ(kivo::log::levelTag(Level::Debug), "[DEBUG]");
    EXPECT_STREQ(kivo::log::levelTag(Level::Verbose), "[VERBOSE]");
    EXPECT_STREQ(kivo::log::levelTag(static_cast<Level>(3)), "[VERBOSE]");
}

TEST_F(LogTest, WritersOnOtherThreadsCarryTheirOwnThreadNumber)
{
    std::uint32_t workerNumber = 0;
    std::thread worker([&] {
        workerNumber = kivo::log::currentThreadNumber();
        KLOG_ERROR("from worker");
    });
    // Joining first makes both workerNumber and the worker's record ready to read.
    worker.join();
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].thread, workerNumber);
    EXPECT_NE(workerNumber, kivo::log::currentThreadNumber());
}

TEST_F(LogTest, AForkedChildCarriesItsOwnThreadNumber)
{
    // Asking before the fork matters: a number remembered for this thread would be copied into the
    // child, which has to report its own.
    const std::uint32_t parentNumber = kivo::log::currentThreadNumber();
    EXPECT_EQ(parentNumber, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child gives its verdict as exit status and leaves through _exit, so it runs neither the
    // remaining tests nor the exit handlers inherited from the parent.
    if (child == 0) {
        const std::uint32_t number = kivo::log::currentThreadNumber();
        ::_exit(number == static_cast<std::uint32_t>(::syscall(SYS_gettid)) && number != parentNumber ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child logged with its parent's thread number";
}

TEST_F(LogTest, LongMessagesAreNotCut)
{
    const std::string text(5000, 'x');
    KLOG_INFO("%s", text.c_str());
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].message, text);
}

} // namespace log_test
