/*
 * Collects packets in a map ordered by unwrapped sequence number and cuts decodable frames out of
 * it. InsertPacket files each packet and sheds old ones when a limit is passed; PopDecodable scans
 * from the oldest for a run that forms a whole frame, then moves m_lastDecoded past it. That
 * position decides which packets are too late, which frame continues the last one and where
 * Missing begins. While m_needKey is set, only a key frame gets through.
 */
#include "media/rtc_kit/frame_buffer.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace cricket {
inline namespace kivo_kit {

int64_t FrameBuffer::unwrap(uint16_t sequence) const
{
    if (!m_haveSequence)
        return 0x10000 + sequence; // room below for packets that come late
    // The signed 16-bit distance from the newest packet picks the nearest match. With 131071
    // (sequence 65535) as the newest, sequence 0 is 1 ahead and becomes 131072; with 65536 as the
    // newest, sequence 65535 is -1 away and becomes 65535.
    return m_highest + static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(m_highest)));
}

size_t FrameBuffer::frames() const
{
    // Counts distinct timestamps, so an incomplete frame counts as one; media-free packets do not
    // count.
    std::set<uint32_t> stamps;
    for (const auto& [sequence, packet] : m_packets)
        if (!packet.padding)
            stamps.insert(packet.timestamp);
    return stamps.size();
}

FrameBuffer::Insert FrameBuffer::InsertPacket(ReceivedPacket packet)
{
    const int64_t sequence = unwrap(packet.sequence);
    // Anything up to the last decoded packet is behind the decoder and could no longer be used.
    if (m_haveDecoded && sequence <= m_lastDecoded)
        return Insert::kTooOld;
    if (m_packets.count(sequence))
        return Insert::kDuplicate;
    // A late packet must not pull the reference for unwrapping back.
    if (!m_haveSequence || sequence > m_highest)
        m_highest = sequence;
    m_haveSequence = true;
    m_packets.emplace(sequence, std::move(packet));
    // Fewer packets than the frame limit cannot make too many frames: no count needed.
    if (m_packets.size() <= kMaxFrames || (m_packets.size() <= kMaxPackets && frames() <= kMaxFrames))
        return Insert::kInserted;
    shed();
    return Insert::kOverflow;
}

void FrameBuffer::shed()
{
    // Keep from the newest key frame's start on; with none, keep nothing.
    auto keep = m_packets.end();
    // The map runs from old to new, so the last match is the newest key frame.
    for (auto it = m_packets.begin(); it != m_packets.end(); ++it)
        if (it->second.key_frame && it->second.start_of_frame)
            keep = it;
    // A key frame already at the front leaves nothing before it to drop, so everything goes;
    // otherwise the buffer would stay over its limit.
    if (keep == m_packets.end() || keep == m_packets.begin()) {
        m_packets.clear();
    } else {
        m_packets.erase(m_packets.begin(), keep);
    }
    // The dropped packets break the chain of frames. Forgetting the decoded position as well stops
    // the kept packets from being measured against it.
    m_needKey = true;
    m_haveDecoded = false;
}

namespace {
// Enough for the packets of a frame or two; more would only hold memory.
constexpr size_t kMaxSpareBuffers = 16;
} // namespace

std::vector<uint8_t> FrameBuffer::SpareData()
{
    if (m_spare.empty())
        return {};
    std::vector<uint8_t> data = std::move(m_spare.back());
    m_spare.pop_back();
    return data;
}

void FrameBuffer::keepSpare(std::vector<uint8_t>&& data)
{
    // A buffer without capacity would save no allocation, so it is not worth a place.
    if (m_spare.size() >= kMaxSpareBuffers || data.capacity() == 0)
        return;
    // Clearing a vector keeps its capacity, which is what the next packet reuses.
    data.clear();
    m_spare.push_back(std::move(data));
}

std::optional<EncodedFrame> FrameBuffer::PopDecodable()
{
    EncodedFrame frame;
    if (!PopDecodable(&frame))
        return std::nullopt;
    return frame;
}

