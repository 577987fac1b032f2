/*
 * Turns packet arrivals and frame timestamps into a bitrate estimate. OnPacket and OnFrame only
 * collect samples; Update drops the old ones, derives the incoming rate and the slope of the
 * queueing delay, and moves the estimate. Because Update measures how far to raise from its own
 * previous call, it is meant to run regularly with the same clock as the other two.
 */
#include "media/rtc_kit/receive_side_estimate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr int64_t kDelayWindowMs = 5000;
constexpr double kGrowingSlope = 0.05; // ms of delay per ms
constexpr double kGrowingAboveMs = 10;

} // namespace

void ReceiveSideEstimate::OnPacket(int64_t now_ms, size_t bytes)
{
    if (m_firstPacketMs < 0)
        m_firstPacketMs = now_ms;
    m_bytes.emplace_back(now_ms, bytes);
}

void ReceiveSideEstimate::OnFrame(int64_t now_ms, uint32_t ssrc, uint32_t timestamp)
{
    const auto [place, first] = m_streams.try_emplace(ssrc);
    Stream& stream = place->second;
    // The signed 32-bit step from the last stamp unwraps the timestamp: after 4294967290, a 10 is
    // 16 ticks later and becomes 4294967306. A late frame gives a negative step.
    const int64_t stamp = first
        ? timestamp
        : stream.lastStamp + static_cast<int32_t>(timestamp - static_cast<uint32_t>(stream.lastStamp));
    // Keeping the maximum stops a reordered frame from pulling the reference back.
    stream.lastStamp = first ? stamp : std::max(stream.lastStamp, stamp);
    // 90 ticks are one millisecond. The absolute value means nothing, as the two clocks have
    // unrelated origins; only differences within a stream count.
    stream.delays.emplace_back(now_ms, static_cast<double>(now_ms) - static_cast<double>(stamp) / 90.0);
    while (stream.delays.front().first < now_ms - kDelayWindowMs)
        stream.delays.pop_front();
}

uint64_t ReceiveSideEstimate::Update(int64_t now_ms)
{
    while (!m_bytes.empty() && m_bytes.front().first <= now_ms - kWindowMs)
        m_bytes.pop_front();
    uint64_t bytes = 0;
    for (const auto& entry : m_bytes)
        bytes += entry.second;
    m_incoming = bytes * 8 * 1000 / kWindowMs;

    // The queueing delay's slope over the last second, by least squares, each stream's delays
    // above that stream's lowest of the last 5 seconds; a stream that sent nothing for 5 seconds
    // is forgotten.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, latest = 0;
    int64_t latestAt = INT64_MIN;
    for (auto stream = m_streams.begin(); stream != m_streams.end();) {
        std::deque<std::pair<int64_t, double>>& delays = stream->second.delays;
        while (!delays.empty() && delays.front().first < now_ms - kDelayWindowMs)
            delays.pop_front();
        if (delays.empty()) {
            stream = m_streams.erase(stream);
            continue;
        }
        double lowest = INFINITY;
        for (const auto& entry : delays)
            lowest = std::min(lowest, entry.second);
        for (const auto& [at, delay] : delays) {
            if (at < now_ms - kWindowMs)
                continue;
            const double x = static_cast<double>(at - now_ms);
            const double y = delay - lowest;
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            // The newest sample across all streams decides whether the delay is high enough to
            // matter.
            if (at >= latestAt) {
                latestAt = at;
                latest = y;
            }
        }
        ++stream;
    }
    const double denominator = n * sxx - sx * sx;
    // Samples that all arrived at the same instant give a zero denominator, and fewer than three
    // say nothing about a trend; both count as a flat delay.
    const double slope = n >= 3 && denominator > 0 ? (n * sxy - sx * sy) / denominator : 0;
    m_overusing = slope > kGrowingSlope && latest > kGrowingAboveMs;

    const uint64_t ceiling = m_incoming * 3 / 2 + kCeilingHeadroom;
    if (m_incoming == 0) {
        m_estimate = 0;
        m_firstPacketMs = -1;
    } else if (m_estimate == 0 && now_ms - m_firstPacketMs < kWindowMs) {
        // Not yet a whole second of it: no estimate.
    } else if (m_overusing) {
        m_estimate = m_incoming * 85 / 100;
    } else if (m_estimate == 0) {
        m_estimate = ceiling;
    } else {
        const double seconds = static_cast<double>(std::max<int64_t>(0, now_ms - m_lastUpdateMs)) / 1000.0;
        const double raised = static_cast<double>(m_estimate) * std::pow(1.08, seconds);
        // At 1,000,000 bps incoming the ceiling is 1,560,000, so a falling incoming rate also
        // pulls the estimate down here.
        m_estimate = std::min<uint64_t>(ceiling, static_cast<uint64_t>(raised));
    }
    m_lastUpdateMs = now_ms;
    return m_estimate;
}

} // namespace kivo_kit
} // namespace cricket
