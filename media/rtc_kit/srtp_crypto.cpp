/*
 * Supplies libsrtp2 with a cipher type and an authentication type, each a table of functions with
 * a known-answer test, and registers both with its crypto kernel. Alloc makes an instance and init
 * gives it a key; then, for each message, the cipher needs set_iv before encrypt, and the MAC
 * needs start, any updates and a final compute. The flags kept in each instance hold callers to
 * that order: encrypting without a counter, or feeding a MAC that is not open, returns an error
 * status.
 */
#include "media/rtc_kit/srtp_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include <cstring>
#include <new>

#include "media/kit_adaptations/logging.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

// ---- AES-128 in counter mode ----

constexpr int kAesKeyLength = 16;
constexpr int kSaltLength = 14;
constexpr int kIcmKeyLength = kAesKeyLength + kSaltLength;
constexpr int kBlock = 16;
// The block counter is the IV's low 16 bits (RFC 3711 4.1.1): no more keystream than 2^16 blocks
// follows one IV.
constexpr uint64_t kMaxKeystream = uint64_t(kBlock) << 16;

// libsrtp2 is handed only the embedded cipher, whose state pointer leads back to this whole
// object. An instance goes from unkeyed to keyed in icmInit, and becomes ready to encrypt once
// icmSetIv sets counterSet.
struct AesIcm {
    srtp_cipher_t cipher;
    EVP_CIPHER_CTX* context = nullptr;
    uint8_t salt[kBlock] = {}; // salt * 2^16: its last two bytes stay zero
    bool keyed = false;
    bool counterSet = false;
    uint64_t used = 0; // keystream bytes since the counter was set
};

// Declared ahead because the kAesIcm128 table names icmAlloc, while icmAlloc stores the table's
// address in each instance.
srtp_err_status_t icmAlloc(srtp_cipher_pointer_t* out, int keyLength, int /*tagLength*/);

// The srtp_cipher_t passed in is a member of the AesIcm deleted here, so the caller's pointer is
// dead afterwards.
srtp_err_status_t icmDealloc(srtp_cipher_pointer_t cipher)
{
    if (!cipher)
        return srtp_err_status_dealloc_fail;
    auto* icm = static_cast<AesIcm*>(cipher->state);
    EVP_CIPHER_CTX_free(icm->context); // OpenSSL clears the key schedule it frees
    OPENSSL_cleanse(icm->salt, sizeof icm->salt);
    delete icm;
    return srtp_err_status_ok;
}

// Both flags drop first, so a failed init leaves an instance that icmSetIv refuses, and a
// successful one still needs a fresh IV before icmEncrypt works. The key must have all 30 bytes,
// since its length is not passed in.
srtp_err_status_t icmInit(void* state, const uint8_t* key)
{
    auto* icm = static_cast<AesIcm*>(state);
    icm->keyed = icm->counterSet = false;
    // With a key but no IV, OpenSSL only prepares the key schedule; the counter block comes from
    // icmSetIv.
    if (!key || EVP_EncryptInit_ex(icm->context, EVP_aes_128_ctr(), nullptr, key, nullptr) != 1)
        return srtp_err_status_init_fail;
    std::memset(icm->salt, 0, sizeof icm->salt);
    std::memcpy(icm->salt, key + kAesKeyLength, kSaltLength);
    icm->keyed = true;
    return srtp_err_status_ok;
}

srtp_err_status_t icmSetIv(void* state, uint8_t* iv, srtp_cipher_direction_t /*direction*/)
{
    auto* icm = static_cast<AesIcm*>(state);
    if (!icm->keyed || !iv)
        return srtp_err_status_bad_param;
    uint8_t counter[kBlock];
    // The salt's last two bytes are zero, so the IV's last two pass through unchanged and give the
    // block count its starting value.
    for (int i = 0; i < kBlock; ++i)
        counter[i] = icm->salt[i] ^ iv[i];
    // Only the counter changes: the key schedule made by init stays.
    const bool ok = EVP_EncryptInit_ex(icm->context, nullptr, nullptr, nullptr, counter) == 1;
    OPENSSL_cleanse(counter, sizeof counter);
    // If OpenSSL refuses the new counter, this goes false and icmEncrypt stops, rather than
    // running on from an earlier IV.
    icm->counterSet = ok;
    icm->used = 0;
    return ok ? srtp_err_status_ok : srtp_err_status_cipher_fail;
}

