#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/wire/rt_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace jitter_buffer_test {

const jitter_buffer_preset& kDefault = JITTER_BUFFER_DEFAULT_PRESET;
const jitter_buffer_preset& kPolyClient = JITTER_BUFFER_POLY_CLIENT_PRESET;
constexpr uint32_t kStart = 0x10000;
constexpr uint16_t kFirstSeq = 1000;
// The sample-time step of one packet, the default preset's (checked in SetUp).
constexpr uint32_t kSamplesPerPacket = 320;
// The target never leaves 2..max depth, whatever the preset.
constexpr int32_t kLowestTarget = 2;

// A packet of frame k (index kFirstSeq + k), with audio bytes or silent.
rt_packet* makePacket(int k, bool audio = true, uint32_t seq = 0)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0)
        return nullptr;
    packet->audio->seq = seq ? seq : static_cast<uint16_t>(kFirstSeq + k);
    packet->audio->sample_time = kStart + static_cast<uint32_t>(k) * kSamplesPerPacket;
    packet->audio->audio_length = audio ? 40 : 0;
    return packet;
}

// The debug line's fields, read back with its format; the line must be exactly that format.
struct DebugLine {
    int t, h, s, as, hs, lg, f, fl, el, hl, dropped, late;
    std::string slots; // between "[ " and "]": "%u " per packet, "nil " per empty slot
};

std::optional<DebugLine> parseDebugLine(const std::string& text)
{
    DebugLine line{};
    int consumed = -1;
    const int read = sscanf(text.c_str(), "t=%d h=%d s=%d as=%d hs=%d lg=%d f=%d fl=%d el=%d hl=%d do=%d dl=%d [ %n",
                            &line.t, &line.h, &line.s, &line.as, &line.hs, &line.lg, &line.f, &line.fl, &line.el,
                            &line.hl, &line.dropped, &line.late, &consumed);
    if (read != 12 || consumed < 0 || text.empty() || text.back() != ']')
        return std::nullopt;
    line.slots = text.substr(static_cast<size_t>(consumed), text.size() - static_cast<size_t>(consumed) - 1);
    char again[4096];
    snprintf(again, sizeof again, "t=%d h=%d s=%d as=%d hs=%d lg=%d f=%d fl=%d el=%d hl=%d do=%d dl=%d [ %s]", line.t,
             line.h, line.s, line.as, line.hs, line.lg, line.f, line.fl, line.el, line.hl, line.dropped, line.late,
             line.slots.c_str());
    if (text != again)
        return std::nullopt;
    return line;
}

class JitterBufferTest : public ::testing::Test {
protected:
    void create(bool poly = false)
    {
        if (buffer)
            buffer->destroy(buffer);
        buffer = nullptr;
        // The poly client buffer takes the user's frame; the default one keeps its preset's.
        ASSERT_EQ(
            poly ? jitter_buffer_create_poly_client(&buffer, kSamplesPerPacket) : jitter_buffer_create(&buffer, 0), 0);
        ASSERT_NE(buffer, nullptr);
    }
    void SetUp() override
    {
        ASSERT_EQ(kDefault.samples_per_packet, kSamplesPerPacket);
        create();
    }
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
        const int k = static_cast<int>((packet->audio->sample_time - kStart) / kSamplesPerPacket);
        packet->destroy(packet);
        return k;
    }

    std::string describe()
    {
        char text[4096];
        buffer->describe(buffer, text, sizeof text);
        return text;
    }

    DebugLine debugLine()
    {
        const std::string text = describe();
        const std::optional<DebugLine> line = parseDebugLine(text);
        EXPECT_TRUE(line.has_value()) << "not in the debug line's format: " << text;
        return line.value_or(DebugLine{});
    }

    jitter_buffer_t* buffer = nullptr;
};

