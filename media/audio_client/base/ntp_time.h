#pragma once

// NTP time (64 bits: seconds since 1900 in the upper half, the binary fraction of a second in
// the lower half) and its relation to RTP time stamps.

#include <cstddef>
#include <cstdint>

// Seconds between 1900 (NTP) and 1970 (Unix).
constexpr uint64_t NTP_UNIX_EPOCH_OFFSET = 2208988800u;

// One time reference: the NTP time of an RTP time stamp.
struct ntp_rtp_ref {
    uint64_t ntp;
    uint32_t rtp;
};

// Writes the local time as "%Y-%m-%d %H:%M:%S.uuuuuu" (microseconds six digits); returns buffer.
char* ntp_time_format(uint64_t ntp, char* buffer, size_t size);
// Seconds plus fraction.
double ntp_to_seconds(uint64_t ntp);
// Whole seconds in the upper half, the fraction rounded to 2^-32 in the lower half.
uint64_t seconds_to_ntp(double seconds);
// NTP microseconds (since 1900) of an RTP time, interpolated through two references. The step
// from the first reference is taken modulo 2^32, the distance between the references as a
// signed 32-bit value, so both may cross an RTP wrap. 0 when either reference's NTP time is 0
// or both references have the same RTP time.
uint64_t ntp_from_rtp_timestamp(uint32_t rtp, const ntp_rtp_ref& first, const ntp_rtp_ref& second);
