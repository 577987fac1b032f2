/*
 * Stores each new cap, loss report or REMB, then runs clamp(), so the estimate is back within its
 * bounds before the call returns.
 */
#include "media/rtc_kit/send_side_estimate.h"

#include <algorithm>

namespace cricket {
inline namespace kivo_kit {

void SendSideEstimate::SetCap(uint64_t bps)
{
    m_cap = std::max(bps, kMinBitrate);
    clamp();
}

void SendSideEstimate::OnReceiverReport(uint8_t fraction_lost, int64_t now_ms)
{
    if (fraction_lost < 5) { // under 2 %
        if (now_ms - m_lastIncreaseMs >= 1000) {
            // At the starting 300000 this gives 325000.
            m_estimate = m_estimate * 108 / 100 + 1000;
            m_lastIncreaseMs = now_ms;
        }
    } else if (fraction_lost > 26) { // over 10 %
        // A fraction_lost of 128, half the packets, leaves 384/512, or three quarters.
        m_estimate = m_estimate * (512 - fraction_lost) / 512;
    }
    clamp();
}

void SendSideEstimate::OnRemb(uint64_t bps)
{
    m_remb = bps;
    clamp();
}

void SendSideEstimate::clamp()
{
    uint64_t ceiling = m_cap;
    if (m_remb > 0)
        ceiling = std::min(ceiling, m_remb);
    // The floor comes last, so it wins over a lower REMB.
    m_estimate = std::max(std::min(m_estimate, ceiling), kMinBitrate);
}

} // namespace kivo_kit
} // namespace cricket
