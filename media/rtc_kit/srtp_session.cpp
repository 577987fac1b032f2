/*
 * Wraps a libsrtp2 session that is made from a key and then rewrites packets in place. SetSend and
 * SetRecv both lead to create(), and a packet call can succeed only once that has made a session.
 * The four packet calls go through run(), which takes the lock, makes the library call, records
 * its status and, on a receive session, reports the packet's SSRC to heardLocked. m_kept and
 * m_loose track which SSRCs have state inside libsrtp2; an SSRC is in at most one of them, and
 * looseLocked drops the state of the oldest loose ones.
 */
#include "media/rtc_kit/srtp_session.h"

#include <srtp2/srtp.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/media_session.h"
#include "media/rtc_kit/srtp_crypto.h"

// The header repeats the number so that its users need not include libsrtp2; this stops the build
// if the two ever differ.
static_assert(cricket::kSrtpMaxTrailer == SRTP_MAX_TRAILER_LEN);

namespace cricket {
inline namespace kivo_kit {

namespace {

bool libraryReady()
{
    // srtp_init fails when another part of the process has called it already (it loads its debug
    // module twice); the crypto kernel is then up all the same, and srtp_create tells otherwise.
    // Our transforms replace the kernel's before the first session is made.
    static const bool ready = (srtp_init(), InstallSrtpCrypto(), true);
    return ready;
}

} // namespace

SrtpSession::~SrtpSession()
{
    if (m_session)
        srtp_dealloc(m_session);
}

// A key that is null or of the wrong length is refused before the old session is touched, so that
// one stays in use. Once past that check the old session is gone, and if srtp_create fails there
// is none.
bool SrtpSession::create(const uint8_t* key, size_t length, bool outbound)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!key || length != static_cast<size_t>(kSrtpMasterKeyLength) || !libraryReady()) {
        m_lastError = srtp_err_status_bad_param;
        RTC_LOG(LS_ERROR) << "SRTP key refused: " << length << " bytes";
        return false;
    }
    if (m_session) {
        srtp_dealloc(m_session);
        m_session = nullptr;
    }
    // A new session starts every SSRC afresh.
    m_inbound = !outbound;
    // The bookkeeping is emptied along with the state it describes, before srtp_create can fail.
    // That way looseLocked never has an SSRC to remove from a null session.
    m_loose.clear();
    for (auto& entry : m_kept)
        entry.second = false;
    // The policy takes a non-const key pointer, so it gets a local copy, needed only until
    // srtp_create returns.
    uint8_t material[kSrtpMasterKeyLength];
    std::memcpy(material, key, sizeof material);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = material;
    policy.window_size = kSrtpReplayWindow;
    policy.allow_repeat_tx = 1; // a resent packet goes out under its first sequence number
    policy.next = nullptr;
    const srtp_err_status_t status = srtp_create(&m_session, &policy);
    std::memset(material, 0, sizeof material);
    m_lastError = status;
    if (status != srtp_err_status_ok) {
        m_session = nullptr;
        RTC_LOG(LS_ERROR) << "srtp_create failed: " << status;
        return false;
    }
    return true;
}

// Takes the lock itself, so it must not be called with m_lock held: the mutex is not recursive.
bool SrtpSession::refuse()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastError = srtp_err_status_bad_param;
    return false;
}

bool SrtpSession::SetSend(const uint8_t* key, size_t length)
{
    return create(key, length, true);
}

bool SrtpSession::SetRecv(const uint8_t* key, size_t length)
{
    return create(key, length, false);
}

template <typename Call>
bool SrtpSession::run(Call call, uint8_t* packet, int length, int max_length, int* out_length, int ssrc_at)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_session || !packet || length <= 0 || max_length < length) {
        m_lastError = srtp_err_status_bad_param;
        return false;
    }
    // The call replaces size with the new length: protecting 100 bytes of RTP adds a 10-byte tag
    // and gives 110. The caller's out_length is written only on success.
    int size = length;
    const srtp_err_status_t status = call(m_session, packet, &size);
    m_lastError = status;
    // A packet that fails authentication or replay stops here, so it can't change which SSRCs are
    // remembered.
    if (status != srtp_err_status_ok)
        return false;
    // libsrtp2 looked the state up by the SSRC in the clear header, and made it if there was none.
    if (m_inbound && ssrc_at >= 0 && size >= ssrc_at + 4)
        heardLocked(uint32_t(packet[ssrc_at]) << 24 | uint32_t(packet[ssrc_at + 1]) << 16
                    | uint32_t(packet[ssrc_at + 2]) << 8 | packet[ssrc_at + 3]);
    *out_length = size;
    return true;
}

