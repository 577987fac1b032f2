/*
 * Folds the kit's textual reports into atomic counters and derives receive and frame rates from
 * the change between two updates. UpdateFromReports reads three report types, adds up or stores
 * their values, then divides the differences by the time between bandwidth reports. The renderers'
 * frame counts enter at that point, while the receive target is set from outside. StatsText and
 * FillStatsSample read field by field, so one output may mix values of two updates.
 */
#include "media/media_client/video_client/video_stats.h"

#include "media/media_client/video_client/video_control.pb.h"
#include "media/media_client/video_client/video_log.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// The camera track's label.
const char kCameraTrackId[] = "video_cameralabel";

// Leaves *out untouched on failure. Digits followed by other text are accepted up to the first
// non-digit, so "12x" reads as 12.
bool readUnsigned(const KitStatsReport& report, const char* name, uint64_t* out)
{
    const std::string* text = report.find(name);
    if (!text)
        return false;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text->c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result, turning "-1" into 18446744073709551615,
    // hence the search for '-'.
    if (end == text->c_str() || errno != 0 || text->find('-') != std::string::npos)
        return false;
    *out = value;
    return true;
}

// Missing, unreadable or negative: 0.
uint64_t readSignedAsCount(const KitStatsReport& report, const char* name)
{
    const std::string* text = report.find(name);
    if (!text)
        return 0;
    const long long value = strtoll(text->c_str(), nullptr, 10);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

} // namespace

void CVideoStats::UpdateFromReports(const std::vector<KitStatsReport>& reports)
{
    // An empty list keeps the last values; going on would reset both byte totals to 0.
    if (reports.empty())
        return;
    // Summed locally over the candidate pairs and stored once after the loop, so readers never see
    // a partial total.
    uint64_t txb = 0;
    uint64_t rxb = 0;
    for (const KitStatsReport& report : reports) {
        if (report.type == "googCandidatePair") {
            uint64_t value = 0;
            if (readUnsigned(report, "bytesSent", &value))
                txb += value;
            if (readUnsigned(report, "bytesReceived", &value))
                rxb += value;
        } else if (report.type == "ssrc") {
            const std::string* track = report.find("googTrackId");
            // Only the camera track feeds the loss and sent frame rate values; other tracks'
            // reports are skipped.
            if (!track || *track != kCameraTrackId)
                continue;
            store(m_txpl, readSignedAsCount(report, "packetsLost"));
            store(m_txfps, readSignedAsCount(report, "googFrameRateSent"));
            const std::string* fraction = report.find("fractionLost");
            const double lost = fraction ? strtod(fraction->c_str(), nullptr) : 0.0;
            // The fraction becomes a whole percentage, cut off and capped: 0.25 gives 25, 1.5
            // gives 100. A missing, unreadable or negative value gives 0.
            m_txfl.store(lost > 0.0 ? static_cast<int32_t>(std::min(lost, 1.0) * 100.0) : 0, std::memory_order_relaxed);
        } else if (report.type == "VideoBwe") {
            const std::pair<const char*, Value*> fields[] = {
                {"googActualEncBitrate", &m_txenc},       {"googAvailableReceiveBandwidth", &m_rxest},
                {"googAvailableSendBandwidth", &m_txest}, {"googBucketDelay", &m_txbd},
                {"googRetransmitBitrate", &m_txrtx},      {"googTargetEncBitrate", &m_txtar},
                {"googTransmitBitrate", &m_tx},
            };
            for (const auto& [name, field] : fields) {
                uint64_t value = 0;
                // A field that is missing or unreadable keeps its previous value, unlike the
                // camera track's values above, which fall to 0.
                if (readUnsigned(report, name, &value))
                    store(*field, value);
            }
            // Only this report type moves the time on. Without one in the list, elapsed below is 0
            // and the rates stay as they were.
            store(m_reportTime, report.timestamp_ms > 0.0 ? static_cast<uint64_t>(report.timestamp_ms) : 0);
        }
    }
    store(m_txb, txb);
    store(m_rxb, rxb);

    const uint64_t reportTime = load(m_reportTime);
    const uint64_t previousTime = load(m_previousReportTime);
    // Subtracting as doubles lets a time that went backwards come out negative, where unsigned
    // arithmetic would wrap to a huge interval.
    const double elapsed = (static_cast<double>(reportTime) - static_cast<double>(previousTime)) / 1000.0;
    if (elapsed > 0.0) {
        const double bytes = static_cast<double>(rxb) - static_cast<double>(load(m_previousRxb));
        // For example, 125000 more bytes over 2 s give 125000 * 8 / 2 = 500000 bits per second. A
        // total that shrank gives 0.
        store(m_rx, bytes > 0.0 ? static_cast<uint64_t>(bytes * 8.0 / elapsed) : 0);
        // The base moves only when a rate was computed, so bytes seen in a skipped update count
        // towards the next one.
        store(m_previousRxb, rxb);
        // Each counter is read once and that same value becomes the next base, so frames counted
        // meanwhile fall into the next interval instead of being lost.
        const int32_t local = m_localFrames.load(std::memory_order_relaxed);
        const int32_t remote = m_remoteFrames.load(std::memory_order_relaxed);
        const double localFrames = static_cast<double>(local) - m_previousLocalFrames.load(std::memory_order_relaxed);
        const double remoteFrames =
            static_cast<double>(remote) - m_previousRemoteFrames.load(std::memory_order_relaxed);
        // Fractions are cut off: 59 frames in 2 s show as 29.
        store(m_lrfps, localFrames > 0.0 ? static_cast<uint64_t>(localFrames / elapsed) : 0);
        store(m_rrfps, remoteFrames > 0.0 ? static_cast<uint64_t>(remoteFrames / elapsed) : 0);
        m_previousLocalFrames.store(local, std::memory_order_relaxed);
        m_previousRemoteFrames.store(remote, std::memory_order_relaxed);
    }
    // Stored even when no rate was computed, so after a backward jump the next interval is
    // measured from the new time.
    store(m_previousReportTime, reportTime);
}

