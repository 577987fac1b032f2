/*
 * Runs the file video engine on a small IVF file and checks what it sends and which errors it
 * logs. The fixture writes the input, starts the worker thread that the engines are given, and
 * routes the kit's log messages into a shared record. The engine's sink puts frames into the same
 * record, so one mutex and condition variable serve both. Each test starts an engine, stops it,
 * and then reads the record under the lock.
 */
#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/file_video_engine.h"
#include "tests/support/core/TemporaryFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace file_video_engine_test {

using namespace std::chrono_literals;

// The kit's error messages and the frames the engine hands on, waited for with a bound.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::vector<std::vector<uint8_t>> frames;

    // Static because a plain function is registered; the record comes back through the user
    // pointer. Only errors are kept, though any message wakes a waiter.
    static void collect(const char* text, int severity, const char*, int, void* user)
    {
        auto* self = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        if (severity == rtc::LS_ERROR)
            self->errors.push_back(text);
        self->changed.notify_all();
    }
    void frame(const uint8_t* data, size_t length)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Copied, since the tests compare the bytes after the sink has returned.
        frames.emplace_back(data, data + length);
        changed.notify_all();
    }
    // The condition runs with the lock held: it may read the lists directly but must not lock
    // again, as the mutex is not recursive.
    template <typename Condition>
    bool waitFor(Condition condition)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, condition);
    }
};

class FileVideoEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
        rtc::LogMessage::SetLogCallback(Seen::collect, &seen);
        worker->Start();
        input = folder.path() + "/input.ivf";
        cricket::IvfWriter writer;
        ASSERT_TRUE(writer.Open(input, 64, 64, 30, 1));
        // Frame i is 100 + i bytes of value i, so the three differ in both length and content and
        // a repeat can be recognised.
        for (uint8_t i = 0; i < 3; ++i) {
            const std::vector<uint8_t> frame(100 + i, i);
            ASSERT_TRUE(writer.Append(frame.data(), frame.size(), i));
        }
        writer.Close();
    }
    void TearDown() override
    {
        // The worker stops while the callback and its record are still in place. Engines are
        // locals of the tests, so they are already destroyed here.
        worker->Stop();
        rtc::LogMessage::SetLogCallback(nullptr, nullptr);
        rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    }

    cricket::FileVideoEngine::FrameSink sink()
    {
        return [this](uint32_t, const uint8_t* data, size_t length, uint32_t) { seen.frame(data, length); };
    }

    Seen seen;
    fakes::TemporaryFolder folder;
    std::string input;
    std::shared_ptr<rtc::Thread> worker = std::make_shared<rtc::Thread>("rtc worker");
};

TEST_F(FileVideoEngine, AMissingInputIsReportedAndNothingIsSent)
{
    cricket::FileVideoEngine engine(worker, folder.path() + "/missing.ivf", folder.path() + "/out.ivf");
    EXPECT_FALSE(engine.has_input());
    engine.Start({{1, nullptr}}, sink());
    engine.Stop();
    std::lock_guard<std::mutex> guard(seen.lock);
    // The whole list is compared, so an additional error fails the test too.
    EXPECT_EQ(seen.errors, std::vector<std::string>{"Not able to open the input video stream file."});
    EXPECT_TRUE(seen.frames.empty());
}

TEST_F(FileVideoEngine, AnOutputThatCannotBeOpenedIsReportedAndFramesStillGo)
{
    cricket::FileVideoEngine engine(worker, input, folder.path() + "/no-such-folder/out.ivf");
    ASSERT_TRUE(engine.has_input());
    engine.Start({{1, nullptr}}, sink());
    // The input has three frames, so a fourth means that it was read again from the start.
    EXPECT_TRUE(seen.waitFor([&] { return seen.frames.size() >= 4; }));
    engine.Stop();
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.errors, std::vector<std::string>{"Not able to open the output video stream file."});
    EXPECT_EQ(seen.frames[3], seen.frames[0]) << "looped";
}

} // namespace file_video_engine_test
