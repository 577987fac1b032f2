#include "media/audio_client/engine/jitter_buffer.h"
#include "media/audio_client/wire/rt_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kStart = 0x10000;
constexpr uint16_t kFirstSeq = 1000;

// A packet of frame k (index kFirstSeq + k), with audio bytes or silent.
rt_packet* makePacket(int k, bool audio = true, uint32_t seq = 0)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0)
        return nullptr;
    packet->audio->seq = seq ? seq : static_cast<uint16_t>(kFirstSeq + k);
    packet->audio->sample_time = kStart + static_cast<uint32_t>(k) * 320;
    packet->audio->audio_length = audio ? 40 : 0;
    return packet;
}

class JitterBufferTest : public ::testing::Test {
protected:
    void create(bool poly = false)
    {
        if (buffer)
            buffer->destroy(buffer);
        buffer = nullptr;
        ASSERT_EQ(poly ? jitter_buffer_create_poly_client(&buffer, 320) : jitter_buffer_create(&buffer, 0), 0);
        ASSERT_NE(buffer, nullptr);
    }
    void SetUp() override { create(); }
    void TearDown() override
    {
        if (buffer)
            buffer->destroy(buffer);
    }

    void put(int k, bool audio = true) { ASSERT_EQ(buffer->put(buffer, makePacket(k, audio)), 0); }

    // One playout tick: the frame number handed out, or -1 for none.
    int play()
    {
        buffer->tick(buffer);
        rt_packet* packet = reinterpret_cast<rt_packet*>(1);
        EXPECT_EQ(buffer->get(buffer, &packet), 0);
        if (!packet)
            return -1;
        const int k = static_cast<int>((packet->audio->sample_time - kStart) / 320);
        packet->destroy(packet);
        return k;
    }

    std::string describe()
    {
        char text[4096];
        buffer->describe(buffer, text, sizeof text);
        return text;
    }

    jitter_buffer_t* buffer = nullptr;
};

} // namespace

TEST_F(JitterBufferTest, HoldsToTheTargetThenPlaysInOrder)
{
    EXPECT_EQ(buffer->pending_adjustment(buffer), 2);
    put(0);
    EXPECT_EQ(play(), -1);
    put(1);
    EXPECT_EQ(play(), -1);
    put(2);
    EXPECT_EQ(play(), 0);
    EXPECT_EQ(describe(), "t=2 h=1 s=2 as=3 hs=1001 lg=1000 f=0 fl=2 el=0 hl=0 do=0 dl=0 [ 1001 1002 ]");
    // Reordered arrivals are put in place; a missing one is a hole in its turn.
    put(5);
    put(3);
    EXPECT_EQ(buffer->size(buffer), 5);
    EXPECT_EQ(describe(), "t=2 h=1 s=5 as=3 hs=1001 lg=1000 f=0 fl=2 el=0 hl=0 do=0 dl=0 [ 1001 1002 1003 nil 1005 ]");
    std::vector<int> played;
    for (int i = 0; i < 6; ++i)
        played.push_back(play());
    EXPECT_EQ(played, (std::vector<int>{1, 2, 3, -1, 5, -1}));
    EXPECT_EQ(buffer->holes, 1u);
    EXPECT_EQ(buffer->empty, 1u);
    EXPECT_EQ(buffer->head_index, 1007);

    // The debug line is cut to the text buffer.
    char small[12];
    memset(small, 'x', sizeof small);
    buffer->describe(buffer, small, sizeof small);
    EXPECT_STREQ(small, "t=2 h=6 s=0");
}

TEST_F(JitterBufferTest, IndexFollowsSampleTimeAcrossItsWrap)
{
    // Sequence numbers that disagree with the sample times, sample times that wrap at 2^32.
    const uint32_t base = 0xFFFFFFFFu - 2 * 320 + 1;
    const uint32_t seqs[] = {7, 7, 500, 3};
    const int order[] = {0, 2, 1, 3};
    for (int k : order) {
        rt_packet* packet = makePacket(0, true, seqs[k]);
        packet->audio->sample_time = base + static_cast<uint32_t>(k) * 320;
        ASSERT_EQ(buffer->put(buffer, packet), 0);
    }
    EXPECT_EQ(describe(), "t=2 h=0 s=4 as=0 hs=7 lg=-1 f=2 fl=0 el=0 hl=0 do=0 dl=0 [ 7 8 9 10 ]");
}