std::string CVideoStats::StatsText() const
{
    std::ostringstream text;
    // Bitrates are divided as integers, so 1999 shows as 1; byte totals, losses, frame rates and
    // txbd are written unscaled.
    text << "txest:" << load(m_txest) / 1000 << " txtar:" << load(m_txtar) / 1000 << " txenc:" << load(m_txenc) / 1000
         << " tx:" << load(m_tx) / 1000 << " txb:" << load(m_txb) << " txfl:" << m_txfl.load(std::memory_order_relaxed)
         << " txpl:" << load(m_txpl) << " txrtx:" << load(m_txrtx) / 1000 << " txfps:" << load(m_txfps)
         << " txbd:" << load(m_txbd) << " rxest:" << load(m_rxest) / 1000 << " rxtar:" << load(m_rxtar) / 1000
         << " rx:" << load(m_rx) / 1000 << " rxb:" << load(m_rxb) << " lrfps:" << load(m_lrfps)
         << " rrfps:" << load(m_rrfps);
    return text.str();
}

void CVideoStats::LogStats() const
{
    // Checked first so that no text is built when logging is off.
    if (!video_client_log_enabled())
        return;
    VIDEO_LOG(VIDEO_LOG_INFO) << StatsText();
}

// Values go out unscaled, bitrates in bits per second, unlike in the log text. The loss values
// txfl and txpl are not part of the sample.
void CVideoStats::FillStatsSample(StatsSampleFrame* sample) const
{
    sample->set_txb(load(m_txb));
    sample->set_rxb(load(m_rxb));
    sample->set_txenc(load(m_txenc));
    sample->set_txest(load(m_txest));
    sample->set_txrtx(load(m_txrtx));
    sample->set_rxest(load(m_rxest));
    sample->set_txtar(load(m_txtar));
    sample->set_txbd(load(m_txbd));
    sample->set_tx(load(m_tx));
    sample->set_rx(load(m_rx));
    sample->set_rxtar(load(m_rxtar));
    sample->set_txfps(load(m_txfps));
    sample->set_lrfps(load(m_lrfps));
    sample->set_rrfps(load(m_rrfps));
}