TEST_F(JitterBufferTest, HoldsToTheTargetThenPlaysInOrder)
{
    // A new buffer holds until it has reached its initial target.
    EXPECT_EQ(buffer->pending_adjustment(buffer), kDefault.initial_target);
    put(0);
    EXPECT_EQ(play(), -1);
    put(1);
    EXPECT_EQ(play(), -1);
    put(2);
    EXPECT_EQ(play(), 0);
    DebugLine line = debugLine();
    EXPECT_EQ(line.t, kDefault.initial_target);
    EXPECT_EQ(line.h, 1); // one slot handed out
    EXPECT_EQ(line.s, 2);
    EXPECT_EQ(line.hs, kFirstSeq + 1);
    EXPECT_EQ(line.lg, kFirstSeq);
    EXPECT_EQ(line.f, 0);
    EXPECT_EQ(line.fl, kDefault.initial_target); // one held tick per packet of the target
    EXPECT_EQ(line.el + line.hl + line.dropped + line.late, 0);
    EXPECT_EQ(line.slots, "1001 1002 ");
    // Reordered arrivals are put in place; a missing one is a hole in its turn.
    put(5);
    put(3);
    EXPECT_EQ(buffer->size(buffer), 5);
    line = debugLine();
    EXPECT_EQ(line.s, 5);
    EXPECT_EQ(line.slots, "1001 1002 1003 nil 1005 ");
    std::vector<int> played;
    for (int i = 0; i < 6; ++i)
        played.push_back(play());
    EXPECT_EQ(played, (std::vector<int>{1, 2, 3, -1, 5, -1}));
    EXPECT_EQ(buffer->holes, 1u);
    EXPECT_EQ(buffer->empty, 1u);
    EXPECT_EQ(buffer->head_index, 1007);

    // The debug line is cut to the text buffer: 11 characters and the terminating zero. Six
    // slots were handed out (five packets and the hole).
    char small[12];
    memset(small, 'x', sizeof small);
    buffer->describe(buffer, small, sizeof small);
    EXPECT_STREQ(small, "t=2 h=6 s=0");
}

TEST_F(JitterBufferTest, IndexFollowsSampleTimeAcrossItsWrap)
{
    // Sequence numbers that disagree with the sample times, sample times that wrap at 2^32.
    const uint32_t base = 0xFFFFFFFFu - 2 * kSamplesPerPacket + 1;
    const uint32_t seqs[] = {7, 7, 500, 3};
    const int order[] = {0, 2, 1, 3};
    for (int k : order) {
        rt_packet* packet = makePacket(0, true, seqs[k]);
        packet->audio->sample_time = base + static_cast<uint32_t>(k) * kSamplesPerPacket;
        ASSERT_EQ(buffer->put(buffer, packet), 0);
    }
    // The first packet's sequence number is the origin; the others follow their sample times.
    const DebugLine line = debugLine();
    EXPECT_EQ(line.s, 4);
    EXPECT_EQ(line.hs, 7);
    EXPECT_EQ(line.lg, -1);
    EXPECT_EQ(line.f, kDefault.initial_target);
    EXPECT_EQ(line.slots, "7 8 9 10 ");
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
    // Duplicates of the head packet and of a queued one replace the copies held (which are
    // released): the size stays and the new copies are handed out.
    rt_packet* headCopy = makePacket(2);
    rt_packet* queuedCopy = makePacket(3);
    ASSERT_EQ(buffer->put(buffer, headCopy), 0);
    ASSERT_EQ(buffer->put(buffer, queuedCopy), 0);
    EXPECT_EQ(buffer->size(buffer), 2);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 2);
    EXPECT_EQ(buffer->late, 1u);
    for (rt_packet* copy : {headCopy, queuedCopy}) {
        buffer->tick(buffer);
        rt_packet* out = nullptr;
        ASSERT_EQ(buffer->get(buffer, &out), 0);
        EXPECT_EQ(out, copy);
        if (out)
            out->destroy(out);
    }

    // Into the empty buffer a packet older than the last one played restarts the head there,
    // but is never handed out.
    put(2);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 2);
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->holes, 1u);
    EXPECT_EQ(buffer->late, 1u);

    // The head index runs on with the empty ticks. A packet from well behind it restarts the
    // head there; being more than max depth - target behind, the user is to drop as many frames
    // once the buffer holds one and a half times that many, and output waits for that.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->empty, 30u);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 33);
    const int behind = 33 - 5;
    ASSERT_GT(behind, kDefault.max_depth - buffer->target);
    const int holdLevel = behind * 3 / 2;
    put(5);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 5);
    EXPECT_EQ(buffer->pending_adjustment(buffer), -behind);
    EXPECT_EQ(buffer->hold_level, holdLevel);
    EXPECT_TRUE(buffer->is_holding(buffer));
    EXPECT_EQ(play(), -1);
    EXPECT_EQ(buffer->empty, 31u);
    for (int k = 6; k < 5 + holdLevel; ++k)
        put(k);
    EXPECT_FALSE(buffer->is_holding(buffer));
    EXPECT_EQ(buffer->hold_level, 0);
    EXPECT_EQ(play(), 5);
    for (int i = 0; i < behind; ++i) {
        rt_packet* dropped = nullptr;
        ASSERT_EQ(buffer->get(buffer, &dropped), 0);
        ASSERT_NE(dropped, nullptr);
        dropped->destroy(dropped);
        buffer->consume_drop(buffer);
    }
    EXPECT_EQ(buffer->pending_adjustment(buffer), 0);
    EXPECT_EQ(play(), 5 + 1 + behind);
}

