#pragma once

// SDP text of the kit's session descriptions: our own writer and a strict, bounded parser. The
// parser takes lines ended by CRLF or LF, at most kMaxSdpSize bytes, and answers false with a
// description of the first fault (its line quoted, shortened; key material is never quoted) for
// anything it cannot read: a malformed or out-of-range field, a second or non-video m-line, too
// many candidates, SSRCs, codecs or keys. Unknown attributes are skipped, as SDP asks, and so are a
// codec's feedback lines ("a=rtcp-fb:" with its payload type or "*") past kMaxSdpFeedback.
// Candidate lines are read with or without "a=" and a trailing CR. Pure functions, any thread.

#include <string>

#include "media/rtc_kit/session_description.h"

namespace webrtc {
inline namespace kivo_kit {

constexpr size_t kMaxSdpSize = 64 * 1024;
constexpr size_t kMaxSdpCandidates = 64;
constexpr size_t kMaxSdpSsrcs = 64;
constexpr size_t kMaxSdpCodecs = 32;
constexpr size_t kMaxSdpCryptos = 8;
constexpr size_t kMaxSdpFeedback = 16; // per codec

struct SdpParseError {
    std::string line;
    std::string description;
};

std::string SdpSerialize(const cricket::SessionDescription& description);
bool SdpDeserialize(const std::string& sdp, cricket::SessionDescription* description, SdpParseError* error);

// "candidate:…" without "a=" and without a line end.
std::string SdpSerializeCandidate(const cricket::Candidate& candidate);
bool SdpDeserializeCandidate(const std::string& line, cricket::Candidate* candidate, SdpParseError* error);

// What the ICE agent is given: UDP over an IPv4 address (no TCP, no IPv6, no mDNS host name).
bool IsUsableCandidate(const cricket::Candidate& candidate);

} // namespace kivo_kit
} // namespace webrtc
