/*
 * Maps RTP timestamps of the 90 kHz video clock to local render times. IncomingFrame maintains the
 * clock offset and the window of lateness, DecodeTime the window of decode times; RenderTimeMs
 * turns both into a delay and adds it to the frame's estimated local time. The methods ending in
 * Locked expect the caller to hold m_lock, which is not recursive.
 */
#include "media/rtc_kit/video_timing.h"

#include <algorithm>
#include <vector>

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr size_t kLatenessFrames = 60;
constexpr size_t kDecodeSamples = 100;
constexpr double kDriftUp = 1.0 / 256; // how fast the estimate follows a transit that grew

} // namespace

// Extends a 32-bit timestamp to 64 bits by its signed distance from the newest stamp, so wraps and
// reordering both work within 2^31 ticks. After 4294967290, timestamp 10 is 16 ticks ahead and
// becomes 4294967306.
int64_t VideoTiming::unwrapLocked(uint32_t timestamp) const
{
    if (!m_haveStamp)
        return timestamp;
    return m_lastStamp + static_cast<int32_t>(timestamp - static_cast<uint32_t>(m_lastStamp));
}

void VideoTiming::IncomingFrame(uint32_t timestamp, int64_t now_ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t stamp = unwrapLocked(timestamp);
    const double sample = static_cast<double>(now_ms) - static_cast<double>(stamp) / 90.0;
    if (!m_haveStamp) {
        // The first frame defines the offset, so its own lateness is 0.
        m_offset = sample;
        m_haveStamp = true;
        m_lastStamp = stamp;
    }
    // A late, older frame must not pull the unwrapping reference back.
    m_lastStamp = std::max(m_lastStamp, stamp);
    // A faster transit is taken over at once, a slower one by 1/256 of the gap. A frame 64 ms
    // above the offset raises it by 0.25 ms and is then recorded as 64 ms late (63.75 rounded).
    if (sample < m_offset)
        m_offset = sample;
    else
        m_offset += (sample - m_offset) * kDriftUp;
    m_lateness.push_back(static_cast<int>(sample - m_offset + 0.5));
    if (m_lateness.size() > kLatenessFrames)
        m_lateness.pop_front();
}

void VideoTiming::DecodeTime(int decode_ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastDecode = decode_ms;
    m_decodeTimes.push_back(decode_ms);
    if (m_decodeTimes.size() > kDecodeSamples)
        m_decodeTimes.pop_front();
}

int VideoTiming::maxDecodeLocked() const
{
    if (m_decodeTimes.empty())
        return 0;
    std::vector<int> sorted(m_decodeTimes.begin(), m_decodeTimes.end());
    std::sort(sorted.begin(), sorted.end());
    // With 100 samples this is index 95, so the four largest are ignored; with one sample it is
    // index 0.
    return sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
}

int VideoTiming::jitterLocked() const
{
    if (m_lateness.empty())
        return 0;
    std::vector<int> sorted(m_lateness.begin(), m_lateness.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
}

int VideoTiming::targetLocked() const
{
    return jitterLocked() + maxDecodeLocked() + kRenderDelayMs;
}

std::optional<int64_t> VideoTiming::localTimeLocked(uint32_t timestamp) const
{
    if (!m_haveStamp)
        return std::nullopt;
    return static_cast<int64_t>(static_cast<double>(unwrapLocked(timestamp)) / 90.0 + m_offset + 0.5);
}

std::optional<int64_t> VideoTiming::LocalTime(uint32_t timestamp) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return localTimeLocked(timestamp);
}

int64_t VideoTiming::RenderTimeMs(uint32_t timestamp, int64_t now_ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int target = targetLocked();
    if (!m_haveUpdate || target >= m_currentDelay) {
        m_currentDelay = target;
    } else {
        // A clock that steps back counts as no time passed; a negative value would raise the delay
        // instead.
        const int64_t elapsed = std::max<int64_t>(0, now_ms - m_lastUpdateMs);
        // 33 ms after the last update the delay may fall by 33 * 100 / 1000 = 3 ms, and never
        // below the target.
        const int64_t fall = std::min<int64_t>(m_currentDelay - target, elapsed * kMaxFallPerSecondMs / 1000);
        m_currentDelay -= static_cast<int>(fall);
    }
    m_lastUpdateMs = now_ms;
    m_haveUpdate = true;
    const auto local = localTimeLocked(timestamp);
    // The minimum is a floor and is not added: minimum 200, current 80 and sync -50 give 150 ms.
    const int base = std::max(m_minPlayout, m_currentDelay);
    int64_t delay = int64_t(base) + m_avSync;
    if (delay < 0)
        delay = 0;
    return (local ? *local : now_ms) + delay;
}

void VideoTiming::SetMinPlayoutDelay(int ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_minPlayout = std::max(0, ms);
}

void VideoTiming::SetAvSyncDelay(int ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_avSync = ms;
}

void VideoTiming::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // m_lastUpdateMs can stay as it is: while m_haveUpdate is false, RenderTimeMs sets it before
    // reading it.
    m_haveStamp = false;
    m_lastStamp = 0;
    m_offset = 0;
    m_lateness.clear();
    m_decodeTimes.clear();
    m_lastDecode = 0;
    m_currentDelay = 0;
    m_haveUpdate = false;
    m_minPlayout = 0;
    m_avSync = 0;
}

VideoTiming::Snapshot VideoTiming::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    Snapshot s;
    s.decode_ms = m_lastDecode;
    s.max_decode_ms = maxDecodeLocked();
    s.current_delay_ms = m_currentDelay;
    // Computed afresh from the windows, so it can differ from the current delay until RenderTimeMs
    // runs again.
    s.target_delay_ms = targetLocked();
    s.jitter_buffer_ms = jitterLocked();
    s.min_playout_delay_ms = m_minPlayout;
    s.render_delay_ms = kRenderDelayMs;
    s.av_sync_delay_ms = m_avSync;
    return s;
}

} // namespace kivo_kit
} // namespace cricket
