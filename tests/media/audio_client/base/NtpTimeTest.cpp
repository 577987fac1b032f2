#include "media/audio_client/base/log_format.h"
#include "media/audio_client/base/ntp_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

namespace ntp_time_test {

constexpr uint64_t ntpOf(uint32_t seconds, uint32_t fraction)
{
    return (static_cast<uint64_t>(seconds) << 32) | fraction;
}

TEST(NtpTimeTest, SecondsConversionsBothWays)
{
    EXPECT_DOUBLE_EQ(ntp_to_seconds(ntpOf(1, 0x80000000u)), 1.5);
    EXPECT_DOUBLE_EQ(ntp_to_seconds(ntpOf(3900000000u, 0x40000000u)), 3900000000.25);
    EXPECT_EQ(seconds_to_ntp(1.5), ntpOf(1, 0x80000000u));
    EXPECT_EQ(seconds_to_ntp(3900000000.25), ntpOf(3900000000u, 0x40000000u));
    // Rounding to the nearest 2^-32 s; a fraction that rounds up to one carries into the seconds.
    EXPECT_EQ(seconds_to_ntp(2.0 + 0.4 / 4294967296.0), ntpOf(2, 0));
    EXPECT_EQ(seconds_to_ntp(2.0 + 0.6 / 4294967296.0), ntpOf(2, 1));
    EXPECT_EQ(seconds_to_ntp(std::nextafter(3.0, 0.0)), ntpOf(3, 0));
}

TEST(NtpTimeTest, FormatShowsTheUnixTimeWithSixDigitMicroseconds)
{
    // Five microseconds after the Unix epoch (2^32 * 5e-6 = 21474.8 -> fraction 21475).
    uint64_t ntp = ntpOf(static_cast<uint32_t>(NTP_UNIX_EPOCH_OFFSET), 21475);
    char expected[64];
    log_time_format_usec(5, expected, sizeof expected);
    char buffer[64];
    EXPECT_EQ(ntp_time_format(ntp, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(std::string(buffer).substr(19), ".000005");
}

TEST(NtpTimeTest, RtpTimeIsInterpolatedThroughTwoReferences)
{
    const uint32_t base = 3900000000u;
    ntp_rtp_ref first{ntpOf(base, 0), 16000};
    ntp_rtp_ref second{ntpOf(base + 1, 0), 32000};
    const uint64_t baseUsec = static_cast<uint64_t>(base) * 1000000;
    EXPECT_EQ(ntp_from_rtp_timestamp(24000, first, second), baseUsec + 500000);
    EXPECT_EQ(ntp_from_rtp_timestamp(48000, first, second), baseUsec + 2000000);
    EXPECT_EQ(ntp_from_rtp_timestamp(16000, first, second), baseUsec);

    // No usable references.
    EXPECT_EQ(ntp_from_rtp_timestamp(24000, {0, 16000}, second), 0u);
    EXPECT_EQ(ntp_from_rtp_timestamp(24000, first, {0, 32000}), 0u);
    EXPECT_EQ(ntp_from_rtp_timestamp(24000, first, {ntpOf(base + 1, 0), 16000}), 0u);
}

TEST(NtpTimeTest, InterpolationAcrossAnRtpWrap)
{
    const uint32_t base = 3900000000u;
    const uint64_t baseUsec = static_cast<uint64_t>(base) * 1000000;
    // 90 kHz video clock: the second reference lies one second later, past the wrap.
    ntp_rtp_ref first{ntpOf(base, 0), 0xffffffffu - 44999u}; // 45,000 ticks before the wrap
    ntp_rtp_ref second{ntpOf(base + 1, 0), 45000u};
    EXPECT_EQ(ntp_from_rtp_timestamp(0u, first, second), baseUsec + 500000);
    EXPECT_EQ(ntp_from_rtp_timestamp(22500u, first, second), baseUsec + 750000);
    EXPECT_EQ(ntp_from_rtp_timestamp(0xffffffffu - 22499u, first, second), baseUsec + 250000);
    // A later time past the second reference keeps counting up.
    EXPECT_EQ(ntp_from_rtp_timestamp(135000u, first, second), baseUsec + 2000000);
}

} // namespace ntp_time_test
