#include "media/audio_client/net/trn_transport.h"

#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_async_websocket.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace trn_transport_test {

constexpr const char* kOverride = "KIVO_ENV_TRN_TRANSPORT";

// The counted set-up, in a child process. The exit code names the first check that failed. The
// transports' set-up holds the TLS library (the DTLS transport, and the socket layer under the
// WebSocket transport when it is the first to take it).
int countedSetUp()
{
    int before = ssl_is_initialized();
    if (trn_initialize() != 0)
        return 1;
    int held = ssl_is_initialized();
    if (held <= before)
        return 2;
    if (trn_initialize() != 0 || ssl_is_initialized() != held)
        return 3;
    // Twice up, once down: still set up.
    trn_terminate();
    if (ssl_is_initialized() != held)
        return 4;
    trn_terminate();
    if (ssl_is_initialized() != before)
        return 5;
    // A surplus terminate changes nothing; set-up works again afterwards.
    trn_terminate();
    if (ssl_is_initialized() != before)
        return 6;
    if (trn_initialize() != 0 || ssl_is_initialized() <= before)
        return 7;
    trn_terminate();
    return 0;
}

TEST(TrnTransportTest, RegistryMapsModesAndHonoursTheOverride)
{
    struct Case {
        const char* override;
        uint32_t mode;
        const trn_transport* expected;
    } cases[] = {
        {nullptr, TRN_MODE_WS, &trn_async_websocket},
        {nullptr, TRN_MODE_UDP, nullptr},
        {nullptr, TRN_MODE_DTLS, &trn_dtls},
        {nullptr, TRN_MODE_WSS, &trn_async_websocket},
        {nullptr, 0, nullptr},
        {nullptr, 5, nullptr},
        // 3: DTLS for every mode.
        {"3", TRN_MODE_WS, &trn_dtls},
        {"3", TRN_MODE_UDP, &trn_dtls},
        {"3", TRN_MODE_WSS, &trn_dtls},
        {"3", 7, &trn_dtls},
        // 9: none for every mode.
        {"9", TRN_MODE_WS, nullptr},
        {"9", TRN_MODE_DTLS, nullptr},
        {"9", TRN_MODE_WSS, nullptr},
        // 1 and 4: the WebSocket transport, also for dtls.
        {"1", TRN_MODE_DTLS, &trn_async_websocket},
        {"4", TRN_MODE_UDP, &trn_async_websocket},
        // 0 or no number: no override.
        {"0", TRN_MODE_DTLS, &trn_dtls},
        {"dtls", TRN_MODE_WS, &trn_async_websocket},
    };
    for (const Case& c : cases) {
        kivo::test::ScopedEnvironment env(kOverride, c.override);
        EXPECT_EQ(trn_transport_for_mode(c.mode), c.expected)
            << (c.override ? c.override : "(unset)") << " mode " << c.mode;
    }
    EXPECT_STREQ(trn_async_websocket.name, "trn_async_websocket");
    EXPECT_STREQ(trn_dtls.name, "trn_dtls");
}

TEST(TrnTransportTest, GlobalSetUpIsCounted)
{
    EXPECT_EXIT(exit(countedSetUp()), ::testing::ExitedWithCode(0), "");
}

} // namespace trn_transport_test
