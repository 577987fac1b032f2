// The far-end delay line between the echo modules' render and capture steps.

#include "media/audio_client/vqe/vqe_delay_line.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

namespace vqe_delay_line_test {

using namespace vqe_test;

// Drives a ring buffer of int16 samples through its own function members, where 0 means done and 1
// means refused. Written blocks must come back in order, after as many zeros as the set delay.
// Ramps serve as input because a lost, repeated or shifted sample then breaks the comparison, and
// some tests also check the read and write indices. A line that was never written gives zeros with
// success, while a drained one refuses the read, so tests that need real data write first.
Ptr<vqe_delay_line> makeLine(uint32_t size)
{
    vqe_delay_line* raw = nullptr;
    EXPECT_EQ(vqe_delay_line_create(&raw), 0);
    Ptr<vqe_delay_line> line(raw);
    EXPECT_EQ(line->init(raw, size), 0);
    return line;
}

std::vector<int16_t> ramp(int16_t first, size_t count)
{
    std::vector<int16_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(VqeDelayLineTest, InitRefusals)
{
    vqe_delay_line* raw = nullptr;
    ASSERT_EQ(vqe_delay_line_create(&raw), 0);
    Ptr<vqe_delay_line> line(raw);
    // A refused size leaves the line uninitialised, so the init that follows can still succeed.
    EXPECT_EQ(line->init(raw, 0), 1);
    EXPECT_EQ(line->init(raw, 16000), 0);
    EXPECT_EQ(line->init(raw, 16000), 1) << "a second init";
    EXPECT_EQ(line->size, 16000u);
}

TEST(VqeDelayLineTest, ZerosBeforeAnyWriteWithoutMoving)
{
    auto line = makeLine(16000);
    // The 7s show that the zeros come from read and were not in the buffer beforehand.
    std::vector<int16_t> out(160, 7);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(line->read(line.get(), out.data(), 160), 0);
        EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    }
    EXPECT_EQ(line->read_index, 0u);
    // The first write is read back at once: the zero reads did not move the reader.
    const auto samples = ramp(1, 160);
    ASSERT_EQ(line->write(line.get(), samples.data(), 160), 0);
    ASSERT_EQ(line->read(line.get(), out.data(), 160), 0);
    EXPECT_EQ(out, samples);
}

TEST(VqeDelayLineTest, SetDelayGivesThatManyZerosFirst)
{
    auto line = makeLine(16000);
    const auto first = ramp(1, 160);
    ASSERT_EQ(line->write(line.get(), first.data(), 160), 0);
    // Setting a delay drops what was waiting: the 160 samples of the first ramp never come out.
    // With the next write 320 + 160 = 480 samples wait, which is exactly three reads.
    ASSERT_EQ(line->set_delay(line.get(), 320), 0);
    const auto samples = ramp(500, 160);
    ASSERT_EQ(line->write(line.get(), samples.data(), 160), 0);
    std::vector<int16_t> out(160, 7);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(line->read(line.get(), out.data(), 160), 0) << i;
        EXPECT_EQ(out, std::vector<int16_t>(160, 0)) << "read " << i;
    }
    ASSERT_EQ(line->read(line.get(), out.data(), 160), 0);
    EXPECT_EQ(out, samples);
    // Nothing more waits.
    EXPECT_EQ(line->read(line.get(), out.data(), 1), 1);

    // A delay must stay below the size, so 15999 is the longest that 16000 slots accept.
    EXPECT_EQ(line->set_delay(line.get(), 16000), 1);
    EXPECT_EQ(line->set_delay(line.get(), 15999), 0);
}