// Into an empty buffer, a packet exactly max depth - target behind the head only restarts the
// head; one more behind also asks for the catch-up.
TEST_F(JitterBufferTest, CatchUpStartsOnlyBeyondMaxDepthMinusTarget)
{
    const int limit = kDefault.max_depth - kDefault.initial_target;
    for (const int behind : {limit, limit + 1}) {
        SCOPED_TRACE(behind);
        create();
        put(0);
        for (int i = 0; i < kDefault.initial_target; ++i)
            ASSERT_EQ(play(), -1);
        ASSERT_EQ(play(), 0);
        // Empty ticks move the head index on, until packet 1 is `behind` behind it.
        while (buffer->head_index != kFirstSeq + 1 + behind)
            ASSERT_EQ(play(), -1);
        ASSERT_EQ(buffer->target, kDefault.initial_target);
        put(1);
        EXPECT_EQ(buffer->head_index, kFirstSeq + 1);
        const bool catchUp = behind > limit;
        EXPECT_EQ(buffer->pending_adjustment(buffer), catchUp ? -behind : 0);
        EXPECT_EQ(buffer->hold_level, catchUp ? behind * 3 / 2 : 0);
        EXPECT_EQ(buffer->is_holding(buffer), catchUp);
    }
}

TEST_F(JitterBufferTest, FarAheadPacketDropsTheOldestSlots)
{
    const int capacity = kDefault.capacity;
    for (int k = 0; k < 3; ++k)
        put(k);
    // A whole ring ahead of the head: one slot is dropped and the packet lands in the last slot.
    put(capacity);
    EXPECT_EQ(buffer->dropped, 1u);
    EXPECT_EQ(buffer->size(buffer), capacity);
    EXPECT_EQ(buffer->head_index, kFirstSeq + 1);
    const DebugLine line = debugLine();
    EXPECT_TRUE(line.slots.starts_with("1001 1002 nil ")) << line.slots;
    EXPECT_TRUE(line.slots.ends_with(" nil " + std::to_string(kFirstSeq + capacity) + " ")) << line.slots;
    // With a whole ring or more to drop, everything goes and the packet becomes the head.
    put(3 * capacity);
    EXPECT_EQ(buffer->dropped, 1u + 2u * capacity);
    EXPECT_EQ(buffer->size(buffer), 1);
    EXPECT_EQ(buffer->head_index, static_cast<uint16_t>(kFirstSeq + 3 * capacity));
    play();
    play();
    EXPECT_EQ(play(), 3 * capacity);

    // The poly client buffer overflows at its max depth.
    create(true);
    const int ahead = kPolyClient.max_depth + 5;
    put(0);
    put(ahead);
    EXPECT_EQ(buffer->dropped, static_cast<uint32_t>(ahead - kPolyClient.max_depth + 1));
    EXPECT_EQ(buffer->size(buffer), kPolyClient.max_depth);
    EXPECT_EQ(buffer->head_index, kFirstSeq + ahead - kPolyClient.max_depth + 1);
}

