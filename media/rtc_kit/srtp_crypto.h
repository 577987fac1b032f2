#pragma once

// SRTP's two transforms on OpenSSL, for libsrtp2's crypto kernel: AES-128 in counter mode (RFC
// 3711 4.1.1, the 30-byte key being 16 of AES key and 14 of salt) and HMAC-SHA1 (RFC 2104,
// truncated to the tag length asked). Each instance keeps its OpenSSL contexts for its life: the
// AES key schedule and the HMAC pads are made once per key, and a packet only sets the counter or
// restarts the MAC. The distribution's libsrtp2 builds a crypto context for every packet instead.
//
// InstallSrtpCrypto puts both types into the kernel in place of its own (the kernel first runs
// its own known-answer tests against them, and ours); sessions made afterwards use them, sessions
// made before keep what they had. It needs srtp_init to have run, acts once per process and is
// safe to call from any thread. Should the kernel refuse a type, its own stays and the refusal is
// logged. Key material is wiped when an instance is freed or given a new key, and never logged.

struct srtp_cipher_type_t;
struct srtp_auth_type_t;

namespace cricket {
inline namespace kivo_kit {

// True when both of ours are in the kernel.
bool InstallSrtpCrypto();

const srtp_cipher_type_t* SrtpAesIcm128Type();
const srtp_auth_type_t* SrtpHmacSha1Type();

} // namespace kivo_kit
} // namespace cricket
