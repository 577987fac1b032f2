#pragma once

// Builds the kit's offers and answers and checks the answers it is given. The factory keeps what a
// re-offer must repeat: the ICE credentials (new ones only for an ICE restart), the SRTP key, the
// CNAME and each track's SSRCs (taken again while the track keeps its number of layers). Keys,
// credentials and SSRCs come from OpenSSL's random generator. Not thread-safe: the peer connection
// calls it on its signalling thread. Never logs keys or passwords.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/kit_adaptations/media_constraints.h"
#include "media/rtc_kit/session_description.h"

namespace cricket {
inline namespace kivo_kit {

constexpr int kSrtpMasterKeyLength = 30; // 16 bytes of key, 14 of salt
constexpr int kCryptoTag = 1;

// A local video track and the stream that holds it.
struct LocalVideoTrack {
    std::string stream_id;
    std::string track_id;
};

class MediaSessionDescriptionFactory {
public:
    // None, with the reason in `error`, when the options ask to receive outside -1 to 1.
    std::unique_ptr<SessionDescription> CreateOffer(const webrtc::RTCOfferAnswerOptions& options,
                                                    const std::vector<LocalVideoTrack>& tracks, std::string* error);
    // An answer to `offer` with one layer per track, whatever the options said.
    std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription& offer,
                                                     const webrtc::RTCOfferAnswerOptions& options,
                                                     const std::vector<LocalVideoTrack>& tracks, std::string* error);

    // The raw master key behind the "a=crypto" line we offer.
    const std::vector<uint8_t>& master_key() const { return m_key; }

private:
    std::unique_ptr<SessionDescription> build(const webrtc::RTCOfferAnswerOptions& options,
                                              const std::vector<LocalVideoTrack>& tracks, int layers, bool recv,
                                              std::string* error);
    uint32_t newSsrc(const std::vector<uint32_t>& building);

    std::string m_sessionId;
    uint64_t m_version = 0;
    std::string m_ufrag;
    std::string m_pwd;
    std::vector<uint8_t> m_key;
    std::string m_cname;
    std::map<std::string, std::vector<uint32_t>> m_trackSsrcs; // by track id
};

// The SRTP key an "a=crypto" line carries: AES_CM_128_HMAC_SHA1_80, "inline:" and 30 bytes of
// Base64, an optional lifetime, no MKI. False otherwise.
bool ReadCryptoKey(const CryptoParams& crypto, std::vector<uint8_t>* key);

// Whether `answer` answers `offer`: one video m-line with VP8 on payload type 100, rtcp-mux, ICE
// credentials and a readable AES_CM_128_HMAC_SHA1_80 key under the tag we offered. On success
// `remote_key` holds the answer's key.
bool CheckAnswer(const SessionDescription& offer, const SessionDescription& answer, std::vector<uint8_t>* remote_key,
                 std::string* error);

} // namespace kivo_kit
} // namespace cricket
