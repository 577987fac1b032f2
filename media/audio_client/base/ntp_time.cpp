#include "media/audio_client/base/ntp_time.h"

#include "media/audio_client/base/log_format.h"

#include <cmath>

namespace {

constexpr double twoPow32 = 4294967296.0;

} // namespace

double ntp_to_seconds(uint64_t ntp)
{
    return static_cast<double>(ntp >> 32) + static_cast<double>(ntp & 0xffffffffu) / twoPow32;
}

uint64_t seconds_to_ntp(double seconds)
{
    double whole = std::floor(seconds);
    auto upper = static_cast<uint64_t>(whole);
    auto lower = static_cast<uint64_t>((seconds - whole) * twoPow32 + 0.5);
    // A fraction that rounds up to a whole second carries into the seconds.
    if (lower > 0xffffffffu) {
        lower -= 0x100000000u;
        upper += 1;
    }
    return (upper << 32) | lower;
}

char* ntp_time_format(uint64_t ntp, char* buffer, size_t size)
{
    // Whole microseconds, rounded, in integers: a double would blur them at today's NTP times.
    auto seconds = static_cast<int64_t>(ntp >> 32) - static_cast<int64_t>(NTP_UNIX_EPOCH_OFFSET);
    auto fractionUsec = static_cast<int64_t>(((ntp & 0xffffffffu) * 1000000u + 0x80000000u) >> 32);
    log_time_format_usec(seconds * 1000000 + fractionUsec, buffer, size);
    return buffer;
}

uint64_t ntp_from_rtp_timestamp(uint32_t rtp, const ntp_rtp_ref& first, const ntp_rtp_ref& second)
{
    if (first.ntp == 0 || second.ntp == 0 || first.rtp == second.rtp)
        return 0;
    uint32_t step = rtp - first.rtp;
    auto distance = static_cast<int32_t>(second.rtp - first.rtp);
    // The first reference's whole seconds stay in integers; the rest (its fraction and the
    // interpolated span, both small) is computed in doubles.
    auto firstSecondsUsec = static_cast<int64_t>(first.ntp >> 32) * 1000000;
    double firstFractionUsec = static_cast<double>(first.ntp & 0xffffffffu) / twoPow32 * 1e6;
    double spanUsec = static_cast<double>(static_cast<int64_t>(second.ntp - first.ntp)) / twoPow32 * 1e6;
    double rest = static_cast<double>(step) / distance * spanUsec + firstFractionUsec + 0.5;
    // Times that cannot be NTP microseconds (before 1900, or absurdly far off) give 0.
    double whole = std::floor(rest);
    if (whole < -static_cast<double>(firstSecondsUsec) || whole > 4e18)
        return 0;
    return static_cast<uint64_t>(firstSecondsUsec + static_cast<int64_t>(whole));
}