// Counter mode: decrypting is encrypting.
srtp_err_status_t icmEncrypt(void* state, uint8_t* buffer, unsigned int* octets)
{
    auto* icm = static_cast<AesIcm*>(state);
    if (!octets || (*octets > 0 && !buffer))
        return srtp_err_status_bad_param;
    if (!icm->counterSet)
        return srtp_err_status_cipher_fail;
    // Checked before the buffer is touched. The limit is 16 * 65536 = 1048576 bytes, so with
    // 1048000 used, 576 more pass and 577 are refused. The sum is 64 bits wide and can't wrap, and
    // the limit also keeps the casts to int below in range.
    if (icm->used + *octets > kMaxKeystream)
        return srtp_err_status_terminus;
    if (*octets == 0)
        return srtp_err_status_ok;
    int written = 0;
    if (EVP_EncryptUpdate(icm->context, buffer, &written, buffer, static_cast<int>(*octets)) != 1
        || written != static_cast<int>(*octets))
        return srtp_err_status_cipher_fail;
    icm->used += *octets;
    return srtp_err_status_ok;
}

// Plain counter mode authenticates nothing, so the table's slots for associated data and for a tag
// answer that there is no such operation.
srtp_err_status_t noAad(void*, const uint8_t*, uint32_t)
{
    return srtp_err_status_no_such_op;
}

srtp_err_status_t noTag(void*, uint8_t*, uint32_t*)
{
    return srtp_err_status_no_such_op;
}

// RFC 3711 B.2: the keystream's first three blocks for SSRC 0 and index 0.
const uint8_t kIcmTestKey[kIcmKeyLength] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                            0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                                            0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
// Not const, because libsrtp2's test case holds its IV through a pointer to non-const bytes.
uint8_t kIcmTestIndex[kBlock] = {};
const uint8_t kIcmTestPlain[48] = {};
const uint8_t kIcmTestCipher[48] = {0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1, 0x6d,
                                    0xd9, 0x2b, 0x4e, 0xb4, 0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02, 0xd0, 0xf7,
                                    0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab, 0x41, 0xe9, 0x5b, 0x3b,
                                    0xb0, 0xa2, 0xe8, 0xdd, 0x47, 0x79, 0x01, 0xe4, 0xfc, 0xa8, 0x94, 0xc0};
// The zeros and null pointers at the end mean no associated data, no tag and no further test case.
const srtp_cipher_test_case_t kIcmTest = {kIcmKeyLength,  kIcmTestKey,
                                          kIcmTestIndex,  sizeof kIcmTestPlain,
                                          kIcmTestPlain,  sizeof kIcmTestCipher,
                                          kIcmTestCipher, 0,
                                          nullptr,        0,
                                          nullptr};

// The entries are positional: icmEncrypt stands twice, once in the encrypt slot and once in the
// decrypt slot.
const srtp_cipher_type_t kAesIcm128 = {icmAlloc,  icmDealloc,      icmInit,
                                       noAad,     icmEncrypt,      icmEncrypt,
                                       icmSetIv,  noTag,           "AES-128 counter mode on OpenSSL",
                                       &kIcmTest, SRTP_AES_ICM_128};

// Only the full 30 bytes of key and salt are accepted as a length. The caller's pointer is written
// on success alone, and the new instance can't encrypt until it has been given a key and an IV.
srtp_err_status_t icmAlloc(srtp_cipher_pointer_t* out, int keyLength, int /*tagLength*/)
{
    if (!out || keyLength != kIcmKeyLength)
        return srtp_err_status_bad_param;
    auto* icm = new (std::nothrow) AesIcm;
    if (!icm)
        return srtp_err_status_alloc_fail;
    icm->context = EVP_CIPHER_CTX_new();
    if (!icm->context) {
        delete icm;
        return srtp_err_status_alloc_fail;
    }
    icm->cipher.type = &kAesIcm128;
    icm->cipher.state = icm;
    icm->cipher.key_len = keyLength;
    icm->cipher.algorithm = SRTP_AES_ICM_128;
    *out = &icm->cipher;
    return srtp_err_status_ok;
}

