#pragma once

// The fake media server's own RTP packetizer for VP8 (never the kit's, so that a fault of the
// kit's depacketizer is not hidden by the same code on both ends): one encoded frame into RTP
// packets of payload type 100 for one SSRC, each payload at most 1200 bytes, its payload
// descriptor with the start bit on the frame's first packet, partition 0 and a 15-bit picture id
// counting frames; the marker bit on the frame's last packet, sequence numbers running on over
// frames, the frame's 90 kHz timestamp as given. It counts the packets and payload bytes it made,
// as a sender report gives them. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fakes {

class FakeVp8Packetizer {
public:
    static constexpr size_t kMaxPayload = 1200;

    explicit FakeVp8Packetizer(uint32_t ssrc, uint16_t firstSequence = 0, uint16_t firstPictureId = 0);

    // The RTP packets of one frame, in order; none for an empty frame.
    std::vector<std::vector<uint8_t>> packetize(const std::vector<uint8_t>& frame, uint32_t timestamp);

    uint32_t ssrc() const { return m_ssrc; }
    uint32_t packetsSent() const { return m_packets; }
    uint32_t octetsSent() const { return m_octets; } // payload bytes, descriptors included

private:
    uint32_t m_ssrc;
    uint16_t m_sequence;
    uint16_t m_pictureId;
    uint32_t m_packets = 0;
    uint32_t m_octets = 0;
};

} // namespace fakes
