/*
 * Puts SrtpSession objects through protecting and unprotecting, and checks lengths, error codes
 * and the state a receiver keeps per SSRC. The helpers build a plain packet, protect it with a
 * sending session and open it with a receiving one; the two ends are tied only by being given the
 * same 30 key bytes. Sessions remember what they have handled, so the order of calls within a test
 * decides the later results: a sequence number or an SSRC used earlier changes what the next call
 * returns.
 */
#include "media/rtc_kit/srtp_session.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace srtp_session_test {

using cricket::SrtpSession;

// 30 bytes are the 16-byte AES-128 master key followed by its 14-byte salt. Values wrap at 256,
// and seed 1 gives 1, 8, 15 and so on, so two seeds differ in every byte.
std::vector<uint8_t> key(uint8_t seed)
{
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

// An RTP packet of payload type 100 with room for the trailer.
std::vector<uint8_t> rtp(uint16_t sequence, uint32_t ssrc = 0x11223344)
{
    // A 12-byte header and 40 payload bytes make the 52 that callers pass as the plain length; the
    // rest is spare room, because protection works in place and appends its tag.
    std::vector<uint8_t> p(12 + 40 + cricket::kSrtpMaxTrailer);
    p[0] = 0x80;
    p[1] = 100;
    // RTP fields are big-endian: sequence 2000 (0x07d0) becomes 0x07, 0xd0. The timestamp in bytes
    // 4 to 7 stays zero.
    p[2] = sequence >> 8;
    p[3] = sequence & 0xff;
    p[8] = ssrc >> 24;
    p[9] = (ssrc >> 16) & 0xff;
    p[10] = (ssrc >> 8) & 0xff;
    p[11] = ssrc & 0xff;
    // The payload follows from the sequence number, so a test can rebuild the plain packet for
    // comparison instead of keeping it.
    for (int i = 12; i < 52; ++i)
        p[i] = static_cast<uint8_t>(sequence + i);
    return p;
}

std::vector<uint8_t> protect(SrtpSession& send, uint16_t sequence, uint32_t ssrc = 0x11223344)
{
    std::vector<uint8_t> p = rtp(sequence, ssrc);
    int length = 0;
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(send.ProtectRtp(p.data(), 52, static_cast<int>(p.size()), &length)) << send.last_error();
    EXPECT_EQ(length, 52 + 10); // the 80-bit tag
    // The receiver looks for the tag at the packet's end, so the unused room has to go.
    p.resize(length);
    return p;
}

// Takes the packet by value because unprotecting overwrites it; the caller's copy stays protected
// and can be sent again. Returns 0 or libsrtp's status: 7 for failed authentication, 9 for a
// replay, 10 for a packet too old to judge.
int unprotect(SrtpSession& recv, std::vector<uint8_t> packet)
{
    int length = 0;
    return recv.UnprotectRtp(packet.data(), static_cast<int>(packet.size()), &length) ? 0 : recv.last_error();
}

TEST(SrtpSession, RoundTripReplayAndWrongKey)
{
    SrtpSession send, recv, stranger;
    ASSERT_TRUE(send.SetSend(key(1).data(), 30));
    ASSERT_TRUE(recv.SetRecv(key(1).data(), 30));
    ASSERT_TRUE(stranger.SetRecv(key(2).data(), 30));

    std::vector<uint8_t> first = protect(send, 1);
    EXPECT_NE(std::memcmp(first.data() + 12, rtp(1).data() + 12, 40), 0) << "payload sent in the clear";
    // `first` has to stay protected for the replay below, so a copy is opened.
    std::vector<uint8_t> copy = first;
    int length = 0;
    ASSERT_TRUE(recv.UnprotectRtp(copy.data(), static_cast<int>(copy.size()), &length));
    EXPECT_EQ(length, 52);
    EXPECT_EQ(std::memcmp(copy.data(), rtp(1).data(), 52), 0);

    EXPECT_EQ(unprotect(recv, first), 9) << "a replayed packet";
    // Sequence 2 goes only to `stranger`. `recv` sees a gap there, which does not stop it from
    // taking 3 next.
    EXPECT_EQ(unprotect(stranger, protect(send, 2)), 7) << "the wrong key";

    // A resend is protected again under its sequence number; late packets inside the window pass.
    EXPECT_EQ(unprotect(recv, protect(send, 3)), 0);
    // Protected now but held back until the loop has moved the receiver on to sequence 1104. By
    // then 4 is 1100 behind, outside the window.
    std::vector<uint8_t> late = protect(send, 4);
    for (uint16_t sequence = 5; sequence < 5 + 1100; ++sequence)
        ASSERT_EQ(unprotect(recv, protect(send, sequence)), 0) << sequence;
    EXPECT_EQ(unprotect(recv, late), 10) << "older than the 1,024-packet window";
    // This is sequence 105, 999 behind 1104 and so still inside the window, where the loop has
    // already marked it as received.
    std::vector<uint8_t> withinWindow = protect(send, 5 + 1100 - 1000);
    EXPECT_EQ(unprotect(recv, withinWindow), 9) << "already seen inside the window";

    // 2000 is a fresh sequence number, so neither replay code can hide the failed tag. Byte 20
    // lies in the encrypted payload, and a single flipped bit there is enough.
    std::vector<uint8_t> tampered = protect(send, 2000);
    tampered[20] ^= 1;
    EXPECT_EQ(unprotect(recv, tampered), 7);
}

TEST(SrtpSession, RtcpRoundTripAndRefusals)
{
    SrtpSession send, recv;
    ASSERT_TRUE(send.SetSend(key(3).data(), 30));
    ASSERT_TRUE(recv.SetRecv(key(3).data(), 30));
    // A receiver report without blocks.
    std::vector<uint8_t> rr = {0x80, 201, 0, 1, 1, 2, 3, 4};
    // SRTCP appends a 4-byte index word besides the tag, hence the extra 4. An 8-byte report
    // therefore grows to 8 + 4 + 10 = 22 bytes.
    rr.resize(8 + cricket::kSrtpMaxTrailer + 4);
    int length = 0;
    ASSERT_TRUE(send.ProtectRtcp(rr.data(), 8, static_cast<int>(rr.size()), &length));
    EXPECT_EQ(length, 8 + 4 + 10);
    // The first 8 bytes of SRTCP stay in the clear, so the packet type 201 can be read while the
    // rest is protected.
    EXPECT_TRUE(cricket::IsRtcpPacket(rr.data(), length));
    int plain = 0;
    ASSERT_TRUE(recv.UnprotectRtcp(rr.data(), length, &plain));
    EXPECT_EQ(plain, 8);

    SrtpSession bad;
    // Both refused calls must leave `bad` without a key, as the ProtectRtp below depends on it.
    EXPECT_FALSE(bad.SetSend(key(1).data(), 16)) << "a key without its salt";
    EXPECT_FALSE(bad.SetSend(nullptr, 30));
    std::vector<uint8_t> p = rtp(1);
    EXPECT_FALSE(bad.ProtectRtp(p.data(), 52, static_cast<int>(p.size()), &length)) << "no key set";
    // The buffer is larger, but the capacity passed is 60, and 52 + 10 needs 62.
    EXPECT_FALSE(send.ProtectRtp(p.data(), 52, 60, &length)) << "no room for the tag";
    EXPECT_FALSE(send.ProtectRtp(p.data(), 8, static_cast<int>(p.size()), &length)) << "shorter than a header";
    EXPECT_NE(send.last_error(), 0);
}

// A receiver report without blocks from `ssrc`, protected.
std::vector<uint8_t> protectedReport(SrtpSession& send, uint32_t ssrc)
{
    // The sender's SSRC fills bytes 4 to 7, most significant first. SRTP chooses the stream by it.
    std::vector<uint8_t> rr = {0x80,         201, 0, 1, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                               uint8_t(ssrc)};
    rr.resize(8 + cricket::kSrtpMaxTrailer + 4);
    int length = 0;
    EXPECT_TRUE(send.ProtectRtcp(rr.data(), 8, static_cast<int>(rr.size()), &length));
    rr.resize(length);
    return rr;
}

int unprotectReport(SrtpSession& recv, std::vector<uint8_t> packet)
{
    int length = 0;
    return recv.UnprotectRtcp(packet.data(), static_cast<int>(packet.size()), &length) ? 0 : recv.last_error();
}

// libsrtp2 keeps state for every SSRC whose packet authenticates: a peer sending from fresh SSRCs
// would grow it (and the cost of finding a stream) without end. The kept SSRCs keep theirs; of
// the others only those heard last do.
TEST(SrtpSession, PerSsrcStateBeyondTheKeptSsrcsIsBounded)
{
    SrtpSession send, recv;
    ASSERT_TRUE(send.SetSend(key(4).data(), 30));
    ASSERT_TRUE(recv.SetRecv(key(4).data(), 30));
    const uint32_t kept = 0x0a0a0a0a;
    // Set before the first packet, so this SSRC never counts among those that can be pushed out.
    recv.SetKeptInboundSsrcs({kept});
    // The kept SSRC is heard first: the least recently heard of all.
    const std::vector<uint8_t> keptFirst = protect(send, 1, kept);
    ASSERT_EQ(unprotect(recv, keptFirst), 0);
    EXPECT_TRUE(recv.HasStream(kept));
    constexpr uint32_t kFirst = 0x50000000;
    constexpr uint32_t kFresh = 1000;
    // Even offsets arrive as RTP and odd ones as RTCP, which shows that both draw on the same
    // bound. Sequence 1 can be reused because each SSRC has its own numbering.
    for (uint32_t i = 0; i < kFresh; ++i)
        ASSERT_EQ(i % 2 ? unprotectReport(recv, protectedReport(send, kFirst + i))
                        : unprotect(recv, protect(send, 1, kFirst + i)),
                  0)
            << i;
    uint32_t held = 0;
    for (uint32_t i = 0; i < kFresh; ++i)
        held += recv.HasStream(kFirst + i);
    EXPECT_EQ(held, cricket::kSrtpMaxLooseInbound);
    for (uint32_t i = kFresh - cricket::kSrtpMaxLooseInbound; i < kFresh; ++i)
        EXPECT_TRUE(recv.HasStream(kFirst + i)) << "one of those heard last: " << i;
    EXPECT_EQ(recv.inbound_streams(), cricket::kSrtpMaxLooseInbound + 1);
    EXPECT_TRUE(recv.HasStream(kept));
    // HasStream alone could not tell kept state from state made anew: a new stream would accept
    // this first packet again and return 0.
    EXPECT_EQ(unprotect(recv, keptFirst), 9) << "the kept SSRC keeps its replay window";
    EXPECT_EQ(unprotect(recv, protect(send, 2, kept)), 0);

    // A sender heard again is one of the last again and outlives those after it.
    const uint32_t oldest = kFirst + kFresh - cricket::kSrtpMaxLooseInbound;
    // Sequence 2 is new to this SSRC whether it was first heard by RTP or RTCP. The next line adds
    // one SSRC too many, and `oldest + 1`, now the least recently heard, makes way.
    ASSERT_EQ(unprotect(recv, protect(send, 2, oldest)), 0);
    ASSERT_EQ(unprotect(recv, protect(send, 1, kFirst + kFresh)), 0);
    EXPECT_TRUE(recv.HasStream(oldest));
    EXPECT_FALSE(recv.HasStream(oldest + 1));

    // An SSRC no longer kept is one of the others from then on; one kept again keeps its state.
    recv.SetKeptInboundSsrcs({oldest});
    EXPECT_TRUE(recv.HasStream(kept));
    // The two SSRCs trade places: `kept` joins the bounded ones as `oldest` leaves them, so the
    // bound still holds and nothing is dropped.
    EXPECT_EQ(recv.inbound_streams(), cricket::kSrtpMaxLooseInbound + 1);
    // As many new SSRCs as the bound allows push out every bounded one, wherever `kept` stood in
    // the order. Counting starts at 1 because `kFirst + kFresh` has already used sequence 1.
    for (uint32_t i = 1; i <= cricket::kSrtpMaxLooseInbound; ++i)
        ASSERT_EQ(unprotect(recv, protect(send, 1, kFirst + kFresh + i)), 0);
    EXPECT_FALSE(recv.HasStream(kept));
    EXPECT_TRUE(recv.HasStream(oldest));
    EXPECT_EQ(recv.inbound_streams(), cricket::kSrtpMaxLooseInbound + 1);

    // A new key starts every SSRC afresh.
    ASSERT_TRUE(recv.SetRecv(key(4).data(), 30));
    // Being in the kept set does not carry a stream over a new key, even when the key bytes are
    // the same.
    EXPECT_FALSE(recv.HasStream(oldest));
    EXPECT_EQ(recv.inbound_streams(), 0u);
}

TEST(SrtpSession, RtcpIsToldFromRtpByTheSecondByte)
{
    struct Case {
        uint8_t second;
        bool rtcp;
    };
    // RTCP types take up 192 to 223, so both ends and the value just above are tried. 100 | 0x80
    // is 228, payload type 100 with the marker bit set, and must still count as RTP.
    for (const Case& c : std::vector<Case>{{200, true},
                                           {201, true},
                                           {205, true},
                                           {206, true},
                                           {192, true},
                                           {223, true},
                                           {100, false},
                                           {100 | 0x80, false},
                                           {116, false},
                                           {117, false},
                                           {224, false}}) {
        const uint8_t packet[2] = {0x80, c.second};
        EXPECT_EQ(cricket::IsRtcpPacket(packet, 2), c.rtcp) << int(c.second);
    }
    // With one byte there is no type to read, so the answer has to be false.
    const uint8_t one[1] = {0x80};
    EXPECT_FALSE(cricket::IsRtcpPacket(one, 1));
}

} // namespace srtp_session_test
