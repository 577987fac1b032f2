#pragma once

// The received packets of one remote SSRC put together into frames. A frame is complete when
// its packets run without a gap from the one that starts it to the one with the marker; it is
// decodable when it is a key frame, or continuous: its first packet follows the last packet of
// the frame decoded before it. Frames come out in order; a decodable frame further on (a key frame
// after a loss) drops what waits before it. At most kMaxPackets packets of kMaxFrames frames are
// held: past that the packets before the newest key frame go, or everything when there is none,
// and a key frame is needed. A packet without media (FEC) keeps frames around it continuous.
// Sequence numbers are unwrapped. The data buffers of the packets that went into a frame are kept
// (a few) for the next packets, so that a steady stream allocates no buffer per packet. Plain
// value, one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace cricket {
inline namespace kivo_kit {

struct ReceivedPacket {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    bool start_of_frame = false;
    bool key_frame = false;
    int64_t arrival_ms = 0;
    bool padding = false;      // a sequence number that carries no media (FEC)
    std::vector<uint8_t> data; // the VP8 data, descriptor left out
};

struct EncodedFrame {
    uint32_t timestamp = 0;
    bool key_frame = false;
    std::vector<uint8_t> data;
    int64_t first_sequence = 0; // unwrapped
    int64_t last_sequence = 0;
    int64_t complete_ms = 0; // arrival of its last packet to come
    size_t packets = 0;
};

class FrameBuffer {
public:
    static constexpr size_t kMaxPackets = 300;
    static constexpr size_t kMaxFrames = 30;
    enum class Insert { kInserted, kDuplicate, kTooOld, kOverflow };

    Insert InsertPacket(ReceivedPacket packet);
    // The next frame to decode, its packets and every packet before them dropped; none while the
    // next frame is incomplete or not decodable.
    std::optional<EncodedFrame> PopDecodable();
    // The same into `frame`, whose data buffer is reused; false (and `frame` untouched) when none.
    bool PopDecodable(EncodedFrame* frame);
    // An empty buffer for the next packet's data, one that held an earlier packet when there is.
    std::vector<uint8_t> SpareData();
    // Whether PopDecodable would give a frame now.
    bool HasDecodable() const;
    // The sequence numbers missing between the last decoded frame (or the first packet held) and
    // the newest packet, at most kMaxPackets of the newest.
    std::vector<uint16_t> Missing() const;
    // Whether the packet of that sequence number is the newest one seen.
    bool IsNewest(uint16_t sequence) const { return m_haveSequence && unwrap(sequence) == m_highest; }
    // Arrival of the oldest packet held, or none.
    std::optional<int64_t> OldestArrival() const;
    // Nothing decoded yet, or a key frame is needed after a flush.
    bool NeedsKeyFrame() const { return m_needKey; }
    // Drops everything; the next frame decoded must be a key frame.
    void Flush();
    size_t packets() const { return m_packets.size(); }
    size_t frames() const;

private:
    int64_t unwrap(uint16_t sequence) const;
    void shed();
    void keepSpare(std::vector<uint8_t>&& data);

    std::map<int64_t, ReceivedPacket> m_packets; // by unwrapped sequence number
    bool m_haveSequence = false;
    int64_t m_highest = 0;
    bool m_haveDecoded = false;
    int64_t m_lastDecoded = 0; // the last packet of the last frame decoded
    bool m_needKey = true;
    std::vector<std::vector<uint8_t>> m_spare; // emptied data buffers of packets gone into frames
};

} // namespace kivo_kit
} // namespace cricket
