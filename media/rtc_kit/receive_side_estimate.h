#pragma once

// The receive-side bandwidth estimate that goes to the sender as REMB: from the incoming rate
// of the last second and the queueing delay (each frame's arrival against its RTP timestamp,
// above the lowest of the last 5 seconds). Every incoming stream has a timestamp clock of its own
// (each sender starts it anywhere), so each stream's delays are measured against that stream's
// own lowest; the slope is taken over the samples of all streams together. While the queueing
// delay grows (its slope over the last second above 5 % and it above 10 ms), the estimate is 0.85
// times the incoming rate; otherwise it rises 8 % a second, up to 1.5 times the incoming rate plus
// 60 kbps. The 60 kbps leave room for one more 50 kbps low layer whatever comes in: a sender splits
// its rate over its layers in proportion to their maxima, so a low layer counted at 50 kbps may
// bring only about 36, and with less headroom a receiver of a few small streams could never
// afford one more (one at 50 kbps: 1.5 x 50 + 10 < 2 x 50). It starts there once a whole second
// has come in: a rate measured over the first part of a second, while the streams are only
// beginning, would start it far below what they send, and the 8 % a second would take many
// seconds to make that good. Until then, and whenever nothing came in for a second, it is 0 (no
// estimate). Plain value, one thread at a time. Times in milliseconds of any steady clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

namespace cricket {
inline namespace kivo_kit {

class ReceiveSideEstimate {
public:
    static constexpr int64_t kWindowMs = 1000;
    // What the estimate may rise to above 1.5 times the incoming rate, in bits per second.
    static constexpr uint64_t kCeilingHeadroom = 60000;

    // A packet of `bytes` arrived.
    void OnPacket(int64_t now_ms, size_t bytes);
    // A frame of this 90 kHz timestamp arrived whole on the stream `ssrc`.
    void OnFrame(int64_t now_ms, uint32_t ssrc, uint32_t timestamp);
    // Updates the estimate at `now_ms`; 0 while nothing came in.
    uint64_t Update(int64_t now_ms);
    uint64_t estimate() const { return m_estimate; }
    uint64_t incoming_bps() const { return m_incoming; }
    bool overusing() const { return m_overusing; }

private:
    // One incoming stream's timestamps, unwrapped, and its frames' delays.
    struct Stream {
        int64_t lastStamp = 0;
        std::deque<std::pair<int64_t, double>> delays; // arrival, delay
    };

    std::deque<std::pair<int64_t, size_t>> m_bytes; // arrival, bytes
    std::map<uint32_t, Stream> m_streams;           // by SSRC
    uint64_t m_estimate = 0;
    uint64_t m_incoming = 0;
    int64_t m_lastUpdateMs = 0;
    int64_t m_firstPacketMs = -1; // of what comes in since the last time nothing did; -1: nothing
    bool m_overusing = false;
};

} // namespace kivo_kit
} // namespace cricket
