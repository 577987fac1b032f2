#pragma once

// One direction of SRTP on libsrtp2 (with our OpenSSL transforms, see srtp_crypto.h) with an
// SDES master key: a send session protects RTP and RTCP for any outbound SSRC, a receive session
// unprotects them for any inbound SSRC, with a replay window of 1,024 packets. Keys are
// AES_CM_128_HMAC_SHA1_80's 30 bytes (16 of key, 14 of salt); any other length is refused. A
// failed call keeps libsrtp2's status in last_error() (7 authentication, 9 replay, 10 too old).
// Each session guards its own calls, so the sending and the receiving threads may each hold one.
// The key is never logged and is wiped with the session.
//
// libsrtp2 keeps per-SSRC state (replay window, roll-over counter; some hundred bytes) for every
// SSRC whose packet authenticates, and finds it by a linear search. A receive session keeps that
// state for the SSRCs it is told to keep (the streams received) for as long as they are kept;
// of all other SSRCs (RTCP from the peer's own SSRCs) only the kSrtpMaxLooseInbound heard last
// keep theirs, so a peer sending from ever new SSRCs grows neither the memory nor the search. An
// SSRC whose state went starts afresh when it comes again (a new replay window).

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct srtp_ctx_t_;

namespace cricket {
inline namespace kivo_kit {

constexpr int kSrtpReplayWindow = 1024;
constexpr uint32_t kSrtpMaxLooseInbound = 64; // SSRCs outside the kept ones with state of their own
constexpr int kSrtpMaxTrailer = 16 + 128;     // libsrtp2's SRTP_MAX_TRAILER_LEN: room protect needs after the packet

class SrtpSession {
public:
    SrtpSession() = default;
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    bool SetSend(const uint8_t* key, size_t length);
    bool SetRecv(const uint8_t* key, size_t length);

    // In place; `max_length` is the buffer's room, at least `length` + kSrtpMaxTrailer.
    bool ProtectRtp(uint8_t* packet, int length, int max_length, int* out_length);
    bool ProtectRtcp(uint8_t* packet, int length, int max_length, int* out_length);
    bool UnprotectRtp(uint8_t* packet, int length, int* out_length);
    bool UnprotectRtcp(uint8_t* packet, int length, int* out_length);

    int last_error() const;

    // Receive sessions: the SSRCs whose state is kept whatever else comes (a new key keeps the
    // list). An SSRC left out joins the others as the one heard last.
    void SetKeptInboundSsrcs(const std::vector<uint32_t>& ssrcs);
    // How many SSRCs have state of their own in a receive session.
    size_t inbound_streams() const;
    // Whether libsrtp2 holds state for `ssrc`.
    bool HasStream(uint32_t ssrc) const;

private:
    bool create(const uint8_t* key, size_t length, bool outbound);
    bool refuse();
    // `ssrc_at`: where an unprotected packet names the SSRC whose state it used, or -1.
    template <typename Call>
    bool run(Call call, uint8_t* packet, int length, int max_length, int* out_length, int ssrc_at = -1);
    void heardLocked(uint32_t ssrc);
    void looseLocked(uint32_t ssrc);

    mutable std::mutex m_lock;
    srtp_ctx_t_* m_session = nullptr;
    bool m_inbound = false;
    int m_lastError = 0;
    std::map<uint32_t, bool> m_kept; // the kept SSRCs, with whether they have state
    std::vector<uint32_t> m_loose;   // the others with state, the one heard last at the back
};

// RFC 5761: with rtcp-mux, an RTCP packet's second byte is a packet type 192 to 223 (64 to 95
// once the marker bit is dropped), which no RTP payload type we speak uses.
bool IsRtcpPacket(const uint8_t* packet, size_t length);

} // namespace kivo_kit
} // namespace cricket
