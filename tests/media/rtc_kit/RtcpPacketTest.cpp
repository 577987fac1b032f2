#include "media/rtc_kit/rtcp_packet.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rtcp_packet_test {

// The sequence numbers as a NACK should carry them: each once, in order of their distance from
// the list's first entry (taken as signed 16 bits, so that a list across the wrap stays in order).
std::vector<uint16_t> expectedOrder(const std::vector<uint16_t>& sequences)
{
    std::vector<uint16_t> order = sequences;
    const uint16_t reference = sequences.front();
    std::sort(order.begin(), order.end(), [reference](uint16_t a, uint16_t b) {
        return static_cast<int16_t>(a - reference) < static_cast<int16_t>(b - reference);
    });
    order.erase(std::unique(order.begin(), order.end()), order.end());
    return order;
}

TEST(RtcpWriter, NackCarriesEverySequenceOnceInOrderWhateverTheListSpans)
{
    std::vector<uint16_t> spread; // more than half the sequence space, in no order
    for (uint32_t i = 0; i < 300; ++i)
        spread.push_back(static_cast<uint16_t>(i * 40503u));
    std::vector<uint16_t> everyFourth; // the whole space, from its middle
    for (uint32_t i = 0; i < 65536; i += 4)
        everyFourth.push_back(static_cast<uint16_t>(i + 32768));
    std::reverse(everyFourth.begin() + 100, everyFourth.end());
    struct Case {
        const char* name;
        std::vector<uint16_t> sequences;
    };
    const std::vector<Case> cases = {
        {"in order", {10, 11, 13, 30}},
        {"across the wrap", {65530, 65535, 0, 3, 40}},
        {"out of order, twice over", {5, 3, 5, 4, 22, 3}},
        {"far apart in both halves", {0, 32767, 32768, 65535, 1, 16384, 49152}},
        {"300 spread over the space", spread},
        {"every fourth of the space", everyFourth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cricket::RtcpWriter writer;
        writer.Nack(0x1111, 0x2222, c.sequences);
        cricket::RtcpContents contents;
        ASSERT_TRUE(cricket::ParseRtcp(writer.data().data(), writer.data().size(), &contents));
        ASSERT_EQ(contents.nacks.size(), 1u);
        EXPECT_EQ(contents.nacks[0].sender_ssrc, 0x1111u);
        EXPECT_EQ(contents.nacks[0].media_ssrc, 0x2222u);
        const std::vector<uint16_t> expected = expectedOrder(c.sequences);
        if (expected.size() <= 1024) {
            EXPECT_EQ(contents.nacks[0].sequences, expected);
        } else {
            // The reader stops at 1,024; the packet itself carries them all.
            const auto& read = contents.nacks[0].sequences;
            ASSERT_GE(read.size(), 1024u);
            EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin()));
            EXPECT_EQ(writer.data().size(), 12 + 4 * ((expected.size() + 4) / 5));
        }
    }
}

} // namespace rtcp_packet_test