// Steady arrivals with a queue of two packets beyond the initial target: the poly client buffer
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
        EXPECT_EQ(shrinkTick, (poly ? kPolyClient : kDefault).adapt_period);
        EXPECT_EQ(buffer->target, (poly ? kPolyClient : kDefault).initial_target);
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

// Bursty arrivals push the target to its top; steady ones bring it back; it never leaves
// 2..max depth.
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
        EXPECT_EQ(highest, (poly ? kPolyClient : kDefault).max_depth);
        run(6000, 1, 30);
        EXPECT_EQ(buffer->target, kLowestTarget);
        EXPECT_EQ(lowest, kLowestTarget);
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
    EXPECT_EQ(jitter_buffer_create(nullptr, kSamplesPerPacket), 2);
    jitter_buffer_t* buffer = nullptr;
    ASSERT_EQ(jitter_buffer_create(&buffer, kSamplesPerPacket), 0);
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

// A backlog that a stall releases over two ticks is shrunk as a whole: the buffer asks for the
// second part's drops too, not only at its next adaptation. (It used to shrink the first part
// and then play the second at a depth of some seven packets until the adaptation, up to 2 s.)
TEST_F(JitterBufferTest, ShrinksABacklogReleasedOverTwoTicks)
{
    int next = 0;
    for (int tick = 0; tick < 110; ++tick) {
        put(next++);
        playDroppingWhenAsked(buffer);
    }
    for (int tick = 0; tick < 15; ++tick) // the stall
        playDroppingWhenAsked(buffer);
    for (int i = 0; i < 8; ++i)
        put(next++);
    playDroppingWhenAsked(buffer);
    for (int i = 0; i < 8; ++i)
        put(next++);
    ASSERT_LT(buffer->ticks % buffer->adapt_period, 50) << "the next adaptation is at least 50 ticks away";
    std::vector<int> sizes;
    for (int tick = 0; tick < 40; ++tick) {
        put(next++);
        playDroppingWhenAsked(buffer);
        sizes.push_back(buffer->size(buffer));
    }
    EXPECT_LE(sizes.back(), buffer->target + 1) << testing::PrintToString(sizes);
    EXPECT_EQ(buffer->target, 2);
}

// A stream that starts playing: `empty` ticks before the first packet, whose sequence number
// (the sender's random choice) lies anywhere in the 16-bit range, then one packet per tick. The
// frames played after the first packet arrived.
std::vector<int> startStream(jitter_buffer_t* buffer, int empty, uint16_t firstSeq, int ticks)
{
    for (int i = 0; i < empty; ++i)
        playDroppingWhenAsked(buffer);
    std::vector<int> played;
    for (int k = 0; k < ticks; ++k) {
        rt_packet* packet = makePacket(k);
        packet->audio->seq = static_cast<uint16_t>(firstSeq + k);
        EXPECT_EQ(buffer->put(buffer, packet), 0);
        played.push_back(playDroppingWhenAsked(buffer));
    }
    return played;
}

