/*
 * Judges a sender's bitrate from frames reported as sent and acknowledged, and answers each
 * evaluate call with raise, lower or no change. notify queues sent frames and matches
 * acknowledgements to them, while evaluate samples the socket's write totals on each call and
 * decides only once a window is over. The bitrate itself is changed by the caller, who reports it
 * back with SCREEN_CLIENT_QOS_BITRATE_SET. Failures are remembered per bitrate and outlast windows
 * and resets, which slows repeated attempts at a rate that did not hold.
 */
#include "media/screen_client/source/vp8/screen_client_presenter_qos.h"

#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_socket.h"

#include <algorithm>
#include <new>

namespace {

using Qos = screen_client_presenter_qos_s;

// Starting value for the minima, so that the first real sample replaces it; a window without
// samples logs it as it is.
constexpr double kUnset = 1000000000.0;
constexpr size_t kMaxSamples = 32;

double seconds(uint64_t from, uint64_t to)
{
    // A time that lies before `from` counts as 0, where the unsigned difference would wrap to a
    // huge value.
    return to > from ? static_cast<double>(to - from) / 1e6 : 0.0;
}

// Finds or adds the entry for a bitrate. The pointer is good only until the next entry is added,
// which may move the vector's storage.
Qos::History* historyFor(Qos* q, int kbps)
{
    for (Qos::History& h : q->history)
        if (h.kbps == kbps)
            return &h;
    q->history.push_back({kbps, 0, 0});
    return &q->history.back();
}

void clearFailuresUpTo(Qos* q, int kbps)
{
    for (Qos::History& h : q->history)
        if (h.kbps <= kbps) {
            h.failures = 0;
            h.last_failure = 0;
        }
}

// Begins a window at `now`; frames still in flight stay counted as sent. Under the lock.
void newWindow(Qos* q, uint64_t now)
{
    // Frames not yet acknowledged are carried over because their acknowledgements will count in
    // this window; without their bytes Q could exceed 1. The frame count restarts at 0, so on a
    // stalled link with nothing new going out Q and fps are both 0, which counts as a failure.
    q->sent_bytes = 0;
    for (const Qos::Sent& s : q->sent)
        q->sent_bytes += s.bytes;
    q->acked_bytes = 0;
    q->frames = 0;
    q->min_rtt = q->min_write_rate = kUnset;
    q->max_rtt = q->max_write_rate = 0;
    if (q->socket)
        q->socket->reset_rate_totals(q->socket);
    q->window_start = q->last_sample = now;
    q->total_written = 0;
    q->samples.clear();
    q->min_sample = kUnset;
    q->max_sample = 0;
}

// Keeps the bitrate and the failure history. A window_start of 0 makes the next evaluate open a
// new window and restart the time since the last change.
void reset(Qos* q)
{
    if (q->socket)
        q->socket->reset_rate_totals(q->socket);
    q->sent.clear();
    q->window_start = 0;
    q->frames = q->sent_bytes = q->acked_bytes = 0;
    q->min_rtt = q->min_write_rate = q->min_sample = kUnset;
    q->max_rtt = q->max_write_rate = q->max_sample = 0;
    q->last_sample = q->total_written = 0;
    q->uplink_estimate = 0;
    q->last_change = 0;
    q->just_increased = false;
    q->increased_bitrate = q->max_quality_bitrate = 0;
    q->last_queue = 0;
    q->samples.clear();
}

void frameAcked(Qos* q, uint64_t now)
{
    // Acknowledgements carry no frame identity, so each one is taken for the oldest frame in
    // flight; a surplus one is ignored.
    if (q->sent.empty())
        return;
    const Qos::Sent entry = q->sent.front();
    q->sent.pop_front();
    q->acked_bytes += entry.bytes;
    const double rtt = static_cast<double>(now > entry.time ? now - entry.time : 0) / 1000.0;
    q->min_rtt = std::min(q->min_rtt, rtt);
    q->max_rtt = std::max(q->max_rtt, rtt);
    // Bandwidth is the frame's size over its round trip: 12500 bytes in 100 ms give 1000 kbps. In
    // small frames latency dominates, so they are left out, and a round trip of 0 would divide by
    // zero.
    if (entry.bytes > 512 && q->samples.size() < kMaxSamples && rtt > 0) {
        const double kbps = static_cast<double>(entry.bytes) / (rtt / 1000.0) * 8.0 / 1000.0;
        q->samples.push_back(kbps);
        q->min_sample = std::min(q->min_sample, kbps);
        q->max_sample = std::max(q->max_sample, kbps);
    }
}

void qosOpNotify(Qos* q, int event, int64_t argument)
{
    std::lock_guard<std::mutex> guard(q->lock);
    const uint64_t now = q->clock();
    switch (event) {
    case SCREEN_CLIENT_QOS_BITRATE_SET:
        q->bitrate = static_cast<int>(argument);
        // Registers the bitrate even without failures, so that increaseWait can find it once the
        // sender has dropped below it.
        historyFor(q, q->bitrate);
        break;
    case SCREEN_CLIENT_QOS_FRAME_SENT:
        q->sent.push_back({now, argument});
        q->sent_bytes += argument;
        ++q->frames;
        break;
    case SCREEN_CLIENT_QOS_FRAME_ACKED: frameAcked(q, now); break;
    case SCREEN_CLIENT_QOS_RESET: reset(q); break;
    default:
        qlog_log(q->log, QLOG_WARNING, "screen_client_presenter_qos: received unknown event in notify evt: %d", event);
    }
}

// Seconds to wait before raising the bitrate: longer the more often the next higher one failed.
double increaseWait(Qos* q)
{
    // Looks for the lowest recorded bitrate above the current one. One failure there gives 5
    // seconds, two give 20, three 45, and from five on the cap of 120 applies.
    const Qos::History* above = nullptr;
    for (const Qos::History& h : q->history)
        if (h.kbps > q->bitrate && (!above || h.kbps < above->kbps))
            above = &h;
    if (!above || above->failures <= 0)
        return 5.0;
    const double n = above->failures;
    return std::min(5.0 * n * n, 120.0);
}

int qosOpEvaluate(Qos* q)
{
    const uint64_t now = q->clock();
    std::lock_guard<std::mutex> guard(q->lock);
    if (q->window_start == 0) {
        newWindow(q, now);
        q->last_change = now;
    }
    const double elapsed = seconds(q->window_start, now);
    const size_t queue = q->socket ? q->socket->get_pending_output(q->socket) : 0;
    // If the bitrate is still the same on the first call after a raise was decided, the caller had
    // nothing higher, and no raise follows while it stays there. The caller must therefore report
    // a new bitrate before calling evaluate again.
    if (q->just_increased) {
        q->just_increased = false;
        if (q->bitrate == q->increased_bitrate) {
            q->max_quality_bitrate = q->bitrate;
            qlog_log(q->log, QLOG_INFO, "screen qos: at max quality %.2f kbps", static_cast<double>(q->bitrate));
        }
    }
    uint64_t readTotal = 0;
    uint64_t written = 0;
    if (q->socket && q->socket->get_rate_totals(q->socket, &readTotal, &written) == 0) {
        const double span = seconds(q->last_sample, now);
        if (span > 0) {
            const double rate = static_cast<double>(written) / span * 8.0 / 1000.0;
            q->min_write_rate = std::min(q->min_write_rate, rate);
            q->max_write_rate = std::max(q->max_write_rate, rate);
        }
        q->total_written += written;
        // Zeroed after each reading, so that the next one holds only the bytes written since this
        // call.
        q->socket->reset_rate_totals(q->socket);
    }
    q->last_sample = now;
    if (elapsed < q->window_seconds)
        return SCREEN_CLIENT_QOS_NONE;

    int decision = SCREEN_CLIENT_QOS_NONE;
    // A window with nothing sent has no quality to judge.
    if (q->sent_bytes > 0) {
        const double fps = static_cast<double>(q->frames) / elapsed;
        const double quality = static_cast<double>(q->acked_bytes) / static_cast<double>(q->sent_bytes);
        std::vector<double> top = q->samples;
        std::sort(top.begin(), top.end(), std::greater<>());
        // Mean of the two best samples, or half of a single one: 900, 700 and 300 give 800, while
        // 900 alone gives 450. It is logged and does not affect the decision.
        q->uplink_estimate = top.size() >= 2 ? (top[0] + top[1]) / 2.0 : (top.empty() ? 0.0 : top[0] / 2.0);
        const double sinceChange = seconds(q->last_change, now);
        // Both signs are needed: 8 frames in 5 seconds (1.6 fps) with half the bytes acknowledged
        // is a failure, but the same Q at 10 fps changes nothing.
        if (quality < 0.6 && fps < 2.0) {
            if (sinceChange > 10.0) {
                qlog_log(q->log, QLOG_INFO, "screen qos: -- DECREASE BITRATE -- %d secs since last change",
                         static_cast<int>(sinceChange));
                Qos::History* h = historyFor(q, q->bitrate);
                ++h->failures;
                h->last_failure = now;
                q->last_change = now;
                decision = SCREEN_CLIENT_QOS_DECREASE;
            }
        } else if (q->bitrate != q->max_quality_bitrate && quality > 0.9) {
            const double wait = increaseWait(q);
            if (sinceChange > wait) {
                qlog_log(q->log, QLOG_INFO, "screen qos: -- INCREASE BITRATE -- %d secs since last change ",
                         static_cast<int>(wait));
                q->just_increased = true;
                q->increased_bitrate = q->bitrate;
                q->last_change = now;
                clearFailuresUpTo(q, q->bitrate);
                decision = SCREEN_CLIENT_QOS_INCREASE;
            }
        }
        const double average = static_cast<double>(q->total_written) * 8.0 / elapsed / 1000.0;
        qlog_log(q->log, QLOG_INFO,
                 "screen qos: %d kbps - Q: %.2f (%lld / %lld) min_rtt: %.2f max_rtt: %.2f fps: %.2f wr_min: %.2f "
                 "wr_max: %.2f wr_avg: %.2f min_eb: %.2f max_eb: %.2f buf: %d uplink_est: %.2f",
                 q->bitrate, quality, static_cast<long long>(q->acked_bytes), static_cast<long long>(q->sent_bytes),
                 q->min_rtt, q->max_rtt, fps, q->min_write_rate, q->max_write_rate, average, q->min_sample,
                 q->max_sample, static_cast<int>(queue), q->uplink_estimate);
    }
    q->last_queue = queue;
    // A bitrate held for a minute clears failures at and below it. Those recorded above it stay,
    // so the wait before the next raise does not shrink.
    if (seconds(q->last_change, now) > 60.0)
        clearFailuresUpTo(q, q->bitrate);
    newWindow(q, now);
    return decision;
}

void qosOpDestroy(Qos* q)
{
    delete q;
}

} // namespace

int screen_client_presenter_qos_create(screen_client_presenter_qos_s** out, qlog_s* log, async_socket* socket,
                                       std::function<uint64_t()> clock)
{
    if (!out)
        return -1;
    auto* q = new (std::nothrow) Qos();
    if (!q)
        return -1;
    q->evaluate = qosOpEvaluate;
    q->notify = qosOpNotify;
    q->destroy = qosOpDestroy;
    q->log = log;
    q->socket = socket;
    q->clock = clock ? std::move(clock) : std::function<uint64_t()>(qsys_time_usec);
    // Sets the minima to kUnset and zeroes the socket's totals; no lock is needed while nobody
    // else has the object.
    reset(q);
    *out = q;
    return 0;
}
