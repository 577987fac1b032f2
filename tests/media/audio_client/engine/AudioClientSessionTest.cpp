/*
 * Checks the audio session record: its initial state, deep copying, feature lookup, replacing of
 * device ids, range-checked ids and the log line. Tests fill a record on the stack with pointers
 * to local or literal texts, which the record does not own. Only the result of
 * audio_client_session_dup owns its texts, so only copies are held in a SessionPtr and freed.
 */
#include "media/audio_client/engine/audio_client_session.h"

#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace audio_client_session_test {

// Meant for copies made by audio_client_session_dup. A stack record, whose fields point at local
// arrays, must not go through it.
struct SessionFree {
    void operator()(audio_client_session* s) const { audio_client_session_free(s); }
};
using SessionPtr = std::unique_ptr<audio_client_session, SessionFree>;

TEST(AudioClientSessionTest, InitLeavesOnlyPresenterSet)
{
    audio_client_session s;
    // The fill pattern makes any byte that init leaves untouched show up in the comparison below.
    memset(static_cast<void*>(&s), 0xA5, sizeof s);
    ASSERT_EQ(audio_client_session_init(&s), 0);
    EXPECT_EQ(s.presenter, 1);
    audio_client_session zero;
    memset(static_cast<void*>(&zero), 0, sizeof zero);
    zero.presenter = 1;
    // Compares the whole record, padding included, so init has to clear all of its bytes and not
    // just assign fields.
    EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0) << "a field other than presenter is not zero";
    EXPECT_EQ(audio_client_session_init(nullptr), 1);
}

TEST(AudioClientSessionTest, DuplicateOwnsDeepCopiesOfEveryText)
{
    char host[] = "audio.example.test";
    char token[] = "secret-token";
    char url[] = "wss://audio.example.test/ws";
    char f1[] = "multimic_audio_feature";
    char f2[] = "audio_network_qos_feature";
    // The array of pointers is local like the texts, so the copy needs its own array as well as
    // its own strings.
    char* features[] = {f1, f2};
    char mic[] = "mic-uid";
    char proxyHost[] = "proxy.test";
    char proxyUser[] = "pat";
    char proxyPassword[] = "hunter2";

    audio_client_session s;
    audio_client_session_init(&s);
    s.host = host;
    s.token = token;
    s.websocket_url = url;
    s.features = features;
    s.feature_count = 2;
    s.mic_device_id = mic;
    s.proxy = {proxyHost, 8080, PROXY_TYPE_HTTP, proxyUser, proxyPassword};
    s.call_id = 7;

    SessionPtr copy(audio_client_session_dup(&s));
    ASSERT_TRUE(copy);
    // Changing the caller's texts afterwards must not reach the copy.
    host[0] = token[0] = url[0] = f1[0] = f2[0] = mic[0] = proxyHost[0] = proxyPassword[0] = 'X';
    // The originals now begin with 'X', so a copy that shared a pointer would fail here.
    EXPECT_STREQ(copy->host, "audio.example.test");
    EXPECT_STREQ(copy->token, "secret-token");
    EXPECT_STREQ(copy->websocket_url, "wss://audio.example.test/ws");
    ASSERT_EQ(copy->feature_count, 2);
    EXPECT_STREQ(copy->features[0], "multimic_audio_feature");
    EXPECT_STREQ(copy->features[1], "audio_network_qos_feature");
    EXPECT_STREQ(copy->mic_device_id, "mic-uid");
    EXPECT_EQ(copy->spk_device_id, nullptr);
    EXPECT_STREQ(copy->proxy.host, "proxy.test");
    EXPECT_STREQ(copy->proxy.password, "hunter2");
    EXPECT_EQ(copy->proxy.port, 8080);
    EXPECT_EQ(copy->call_id, 7u);

    // A record without features, devices or proxy copies to one that owns nothing more.
    audio_client_session bare;
    audio_client_session_init(&bare);
    bare.feature_count = 3; // count without an array: no features
    SessionPtr bareCopy(audio_client_session_dup(&bare));
    ASSERT_TRUE(bareCopy);
    // The copy brings pointer and count into agreement, so code that loops up to feature_count
    // does not run over a null array.
    EXPECT_EQ(bareCopy->features, nullptr);
    EXPECT_EQ(bareCopy->feature_count, 0);
    EXPECT_EQ(bareCopy->proxy.host, nullptr);
    EXPECT_EQ(audio_client_session_dup(nullptr), nullptr);
}

