/*
 * Makes and checks cookies that carry their own evidence, so that one random secret is the only
 * state kept. Making writes time, port and address behind the room left for the MAC and then signs
 * them; checking reads the time out of the cookie, builds the cookie anew for the asking address
 * and compares the two. The secret has to be set up before a cookie can be made or accepted.
 */
#include "media/audio_client/net/dtls_cookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <netinet/in.h>

namespace {

constexpr unsigned kMacLength = 20;
constexpr unsigned kTimeOffset = 20;
constexpr unsigned kPortOffset = 26;
constexpr unsigned kAddressOffset = 28;
constexpr int kSecretLength = 16;

std::mutex secretMutex;
bool haveSecret = false;
unsigned char secret[kSecretLength];

bool secretReady()
{
    std::lock_guard<std::mutex> lock(secretMutex);
    return haveSecret;
}

} // namespace

int dtls_cookie_secret_init()
{
    std::lock_guard<std::mutex> lock(secretMutex);
    if (haveSecret)
        return 0;
    if (RAND_bytes(secret, sizeof secret) != 1)
        return 1;
    haveSecret = true;
    return 0;
}

int dtls_cookie_make(const sockaddr* client, uint64_t now, unsigned char* out, unsigned* length)
{
    // The secret is read below without the lock; that holds because it does not change once
    // haveSecret is set.
    if (!client || !out || !length || !secretReady())
        return 1;
    unsigned total;
    if (client->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(client);
        memcpy(out + kPortOffset, &in->sin_port, 2);
        memcpy(out + kAddressOffset, &in->sin_addr, 4);
        total = DTLS_COOKIE_IPV4_LENGTH;
    } else if (client->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(client);
        memcpy(out + kPortOffset, &in6->sin6_port, 2);
        memcpy(out + kAddressOffset, &in6->sin6_addr, 16);
        total = DTLS_COOKIE_IPV6_LENGTH;
    } else {
        return 1;
    }
    // Big-endian, low 48 bits: i = 0 stores bits 40 to 47, i = 5 bits 0 to 7.
    for (int i = 0; i < 6; ++i)
        out[kTimeOffset + i] = static_cast<unsigned char>(now >> (8 * (5 - i)));
    unsigned macLength = 0;
    // Signs 12 bytes for IPv4 (32 - 20) or 24 for IPv6 (44 - 20).
    if (!HMAC(EVP_sha1(), secret, kSecretLength, out + kTimeOffset, total - kTimeOffset, out, &macLength)
        || macLength != kMacLength)
        return 1;
    *length = total;
    return 0;
}

bool dtls_cookie_check(const sockaddr* client, const unsigned char* cookie, unsigned length, uint64_t now)
{
    // The time ends at byte 25, so a cookie under 26 bytes would be read past its end.
    if (!cookie || length <= kPortOffset - 1 || length > DTLS_COOKIE_MAX_LENGTH)
        return false;
    uint64_t made = 0;
    for (int i = 0; i < 6; ++i)
        made = made << 8 | cookie[kTimeOffset + i];
    // The larger minus the smaller, as the unsigned difference would wrap otherwise. Made at 1000,
    // a cookie passes at 1030 and fails at 1031.
    uint64_t age = now > made ? now - made : made - now;
    if (age > DTLS_COOKIE_VALIDITY_SECONDS)
        return false;
    unsigned char expected[DTLS_COOKIE_MAX_LENGTH];
    unsigned expectedLength = 0;
    // Uses the cookie's own time, not now, or the MAC could not match.
    if (dtls_cookie_make(client, made, expected, &expectedLength) != 0 || expectedLength != length)
        return false;
    return CRYPTO_memcmp(expected, cookie, length) == 0;
}

socklen_t dtls_cookie_address(const unsigned char* cookie, unsigned length, sockaddr_storage* address)
{
    if (!cookie || !address)
        return 0;
    memset(address, 0, sizeof *address);
    if (length == DTLS_COOKIE_IPV4_LENGTH) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        in->sin_family = AF_INET;
        memcpy(&in->sin_port, cookie + kPortOffset, 2);
        memcpy(&in->sin_addr, cookie + kAddressOffset, 4);
        return sizeof *in;
    }
    if (length == DTLS_COOKIE_IPV6_LENGTH) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        in6->sin6_family = AF_INET6;
        memcpy(&in6->sin6_port, cookie + kPortOffset, 2);
        memcpy(&in6->sin6_addr, cookie + kAddressOffset, 16);
        return sizeof *in6;
    }
    return 0;
}
