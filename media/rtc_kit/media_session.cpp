/*
 * Builds offers and answers with at most one video section, and checks the peer's answer for what
 * the media path needs. CreateOffer and CreateAnswer settle direction and layer count, then share
 * build, which makes the session id, CNAME, SRTP key, ICE credentials and track SSRCs when first
 * needed and keeps them for later descriptions. CheckAnswer works the other way, taking the peer's
 * key from the answer through ReadCryptoKey.
 */
#include "media/rtc_kit/media_session.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <set>
#include <stdexcept>

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kInlinePrefix[] = "inline:";

// Throws on failure, so that no key, password or SSRC is built from bytes that were never filled.
void randomBytes(uint8_t* bytes, size_t length)
{
    if (RAND_bytes(bytes, static_cast<int>(length)) != 1)
        throw std::runtime_error("the random generator failed");
}

std::string randomString(size_t length)
{
    std::vector<uint8_t> bytes(length);
    randomBytes(bytes.data(), bytes.size());
    std::string text;
    // 256 is a multiple of 64, so the remainder favours no character. Byte 200 gives index 8, an
    // "I".
    for (uint8_t byte : bytes)
        text += kIceChars[byte % 64];
    return text;
}

std::string base64(const std::vector<uint8_t>& bytes)
{
    // Four characters for every three bytes started: 30 bytes give 40. EVP_EncodeBlock also writes
    // a closing zero, which lands on the string's own terminator and is not in its returned count.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(written);
    return out;
}

std::vector<VideoCodec> videoCodecs()
{
    VideoCodec vp8{kVp8PayloadType, "VP8", kVideoClockRate, {"ccm fir", "nack", "nack pli", "goog-remb"}};
    VideoCodec red{kRedPayloadType, "red", kVideoClockRate, {}};
    VideoCodec ulpfec{kUlpfecPayloadType, "ulpfec", kVideoClockRate, {}};
    return {vp8, red, ulpfec};
}

bool validReceive(int value)
{
    return value >= webrtc::RTCOfferAnswerOptions::kUndefined
        && value <= webrtc::RTCOfferAnswerOptions::kMaxOfferToReceiveMedia;
}

} // namespace

// Avoids the SSRCs stored for all tracks and those of the list being filled, which is not stored
// yet. Zero is never returned, because build uses it to mark an empty slot.
uint32_t MediaSessionDescriptionFactory::newSsrc(const std::vector<uint32_t>& building)
{
    std::set<uint32_t> taken(building.begin(), building.end());
    for (const auto& [track, ssrcs] : m_trackSsrcs)
        taken.insert(ssrcs.begin(), ssrcs.end());
    while (true) {
        uint32_t ssrc = 0;
        randomBytes(reinterpret_cast<uint8_t*>(&ssrc), sizeof ssrc);
        if (ssrc != 0 && !taken.count(ssrc))
            return ssrc;
    }
}

// Returns null only for receive options out of range, before any state changes.
std::unique_ptr<SessionDescription> MediaSessionDescriptionFactory::build(const webrtc::RTCOfferAnswerOptions& options,
                                                                          const std::vector<LocalVideoTrack>& tracks,
                                                                          int layers, bool recv, std::string* error)
{
    if (!validReceive(options.offer_to_receive_audio) || !validReceive(options.offer_to_receive_video)) {
        if (error)
            *error = "invalid offer to receive audio or video";
        return nullptr;
    }
    // An empty session id marks the first call; the key and CNAME made here then stay the same,
    // even across an ICE restart.
    if (m_sessionId.empty()) {
        uint64_t id = 0;
        randomBytes(reinterpret_cast<uint8_t*>(&id), sizeof id);
        // The shift keeps the id below 2^63, so it fits a signed 64-bit number.
        m_sessionId = std::to_string(id >> 1);
        m_cname = randomString(16);
        m_key.resize(kSrtpMasterKeyLength);
        randomBytes(m_key.data(), m_key.size());
    }
    // ICE asks for at least 4 characters in the fragment and 22 in the password. Both are renewed
    // together.
    if (m_ufrag.empty() || options.ice_restart) {
        m_ufrag = randomString(4);
        m_pwd = randomString(24);
    }

    auto description = std::make_unique<SessionDescription>();
    description->session_id = m_sessionId;
    // Rises with each description built, even if nothing else differs.
    description->session_version = ++m_version;
    description->ice_ufrag = m_ufrag;
    description->ice_pwd = m_pwd;
    description->bundle = options.use_rtp_mux;

    const bool send = !tracks.empty();
    // With nothing to send or receive, the description is returned without a video section.
    if (!send && !recv)
        return description;
    VideoContentDescription video;
    video.direction = DirectionFromSendRecv(send, recv);
    video.rtcp_mux = true;
    video.codecs = videoCodecs();
    video.cryptos.push_back({kCryptoTag, kCsAesCm128HmacSha1_80, kInlinePrefix + base64(m_key), ""});

    for (const LocalVideoTrack& track : tracks) {
        std::vector<uint32_t> ssrcs =
            m_trackSsrcs.count(track.track_id) ? m_trackSsrcs[track.track_id] : std::vector<uint32_t>();
        // Known SSRCs are kept and new slots start at 0. A track with one SSRC asked for three
        // layers becomes {a, 0, 0}, and the loop fills the zeros; going from three to one keeps
        // the first.
        ssrcs.resize(layers);
        for (uint32_t& ssrc : ssrcs)
            if (ssrc == 0)
                ssrc = newSsrc(ssrcs);
        m_trackSsrcs[track.track_id] = ssrcs;
        StreamParams stream{track.track_id, track.stream_id, m_cname, ssrcs, {}};
        // The group ties a track's simulcast layers together, so a single layer needs none.
        if (ssrcs.size() > 1)
            stream.ssrc_groups.push_back({kSimSsrcGroupSemantics, ssrcs});
        video.streams.push_back(std::move(stream));
    }
    description->video = std::move(video);
    return description;
}

