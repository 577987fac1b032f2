#pragma once

// CVideoStats: the running summary of the peer connection's statistics. The kit's reports are
// folded in on the kit's thread (UpdateFromReports); the video worker logs the record, fills the
// Stats frame sent to the media server and reads single values; the renderers count the frames
// they deliver. Every field is a relaxed atomic: the writer and the readers run on different
// threads and a reader needs only a recent value of each field. Rates are in bits per second.

#include "media/media_client/video_client/video_kit_types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class StatsSampleFrame;

class CVideoStats {
public:
    void UpdateFromReports(const std::vector<KitStatsReport>& reports);
    // The INFO line "txest:... rrfps:..." (bitrates in kilobits per second).
    void LogStats() const;
    std::string StatsText() const;
    void FillStatsSample(StatsSampleFrame* sample) const;

    uint64_t GetAvailableReceiveBandwidth() const { return load(m_rxest); }
    void SetReceiveTarget(uint64_t bps) { m_rxtar.store(bps, std::memory_order_relaxed); }
    uint64_t GetAvailableSendBandwidth() const { return load(m_txest); }
    int32_t GetFractionLostPercent() const { return m_txfl.load(std::memory_order_relaxed); }
    void CountLocalFrame() { m_localFrames.fetch_add(1, std::memory_order_relaxed); }
    void CountRemoteFrame() { m_remoteFrames.fetch_add(1, std::memory_order_relaxed); }

    // Single values, as the log and the Stats frame show them.
    uint64_t txb() const { return load(m_txb); }
    uint64_t rxb() const { return load(m_rxb); }
    uint64_t rx() const { return load(m_rx); }
    uint64_t txfps() const { return load(m_txfps); }
    uint64_t txpl() const { return load(m_txpl); }
    uint64_t lrfps() const { return load(m_lrfps); }
    uint64_t rrfps() const { return load(m_rrfps); }

private:
    using Value = std::atomic<uint64_t>;
    static uint64_t load(const Value& value) { return value.load(std::memory_order_relaxed); }
    static void store(Value& value, uint64_t v) { value.store(v, std::memory_order_relaxed); }

    Value m_txenc{0};
    Value m_rxest{0};
    Value m_txest{0};
    Value m_txbd{0};
    Value m_txb{0};
    Value m_rxb{0};
    Value m_rx{0};
    Value m_txrtx{0};
    Value m_txtar{0};
    Value m_rxtar{0};
    Value m_tx{0};
    Value m_txfps{0};
    Value m_lrfps{0};
    Value m_rrfps{0};
    std::atomic<int32_t> m_txfl{0};
    Value m_previousRxb{0};
    Value m_previousReportTime{0};
    Value m_txpl{0};
    Value m_reportTime{0};
    std::atomic<int32_t> m_previousLocalFrames{0};
    std::atomic<int32_t> m_previousRemoteFrames{0};
    std::atomic<int32_t> m_localFrames{0};
    std::atomic<int32_t> m_remoteFrames{0};
};