TEST_F(JitterBufferTest, LatePacketsAreDroppedOrRestartTheHead)
{
    for (int k = 0; k < 4; ++k)
        put(k);
    for (int i = 0; i < 3; ++i)
        play();
    EXPECT_EQ(play(), 1);
    // Older than the head while packets are queued: counted late and released.
    put(0);
    EXPECT_EQ(buffer->late, 1u);
    EXPECT_EQ(buffer->size(buffer), 2);
    // A duplicate replaces the queued copy.
    rt_packet* copy = makePacket(3);
    ASSERT_EQ(buffer->put(buffer, copy), 0);
    EXPECT_EQ(buffer->size(buffer), 2);
    EXPECT_EQ(play(), 2);
    buffer->tick(buffer);
    rt_packet* out = nullptr;
    ASSERT_EQ(buffer->get(buffer, &out), 0);
    EXPECT_EQ(out, copy);
    out->destroy(out);

    // Into the empty buffer a packet older than the last one played restarts the head there,
    // but is never handed out.
    put(2);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 2);
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->holes, 1u);
    EXPECT_EQ(buffer->late, 1u);

    // The head index runs on with the empty ticks. A packet from well behind it restarts the
    // head there; 28 behind exceeds max depth - target (18): the user is to drop 28 frames once
    // the buffer holds floor(28 * 1.5) = 42, and output waits for that.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->empty, 30u);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 33);
    put(5);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 5);
    EXPECT_EQ(buffer->pending_adjustment(buffer), -28);
    EXPECT_EQ(buffer->hold_level, 42);
    EXPECT_TRUE(buffer->is_holding(buffer));
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->empty, 31u);
    for (int k = 6; k < 5 + 42; ++k)
        put(k);
    EXPECT_FALSE(buffer->is_holding(buffer));
    EXPECT_EQ(buffer->hold_level, 0);
    EXPECT_EQ(play(), 5);
    for (int i = 0; i < 28; ++i) {
        rt_packet* dropped = nullptr;
        ASSERT_EQ(buffer->get(buffer, &dropped), 0);
        ASSERT_NE(dropped, nullptr);
        dropped->destroy(dropped);
        buffer->consume_drop(buffer);
    }
    EXPECT_EQ(buffer->pending_adjustment(buffer), 0);
    EXPECT_EQ(play(), 34);
}

TEST_F(JitterBufferTest, FarAheadPacketDropsTheOldestSlots)
{
    for (int k = 0; k < 3; ++k)
        put(k);
    // 150 ahead of the head: one slot is dropped and the packet lands in the last slot.
    put(150);
    EXPECT_EQ(buffer->dropped, 1u);
    EXPECT_EQ(buffer->size(buffer), 150);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 1);
    EXPECT_NE(describe().find("[ 1001 1002 nil "), std::string::npos);
    EXPECT_NE(describe().find(" nil 1150 ]"), std::string::npos);
    // Beyond a whole ring ahead everything goes and the packet becomes the head.
    put(450);
    EXPECT_EQ(buffer->dropped, 1u + 300u);
    EXPECT_EQ(buffer->size(buffer), 1);
    EXPECT_EQ(buffer->head_index, static_cast<uint16_t>(kFirstSeq + 450));
    play();
    play();
    EXPECT_EQ(play(), 450);

    // The poly client buffer overflows at its max depth.
    create(true);
    put(0);
    put(25);
    EXPECT_EQ(buffer->dropped, 6u);
    EXPECT_EQ(buffer->size(buffer), 20);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 6);
}