// ---- HMAC-SHA1 ----

constexpr int kSha1Length = 20;
constexpr int kSha1Block = 64;

// Fetched once, on first use, and kept for the life of the process. A failed fetch is kept too:
// the result stays null and hmacAlloc goes on failing.
EVP_MAC* hmacAlgorithm()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

// A key must be set before a message can be started, and open is true only while a message can
// take more data. hmacCompute closes it and hmacStart opens it again under the same key.
struct HmacSha1 {
    srtp_auth_t auth;
    EVP_MAC_CTX* context = nullptr;
    bool keyed = false;
    bool open = false; // started and not yet finished
};

srtp_err_status_t hmacAlloc(srtp_auth_pointer_t* out, int keyLength, int tagLength);

srtp_err_status_t hmacDealloc(srtp_auth_pointer_t auth)
{
    if (!auth)
        return srtp_err_status_dealloc_fail;
    auto* hmac = static_cast<HmacSha1*>(auth->state);
    EVP_MAC_CTX_free(hmac->context); // OpenSSL clears the key and pads it frees
    delete hmac;
    return srtp_err_status_ok;
}

// Leaves the MAC both keyed and open, so a first message may follow without hmacStart. Keys longer
// than one 64-byte SHA-1 block, which HMAC would have to hash first, are refused.
srtp_err_status_t hmacInit(void* state, const uint8_t* key, int keyLength)
{
    auto* hmac = static_cast<HmacSha1*>(state);
    hmac->keyed = hmac->open = false;
    if (!key || keyLength <= 0 || keyLength > kSha1Block)
        return srtp_err_status_bad_param;
    // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer; the
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(hmac->context, key, static_cast<size_t>(keyLength), params) != 1)
        return srtp_err_status_init_fail;
    hmac->keyed = hmac->open = true;
    return srtp_err_status_ok;
}

// Also drops whatever an unfinished message had fed in, so each message starts clean under the
// current key.
srtp_err_status_t hmacStart(void* state)
{
    auto* hmac = static_cast<HmacSha1*>(state);
    if (!hmac->keyed)
        return srtp_err_status_auth_fail;
    // Without a key, OpenSSL starts again from the pads it keeps.
    hmac->open = EVP_MAC_init(hmac->context, nullptr, 0, nullptr) == 1;
    return hmac->open ? srtp_err_status_ok : srtp_err_status_auth_fail;
}

// May be called repeatedly to feed a message in pieces. A null buffer is accepted when octets is
// 0, which lets hmacCompute finish without a last piece.
srtp_err_status_t hmacUpdate(void* state, const uint8_t* buffer, int octets)
{
    auto* hmac = static_cast<HmacSha1*>(state);
    if (octets < 0 || (octets > 0 && !buffer))
        return srtp_err_status_bad_param;
    if (!hmac->open)
        return srtp_err_status_auth_fail;
    if (octets > 0 && EVP_MAC_update(hmac->context, buffer, static_cast<size_t>(octets)) != 1)
        return srtp_err_status_auth_fail;
    return srtp_err_status_ok;
}

