#pragma once

// The send-side bandwidth estimate: raised 8 % (at most once a second) while receiver reports show
// under 2 % loss, lowered by half the loss fraction when they show more than 10 %, held between;
// never above the receiver's last REMB nor the cap, never below 30 kbps. Plain value, not
// thread-safe: its channel calls it on one thread. Times are in milliseconds of any steady clock.

#include <cstdint>

namespace cricket {
inline namespace kivo_kit {

class SendSideEstimate {
public:
    static constexpr uint64_t kMinBitrate = 30000;
    static constexpr uint64_t kDefaultCap = 2500000;
    static constexpr uint64_t kStartBitrate = 300000;

    void SetCap(uint64_t bps);
    // `fraction_lost` as in a report block: the lost share times 256.
    void OnReceiverReport(uint8_t fraction_lost, int64_t now_ms);
    void OnRemb(uint64_t bps);
    uint64_t estimate() const { return m_estimate; }

private:
    void clamp();

    uint64_t m_estimate = kStartBitrate;
    uint64_t m_cap = kDefaultCap;
    uint64_t m_remb = 0; // none yet
    int64_t m_lastIncreaseMs = INT64_MIN / 2;
};

} // namespace kivo_kit
} // namespace cricket