// Steady arrivals with a queue of two packets beyond the target of 2: the poly client buffer
// (range mode) drops both at its first adaptation; the default buffer asks its user to drop.
TEST_F(JitterBufferTest, ShrinkToTargetIsImmediateOnlyInRangeMode)
{
    for (bool poly : {true, false}) {
        SCOPED_TRACE(poly ? "poly client" : "default");
        create(poly);
        put(0);
        int next = 1;
        int previousSize = -1;
        int shrinkTick = -1;
        for (int tick = 1; tick <= 300 && shrinkTick < 0; ++tick) {
            put(next++);
            const uint32_t droppedBefore = buffer->dropped;
            play();
            if (buffer->dropped != droppedBefore || buffer->pending_adjustment(buffer) < 0) {
                shrinkTick = tick;
                break;
            }
            if (tick > 2) {
                ASSERT_EQ(buffer->size(buffer), 3) << "tick " << tick;
            }
            previousSize = buffer->size(buffer);
        }
        EXPECT_EQ(shrinkTick, poly ? 250 : 100);
        EXPECT_EQ(buffer->target, 2);
        if (poly) {
            EXPECT_EQ(buffer->dropped, 2u);
            EXPECT_EQ(buffer->size(buffer), previousSize - 2);
            EXPECT_EQ(buffer->pending_adjustment(buffer), 0);
        } else {
            EXPECT_EQ(buffer->dropped, 0u);
            EXPECT_EQ(buffer->size(buffer), previousSize);
            EXPECT_EQ(buffer->pending_adjustment(buffer), -2);
        }
    }
}

// Bursty arrivals push the target to its top; steady ones bring it back; it never leaves 2..20.
TEST_F(JitterBufferTest, TargetStaysWithinItsLimits)
{
    for (bool poly : {false, true}) {
        SCOPED_TRACE(poly ? "poly client" : "default");
        create(poly);
        int next = 0;
        int lowest = 100;
        int highest = 0;
        // Every `burst` ticks a burst of that many packets; a lead of packets at the start.
        auto run = [&](int ticks, int burst, int lead) {
            for (int i = 0; i < lead; ++i)
                put(next++);
            for (int tick = 0; tick < ticks; ++tick) {
                if (tick % burst == 0) {
                    for (int i = 0; i < burst; ++i)
                        put(next++);
                }
                buffer->tick(buffer);
                rt_packet* packet = nullptr;
                buffer->get(buffer, &packet);
                if (packet)
                    packet->destroy(packet);
                // The user drops a queued frame when asked to.
                if (buffer->pending_adjustment(buffer) < 0 && !buffer->is_holding(buffer) && buffer->size(buffer) > 0) {
                    buffer->get(buffer, &packet);
                    if (packet)
                        packet->destroy(packet);
                    buffer->consume_drop(buffer);
                }
                lowest = std::min(lowest, buffer->target);
                highest = std::max(highest, buffer->target);
            }
        };
        run(3000, 40, 0);
        EXPECT_EQ(highest, 20);
        run(6000, 1, 30);
        EXPECT_EQ(buffer->target, 2);
        EXPECT_EQ(lowest, 2);
    }
}

TEST_F(JitterBufferTest, SilenceCountsNoEmptiesOrHoles)
{
    for (int k = 0; k < 3; ++k)
        put(k);
    for (int i = 0; i < 3; ++i)
        play();
    put(3, false);
    put(5, false);
    EXPECT_TRUE(buffer->silent);
    for (int i = 0; i < 5; ++i)
        play();
    EXPECT_EQ(buffer->holes, 0u);
    EXPECT_EQ(buffer->empty, 0u);
    // Talk resumes: missing packets count again. The first packet of the spurt, three ahead of
    // the head of the empty buffer, keeps its place behind the missing ones up to the target
    // (2) rather than starting the head afresh.
    put(9);
    EXPECT_FALSE(buffer->silent);
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(play(), 9);
    EXPECT_EQ(buffer->holes, 2u);
    EXPECT_EQ(buffer->empty, 0u);
}

TEST(JitterBufferArgumentsTest, MissingArgumentsAreRefused)
{
    EXPECT_EQ(jitter_buffer_create(nullptr, 320), 2);
    jitter_buffer_t* buffer = nullptr;
    ASSERT_EQ(jitter_buffer_create(&buffer, 320), 0);
    EXPECT_EQ(buffer->get(buffer, nullptr), 2);
    EXPECT_EQ(buffer->put(buffer, nullptr), 2);
    // A packet without its audio part cannot be placed: released, not kept.
    rt_packet* packet = makePacket(0);
    packet->audio->destroy(packet->audio);
    packet->audio = nullptr;
    EXPECT_EQ(buffer->put(buffer, packet), 2);
    EXPECT_EQ(buffer->size(buffer), 0);
    // Queued packets are released with the buffer.
    ASSERT_EQ(buffer->put(buffer, makePacket(0)), 0);
    ASSERT_EQ(buffer->put(buffer, makePacket(1)), 0);
    buffer->destroy(buffer);
}

