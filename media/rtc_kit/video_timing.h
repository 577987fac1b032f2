#pragma once

// The timing of one received stream: the local time a frame's RTP timestamp stands for (the
// lowest transit seen, following slow drifts upward), the jitter delay (the 95th percentile of the
// lateness of the last 60 complete frames against that estimate), the 95th percentile of the last 100 decode
// times, a render delay of 10 ms, and the current delay, which rises to the target (jitter +
// decode + render delays) at once and falls by at most 100 ms a second. A frame's render time is
// its estimated local time plus d, the larger of the minimum playout delay and the current delay
// plus the A/V sync delay; a negative A/V sync delay larger than that gives d = 0, so a frame
// never renders before its estimated time. Every call takes the timing's own lock, so the
// receiving, decoding and signalling threads may share one. Times in milliseconds.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace cricket {
inline namespace kivo_kit {

class VideoTiming {
public:
    static constexpr int kRenderDelayMs = 10;
    static constexpr int kMaxFallPerSecondMs = 100;

    struct Snapshot {
        int decode_ms = 0; // the last
        int max_decode_ms = 0;
        int current_delay_ms = 0;
        int target_delay_ms = 0;
        int jitter_buffer_ms = 0;
        int min_playout_delay_ms = 0;
        int render_delay_ms = kRenderDelayMs;
        int av_sync_delay_ms = 0;
    };

    // A frame of this timestamp became complete at `now_ms`.
    void IncomingFrame(uint32_t timestamp, int64_t now_ms);
    void DecodeTime(int decode_ms);
    // The estimated local time of the timestamp; none before the first frame.
    std::optional<int64_t> LocalTime(uint32_t timestamp) const;
    // Updates the current delay at `now_ms` and answers the frame's render time.
    int64_t RenderTimeMs(uint32_t timestamp, int64_t now_ms);
    void SetMinPlayoutDelay(int ms);
    void SetAvSyncDelay(int ms);
    // Render delay 10 ms; the minimum playout, jitter and current delays and the A/V sync delay 0;
    // the estimate and the decode times forgotten.
    void Reset();
    Snapshot snapshot() const;

private:
    int64_t unwrapLocked(uint32_t timestamp) const;
    int targetLocked() const;
    int jitterLocked() const;
    int maxDecodeLocked() const;
    std::optional<int64_t> localTimeLocked(uint32_t timestamp) const;

    mutable std::mutex m_lock;
    bool m_haveStamp = false;
    int64_t m_lastStamp = 0; // unwrapped
    double m_offset = 0;     // local ms minus timestamp ms at the lowest transit
    std::deque<int> m_lateness;
    std::deque<int> m_decodeTimes;
    int m_lastDecode = 0;
    int m_currentDelay = 0;
    int64_t m_lastUpdateMs = 0;
    bool m_haveUpdate = false;
    int m_minPlayout = 0;
    int m_avSync = 0;
};

} // namespace kivo_kit
} // namespace cricket