// Whatever the first sequence number and however long the buffer ticked before the first
// packet, the stream plays from its first packet once the initial target is queued, and then
// every packet in turn. (Empty ticks used to move the head on before any packet had come, so that
// about half of the first sequence numbers made the first packet late into an empty buffer: the
// buffer then held for some 150 ticks and dropped as many frames.)
TEST(JitterBufferStartTest, PlaysFromTheFirstPacketWhateverItsSequenceNumber)
{
    std::vector<int> seqs = {0, 1, 19, 20, 32767, 32768, 32790, 65515, 65535};
    for (int seq = 517; seq < 65536; seq += 1031)
        seqs.push_back(seq);
    constexpr int kTicks = 120;
    for (const bool poly : {false, true}) {
        const jitter_buffer_preset& preset = poly ? kPolyClient : kDefault;
        std::vector<int> expected(static_cast<size_t>(preset.initial_target), -1);
        for (int k = 0; static_cast<int>(expected.size()) < kTicks; ++k)
            expected.push_back(k);
        for (const int empty : {0, 3, 10, 30, 60}) {
            // One line per start that went wrong: its sequence number, the ticks before its first
            // frame, what was dropped.
            std::vector<std::string> wrong;
            for (const int seq : seqs) {
                jitter_buffer_t* buffer = nullptr;
                ASSERT_EQ(poly ? jitter_buffer_create_poly_client(&buffer, kSamplesPerPacket)
                               : jitter_buffer_create(&buffer, kSamplesPerPacket),
                          0);
                const std::vector<int> played = startStream(buffer, empty, static_cast<uint16_t>(seq), kTicks);
                // The ticks before the first packet are empty ones; nothing late, lost or dropped.
                if (played != expected || buffer->empty != static_cast<uint32_t>(empty)
                    || buffer->late + buffer->holes + buffer->dropped != 0 || buffer->pending_adjustment(buffer) != 0
                    || buffer->size(buffer) != preset.initial_target) {
                    const auto first = std::find_if(played.begin(), played.end(), [](int k) { return k >= 0; });
                    wrong.push_back(std::to_string(seq) + ": first frame after "
                                    + std::to_string(first - played.begin()) + " ticks, empty "
                                    + std::to_string(buffer->empty) + ", dropped " + std::to_string(buffer->dropped));
                }
                buffer->destroy(buffer);
            }
            std::string lines;
            for (const std::string& line : wrong)
                lines += "\n  " + line;
            EXPECT_TRUE(wrong.empty()) << (poly ? "poly client" : "default") << ", " << empty
                                       << " empty ticks: " << wrong.size() << " of " << seqs.size()
                                       << " starts went wrong" << lines;
        }
    }
}

// On a perfect network (one packet per tick), a first packet that came after empty ticks is no
// reason for a deeper buffer: the target stays at its lowest for the whole lateness history and
// past it. (The history used to count windows it had never written, as lateness 0, so that the
// start's constant lateness looked like jitter of that many packets from the end of the early
// windows until the history had filled, some 50 s.)
TEST(JitterBufferStartTest, LateFirstPacketRaisesNoTarget)
{
    for (const bool poly : {false, true}) {
        const jitter_buffer_preset& preset = poly ? kPolyClient : kDefault;
        // Past the early windows and the whole history after them.
        const int ticks = preset.early_windows * preset.adapt_period + preset.history_windows * preset.window + 500;
        for (const int empty : {0, 3, 10, 30, 60}) {
            SCOPED_TRACE(testing::Message() << (poly ? "poly client" : "default") << ", " << empty << " empty ticks");
            jitter_buffer_t* buffer = nullptr;
            ASSERT_EQ(poly ? jitter_buffer_create_poly_client(&buffer, kSamplesPerPacket)
                           : jitter_buffer_create(&buffer, kSamplesPerPacket),
                      0);
            for (int i = 0; i < empty; ++i)
                playDroppingWhenAsked(buffer);
            int highest = 0;
            int firstRaise = -1;
            for (int k = 0; k < ticks; ++k) {
                ASSERT_EQ(buffer->put(buffer, makePacket(k)), 0);
                playDroppingWhenAsked(buffer);
                highest = std::max(highest, buffer->target);
                if (firstRaise < 0 && buffer->target > kLowestTarget)
                    firstRaise = k;
            }
            EXPECT_EQ(highest, kLowestTarget) << "first raised at tick " << firstRaise << " after the first packet";
            EXPECT_EQ(buffer->size(buffer), preset.initial_target);
            EXPECT_EQ(buffer->late + buffer->holes + buffer->dropped, 0u);
            buffer->destroy(buffer);
        }
    }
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

} // namespace jitter_buffer_test
