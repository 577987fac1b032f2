#pragma once

// RTP headers and RTCP packets as the kit writes and reads them: sender and receiver reports with
// their report blocks, SDES with a CNAME, BYE, generic NACK, PLI, FIR and REMB, written into
// compound packets and read back from them. Readers are bounded by the packet's length and
// answer false for anything malformed. Plain functions, any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cricket {
inline namespace kivo_kit {

using Buffer = std::vector<uint8_t>;

struct RtpHeader {
    bool marker = false;
    int payload_type = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    size_t header_length = 12; // where the payload starts
    size_t payload_length = 0; // without padding
};

bool ParseRtpHeader(const uint8_t* data, size_t length, RtpHeader* header);
Buffer WriteRtp(const RtpHeader& header, const uint8_t* payload, size_t length);

struct ReportBlock {
    uint32_t ssrc = 0; // the source reported on
    uint8_t fraction_lost = 0;
    int32_t cumulative_lost = 0;
    uint32_t extended_highest_sequence = 0;
    uint32_t jitter = 0;
    uint32_t last_sr = 0;
    uint32_t delay_since_last_sr = 0;
};

struct SenderInfo {
    uint64_t ntp = 0;
    uint32_t rtp_timestamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

// What a compound packet held; one entry per packet met.
struct RtcpContents {
    struct Report {
        bool sender = false;
        uint32_t ssrc = 0;
        SenderInfo info;
        std::vector<ReportBlock> blocks;
    };
    struct Feedback {
        uint32_t sender_ssrc = 0;
        uint32_t media_ssrc = 0;
    };
    struct Nack : Feedback {
        std::vector<uint16_t> sequences;
    };
    struct Remb {
        uint32_t sender_ssrc = 0;
        uint64_t bitrate = 0;
        std::vector<uint32_t> ssrcs;
    };
    std::vector<Report> reports;
    std::vector<std::pair<uint32_t, std::string>> cnames;
    std::vector<uint32_t> byes;
    std::vector<Nack> nacks;
    std::vector<Feedback> plis;
    std::vector<Feedback> firs; // media_ssrc: the FIR entry's SSRC
    std::vector<Remb> rembs;
};

class RtcpWriter {
public:
    void SenderReport(uint32_t ssrc, const SenderInfo& info, const std::vector<ReportBlock>& blocks);
    void ReceiverReport(uint32_t ssrc, const std::vector<ReportBlock>& blocks);
    void Sdes(uint32_t ssrc, const std::string& cname);
    void Bye(const std::vector<uint32_t>& ssrcs);
    // The sequences each once, in order of their distance from the first of the list (signed).
    void Nack(uint32_t sender, uint32_t media, const std::vector<uint16_t>& sequences);
    void Pli(uint32_t sender, uint32_t media);
    void Fir(uint32_t sender, uint32_t media, uint8_t command_sequence);
    void Remb(uint32_t sender, uint64_t bitrate, const std::vector<uint32_t>& ssrcs);
    const Buffer& data() const { return m_data; }

private:
    size_t begin(int count_or_format, int type);
    void end(size_t start);
    Buffer m_data;
};

// False for a malformed compound packet (nothing of it is then to be trusted).
bool ParseRtcp(const uint8_t* data, size_t length, RtcpContents* contents);

// The NTP time of a wall-clock instant given in microseconds since 1970 (seconds since 1900 in the
// upper half, the fraction in the lower).
uint64_t NtpFromMicros(int64_t wall_micros);

} // namespace kivo_kit
} // namespace cricket