TEST(VqeDelayLineTest, FullAndEmptyRefusalsChangeNothing)
{
    auto line = makeLine(1000);
    const auto a = ramp(1, 600);
    ASSERT_EQ(line->write(line.get(), a.data(), 600), 0);
    // 999 fit at most: 399 more would fill the ring to the brim.
    const auto b = ramp(1000, 400);
    // 600 + 400 would bring the write index round to 0, level with the read index, just as on an
    // empty line.
    EXPECT_EQ(line->write(line.get(), b.data(), 400), 1);
    EXPECT_EQ(line->write_index, 600u);
    ASSERT_EQ(line->write(line.get(), b.data(), 399), 0);

    std::vector<int16_t> out(1000);
    EXPECT_EQ(line->read(line.get(), out.data(), 1000), 1) << "more than waits";
    EXPECT_EQ(line->read_index, 0u);
    // Getting all 999 samples also proves that the refused write stored nothing and the refused
    // read consumed nothing.
    ASSERT_EQ(line->read(line.get(), out.data(), 999), 0);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 399, out.begin() + 600));
    EXPECT_EQ(line->read(line.get(), out.data(), 1), 1) << "empty";
}

TEST(VqeDelayLineTest, WrapsAroundTheEndAndSkips)
{
    auto line = makeLine(1000);
    std::vector<int16_t> out(300);
    // Walk the indices round the ring several times with blocks that straddle the end.
    int16_t next = 1;
    // The fourth block is the first to straddle: it fills slots 900 to 999, then 0 to 199.
    for (int round = 0; round < 12; ++round) {
        const auto block = ramp(next, 300);
        next = static_cast<int16_t>(next + 300);
        ASSERT_EQ(line->write(line.get(), block.data(), 300), 0) << round;
        ASSERT_EQ(line->read(line.get(), out.data(), 300), 0) << round;
        ASSERT_EQ(out, block) << round;
    }
    EXPECT_EQ(line->read_index, 3600u % 1000u);

    const auto block = ramp(1, 300);
    ASSERT_EQ(line->write(line.get(), block.data(), 300), 0);
    // Skipping consumes samples without copying them, so the read starts at the block's 101st
    // sample and takes the remaining 200.
    ASSERT_EQ(line->skip(line.get(), 100), 0);
    ASSERT_EQ(line->read(line.get(), out.data(), 200), 0);
    EXPECT_TRUE(std::equal(block.begin() + 100, block.end(), out.begin()));
}

// A writer and a reader on two threads: every sample arrives once, in order.
TEST(VqeDelayLineTest, OneWriterOneReaderOnTwoThreads)
{
    auto line = makeLine(1000);
    // 1250 blocks of 160, so both counts land exactly on the total. The sample values wrap past
    // 32767 on both sides alike.
    constexpr int total = 200000;
    constexpr uint32_t block = 160;
    std::atomic<bool> stop{false};
    // The first block goes in before the reader starts: before any write it would read zeros.
    const auto first = ramp(0, block);
    ASSERT_EQ(line->write(line.get(), first.data(), block), 0);
    std::thread writer([&] {
        auto value = static_cast<int16_t>(block);
        std::vector<int16_t> samples(block);
        int sent = static_cast<int>(block);
        while (sent < total && !stop.load()) {
            for (auto& s : samples)
                s = value++;
            // A full line refuses the whole block, so the same samples are offered again until the
            // reader makes room.
            while (line->write(line.get(), samples.data(), block) != 0 && !stop.load())
                std::this_thread::yield();
            sent += static_cast<int>(block);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<int16_t> out(block);
    int16_t expected = 0;
    int received = 0;
    bool inOrder = true;
    while (received < total && std::chrono::steady_clock::now() < deadline) {
        if (line->read(line.get(), out.data(), block) != 0) {
            std::this_thread::yield();
            continue;
        }
        for (int16_t s : out)
            inOrder = inOrder && s == expected++;
        received += static_cast<int>(block);
    }
    // Must come before the join: if the deadline passed, the writer may still be retrying on a
    // full line and would never return.
    stop = true;
    writer.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(inOrder);
}

} // namespace vqe_delay_line_test