bool FrameBuffer::PopDecodable(EncodedFrame* out)
{
    auto it = m_packets.begin();
    while (it != m_packets.end()) {
        if (it->second.padding) {
            // A media-free packet right after the last decoded one moves the position on: with 10
            // decoded and 11 such a packet, a frame starting at 12 is still continuous. This
            // happens even when the call finds no frame. One further on stays until the position
            // reaches it or a later frame drops it.
            if (m_haveDecoded && it->first == m_lastDecoded + 1) {
                m_lastDecoded = it->first;
                it = m_packets.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        // The run of packets of one timestamp from here.
        const uint32_t stamp = it->second.timestamp;
        auto end = it;
        bool contiguous = true;
        // Starting one below the first packet lets that packet pass the gap test.
        int64_t previous = it->first - 1;
        bool marker = false;
        while (end != m_packets.end() && end->second.timestamp == stamp && !end->second.padding) {
            contiguous = contiguous && end->first == previous + 1;
            previous = end->first;
            // Overwritten for each packet, so after the loop it tells whether the last packet of
            // the run had the marker.
            marker = end->second.marker;
            ++end;
        }
        const auto& first = it->second;
        const bool complete = contiguous && first.start_of_frame && marker;
        // A delta frame needs its predecessor decoded; a key frame skips this test, which is how
        // decoding resumes after a loss.
        const bool continuous = m_haveDecoded && !m_needKey && it->first == m_lastDecoded + 1;
        if (complete && (first.key_frame || continuous)) {
            EncodedFrame& frame = *out;
            frame.timestamp = stamp;
            frame.key_frame = first.key_frame;
            frame.first_sequence = it->first;
            frame.last_sequence = previous;
            frame.complete_ms = 0;
            frame.packets = 0;
            frame.data.clear();
            if (std::next(it) == end) {
                // One packet: its buffer becomes the frame's, the frame's old one is kept.
                std::swap(frame.data, it->second.data);
                frame.complete_ms = it->second.arrival_ms;
                frame.packets = 1;
            } else {
                size_t bytes = 0;
                for (auto part = it; part != end; ++part)
                    bytes += part->second.data.size();
                frame.data.reserve(bytes);
                for (auto part = it; part != end; ++part) {
                    frame.data.insert(frame.data.end(), part->second.data.begin(), part->second.data.end());
                    // Packets may arrive out of order, so the latest arrival is the completion
                    // time, not that of the last in sequence.
                    frame.complete_ms = std::max(frame.complete_ms, part->second.arrival_ms);
                    ++frame.packets;
                }
            }
            // Starts at the front of the map, not at this frame, so older incomplete frames go
            // too. Afterwards the iterator and reference to the first packet are dead; the values
            // needed later were taken before.
            for (auto part = m_packets.begin(); part != end; part = m_packets.erase(part))
                keepSpare(std::move(part->second.data));
            m_haveDecoded = true;
            m_lastDecoded = previous;
            m_needKey = false;
            return true;
        }
        // An unusable run is skipped but kept, as its missing packets may still come.
        it = end;
    }
    return false;
}

bool FrameBuffer::HasDecodable() const
{
    // Mirrors the scan in PopDecodable on a local position, so that asking changes nothing; a
    // change to the frame test has to be made in both.
    int64_t lastDecoded = m_lastDecoded;
    for (auto it = m_packets.begin(); it != m_packets.end();) {
        if (it->second.padding) {
            if (m_haveDecoded && it->first == lastDecoded + 1)
                lastDecoded = it->first;
            ++it;
            continue;
        }
        const uint32_t stamp = it->second.timestamp;
        auto end = it;
        bool contiguous = true;
        int64_t previous = it->first - 1;
        bool marker = false;
        while (end != m_packets.end() && end->second.timestamp == stamp && !end->second.padding) {
            contiguous = contiguous && end->first == previous + 1;
            previous = end->first;
            marker = end->second.marker;
            ++end;
        }
        const bool continuous = m_haveDecoded && !m_needKey && it->first == lastDecoded + 1;
        if (contiguous && it->second.start_of_frame && marker && (it->second.key_frame || continuous))
            return true;
        it = end;
    }
    return false;
}

std::vector<uint16_t> FrameBuffer::Missing() const
{
    std::vector<uint16_t> missing;
    if (m_packets.empty())
        return missing;
    // With 10 decoded, 12 and 14 held and 14 the newest, the result is 11 and 13. Before any
    // decoding, the gap search starts at the oldest packet held.
    const int64_t from = m_haveDecoded ? m_lastDecoded + 1 : m_packets.begin()->first;
    // Bounds the list after a big jump in sequence numbers: at most the 299 numbers below the
    // newest are looked at.
    const int64_t start = std::max(from, m_highest - static_cast<int64_t>(kMaxPackets) + 1);
    for (int64_t sequence = start; sequence < m_highest; ++sequence)
        if (!m_packets.count(sequence))
            missing.push_back(static_cast<uint16_t>(sequence));
    return missing;
}

std::optional<int64_t> FrameBuffer::OldestArrival() const
{
    std::optional<int64_t> oldest;
    for (const auto& [sequence, packet] : m_packets)
        if (!oldest || packet.arrival_ms < *oldest)
            oldest = packet.arrival_ms;
    return oldest;
}

void FrameBuffer::Flush()
{
    m_packets.clear();
    // The highest sequence number is kept, so unwrapping carries on across the flush.
    m_needKey = true;
    m_haveDecoded = false;
}

} // namespace kivo_kit
} // namespace cricket
