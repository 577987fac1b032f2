/*
 * Checks the plain-C proxy record: when it counts as set, how it is cleared, initialised and
 * copied, and what its type numbers are called. Records come from one helper that puts their texts
 * on the heap, and each test hands them back through proxy_param_clear. A second helper states
 * what an emptied record looks like.
 */
#include "media/media_types/proxy_param.h"

#include <gtest/gtest.h>

#include <cstring>

namespace proxy_param_test {

// Texts are duplicated with strdup because proxy_param_clear frees them; a string literal stored
// directly could not be freed. A null argument stays null, which is how a missing text is
// represented.
proxy_param_s filled(const char* host, uint16_t port, int32_t type, const char* user = nullptr,
                     const char* password = nullptr)
{
    proxy_param_s record{};
    record.host = host ? strdup(host) : nullptr;
    record.port = port;
    record.type = type;
    record.user = user ? strdup(user) : nullptr;
    record.password = password ? strdup(password) : nullptr;
    return record;
}

void expectZero(const proxy_param_s& record)
{
    EXPECT_EQ(record.host, nullptr);
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.type, PROXY_TYPE_DIRECT);
    EXPECT_EQ(record.user, nullptr);
    EXPECT_EQ(record.password, nullptr);
}

// Each false case spoils one field of an otherwise valid record, so a failure points to a single
// rule. An empty host counts as missing, just like a null one.
TEST(ProxyParamTest, IsSetNeedsHostPortAndAProxyType)
{
    struct Case {
        const char* host;
        uint16_t port;
        int32_t type;
        bool expected;
    } cases[] = {
        {"proxy.example", 3128, PROXY_TYPE_HTTP, true},
        {"proxy.example", 1080, PROXY_TYPE_SOCKS, true},
        {"", 3128, PROXY_TYPE_HTTP, false},
        {nullptr, 3128, PROXY_TYPE_HTTP, false},
        {"proxy.example", 0, PROXY_TYPE_HTTP, false},
        {"proxy.example", 3128, PROXY_TYPE_DIRECT, false},
    };
    for (const Case& c : cases) {
        // User and password never make a record count as set.
        proxy_param_s record = filled(c.host, c.port, c.type, "user", "secret");
        EXPECT_EQ(proxy_param_is_set(&record), c.expected)
            << (c.host ? c.host : "(none)") << " " << c.port << " " << c.type;
        proxy_param_clear(record);
    }
    EXPECT_FALSE(proxy_param_is_set(nullptr));
}

TEST(ProxyParamTest, ClearFreesTextsAndZeroesAndIsHarmlessTwice)
{
    proxy_param_s record = filled("proxy.example", 8080, PROXY_TYPE_HTTP, "user", "secret");
    proxy_param_clear(record);
    expectZero(record);
    proxy_param_clear(record);
    expectZero(record);
    proxy_param_clear(nullptr);

    // Port and type get non-zero values first, so the check fails if proxy_param_init leaves
    // either of them alone.
    proxy_param_s initialised;
    initialised.port = 5;
    initialised.type = PROXY_TYPE_PAC;
    proxy_param_init(&initialised);
    expectZero(initialised);
}

TEST(ProxyParamTest, CopyIsDeepAndKeepsMissingTextsNone)
{
    proxy_param_s source = filled("proxy.example", 1080, PROXY_TYPE_SOCKS, "user", "secret");
    proxy_param_s copy{};
    ASSERT_EQ(proxy_param_copy(&copy, &source), 0);
    ASSERT_NE(copy.host, nullptr);
    // Equal text at a different address proves a deep copy. With shared pointers, clearing both
    // records would free the same text twice.
    EXPECT_NE(copy.host, source.host);
    EXPECT_STREQ(copy.host, "proxy.example");
    EXPECT_STREQ(copy.user, "user");
    EXPECT_STREQ(copy.password, "secret");
    EXPECT_EQ(copy.port, 1080);
    EXPECT_EQ(copy.type, PROXY_TYPE_SOCKS);
    // The copy outlives the source.
    proxy_param_clear(source);
    EXPECT_STREQ(copy.host, "proxy.example");
    proxy_param_clear(copy);

    proxy_param_s bare = filled("proxy.example", 3128, PROXY_TYPE_HTTP);
    proxy_param_s bareCopy{};
    ASSERT_EQ(proxy_param_copy(&bareCopy, &bare), 0);
    EXPECT_EQ(bareCopy.user, nullptr);
    EXPECT_EQ(bareCopy.password, nullptr);
    EXPECT_TRUE(proxy_param_is_set(&bareCopy));
    proxy_param_clear(bare);
    proxy_param_clear(bareCopy);

    EXPECT_EQ(proxy_param_copy(nullptr, &bare), 1);
    EXPECT_EQ(proxy_param_copy(&bareCopy, nullptr), 1);
}

// Literal numbers pin each name to its value, so renumbering the types fails here. Values just
// outside 0 to 4 still give a text, not null.
TEST(ProxyParamTest, TypeNames)
{
    EXPECT_STREQ(proxy_type_name(0), "direct");
    EXPECT_STREQ(proxy_type_name(1), "wpad");
    EXPECT_STREQ(proxy_type_name(2), "pac");
    EXPECT_STREQ(proxy_type_name(3), "http");
    EXPECT_STREQ(proxy_type_name(4), "socks");
    EXPECT_STREQ(proxy_type_name(5), "unknown");
    EXPECT_STREQ(proxy_type_name(-1), "unknown");
}

} // namespace proxy_param_test
