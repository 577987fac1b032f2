#include "media/audio_client/base/signal_buf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace signal_buf_test {

class SignalBufTest : public ::testing::Test {
protected:
    void make(uint32_t length, int32_t rate = 16000)
    {
        buffer = signal_buf_alloc();
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(signal_buf_init(buffer, length, rate), 0);
    }
    void TearDown() override { signal_buf_free(buffer); }

    // Writes count samples first, first + 1, ...
    void writeRun(int16_t first, uint32_t count, double time = 0)
    {
        std::vector<int16_t> samples = run(first, count);
        ASSERT_EQ(signal_buf_write(buffer, samples.data(), count, time), 0);
    }
    std::vector<int16_t> readUpTo(uint32_t count, double* time = nullptr)
    {
        std::vector<int16_t> samples(count);
        uint32_t got = 12345;
        EXPECT_EQ(signal_buf_read(buffer, samples.data(), count, &got, time), 0);
        samples.resize(got);
        return samples;
    }
    static std::vector<int16_t> run(int16_t first, uint32_t count)
    {
        std::vector<int16_t> samples(count);
        for (uint32_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(first + i);
        return samples;
    }

    signal_buf_t* buffer = nullptr;
};

TEST_F(SignalBufTest, WrapsAroundAndReadsInWriteOrder)
{
    make(8);
    EXPECT_EQ(signal_buf_length(buffer), 8u);
    writeRun(1, 5);
    EXPECT_EQ(readUpTo(3), run(1, 3));
    EXPECT_EQ(signal_buf_available(buffer), 2u);
    writeRun(6, 5);
    EXPECT_EQ(signal_buf_available(buffer), 7u);
    // The readable region wraps: both pieces come out in order, and only what is there.
    EXPECT_EQ(readUpTo(20), run(4, 7));
    EXPECT_EQ(signal_buf_available(buffer), 0u);
}

TEST_F(SignalBufTest, StampsEachSampleAndReportsTheFirstReadStamp)
{
    make(16, 8000);
    writeRun(0, 6, 100.0);
    double time = -1;
    EXPECT_EQ(readUpTo(2, &time).size(), 2u);
    EXPECT_DOUBLE_EQ(time, 100.0);
    EXPECT_EQ(readUpTo(3, &time).size(), 3u);
    EXPECT_DOUBLE_EQ(time, 100.0 + 2.0 / 8000);
    // Time 0 clears the stamps of the written samples.
    writeRun(0, 14, 0);
    EXPECT_EQ(readUpTo(1, &time).size(), 1u);
    EXPECT_DOUBLE_EQ(time, 100.0 + 5.0 / 8000);
    EXPECT_EQ(readUpTo(1, &time).size(), 1u);
    EXPECT_DOUBLE_EQ(time, 0.0);

    // An empty buffer reads nothing and leaves the out time alone.
    signal_buf_clear(buffer);
    time = 42.0;
    EXPECT_TRUE(readUpTo(4, &time).empty());
    EXPECT_DOUBLE_EQ(time, 42.0);
}

TEST_F(SignalBufTest, DelayMovesTheReaderBackAndForward)
{
    make(1000);
    writeRun(0, 400);
    EXPECT_EQ(readUpTo(400).size(), 400u);
    EXPECT_EQ(signal_buf_available(buffer), 0u);

    signal_buf_set_delay(buffer, 160);
    EXPECT_EQ(signal_buf_get_delay(buffer), 160u);
    EXPECT_EQ(signal_buf_available(buffer), 160u);
    signal_buf_set_delay(buffer, 0);
    EXPECT_EQ(signal_buf_available(buffer), 0u);

    // With the delay in place the reader plays the last 160 samples again, then new ones.
    signal_buf_set_delay(buffer, 160);
    writeRun(400, 10);
    EXPECT_EQ(readUpTo(170), run(240, 170));
}

TEST_F(SignalBufTest, WriteBeyondTheFreeSpaceIsClampedAndCounted)
{
    make(8);
    writeRun(1, 10);
    EXPECT_EQ(signal_buf_available(buffer), 7u);
    EXPECT_EQ(signal_buf_overflow_count(buffer), 3u);
    writeRun(50, 1);
    EXPECT_EQ(signal_buf_overflow_count(buffer), 4u);
    // The reader still sees the first samples in full, none overwritten.
    EXPECT_EQ(readUpTo(3), run(1, 3));
    writeRun(20, 5);
    EXPECT_EQ(signal_buf_overflow_count(buffer), 6u);
    std::vector<int16_t> expected = run(4, 4);
    for (int16_t v : run(20, 3))
        expected.push_back(v);
    EXPECT_EQ(readUpTo(8), expected);
}

TEST_F(SignalBufTest, ClearAndSkipMoveOnlyTheReader)
{
    make(8);
    writeRun(1, 6);
    signal_buf_skip(buffer, 2);
    EXPECT_EQ(readUpTo(1), run(3, 1));
    signal_buf_clear(buffer);
    EXPECT_EQ(signal_buf_available(buffer), 0u);
    // The writer carries on where it was; the reader sees exactly the new samples.
    writeRun(30, 4);
    EXPECT_EQ(signal_buf_available(buffer), 4u);
    // A skip past the writer stops at it instead of making stale samples readable.
    signal_buf_skip(buffer, 100);
    EXPECT_EQ(signal_buf_available(buffer), 0u);
    writeRun(40, 2);
    EXPECT_EQ(readUpTo(8), run(40, 2));
}

TEST(SignalBufArgumentsTest, BadArgumentsAreRefusedWithoutCrashing)
{
    EXPECT_EQ(signal_buf_init(nullptr, 8, 16000), 1);
    signal_buf_t* buffer = signal_buf_alloc();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(signal_buf_init(buffer, 0, 16000), 1);
    // An uninitialised buffer holds nothing.
    int16_t sample = 1;
    uint32_t got = 9;
    EXPECT_EQ(signal_buf_write(buffer, &sample, 1, 0), 0);
    EXPECT_EQ(signal_buf_read(buffer, &sample, 1, &got, nullptr), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(signal_buf_available(buffer), 0u);
    // Initialising twice keeps one set of arrays.
    EXPECT_EQ(signal_buf_init(buffer, 8, 16000), 0);
    EXPECT_EQ(signal_buf_init(buffer, 4, 16000), 0);
    EXPECT_EQ(signal_buf_length(buffer), 4u);
    signal_buf_free(buffer);
    signal_buf_free(nullptr);
}

// One writer and one reader at full speed. The writer keeps within the free space in the first
// pass and writes blindly in the second: either way the reader must see the writer's sequence
// in order (with gaps only where samples were refused), never an overwritten or stale sample,
// and every refused sample must be counted.
TEST(SignalBufConcurrencyTest, OneWriterOneReaderKeepTheSequence)
{
    constexpr uint32_t total = 400000;
    for (bool blind : {false, true}) {
        SCOPED_TRACE(blind ? "blind writer" : "writer within the free space");
        signal_buf_t* buffer = signal_buf_alloc();
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(signal_buf_init(buffer, 997, 16000), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::atomic<bool> writerDone{false};

        std::thread writer([&] {
            uint32_t next = 0;
            constexpr uint32_t largest = 336;
            int16_t chunk[largest];
            uint32_t size = 1;
            while (next < total && std::chrono::steady_clock::now() < deadline) {
                size = size % (largest - 36) + 37;
                uint32_t count = std::min(size, total - next);
                if (!blind) {
                    uint32_t free_space = signal_buf_length(buffer) - 1 - signal_buf_available(buffer);
                    count = std::min(count, free_space);
                    if (count == 0) {
                        std::this_thread::yield();
                        continue;
                    }
                }
                for (uint32_t i = 0; i < count; ++i)
                    chunk[i] = static_cast<int16_t>((next + i) & 0x7fff);
                const uint64_t refusedBefore = signal_buf_overflow_count(buffer);
                signal_buf_write(buffer, chunk, count, 1.0 + next / 16000.0);
                next += count;
                // After a refusal, wait for room for a whole chunk, so that a gap in the
                // sequence stays shorter than one chunk.
                while (signal_buf_overflow_count(buffer) != refusedBefore
                       && signal_buf_available(buffer) > signal_buf_length(buffer) / 2
                       && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
            writerDone = true;
        });

        uint64_t received = 0;
        uint64_t faults = 0;
        int64_t last = -1;
        int16_t out[256];
        while (std::chrono::steady_clock::now() < deadline) {
            bool done = writerDone.load();
            uint32_t got = 0;
            double time = 0;
            signal_buf_read(buffer, out, 1 + received % 255, &got, &time);
            if (got == 0) {
                if (done && signal_buf_available(buffer) == 0)
                    break;
                std::this_thread::yield();
                continue;
            }
            // The stamp names the writer's position of the first sample. Samples follow one
            // another; a blind writer's refused samples leave gaps shorter than one chunk.
            const auto position = static_cast<int64_t>((time - 1.0) * 16000.0 + 0.5);
            if (position <= last || (!blind && position != last + 1)
                || out[0] != static_cast<int16_t>(position & 0x7fff))
                ++faults;
            int64_t current = position;
            for (uint32_t i = 1; i < got; ++i) {
                const int64_t step = (out[i] - out[i - 1]) & 0x7fff;
                if (step < 1 || step > (blind ? 336 : 1))
                    ++faults;
                current += step;
            }
            last = current;
            received += got;
        }
        writer.join();
        EXPECT_EQ(faults, 0u);
        EXPECT_EQ(received + signal_buf_overflow_count(buffer), total);
        if (!blind) {
            EXPECT_EQ(signal_buf_overflow_count(buffer), 0u);
        }
        signal_buf_free(buffer);
    }
}

} // namespace signal_buf_test
