/*
 * Checks how a transport mode and a base port give the port to use, and what happens for a mode
 * outside 1 to 4.
 */
#include "media/audio_client/net/audio_client_port.h"

#include <gtest/gtest.h>

namespace audio_client_port_test {

TEST(AudioClientPortTest, EachModeAddsItsOffset)
{
    EXPECT_EQ(audio_client_port_from_base_port(1, 9000), 9000); // ws
    EXPECT_EQ(audio_client_port_from_base_port(2, 9000), 9100); // udp
    EXPECT_EQ(audio_client_port_from_base_port(3, 9000), 9200); // dtls
    EXPECT_EQ(audio_client_port_from_base_port(4, 9000), 9300); // wss
}

TEST(AudioClientPortTest, UnknownModeIsReportedAndAnswersTheBasePort)
{
    // 0 and 5 lie just outside the valid range. Stderr is captured afresh for each mode, so each
    // must log exactly one line.
    for (int mode : {0, 5, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(audio_client_port_from_base_port(mode, 9000), 9000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "unknown audio client transport mode=" + std::to_string(mode)
                      + " in audio_client_port_from_base_port\n");
    }
}

} // namespace audio_client_port_test