// One tick of a user that drops what it is asked to drop, missing frames included: the frame
// number played, or -1.
int playDroppingWhenAsked(jitter_buffer_t* buffer)
{
    buffer->tick(buffer);
    for (int pass = 0; pass < 25; ++pass) {
        rt_packet* packet = nullptr;
        buffer->get(buffer, &packet);
        if (buffer->pending_adjustment(buffer) < 0 && !buffer->is_holding(buffer)) {
            if (packet)
                packet->destroy(packet);
            buffer->consume_drop(buffer);
            continue;
        }
        if (!packet)
            return -1;
        const int k = static_cast<int>((packet->audio->sample_time - kStart) / 320);
        packet->destroy(packet);
        return k;
    }
    return -1;
}

// After bursty arrivals drove the target to its top, steady arrivals bring it back down once the
// bursts leave the lateness history, and the buffer plays every packet meanwhile. (A packet one
// frame late into the empty buffer used to ask for a drop that made the next one late again, so
// the target never adapted and a third of the ticks went empty.)
TEST_F(JitterBufferTest, TargetComesBackDownAfterTheJitterEnds)
{
    int next = 0;
    for (int tick = 0; tick < 3000; ++tick) {
        if (tick % 40 == 0) {
            for (int i = 0; i < 40; ++i)
                put(next++);
        }
        playDroppingWhenAsked(buffer);
    }
    ASSERT_EQ(buffer->target, 20);
    const uint32_t emptyBefore = buffer->empty + buffer->holes;
    int comeDownAt = -1;
    for (int tick = 0; tick < 5000; ++tick) {
        put(next++);
        playDroppingWhenAsked(buffer);
        if (comeDownAt < 0 && buffer->target == 2)
            comeDownAt = tick;
    }
    // The history holds 60 windows of 50 ticks.
    EXPECT_GE(comeDownAt, 0);
    EXPECT_LE(comeDownAt, 3200);
    EXPECT_EQ(buffer->target, 2);
    // Only the one wait that builds the depth up again.
    EXPECT_LE(buffer->empty + buffer->holes - emptyBefore, 25u);
}

// A burst of losses longer than the queue leaves the buffer at its depth: the first packet after
// it keeps its place behind the lost ones instead of being played at once.
TEST_F(JitterBufferTest, RefillsToItsTargetAfterALossBurst)
{
    int next = 0;
    for (int tick = 0; tick < 200; ++tick) {
        put(next++);
        play();
    }
    ASSERT_EQ(buffer->size(buffer), 2);
    std::vector<int> played;
    for (int tick = 0; tick < 6; ++tick) {
        ++next; // lost
        played.push_back(play());
    }
    std::vector<int> sizes;
    for (int tick = 0; tick < 20; ++tick) {
        put(next++);
        played.push_back(play());
        sizes.push_back(buffer->size(buffer));
    }
    // The two queued packets, the six lost ones in their turn, then on at the old depth.
    EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 10),
              (std::vector<int>{198, 199, -1, -1, -1, -1, -1, -1, 206, 207}));
    EXPECT_EQ(sizes, std::vector<int>(20, 2));
    EXPECT_EQ(buffer->pending_adjustment(buffer), 0);
}

// A stall releases a backlog at once: the buffer asks for the shrink at the next tick instead of
// playing the backlog out until the next adaptation.
TEST_F(JitterBufferTest, ShrinksAReleasedBacklogAtOnce)
{
    int next = 0;
    for (int tick = 0; tick < 150; ++tick) {
        put(next++);
        play();
    }
    for (int tick = 0; tick < 15; ++tick)
        play();
    for (int i = 0; i < 15; ++i)
        put(next++);
    EXPECT_EQ(buffer->size(buffer), 15);
    buffer->tick(buffer);
    EXPECT_EQ(buffer->pending_adjustment(buffer), -13);
    EXPECT_EQ(buffer->ticks % buffer->adapt_period, 66) << "not at an adaptation";
}
