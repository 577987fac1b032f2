/*
 * Converts between RTP/RTCP structures and their big-endian wire form. On the writing side, each
 * RtcpWriter method appends one packet to a shared buffer, opening it with begin() and closing it
 * with end(), so successive calls build a compound packet. On the reading side, ParseRtcp walks
 * such a compound by the packets' length fields and sorts what it finds into RtcpContents. The
 * byte helpers do no bounds checks of their own, so their callers check lengths first.
 */
#include "media/rtc_kit/rtcp_packet.h"

#include <algorithm>
#include <utility>

namespace cricket {
inline namespace kivo_kit {

namespace {

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put16(Buffer& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Buffer& b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

void putBlock(Buffer& b, const ReportBlock& block)
{
    put32(b, block.ssrc);
    // The loss count is a signed 24-bit field sharing its word with the fraction lost. Clamping
    // saturates instead of wrapping, and the mask keeps a negative count's sign bits out of the
    // fraction: -1 is written as 0xffffff.
    const uint32_t lost = static_cast<uint32_t>(std::clamp(block.cumulative_lost, -0x800000, 0x7fffff)) & 0xffffff;
    put32(b, uint32_t(block.fraction_lost) << 24 | lost);
    put32(b, block.extended_highest_sequence);
    put32(b, block.jitter);
    put32(b, block.last_sr);
    put32(b, block.delay_since_last_sr);
}

ReportBlock getBlock(const uint8_t* p)
{
    ReportBlock block;
    block.ssrc = get32(p);
    block.fraction_lost = p[4];
    int32_t lost = static_cast<int32_t>(get32(p + 4) & 0xffffff);
    // Extends the sign from 24 to 32 bits: 0xffffff becomes -1.
    if (lost & 0x800000)
        lost -= 0x1000000;
    block.cumulative_lost = lost;
    block.extended_highest_sequence = get32(p + 8);
    block.jitter = get32(p + 12);
    block.last_sr = get32(p + 16);
    block.delay_since_last_sr = get32(p + 20);
    return block;
}

constexpr int kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kRtpfb = 205, kPsfb = 206;

} // namespace

// Finds the payload bounds by stepping over the contributing sources and the extension, and fills
// the header only when all checks pass. With two contributing sources and a one-word extension the
// payload starts at 12 + 8 + 4 + 4 = 28.
bool ParseRtpHeader(const uint8_t* data, size_t length, RtpHeader* header)
{
    if (!data || length < 12 || (data[0] >> 6) != 2)
        return false;
    size_t at = 12 + 4 * size_t(data[0] & 0x0f);
    if (data[0] & 0x10) {
        if (length < at + 4)
            return false;
        at += 4 + 4 * size_t(get16(data + at + 2));
    }
    size_t padding = 0;
    if (data[0] & 0x20) {
        // The last byte of a padded packet tells how many bytes of padding there are, itself
        // included, so zero is malformed.
        padding = data[length - 1];
        if (padding == 0)
            return false;
    }
    // This also catches a contributing source list or an extension that runs past the end, as
    // nothing before compares the final offset with the length. It keeps the payload length below
    // from underflowing; an empty payload is accepted.
    if (at + padding > length)
        return false;
    header->marker = data[1] & 0x80;
    header->payload_type = data[1] & 0x7f;
    header->sequence = get16(data + 2);
    header->timestamp = get32(data + 4);
    header->ssrc = get32(data + 8);
    header->header_length = at;
    header->payload_length = length - at - padding;
    return true;
}

Buffer WriteRtp(const RtpHeader& header, const uint8_t* payload, size_t length)
{
    Buffer b;
    b.reserve(12 + length);
    // Version 2 without padding, extension or contributing sources, so the header is 12 bytes
    // whatever header_length says.
    b.push_back(0x80);
    b.push_back(static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7f)));
    put16(b, header.sequence);
    put32(b, header.timestamp);
    put32(b, header.ssrc);
    b.insert(b.end(), payload, payload + length);
    return b;
}

// Writes the common header with a length of zero, which end() fills in. The result is an offset,
// not a pointer, because the buffer may move as it grows.
size_t RtcpWriter::begin(int count_or_format, int type)
{
    const size_t start = m_data.size();
    m_data.push_back(static_cast<uint8_t>(0x80 | (count_or_format & 0x1f)));
    m_data.push_back(static_cast<uint8_t>(type));
    put16(m_data, 0);
    return start;
}

void RtcpWriter::end(size_t start)
{
    while ((m_data.size() - start) % 4)
        m_data.push_back(0);
    // The length field counts 32-bit words less one: a 12-byte PLI has 2.
    const size_t words = (m_data.size() - start) / 4 - 1;
    m_data[start + 2] = static_cast<uint8_t>(words >> 8);
    m_data[start + 3] = static_cast<uint8_t>(words);
}

void RtcpWriter::SenderReport(uint32_t ssrc, const SenderInfo& info, const std::vector<ReportBlock>& blocks)
{
    // The header's count has five bits, so blocks beyond 31 are left out.
    const size_t count = std::min<size_t>(blocks.size(), 31);
    const size_t start = begin(static_cast<int>(count), kSr);
    put32(m_data, ssrc);
    put32(m_data, static_cast<uint32_t>(info.ntp >> 32));
    put32(m_data, static_cast<uint32_t>(info.ntp));
    put32(m_data, info.rtp_timestamp);
    put32(m_data, info.packets);
    put32(m_data, info.octets);
    for (size_t i = 0; i < count; ++i)
        putBlock(m_data, blocks[i]);
    end(start);
}

void RtcpWriter::ReceiverReport(uint32_t ssrc, const std::vector<ReportBlock>& blocks)
{
    const size_t count = std::min<size_t>(blocks.size(), 31);
    const size_t start = begin(static_cast<int>(count), kRr);
    put32(m_data, ssrc);
    for (size_t i = 0; i < count; ++i)
        putBlock(m_data, blocks[i]);
    end(start);
}

void RtcpWriter::Sdes(uint32_t ssrc, const std::string& cname)
{
    const size_t start = begin(1, kSdes);
    put32(m_data, ssrc);
    // The item's length is a single byte, so a longer name is cut at 255.
    const size_t length = std::min<size_t>(cname.size(), 255);
    m_data.push_back(1); // CNAME
    m_data.push_back(static_cast<uint8_t>(length));
    m_data.insert(m_data.end(), cname.begin(), cname.begin() + length);
    m_data.push_back(0); // end of the item list; end() pads to the word
    end(start);
}

void RtcpWriter::Bye(const std::vector<uint32_t>& ssrcs)
{
    const size_t count = std::min<size_t>(ssrcs.size(), 31);
    const size_t start = begin(static_cast<int>(count), kBye);
    for (size_t i = 0; i < count; ++i)
        put32(m_data, ssrcs[i]);
    end(start);
}

// Packs the sequences into entries of a first sequence and a 16-bit mask, where bit n stands for
// first + n + 1. For 100, 101 and 105 that is one entry, 100 with mask 0x0011. An empty list
// writes no packet at all.
void RtcpWriter::Nack(uint32_t sender, uint32_t media, const std::vector<uint16_t>& sequences)
{
    if (sequences.empty())
        return;
    const size_t start = begin(1, kRtpfb);
    put32(m_data, sender);
    put32(m_data, media);
    // In order of the distance from the first entry, taken as signed: a list across the wrap stays
    // in order, and any list, however wide, has one order to sort by.
    const uint16_t reference = sequences.front();
    std::vector<uint16_t> sorted = sequences;
    std::sort(sorted.begin(), sorted.end(), [reference](uint16_t a, uint16_t b) {
        return static_cast<int16_t>(a - reference) < static_cast<int16_t>(b - reference);
    });
    for (size_t i = 0; i < sorted.size();) {
        const uint16_t first = sorted[i];
        uint16_t mask = 0;
        size_t j = i + 1;
        // The difference is cut back to 16 bits so that a group may span the wrap: 0 is 1 after
        // 65535. A sequence 17 or more away starts the next entry.
        while (j < sorted.size() && static_cast<uint16_t>(sorted[j] - first) <= 16) {
            // A duplicate of the first has distance 0 and no bit; without this test the shift
            // count would be -1.
            if (sorted[j] != first)
                mask |= static_cast<uint16_t>(1u << (static_cast<uint16_t>(sorted[j] - first) - 1));
            ++j;
        }
        put16(m_data, first);
        put16(m_data, mask);
        i = j;
    }
    end(start);
}

void RtcpWriter::Pli(uint32_t sender, uint32_t media)
{
    const size_t start = begin(1, kPsfb);
    put32(m_data, sender);
    put32(m_data, media);
    end(start);
}

void RtcpWriter::Fir(uint32_t sender, uint32_t media, uint8_t command_sequence)
{
    const size_t start = begin(4, kPsfb);
    put32(m_data, sender);
    // FIR leaves the media field of the common feedback header zero; the stream it is for is named
    // in the entry that follows.
    put32(m_data, 0);
    put32(m_data, media);
    put32(m_data, uint32_t(command_sequence) << 24);
    end(start);
}

void RtcpWriter::Remb(uint32_t sender, uint64_t bitrate, const std::vector<uint32_t>& ssrcs)
{
    const size_t start = begin(15, kPsfb);
    put32(m_data, sender);
    put32(m_data, 0);
    m_data.insert(m_data.end(), {'R', 'E', 'M', 'B'});
    uint8_t exponent = 0;
    // The bitrate travels as an 18-bit mantissa and a 6-bit exponent; the smallest exponent that
    // fits keeps the most precision. 1,000,000 becomes 250,000 with exponent 2. Bits shifted out
    // are lost, so the rate sent is never above the one given.
    while ((bitrate >> exponent) > 0x3ffff)
        ++exponent;
    const uint32_t mantissa = static_cast<uint32_t>(bitrate >> exponent);
    const size_t count = std::min<size_t>(ssrcs.size(), 255);
    m_data.push_back(static_cast<uint8_t>(count));
    m_data.push_back(static_cast<uint8_t>(exponent << 2 | (mantissa >> 16)));
    put16(m_data, static_cast<uint16_t>(mantissa));
    for (size_t i = 0; i < count; ++i)
        put32(m_data, ssrcs[i]);
    end(start);
}

// Collects into a local and moves it to the output at the very end, so a false result leaves the
// caller's contents untouched, even if earlier packets of the compound were well formed.
bool ParseRtcp(const uint8_t* data, size_t length, RtcpContents* out)
{
    if (!data || length < 4)
        return false;
    RtcpContents contents;
    for (size_t at = 0; at < length;) {
        if (length - at < 4 || (data[at] >> 6) != 2)
            return false;
        const int count = data[at] & 0x1f;
        const int type = data[at + 1];
        // At least 4, so the loop always advances.
        const size_t size = 4 * (size_t(get16(data + at + 2)) + 1);
        if (size > length - at)
            return false;
        const uint8_t* p = data + at + 4;
        const size_t body = size - 4;
        switch (type) {
        case kSr:
        case kRr: {
            // The fixed part is the sender's SSRC, plus 20 bytes of sender info in a sender
            // report. A sender report with two blocks thus needs 24 + 48 = 72 bytes of body; bytes
            // beyond the blocks are ignored.
            const size_t fixed = type == kSr ? 24 : 4;
            if (body < fixed + 24 * size_t(count))
                return false;
            RtcpContents::Report report;
            report.sender = type == kSr;
            report.ssrc = get32(p);
            if (report.sender)
                report.info = {uint64_t(get32(p + 4)) << 32 | get32(p + 8), get32(p + 12), get32(p + 16),
                               get32(p + 20)};
            for (int i = 0; i < count; ++i)
                report.blocks.push_back(getBlock(p + fixed + 24 * size_t(i)));
            contents.reports.push_back(std::move(report));
            break;
        }
        case kSdes: {
            size_t chunk = 0;
            for (int i = 0; i < count; ++i) {
                if (chunk + 4 > body)
                    return false;
                const uint32_t ssrc = get32(p + chunk);
                size_t item = chunk + 4;
                while (true) {
                    if (item >= body)
                        return false;
                    if (p[item] == 0)
                        break;
                    // Both the item's two-byte head and its text must lie inside the packet before
                    // either is used.
                    if (item + 2 > body || item + 2 + p[item + 1] > body)
                        return false;
                    if (p[item] == 1)
                        contents.cnames.emplace_back(
                            ssrc, std::string(reinterpret_cast<const char*>(p + item + 2), p[item + 1]));
                    item += 2 + p[item + 1];
                }
                // The item offset is at the terminating zero here, and the next chunk starts at
                // the following word boundary: a terminator at 9 leads to 12, one at 12 leads to
                // 16.
                chunk = (item + 4) & ~size_t(3);
            }
            break;
        }
        case kBye:
            if (body < 4 * size_t(count))
                return false;
            for (int i = 0; i < count; ++i)
                contents.byes.push_back(get32(p + 4 * i));
            break;
        case kRtpfb:
        case kPsfb: {
            if (body < 8)
                return false;
            const uint32_t sender = get32(p), media = get32(p + 4);
            if (type == kRtpfb && count == 1) {
                RtcpContents::Nack nack;
                nack.sender_ssrc = sender;
                nack.media_ssrc = media;
                // The limit is tested before each entry, and an entry adds up to 17 sequences, so
                // a list can end slightly above 1024 but cannot grow with the packet's size.
                for (size_t i = 8; i + 4 <= body && nack.sequences.size() < 1024; i += 4) {
                    const uint16_t first = get16(p + i), mask = get16(p + i + 2);
                    nack.sequences.push_back(first);
                    for (int bit = 0; bit < 16; ++bit)
                        if (mask & (1 << bit))
                            nack.sequences.push_back(static_cast<uint16_t>(first + bit + 1));
                }
                contents.nacks.push_back(std::move(nack));
            } else if (type == kPsfb && count == 1) {
                contents.plis.push_back({sender, media});
            } else if (type == kPsfb && count == 4) {
                // One packet may ask several streams for a key frame, 8 bytes each; the command
                // sequence in the second word is not kept.
                for (size_t i = 8; i + 8 <= body; i += 8)
                    contents.firs.push_back({sender, get32(p + i)});
            } else if (type == kPsfb && count == 15) {
                if (body < 16 || std::string(reinterpret_cast<const char*>(p + 8), 4) != "REMB")
                    break; // another application's feedback
                const int ssrcs = p[12];
                if (body < 16 + 4 * size_t(ssrcs))
                    return false;
                RtcpContents::Remb remb;
                remb.sender_ssrc = sender;
                remb.bitrate = uint64_t((p[13] & 0x03) << 16 | get16(p + 14)) << (p[13] >> 2);
                for (int i = 0; i < ssrcs; ++i)
                    remb.ssrcs.push_back(get32(p + 16 + 4 * i));
                contents.rembs.push_back(std::move(remb));
            }
            break;
        }
        default: break; // other packet types are skipped
        }
        at += size;
    }
    *out = std::move(contents);
    return true;
}

uint64_t NtpFromMicros(int64_t wall_micros)
{
    constexpr uint64_t kEpochOffset = 2208988800ull; // 1900 to 1970
    const uint64_t seconds = static_cast<uint64_t>(wall_micros / 1000000) + kEpochOffset;
    // Scales the remainder to units of 2^-32 second: 1,500,000 µs gives second 2208988801 and
    // fraction 0x80000000. The remainder is below 2^20, so the shift fits in 64 bits.
    const uint64_t fraction = (static_cast<uint64_t>(wall_micros % 1000000) << 32) / 1000000;
    return seconds << 32 | fraction;
}

} // namespace kivo_kit
} // namespace cricket