TEST(AudioClientSessionTest, FeaturesMatchExactlyAndDeviceIdsReplace)
{
    // Differs from the name looked up below only in upper case, which is enough for no match.
    char f1[] = "Multimic_Audio_Feature";
    char f2[] = "audio_network_qos_feature";
    char* features[] = {f1, f2};
    audio_client_session s;
    audio_client_session_init(&s);
    s.features = features;
    s.feature_count = 2;
    EXPECT_EQ(audio_client_session_has_feature(&s, "multimic_audio_feature"), 0);
    EXPECT_EQ(audio_client_session_has_feature(&s, "audio_network_qos_feature"), 1);
    EXPECT_EQ(audio_client_session_has_feature(&s, nullptr), 0);
    EXPECT_EQ(audio_client_session_has_feature(nullptr, "audio_network_qos_feature"), 0);

    // The setters and free_features work on a copy because they release what the record holds; the
    // features of s are local arrays that must not be freed.
    SessionPtr copy(audio_client_session_dup(&s));
    ASSERT_TRUE(copy);
    EXPECT_EQ(audio_client_session_set_spk_device_id(copy.get(), "spk-1"), 0);
    EXPECT_STREQ(copy->spk_device_id, "spk-1");
    // Null clears the id rather than being refused.
    EXPECT_EQ(audio_client_session_set_spk_device_id(copy.get(), nullptr), 0);
    EXPECT_EQ(copy->spk_device_id, nullptr);
    audio_client_session_free_features(copy.get());
    // Pointer and count are reset, so freeing the copy at the end of the scope does not release
    // the features again.
    EXPECT_EQ(copy->features, nullptr);
    EXPECT_EQ(copy->feature_count, 0);
}

TEST(AudioClientSessionTest, WideIdsAreStoredOnlyWhenTheyFit)
{
    // The inputs are 64 bits wide so that values too large for the fields arrive intact and can be
    // refused instead of being cut.
    struct Case {
        int64_t port, call, locale;
        int expected;
    } cases[] = {
        {5000, 4294967295LL, 1033, 0},
        {0, 0, 0, 0},
        {65536, 1, 1, 1},
        {-1, 1, 1, 1},
        {5000, 4294967296LL, 1, 1}, // would wrap to 0
        {5000, 1, -1, 1},
        {5000, 1, INT64_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.call) + " " + std::to_string(c.locale));
        audio_client_session s;
        audio_client_session_init(&s);
        // Recognisable start values: after a refusal all three must still be there. With {5000, 1,
        // -1} the port and the call are valid, yet neither may be stored because the locale is
        // not.
        s.base_port = 1;
        s.call_id = 2;
        s.locale_id = 3;
        EXPECT_EQ(audio_client_session_set_ids(&s, c.port, c.call, c.locale), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(s.base_port, c.port);
            EXPECT_EQ(s.call_id, static_cast<uint32_t>(c.call));
            EXPECT_EQ(s.locale_id, static_cast<uint32_t>(c.locale));
        } else {
            EXPECT_EQ(s.base_port, 1);
            EXPECT_EQ(s.call_id, 2u);
            EXPECT_EQ(s.locale_id, 3u);
        }
    }
}

TEST(AudioClientSessionTest, LogLineWritesNullForAbsentValuesAndNoSecrets)
{
    CollectingLogger log;
    audio_client_session s;
    audio_client_session_init(&s);
    s.service = 3;
    s.transport_mode = 3;
    // The casts only satisfy the non-const fields. The texts are read for logging, and this record
    // is never freed.
    s.host = const_cast<char*>("h.test");
    s.base_port = 5000;
    s.websocket_url = const_cast<char*>("wss://h.test/a");
    s.call_id = 9;
    s.locale_id = 1033;
    s.mic_codec = 6;
    s.spk_codec = 6;
    s.token = const_cast<char*>("session-token-value");
    audio_client_session_log(&s, log.logger());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, QLOG_LOGGER_INFO);
    // Absent texts appear as "null", and the token set above does not appear at all.
    EXPECT_EQ(log.lines()[0].text,
              "session: s=3 t=3 h=h.test:5000 ws=wss://h.test/a c=9 l=1033 mc=6 sc=6 mm=0 sm=0 "
              "f=0 md=null sd=null px=null pxu=null\n");

    log.clear();
    s.proxy = {const_cast<char*>("p.test"), 3128, PROXY_TYPE_HTTP, const_cast<char*>("pat"),
               const_cast<char*>("proxy-password-value")};
    s.mic_device_id = const_cast<char*>("m1");
    audio_client_session_log(&s, log.logger());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0].text;
    // The proxy's host and user are logged; the two checks below make sure that the token and the
    // proxy password are not.
    EXPECT_NE(line.find("md=m1 sd=null px=p.test pxu=pat"), std::string::npos) << line;
    EXPECT_EQ(line.find("session-token-value"), std::string::npos);
    EXPECT_EQ(line.find("proxy-password-value"), std::string::npos);
    audio_client_session_log(nullptr, log.logger());
    // The count is still 1 from the call before, so a null session adds no line.
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace audio_client_session_test
