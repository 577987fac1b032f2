/*
 * Splits one encoded VP8 frame into RTP packets held in memory, sending nothing itself. packetize
 * has to be called once per frame in sending order, since the sequence number, picture id and
 * running totals carry over from call to call in the object, and nothing locks them.
 */
#include "tests/fakes/media_server/FakeVp8Packetizer.h"

#include <algorithm>

namespace fakes {

namespace {

constexpr size_t kDescriptor = 4; // X, I with a 15-bit picture id
constexpr uint8_t kPayloadType = 100;

} // namespace

FakeVp8Packetizer::FakeVp8Packetizer(uint32_t ssrc, uint16_t firstSequence, uint16_t firstPictureId)
    : m_ssrc(ssrc), m_sequence(firstSequence), m_pictureId(firstPictureId & 0x7fff)
{
}

std::vector<std::vector<uint8_t>> FakeVp8Packetizer::packetize(const std::vector<uint8_t>& frame, uint32_t timestamp)
{
    std::vector<std::vector<uint8_t>> packets;
    if (frame.empty())
        return packets;
    // Pieces of nearly equal size, so that the last packet is not a small remainder.
    const size_t room = kMaxPayload - kDescriptor;
    // Rounded up, so no piece exceeds room. 2500 bytes with a room of 1196 give count 3, base 833
    // and longer 1: pieces of 834, 833 and 833.
    const size_t count = (frame.size() + room - 1) / room;
    const size_t base = frame.size() / count, longer = frame.size() % count;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t size = base + (i < longer ? 1 : 0);
        const bool last = i + 1 == count;
        std::vector<uint8_t> packet = {
            0x80,
            static_cast<uint8_t>((last ? 0x80 : 0) | kPayloadType),
            static_cast<uint8_t>(m_sequence >> 8),
            static_cast<uint8_t>(m_sequence),
            static_cast<uint8_t>(timestamp >> 24),
            static_cast<uint8_t>(timestamp >> 16),
            static_cast<uint8_t>(timestamp >> 8),
            static_cast<uint8_t>(timestamp),
            static_cast<uint8_t>(m_ssrc >> 24),
            static_cast<uint8_t>(m_ssrc >> 16),
            static_cast<uint8_t>(m_ssrc >> 8),
            static_cast<uint8_t>(m_ssrc),
            // X; S on the first packet; partition 0. Then I, and the picture id with M set.
            static_cast<uint8_t>(0x80 | (i == 0 ? 0x10 : 0)),
            0x80,
            static_cast<uint8_t>(0x80 | (m_pictureId >> 8)),
            static_cast<uint8_t>(m_pictureId),
        };
        packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                      frame.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        m_sequence++;
        m_packets++;
        // The 12-byte RTP header is left out: a piece of 834 bytes adds 838.
        m_octets += static_cast<uint32_t>(kDescriptor + size);
        packets.push_back(std::move(packet));
    }
    // Advances once per frame, 32767 being followed by 0; an empty frame has returned earlier and
    // uses no id.
    m_pictureId = static_cast<uint16_t>((m_pictureId + 1) & 0x7fff);
    return packets;
}

} // namespace fakes