// Called with m_lock held, after a packet has passed. A loose SSRC is taken out and added again at
// the back, which keeps m_loose in order of last use.
void SrtpSession::heardLocked(uint32_t ssrc)
{
    auto kept = m_kept.find(ssrc);
    if (kept != m_kept.end()) {
        kept->second = true;
        return;
    }
    // Spares the search when packets from one SSRC follow each other.
    if (!m_loose.empty() && m_loose.back() == ssrc)
        return;
    auto known = std::find(m_loose.begin(), m_loose.end(), ssrc);
    if (known != m_loose.end())
        m_loose.erase(known);
    looseLocked(ssrc);
}

// `ssrc` has state and is the one heard last; the state of the one heard longest ago goes when
// there are too many.
void SrtpSession::looseLocked(uint32_t ssrc)
{
    m_loose.push_back(ssrc);
    while (m_loose.size() > kSrtpMaxLooseInbound) {
        // This call takes the SSRC in network byte order, while srtp_get_stream_roc in HasStream
        // takes it in host order. With 64 loose SSRCs, a 65th removes the one at the front.
        srtp_remove_stream(m_session, htonl(m_loose.front()));
        m_loose.erase(m_loose.begin());
    }
}

void SrtpSession::SetKeptInboundSsrcs(const std::vector<uint32_t>& ssrcs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<uint32_t, bool> kept;
    for (uint32_t ssrc : ssrcs) {
        auto loose = std::find(m_loose.begin(), m_loose.end(), ssrc);
        auto before = m_kept.find(ssrc);
        kept[ssrc] = loose != m_loose.end() || (before != m_kept.end() && before->second);
        if (loose != m_loose.end())
            m_loose.erase(loose);
    }
    // SSRCs dropped from the list move over in ascending order, since the map is sorted, and may
    // push out older loose ones. The old list is needed until this loop ends.
    for (const auto& [ssrc, held] : m_kept)
        if (held && !kept.count(ssrc))
            looseLocked(ssrc);
    m_kept = std::move(kept);
}

size_t SrtpSession::inbound_streams() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = m_loose.size();
    // A kept SSRC that has no state yet adds 0.
    for (const auto& entry : m_kept)
        count += entry.second;
    return count;
}

bool SrtpSession::ProtectRtp(uint8_t* packet, int length, int max_length, int* out_length)
{
    // 12 bytes is the fixed RTP header. A 1200-byte packet needs a buffer of at least 1344.
    if (max_length - length < kSrtpMaxTrailer || length < 12)
        return refuse();
    return run([](srtp_t s, uint8_t* p, int* n) { return srtp_protect(s, p, n); }, packet, length, max_length,
               out_length);
}

bool SrtpSession::ProtectRtcp(uint8_t* packet, int length, int max_length, int* out_length)
{
    // SRTCP also appends a 4-byte index word, so 100 bytes need room for 248. The minimum of 8
    // covers the RTCP header and the sender's SSRC.
    if (max_length - length < kSrtpMaxTrailer + 4 || length < 8)
        return refuse();
    return run([](srtp_t s, uint8_t* p, int* n) { return srtp_protect_rtcp(s, p, n); }, packet, length, max_length,
               out_length);
}

bool SrtpSession::UnprotectRtp(uint8_t* packet, int length, int* out_length)
{
    // Unprotecting only shortens a packet, so its length serves as the buffer's room. The SSRC is
    // at byte 8 in RTP and at byte 4 in RTCP.
    return run([](srtp_t s, uint8_t* p, int* n) { return srtp_unprotect(s, p, n); }, packet, length, length, out_length,
               8);
}

bool SrtpSession::UnprotectRtcp(uint8_t* packet, int length, int* out_length)
{
    return run([](srtp_t s, uint8_t* p, int* n) { return srtp_unprotect_rtcp(s, p, n); }, packet, length, length,
               out_length, 4);
}

// Holds the status of the latest call from any thread, successes included.
int SrtpSession::last_error() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastError;
}

bool SrtpSession::HasStream(uint32_t ssrc) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t roc = 0;
    // The roll-over counter is only a probe: the lookup fails when the SSRC has no state, and the
    // value is dropped.
    return m_session && srtp_get_stream_roc(m_session, ssrc, &roc) == srtp_err_status_ok;
}

bool IsRtcpPacket(const uint8_t* packet, size_t length)
{
    if (!packet || length < 2)
        return false;
    const int type = packet[1] & 0x7f;
    // A sender report, type 200, masks to 72 and matches; VP8's payload type 100 with the marker
    // set is 228, which masks to 100 and does not.
    return type >= 64 && type <= 95;
}

} // namespace kivo_kit
} // namespace cricket
