#pragma once

// The session description the kit offers and reads: one video m-line (Plan B: every local track
// as an SSRC block, simulcast layers grouped "SIM"), RTP/SAVPF with SDES keys, BUNDLE and
// rtcp-mux, ICE credentials and candidates. Plain values, copied freely; no threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cricket {
inline namespace kivo_kit {

constexpr const char kCsAesCm128HmacSha1_80[] = "AES_CM_128_HMAC_SHA1_80";
constexpr const char kMediaProtocolSavpf[] = "RTP/SAVPF";
constexpr const char kSimSsrcGroupSemantics[] = "SIM";
constexpr const char kVideoMid[] = "video";
constexpr int kVp8PayloadType = 100;
constexpr int kRedPayloadType = 116;
constexpr int kUlpfecPayloadType = 117;
constexpr uint32_t kVideoClockRate = 90000;

enum MediaContentDirection {
    MD_INACTIVE,
    MD_SENDONLY,
    MD_RECVONLY,
    MD_SENDRECV,
};

struct CryptoParams {
    int tag = 0;
    std::string cipher_suite;
    std::string key_params; // "inline:<base64 key>[|lifetime][|MKI:length]"
    std::string session_params;
};

struct Candidate {
    std::string foundation;
    int component = 1;
    std::string protocol; // "udp" or "tcp", lower case
    uint32_t priority = 0;
    std::string address;
    int port = 0;
    std::string type; // "host", "srflx", "prflx", "relay"
    std::string related_address;
    int related_port = 0;
    std::string tcp_type;
    int generation = 0;

    bool operator==(const Candidate&) const = default;
};

struct VideoCodec {
    int id = 0;
    std::string name;
    uint32_t clockrate = kVideoClockRate;
    std::vector<std::string> feedback; // "nack", "nack pli", "ccm fir", "goog-remb"

    bool HasFeedback(const std::string& param) const;
};

struct SsrcGroup {
    std::string semantics;
    std::vector<uint32_t> ssrcs;

    bool operator==(const SsrcGroup&) const = default;
};

// One track's send stream: its SSRCs (one per simulcast layer, in "SIM" order) with their group.
struct StreamParams {
    std::string id;         // the track's label
    std::string sync_label; // the stream's id
    std::string cname;
    std::vector<uint32_t> ssrcs;
    std::vector<SsrcGroup> ssrc_groups;

    uint32_t first_ssrc() const { return ssrcs.empty() ? 0 : ssrcs.front(); }
    bool operator==(const StreamParams&) const = default;
};

struct VideoContentDescription {
    std::string mid = kVideoMid;
    std::string protocol = kMediaProtocolSavpf;
    int port = 1;
    MediaContentDirection direction = MD_SENDRECV;
    bool rtcp_mux = false;
    std::vector<VideoCodec> codecs;
    std::vector<CryptoParams> cryptos;
    std::vector<StreamParams> streams;
    std::vector<Candidate> candidates;

    const VideoCodec* FindCodec(int payload_type) const;
};

struct SessionDescription {
    std::string session_id = "0";
    uint64_t session_version = 0;
    std::string ice_ufrag;
    std::string ice_pwd;
    bool ice_lite = false;
    bool bundle = false;
    std::optional<VideoContentDescription> video;
};

const char* DirectionName(MediaContentDirection direction); // "sendrecv", …
MediaContentDirection DirectionFromSendRecv(bool send, bool recv);

} // namespace kivo_kit
} // namespace cricket