std::unique_ptr<SessionDescription> MediaSessionDescriptionFactory::CreateOffer(
    const webrtc::RTCOfferAnswerOptions& options, const std::vector<LocalVideoTrack>& tracks, std::string* error)
{
    // Left undefined, receiving follows sending: with a track the offer is for both directions,
    // without one it has no video.
    const bool recv = options.offer_to_receive_video == webrtc::RTCOfferAnswerOptions::kOfferToReceiveMediaTrue
        || (options.offer_to_receive_video == webrtc::RTCOfferAnswerOptions::kUndefined && !tracks.empty());
    int layers = options.num_simulcast_layers;
    // A layer count out of range falls back to one instead of failing the offer.
    if (layers < webrtc::RTCOfferAnswerOptions::kMinSimulcastLayers
        || layers > webrtc::RTCOfferAnswerOptions::kMaxSimulcastLayers)
        layers = 1;
    return build(options, tracks, layers, recv, error);
}

std::unique_ptr<SessionDescription> MediaSessionDescriptionFactory::CreateAnswer(
    const SessionDescription& offer, const webrtc::RTCOfferAnswerOptions& options,
    const std::vector<LocalVideoTrack>& tracks, std::string* error)
{
    // Whether the answer receives depends on the offer's direction alone; the caller's receive
    // options are only checked for range.
    const bool offerSends =
        offer.video && (offer.video->direction == MD_SENDRECV || offer.video->direction == MD_SENDONLY);
    // Without video in the offer the tracks are withheld too, so build adds no video section. An
    // answer has one layer per track.
    auto answer = build(options, offer.video ? tracks : std::vector<LocalVideoTrack>(), 1, offerSends, error);
    if (answer && answer->video && offer.video) {
        answer->video->mid = offer.video->mid;
        // An answer must repeat the tag of the crypto line it accepts, here the offer's first.
        if (!offer.video->cryptos.empty())
            answer->video->cryptos.front().tag = offer.video->cryptos.front().tag;
    }
    return answer;
}

// Writes to key only on success.
bool ReadCryptoKey(const CryptoParams& crypto, std::vector<uint8_t>* key)
{
    if (crypto.cipher_suite != kCsAesCm128HmacSha1_80 || crypto.key_params.rfind(kInlinePrefix, 0) != 0)
        return false;
    // sizeof counts the closing zero, so 8 - 1 skips the seven characters of the prefix.
    const std::string params = crypto.key_params.substr(sizeof kInlinePrefix - 1);
    const size_t bar = params.find('|');
    const std::string encoded = params.substr(0, bar);
    if (bar != std::string::npos) {
        // A lifetime may follow; a master key identifier may not.
        const std::string rest = params.substr(bar + 1);
        // After the key, "|2^20" passes, while "|1:4" and "|2^20|1:4" are refused.
        if (rest.find('|') != std::string::npos || rest.find(':') != std::string::npos)
            return false;
    }
    if (encoded.size() != 40)
        return false;
    // Decoding turns each 4 characters into 3 bytes, so 40 need 30; the other three are spare.
    // Characters outside the alphabet make the result -1.
    std::vector<uint8_t> decoded(30 + 3);
    const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length != kSrtpMasterKeyLength) // 40 characters without padding decode to exactly 30 bytes
        return false;
    decoded.resize(kSrtpMasterKeyLength);
    *key = std::move(decoded);
    return true;
}

// Stops at the first failed check and reports only that one. The remote key is written only when
// the answer passes, and both output pointers may be null.
bool CheckAnswer(const SessionDescription& offer, const SessionDescription& answer, std::vector<uint8_t>* remote_key,
                 std::string* error)
{
    auto refuse = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    if (!answer.video)
        return refuse("the answer has no video m-line");
    const VideoContentDescription& video = *answer.video;
    if (video.protocol != kMediaProtocolSavpf)
        return refuse("the answer's transport is not RTP/SAVPF");
    const VideoCodec* vp8 = video.FindCodec(kVp8PayloadType);
    if (!vp8 || vp8->name != "VP8" || vp8->clockrate != kVideoClockRate)
        return refuse("the answer lacks VP8 on payload type 100");
    if (!video.rtcp_mux)
        return refuse("the answer lacks rtcp-mux");
    if (answer.ice_ufrag.empty() || answer.ice_pwd.empty())
        return refuse("the answer lacks ICE credentials");
    // The tag comes from our offer's first crypto line, or is the default when the offer has none.
    const int ourTag = offer.video && !offer.video->cryptos.empty() ? offer.video->cryptos.front().tag : kCryptoTag;
    // The first line with our tag decides: if its key cannot be read, the answer is refused
    // without trying another.
    for (const CryptoParams& crypto : video.cryptos)
        if (crypto.tag == ourTag) {
            std::vector<uint8_t> key;
            if (!ReadCryptoKey(crypto, &key))
                return refuse("the answer's crypto line cannot be used");
            if (remote_key)
                *remote_key = std::move(key);
            return true;
        }
    return refuse("the answer lacks a crypto line for our tag");
}

} // namespace kivo_kit
} // namespace cricket
