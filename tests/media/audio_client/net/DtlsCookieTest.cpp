/*
 * Tests the cookie that ties a DTLS client to its address: made from a socket address and a time,
 * then read back or checked against an address and a later time. The helpers build socket
 * addresses from text, and the fixture sets up the secret before each test. Time is passed in as
 * an argument, so expiry is tested without sleeping.
 */
#include "media/audio_client/net/dtls_cookie.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace dtls_cookie_test {

sockaddr_storage ipv4(const char* address, uint16_t port)
{
    // Zeroed so that the padding and unused fields are equal in any two addresses built alike; the
    // memcmp of whole structures below relies on it.
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address, &in->sin_addr);
    return storage;
}

sockaddr_storage ipv6(const char* address, uint16_t port)
{
    sockaddr_storage storage{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    return storage;
}

const sockaddr* sa(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr*>(&storage);
}

constexpr uint64_t kMade = 1700000000;

class DtlsCookieTest : public ::testing::Test {
protected:
    // The secret has to exist before a cookie is made; a failure here is fatal, so the test body
    // is skipped.
    void SetUp() override { ASSERT_EQ(dtls_cookie_secret_init(), 0); }
};

TEST_F(DtlsCookieTest, CarriesTimePortAndAddress)
{
    struct Case {
        sockaddr_storage client;
        unsigned length;
        unsigned addressLength;
    };
    const Case cases[] = {
        {ipv4("192.0.2.7", 40000), DTLS_COOKIE_IPV4_LENGTH, 4},
        {ipv6("2001:db8::7", 40000), DTLS_COOKIE_IPV6_LENGTH, 16},
    };
    for (const Case& c : cases) {
        unsigned char cookie[DTLS_COOKIE_MAX_LENGTH];
        unsigned length = 0;
        ASSERT_EQ(dtls_cookie_make(sa(c.client), kMade, cookie, &length), 0);
        ASSERT_EQ(length, c.length);
        uint64_t time = 0;
        // The time is six bytes, most significant first, at offsets 20 to 25. kMade is 0x6553F100,
        // so they hold 00 00 65 53 F1 00 and the loop shifts them back into 1700000000.
        for (int i = 20; i < 26; ++i)
            time = time << 8 | cookie[i];
        EXPECT_EQ(time, kMade);
        // The port follows in the same byte order: 40000 is 0x9C40, so byte 26 is 0x9C and byte 27
        // is 0x40.
        EXPECT_EQ(cookie[26] << 8 | cookie[27], 40000);

        sockaddr_storage carried{};
        ASSERT_NE(dtls_cookie_address(cookie, length, &carried), 0u);
        EXPECT_EQ(carried.ss_family, c.client.ss_family);
        // Compares only the part of the storage that the family uses.
        size_t size = c.client.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        EXPECT_EQ(memcmp(&carried, &c.client, size), 0);
    }
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    unsigned char cookie[DTLS_COOKIE_MAX_LENGTH];
    unsigned length = 0;
    // A family other than IPv4 and IPv6 gets the result 1 instead of a cookie.
    EXPECT_EQ(dtls_cookie_make(sa(unix), kMade, cookie, &length), 1);
}

TEST_F(DtlsCookieTest, IsValidForItsClientWithinThirtySeconds)
{
    struct Case {
        const char* name;
        sockaddr_storage client;
        sockaddr_storage checked;
        uint64_t now;
        bool valid;
    };
    // The age limit is inclusive: 30 s still passes and 31 s does not. A cookie from 31 s in the
    // future is refused too. The "other family" case shows that an IPv4 client is not matched by
    // its IPv4-mapped IPv6 form.
    const Case cases[] = {
        {"same moment", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade, true},
        {"29 s later", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade + 29, true},
        {"30 s later", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade + 30, true},
        {"31 s later", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade + 31, false},
        {"an hour later", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade + 3600, false},
        {"31 s early", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40000), kMade - 31, false},
        {"other address", ipv4("192.0.2.7", 40000), ipv4("192.0.2.8", 40000), kMade + 1, false},
        {"other port", ipv4("192.0.2.7", 40000), ipv4("192.0.2.7", 40001), kMade + 1, false},
        {"other family", ipv4("192.0.2.7", 40000), ipv6("::ffff:192.0.2.7", 40000), kMade + 1, false},
        {"IPv6 29 s later", ipv6("2001:db8::7", 40000), ipv6("2001:db8::7", 40000), kMade + 29, true},
        {"IPv6 other address", ipv6("2001:db8::7", 40000), ipv6("2001:db8::8", 40000), kMade, false},
        {"IPv6 other port", ipv6("2001:db8::7", 40000), ipv6("2001:db8::7", 50000), kMade, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char cookie[DTLS_COOKIE_MAX_LENGTH];
        unsigned length = 0;
        ASSERT_EQ(dtls_cookie_make(sa(c.client), kMade, cookie, &length), 0);
        EXPECT_EQ(dtls_cookie_check(sa(c.checked), cookie, length, c.now), c.valid);
    }
}

TEST_F(DtlsCookieTest, TamperedOrShortCookiesAreRefused)
{
    sockaddr_storage client = ipv4("127.0.0.1", 5000);
    unsigned char cookie[DTLS_COOKIE_MAX_LENGTH];
    unsigned length = 0;
    ASSERT_EQ(dtls_cookie_make(sa(client), kMade, cookie, &length), 0);
    // The untouched cookie must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(dtls_cookie_check(sa(client), cookie, length, kMade));

    // A changed byte anywhere (MAC, time, port, address) invalidates it.
    for (unsigned i = 0; i < length; ++i) {
        unsigned char changed[DTLS_COOKIE_MAX_LENGTH];
        memcpy(changed, cookie, length);
        // Flipping one bit guarantees a different value whatever the byte was. Each round starts
        // from a new copy, so exactly one byte is wrong at a time.
        changed[i] ^= 0x01;
        EXPECT_FALSE(dtls_cookie_check(sa(client), changed, length, kMade)) << "byte " << i;
    }
    // 25 bytes end inside the time field, which runs to offset 25, so the length has to be checked
    // before the fields are read.
    EXPECT_FALSE(dtls_cookie_check(sa(client), cookie, 25, kMade));
    EXPECT_FALSE(dtls_cookie_check(sa(client), cookie, length - 1, kMade));
    EXPECT_FALSE(dtls_cookie_check(sa(client), cookie, 0, kMade));
    EXPECT_FALSE(dtls_cookie_check(sa(client), nullptr, length, kMade));
    // 0 is the answer for a cookie too short to yield an address.
    EXPECT_EQ(dtls_cookie_address(cookie, 31, &client), 0u);
}

} // namespace dtls_cookie_test
