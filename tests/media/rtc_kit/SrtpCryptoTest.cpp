/*
 * Checks the kit's AES-128 counter-mode cipher and HMAC-SHA1 in two stages. First each transform
 * runs alone, through libsrtp2's generic cipher and auth calls, against published vectors and a
 * few inputs it must refuse. Then whole sessions protect and unprotect packets beside sessions
 * built on libsrtp2's own transforms, and the protected bytes must be equal. The second stage
 * leans on the library's process-wide kernel: a session keeps the transforms registered when it
 * was created, so the order of swapping types and creating sessions decides what is being
 * compared.
 */
#include "media/rtc_kit/srtp_crypto.h"

#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/rtc_kit/srtp_session.h"

namespace srtp_crypto_test {

// libsrtp2's own transforms and the kernel's look-up, exported by the library though not declared
// in its installed headers: the sessions below are checked against them.
extern "C" {
extern const srtp_cipher_type_t srtp_aes_icm_128;
extern const srtp_auth_type_t srtp_hmac;
const srtp_cipher_type_t* srtp_crypto_kernel_get_cipher_type(srtp_cipher_type_id_t id);
const srtp_auth_type_t* srtp_crypto_kernel_get_auth_type(srtp_auth_type_id_t id);
}

// Takes two digits at a time, so "E1F9" gives 0xE1, 0xF9. The i + 1 bound drops an odd last digit
// and copes with empty text.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Owns one cipher made by the kit's type. A constructor cannot return a result, so it is left in
// status, which a test must check before calling setIv or encrypt. Must not be copied, since both
// copies would free the same cipher.
struct Cipher {
    // The default of 30 is a 16-byte AES key followed by its 14-byte salt. The vector's size is
    // not compared with keyLength, so the caller keeps them in step.
    explicit Cipher(const std::vector<uint8_t>& key, int keyLength = 30)
    {
        status = cricket::SrtpAesIcm128Type()->alloc(&cipher, keyLength, 0);
        if (status == srtp_err_status_ok)
            status = srtp_cipher_init(cipher, key.data());
    }
    ~Cipher()
    {
        if (cipher)
            srtp_cipher_dealloc(cipher);
    }
    srtp_err_status_t setIv(std::vector<uint8_t> iv) { return srtp_cipher_set_iv(cipher, iv.data(), 0); }
    // Works in place on data[from, from + count), which the caller must keep inside the vector.
    // The IV is not touched, so each call carries on in the keystream where the last one stopped.
    srtp_err_status_t encrypt(std::vector<uint8_t>& data, size_t from, size_t count)
    {
        uint32_t length = static_cast<uint32_t>(count);
        return srtp_cipher_encrypt(cipher, data.data() + from, &length);
    }
    srtp_cipher_t* cipher = nullptr;
    srtp_err_status_t status = srtp_err_status_fail;
};

// The kernel's IV for key derivation: the label in the byte above the 48-bit index (RFC 3711 4.3).
std::vector<uint8_t> labelIv(uint8_t label)
{
    std::vector<uint8_t> iv(16);
    // Bytes 8 to 13 hold the index, zero here, and bytes 14 and 15 count blocks, which leaves byte
    // 7 for the label.
    iv[7] = label;
    return iv;
}

TEST(SrtpCrypto, CounterModeGivesTheKnownKeystreamsAndDerivedKeys)
{
    // RFC 3711 B.2: three keystream blocks, whole and in uneven pieces that continue one another.
    const std::vector<uint8_t> keystream = hex("E03EAD0935C95E80E166B16DD92B4EB4"
                                               "D23513162B02D0F72A43A2FE4A5F97AB"
                                               "41E95B3BB0A2E8DD477901E4FCA894C0");
    Cipher cipher(hex("2B7E151628AED2A6ABF7158809CF4F3C"
                      "F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
    ASSERT_EQ(cipher.status, srtp_err_status_ok);
    // Counter mode XORs the keystream into the data, so encrypting zeros yields the keystream
    // itself.
    std::vector<uint8_t> data(48);
    ASSERT_EQ(cipher.setIv(std::vector<uint8_t>(16)), srtp_err_status_ok);
    ASSERT_EQ(cipher.encrypt(data, 0, 48), srtp_err_status_ok);
    EXPECT_EQ(data, keystream);
    std::vector<uint8_t> pieces(48);
    ASSERT_EQ(cipher.setIv(std::vector<uint8_t>(16)), srtp_err_status_ok);
    // The pieces end at bytes 5, 21, 22 and 48: the second crosses the block edge at 16, the third
    // stays within a block, and the last starts mid-block and crosses 32. Unused keystream of a
    // block must therefore survive between calls.
    for (auto [from, count] : {std::pair<size_t, size_t>{0, 5}, {5, 16}, {21, 1}, {22, 26}})
        ASSERT_EQ(cipher.encrypt(pieces, from, count), srtp_err_status_ok);
    EXPECT_EQ(pieces, keystream);
    // Back to the first keystream byte; without this the call would go on from byte 48 and not
    // undo the encryption.
    ASSERT_EQ(cipher.setIv(std::vector<uint8_t>(16)), srtp_err_status_ok);
    ASSERT_EQ(cipher.encrypt(pieces, 0, 48), srtp_err_status_ok);
    EXPECT_EQ(pieces, std::vector<uint8_t>(48)) << "the same keystream twice gives the input back";

    // RFC 3711 B.3: the session keys from the master key and salt, one label each.
    Cipher kdf(hex("E1F97A0D3E018BE0D64FA32C06DE4139"
                   "0EC675AD498AFEEBB6960B3AABE6"));
    ASSERT_EQ(kdf.status, srtp_err_status_ok);
    struct Derived {
        uint8_t label;
        const char* expected;
    };
    // The expected lengths are those of the session's cipher key (16), authentication key (20) and
    // salt (14). The 20 bytes need a second keystream block.
    for (const Derived& d :
         {Derived{0, "C61E7A93744F39EE10734AFE3FF7A087"}, Derived{1, "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"},
          Derived{2, "30CBBC08863D8C85D49DB34A9AE1"}}) {
        const std::vector<uint8_t> expected = hex(d.expected);
        std::vector<uint8_t> out(expected.size());
        ASSERT_EQ(kdf.setIv(labelIv(d.label)), srtp_err_status_ok);
        ASSERT_EQ(kdf.encrypt(out, 0, out.size()), srtp_err_status_ok);
        EXPECT_EQ(out, expected) << "label " << int(d.label);
    }

    // Refusals: a key without its salt, keystream before any IV, more than 2^16 blocks of it.
    Cipher saltless(std::vector<uint8_t>(30), 16);
    EXPECT_EQ(saltless.status, srtp_err_status_bad_param);
    Cipher fresh(std::vector<uint8_t>(30, 7));
    // 16 << 16 is 1,048,576 bytes, exactly 2^16 blocks; the extra byte needs one block more than a
    // 16-bit block counter can number without repeating keystream.
    std::vector<uint8_t> big((size_t(16) << 16) + 1);
    EXPECT_NE(fresh.encrypt(big, 0, 16), srtp_err_status_ok);
    ASSERT_EQ(fresh.setIv(std::vector<uint8_t>(16)), srtp_err_status_ok);
    EXPECT_EQ(fresh.encrypt(big, 0, big.size()), srtp_err_status_terminus);
    // Runs under the IV set before the refused call, so it also shows that a refusal uses up no
    // keystream: the full 2^16 blocks are still available.
    EXPECT_EQ(fresh.encrypt(big, 0, big.size() - 1), srtp_err_status_ok);
}

TEST(SrtpCrypto, HmacSha1GivesTheKnownTagsWholeOrTruncated)
{
    // RFC 2202 test cases 1 to 3.
    struct Case {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char* digest;
    };
    const std::string jefe = "what do ya want for nothing?";
    for (const Case& c : {Case{std::vector<uint8_t>(20, 0x0b),
                               {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'},
                               "B617318655057264E28BC0B6FB378C8EF146BE00"},
                          Case{{'J', 'e', 'f', 'e'},
                               std::vector<uint8_t>(jefe.begin(), jefe.end()),
                               "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
                          Case{std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
                               "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"}}) {
        const std::vector<uint8_t> digest = hex(c.digest);
        // A shorter tag is the leading bytes of the full 20-byte digest; 10 and 4 bytes are the
        // 80-bit and 32-bit tags of SRTP.
        for (int tagLength : {20, 10, 4}) {
            srtp_auth_t* auth = nullptr;
            ASSERT_EQ(cricket::SrtpHmacSha1Type()->alloc(&auth, static_cast<int>(c.key.size()), tagLength),
                      srtp_err_status_ok);
            ASSERT_EQ(srtp_auth_init(auth, c.key.data()), srtp_err_status_ok);
            // Twice: a start forgets what the previous message left; the second time in two parts.
            for (int round = 0; round < 2; ++round) {
                std::vector<uint8_t> tag(tagLength);
                // Round 0 passes an empty first part, which must leave the result unchanged. In
                // round 1 the 28-byte message splits into 9 bytes for the update and 19 for the
                // compute.
                const int split = round == 0 ? 0 : static_cast<int>(c.data.size()) / 3;
                ASSERT_EQ(srtp_auth_start(auth), srtp_err_status_ok);
                ASSERT_EQ(srtp_auth_update(auth, c.data.data(), split), srtp_err_status_ok);
                ASSERT_EQ(
                    srtp_auth_compute(auth, c.data.data() + split, static_cast<int>(c.data.size()) - split, tag.data()),
                    srtp_err_status_ok);
                EXPECT_EQ(tag, std::vector<uint8_t>(digest.begin(), digest.begin() + tagLength))
                    << c.digest << " tag " << tagLength << " round " << round;
            }
            srtp_auth_dealloc(auth);
        }
    }
    srtp_auth_t* auth = nullptr;
    EXPECT_EQ(cricket::SrtpHmacSha1Type()->alloc(&auth, 20, 21), srtp_err_status_bad_param) << "a tag past SHA-1";
}

// A session on the kernel's current transforms, as SrtpSession makes its own.
srtp_t rawSession(const std::vector<uint8_t>& key, bool outbound)
{
    // The policy wants a non-const key pointer, hence the copy. It need only last through
    // srtp_create, which derives the session keys from it.
    std::vector<uint8_t> material = key;
    srtp_policy_t policy;
    // Zeroing also leaves the policy's next pointer null, which ends the list srtp_create walks.
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = material.data();
    policy.window_size = cricket::kSrtpReplayWindow;
    policy.allow_repeat_tx = 1;
    srtp_t session = nullptr;
    // Null means failure. A session that is returned belongs to the caller, who must call
    // srtp_dealloc.
    return srtp_create(&session, &policy) == srtp_err_status_ok ? session : nullptr;
}

// Puts libsrtp2's own transforms in the kernel for its life, ours back afterwards.
struct LibraryTransforms {
    LibraryTransforms()
    {
        ok = srtp_replace_cipher_type(&srtp_aes_icm_128, SRTP_AES_ICM_128) == srtp_err_status_ok
            && srtp_replace_auth_type(&srtp_hmac, SRTP_HMAC_SHA1) == srtp_err_status_ok;
    }
    // Being a destructor, this also runs when a failed ASSERT returns from the test early, so
    // later tests do not inherit the library's transforms.
    ~LibraryTransforms()
    {
        srtp_replace_cipher_type(cricket::SrtpAesIcm128Type(), SRTP_AES_ICM_128);
        srtp_replace_auth_type(cricket::SrtpHmacSha1Type(), SRTP_HMAC_SHA1);
    }
    bool ok = false;
};

std::vector<uint8_t> packet(bool rtcp, uint16_t sequence, size_t length)
{
    // The buffer is longer than the packet: protection appends its trailer in place, so the spare
    // bytes must exist beforehand. Length must cover the fixed header, 12 bytes for RTP or 8 for
    // RTCP.
    std::vector<uint8_t> p(length + cricket::kSrtpMaxTrailer + 4);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(sequence * 31 + i * 7);
    // Version 2 with no padding, extension or contributing sources, so the RTP payload starts
    // right at byte 12.
    p[0] = 0x80;
    p[1] = rtcp ? 201 : 100;
    p[2] = static_cast<uint8_t>(sequence >> 8);
    p[3] = static_cast<uint8_t>(sequence);
    // One SSRC for all: the sequence numbers below roll over once.
    const size_t ssrc = rtcp ? 4 : 8;
    for (size_t i = 0; i < 4; ++i)
        p[ssrc + i] = static_cast<uint8_t>(0xa1 + i);
    return p;
}

TEST(SrtpCrypto, SessionsMatchTheLibrarysOwnTransformsByteForByte)
{
    cricket::SrtpSession kitSend, kitRecv, stranger;
    const std::vector<uint8_t> key = hex("E1F97A0D3E018BE0D64FA32C06DE4139"
                                         "0EC675AD498AFEEBB6960B3AABE6");
    ASSERT_TRUE(kitSend.SetSend(key.data(), key.size()));
    ASSERT_TRUE(kitRecv.SetRecv(key.data(), key.size()));
    ASSERT_TRUE(stranger.SetRecv(std::vector<uint8_t>(30, 1).data(), 30));
    // Ours are in the kernel, and another srtp_init (as a second user of the library makes) keeps them.
    srtp_init();
    ASSERT_EQ(srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128), cricket::SrtpAesIcm128Type());
    ASSERT_EQ(srtp_crypto_kernel_get_auth_type(SRTP_HMAC_SHA1), cricket::SrtpHmacSha1Type());

    srtp_t libSend = nullptr, libRecv = nullptr;
    {
        // Only the two raw sessions are created inside this block. They go on using the library's
        // transforms after it ends, while the kernel is handed back to the kit's.
        LibraryTransforms library;
        ASSERT_TRUE(library.ok);
        libSend = rawSession(key, true);
        libRecv = rawSession(key, false);
    }
    ASSERT_EQ(srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128), cricket::SrtpAesIcm128Type());
    ASSERT_TRUE(libSend && libRecv);

    struct Case {
        bool rtcp;
        uint16_t sequence;
        size_t length;
    };
    uint16_t rtcpSequence = 0;
    // Lengths 12 and 13 give an empty and a one-byte RTP payload. Sequence steps stay below
    // 0x8000, so the receivers can infer the rollover: 0xffff then 0 moves the index from 65535 to
    // 65536, and 5 becomes 65541. The braces evaluate left to right, so the RTCP cases get 1, 2
    // and 3.
    for (const Case& c :
         {Case{false, 1, 12}, Case{false, 2, 13}, Case{false, 3, 100}, Case{false, 4, 1212}, Case{false, 0x7000, 300},
          Case{false, 0xe000, 400}, Case{false, 0xffff, 500}, Case{false, 0, 1000}, Case{false, 5, 1200},
          Case{true, ++rtcpSequence, 8}, Case{true, ++rtcpSequence, 60}, Case{true, ++rtcpSequence, 1000}}) {
        SCOPED_TRACE(testing::Message() << (c.rtcp ? "RTCP " : "RTP ") << c.sequence << ", " << c.length);
        const std::vector<uint8_t> plain = packet(c.rtcp, c.sequence, c.length);
        // Both sides encrypt in place, so each gets its own copy of the same plain packet.
        std::vector<uint8_t> ours = plain, theirs = plain;
        int oursLength = 0, theirsLength = static_cast<int>(c.length);
        const int room = static_cast<int>(plain.size());
        ASSERT_TRUE(c.rtcp ? kitSend.ProtectRtcp(ours.data(), static_cast<int>(c.length), room, &oursLength)
                           : kitSend.ProtectRtp(ours.data(), static_cast<int>(c.length), room, &oursLength));
        ASSERT_EQ(c.rtcp ? srtp_protect_rtcp(libSend, theirs.data(), &theirsLength)
                         : srtp_protect(libSend, theirs.data(), &theirsLength),
                  srtp_err_status_ok);
        // The 10-byte tag makes a 12-byte RTP packet 22 bytes; RTCP also gains a 4-byte index
        // word, so 8 bytes become 22 as well.
        ASSERT_EQ(oursLength, theirsLength);
        ours.resize(oursLength);
        theirs.resize(theirsLength);
        EXPECT_EQ(ours, theirs);

        // Each side reads what the other protected; a second reading is a replay.
        std::vector<uint8_t> read = theirs;
        int readLength = 0;
        ASSERT_TRUE(c.rtcp ? kitRecv.UnprotectRtcp(read.data(), theirsLength, &readLength)
                           : kitRecv.UnprotectRtp(read.data(), theirsLength, &readLength));
        EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + readLength),
                  std::vector<uint8_t>(plain.begin(), plain.begin() + c.length));
        // The first reading decrypted the buffer in place, so the protected bytes must be put
        // back; otherwise this would not be the same packet again.
        read = theirs;
        EXPECT_FALSE(c.rtcp ? kitRecv.UnprotectRtcp(read.data(), theirsLength, &readLength)
                            : kitRecv.UnprotectRtp(read.data(), theirsLength, &readLength));
        EXPECT_EQ(kitRecv.last_error(), srtp_err_status_replay_fail);
        read = theirs;
        EXPECT_FALSE(c.rtcp ? stranger.UnprotectRtcp(read.data(), theirsLength, &readLength)
                            : stranger.UnprotectRtp(read.data(), theirsLength, &readLength));
        // The stranger accepts none of these packets, so its replay window never fills and the
        // wrong key shows up as a failed tag each time.
        EXPECT_EQ(stranger.last_error(), srtp_err_status_auth_fail);
        // Goes in as the protected length and comes out as the plain one.
        int back = oursLength;
        EXPECT_EQ(c.rtcp ? srtp_unprotect_rtcp(libRecv, ours.data(), &back)
                         : srtp_unprotect(libRecv, ours.data(), &back),
                  srtp_err_status_ok);
        EXPECT_EQ(back, static_cast<int>(c.length));
    }
    srtp_dealloc(libSend);
    srtp_dealloc(libRecv);
}

} // namespace srtp_crypto_test
