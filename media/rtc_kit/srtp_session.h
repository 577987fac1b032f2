#pragma once

// One direction of SRTP on libsrtp2 (with our OpenSSL transforms, see srtp_crypto.h) with an
// SDES master key: a send session protects RTP and RTCP for any outbound SSRC, a receive session
// unprotects them for any inbound SSRC, with a replay window of 1,024 packets. Keys are
// AES_CM_128_HMAC_SHA1_80's 30 bytes (16 of key, 14 of salt); any other length is refused. A
// failed call keeps libsrtp2's status in last_error() (7 authentication, 9 replay, 10 too old).
// Each session guards its own calls, so the sending and the receiving threads may each hold one.
// The key is never logged and is wiped with the session.

#include <cstddef>
#include <cstdint>
#include <mutex>

struct srtp_ctx_t_;

namespace cricket {
inline namespace kivo_kit {

constexpr int kSrtpReplayWindow = 1024;
constexpr int kSrtpMaxTrailer = 16 + 128; // libsrtp2's SRTP_MAX_TRAILER_LEN: room protect needs after the packet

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

private:
    bool create(const uint8_t* key, size_t length, bool outbound);
    bool refuse();
    template <typename Call>
    bool run(Call call, uint8_t* packet, int length, int max_length, int* out_length);

    mutable std::mutex m_lock;
    srtp_ctx_t_* m_session = nullptr;
    int m_lastError = 0;
};

// RFC 5761: with rtcp-mux, an RTCP packet's second byte is a packet type 192 to 223 (64 to 95
// once the marker bit is dropped), which no RTP payload type we speak uses.
bool IsRtcpPacket(const uint8_t* packet, size_t length);

} // namespace kivo_kit
} // namespace cricket