// Feeds the last piece through hmacUpdate, which also rejects a MAC that is not open, then
// finishes the message and writes the tag.
srtp_err_status_t hmacCompute(void* state, const uint8_t* buffer, int octets, int tagLength, uint8_t* tag)
{
    auto* hmac = static_cast<HmacSha1*>(state);
    if (tagLength < 0 || tagLength > kSha1Length || (tagLength > 0 && !tag))
        return srtp_err_status_bad_param;
    const srtp_err_status_t status = hmacUpdate(state, buffer, octets);
    if (status != srtp_err_status_ok)
        return status;
    uint8_t digest[kSha1Length];
    size_t length = 0;
    // Closed before the final step, so even if that fails, no more data is taken until hmacStart
    // or hmacInit.
    hmac->open = false;
    if (EVP_MAC_final(hmac->context, digest, &length, sizeof digest) != 1 || length != sizeof digest)
        return srtp_err_status_auth_fail;
    // The tag is the front of the digest: a tagLength of 10 copies the first 10 of its 20 bytes.
    if (tagLength > 0)
        std::memcpy(tag, digest, static_cast<size_t>(tagLength));
    OPENSSL_cleanse(digest, sizeof digest);
    return srtp_err_status_ok;
}

// RFC 2202, test case 2 (a key shorter than the digest).
const uint8_t kHmacTestKey[] = {'J', 'e', 'f', 'e'};
const uint8_t kHmacTestData[] = "what do ya want for nothing?";
const uint8_t kHmacTestTag[kSha1Length] = {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
                                           0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79};
// The string's closing NUL is not part of the message, hence the minus 1, which leaves 28 bytes.
// The key is a plain list of 4 characters and has no NUL.
const srtp_auth_test_case_t kHmacTest = {
    sizeof kHmacTestKey, kHmacTestKey, sizeof kHmacTestData - 1, kHmacTestData, kSha1Length, kHmacTestTag, nullptr};

const srtp_auth_type_t kHmacSha1 = {
    hmacAlloc,  hmacDealloc,   hmacInit, hmacCompute, hmacUpdate, hmacStart, "HMAC-SHA1 on OpenSSL",
    &kHmacTest, SRTP_HMAC_SHA1};

// Key lengths from 1 to 64 and tag lengths from 0 to 20 are accepted, the same bounds that
// hmacInit and hmacCompute check.
srtp_err_status_t hmacAlloc(srtp_auth_pointer_t* out, int keyLength, int tagLength)
{
    if (!out || keyLength <= 0 || keyLength > kSha1Block || tagLength < 0 || tagLength > kSha1Length)
        return srtp_err_status_bad_param;
    if (!hmacAlgorithm())
        return srtp_err_status_alloc_fail;
    auto* hmac = new (std::nothrow) HmacSha1;
    if (!hmac)
        return srtp_err_status_alloc_fail;
    hmac->context = EVP_MAC_CTX_new(hmacAlgorithm());
    if (!hmac->context) {
        delete hmac;
        return srtp_err_status_alloc_fail;
    }
    hmac->auth.type = &kHmacSha1;
    hmac->auth.state = hmac;
    hmac->auth.out_len = tagLength;
    hmac->auth.key_len = keyLength;
    // HMAC needs no keystream prefix from the cipher.
    hmac->auth.prefix_len = 0;
    *out = &hmac->auth;
    return srtp_err_status_ok;
}

} // namespace

bool InstallSrtpCrypto()
{
    // The static runs the lambda once, even with several threads calling; a refusal is remembered
    // as well, so later calls return false without trying again.
    static const bool installed = [] {
        // Both types are offered even if the first is refused, so the kernel can end up with one
        // of ours and one of its own; the result is then false. The tables are static because the
        // kernel keeps pointers to them.
        const srtp_err_status_t cipher = srtp_replace_cipher_type(&kAesIcm128, SRTP_AES_ICM_128);
        const srtp_err_status_t auth = srtp_replace_auth_type(&kHmacSha1, SRTP_HMAC_SHA1);
        if (cipher != srtp_err_status_ok || auth != srtp_err_status_ok)
            RTC_LOG(LS_WARNING) << "SRTP keeps libsrtp2's own transforms: the cipher's answer " << cipher
                                << ", the authentication's " << auth;
        return cipher == srtp_err_status_ok && auth == srtp_err_status_ok;
    }();
    return installed;
}

const srtp_cipher_type_t* SrtpAesIcm128Type()
{
    return &kAesIcm128;
}

const srtp_auth_type_t* SrtpHmacSha1Type()
{
    return &kHmacSha1;
}

} // namespace kivo_kit
} // namespace cricket
