// Replays synthetic network traces through the jitter buffer, through speexdsp's adaptive jitter
// buffer (the anchor, with a margin of one frame) and through a fixed 60 ms playout buffer, and
// prints for each trace: mean and 95th-percentile playout delay (play time minus send time,
// network included), the late, hole, drop and concealment rates, our buffer's mean depth and
// target, and the time the adaptive buffer needs to settle after a jitter step. A last table
// sets our concealment and mean delay against the anchor's.
//
// Model: one 20 ms packet (320 samples at 16 kHz) per sender frame, network delay 40 ms plus
// |N(0, sigma)|, the receiver playing one frame every 20 ms of its own clock. The jitter buffer
// is driven the way the speaker stream drives it: put what has arrived, one tick, then take
// frames; while the buffer asks to shrink (and is not holding) a missing frame is always
// dropped and a present one two times out of six. As in a call, the sender's first sequence
// number and sample time are random, and the receiver starts ticking a random 3 to 60 frames
// before the first packet arrives (those ticks are not counted in the rates); "start ms" is the
// silence from the first arrival to the first frame played.

#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/wire/rt_packet.h"

#include "bench/jitter_trace/speex_anchor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kFrame = 0.020;
constexpr uint32_t kSamplesPerFrame = 320;
constexpr double kBaseDelay = 0.040;
constexpr double kDuration = 300.0;
constexpr double kFixedDelay = 0.060;

struct Trace {
    const char* name;
    double sigma;
    double loss;
    // Mean length of a loss burst; 1 = independent losses.
    double burst;
    // Share of packets held back by an extra 40 ms.
    double reorder;
    double drift_ppm;
    // From this time on the jitter is step_sigma (0: no step).
    double step_time;
    double step_sigma;
    // Every stall_every seconds the network holds everything sent for stall_length seconds and
    // then releases it at once (0: no stalls).
    double stall_every = 0;
    double stall_length = 0;
};

// Send and arrival time of each packet; arrival < 0 for a lost one.
struct Packets {
    std::vector<double> sent;
    std::vector<double> arrival;
    // The sender's first sequence number and sample time.
    uint16_t firstSeq = 0;
    uint32_t firstSampleTime = 0;
    // Receiver ticks before the first arrival.
    int lead = 0;
};

Packets makePackets(const Trace& trace, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const int count = static_cast<int>(kDuration / kFrame);
    Packets packets;
    packets.sent.resize(count);
    packets.arrival.resize(count);
    // The start has a generator of its own, so that the network's draws stay the same.
    std::mt19937 startRandom(seed + 7919);
    packets.firstSeq = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(startRandom));
    packets.firstSampleTime = std::uniform_int_distribution<uint32_t>()(startRandom);
    packets.lead = std::uniform_int_distribution<int>(3, 60)(startRandom);
    // Two-state loss: from "good" a loss starts with p, in "bad" it continues with 1 - 1/burst,
    // so the long-run loss rate is `loss`.
    const double keepBad = trace.burst > 1 ? 1.0 - 1.0 / trace.burst : 0.0;
    const double enterBad = trace.burst > 1 ? trace.loss * (1.0 - keepBad) / (1.0 - trace.loss) : trace.loss;
    bool bad = false;
    for (int k = 0; k < count; ++k) {
        const double sent = k * kFrame * (1.0 - trace.drift_ppm * 1e-6);
        bad = uniform(random) < (bad ? keepBad : enterBad);
        const double sigma = trace.step_time > 0 && sent >= trace.step_time ? trace.step_sigma : trace.sigma;
        double delay = kBaseDelay + std::fabs(normal(random)) * sigma;
        if (uniform(random) < trace.reorder)
            delay += 0.040;
        double arrival = sent + delay;
        if (trace.stall_every > 0) {
            // Held back until the stall ends, then released one after the other.
            const double start = std::floor(sent / trace.stall_every) * trace.stall_every;
            if (start > 0 && sent < start + trace.stall_length)
                arrival = std::max(arrival, start + trace.stall_length + kBaseDelay + 0.0001 * (sent - start) / kFrame);
        }
        packets.sent[k] = sent;
        packets.arrival[k] = bad ? -1.0 : arrival;
    }
    return packets;
}

struct Result {
    std::vector<double> delays;
    double late = 0;
    double holes = 0;
    double drops = 0;
    double concealed = 0;
    // Seconds after the step until the target first reaches its settled level; < 0: none.
    double readapt = -1;
    // Mean size and target of our buffer over the ticks (0 for the others).
    double depth = 0;
    double target = 0;
    // Seconds from the first arrival to the first frame played (ours only).
    double start = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

rt_packet* packetFor(const Packets& packets, int k)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0)
        return nullptr;
    packet->audio->seq = static_cast<uint16_t>(packets.firstSeq + k);
    packet->audio->sample_time = packets.firstSampleTime + static_cast<uint32_t>(k) * kSamplesPerFrame;
    packet->audio->audio_length = 40;
    return packet;
}

Result runJitterBuffer(const Trace& trace, const Packets& packets)
{
    Result result;
    jitter_buffer_t* buffer = nullptr;
    if (jitter_buffer_create(&buffer, kSamplesPerFrame) != 0)
        return result;
    std::vector<int> order(packets.sent.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<int>(k);
    std::erase_if(order, [&](int k) { return packets.arrival[k] < 0; });
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return packets.arrival[a] < packets.arrival[b]; });

    size_t next = 0;
    long ticks = 0;
    long userDrops = 0;
    int dropCounter = 0;
    std::vector<int> targets;
    double depthSum = 0;
    const double first = order.empty() ? 0 : packets.arrival[order[0]];
    long firstPlayed = -1;
    // Until every packet has arrived and been played.
    for (double now = first - packets.lead * kFrame; next < order.size() || buffer->size(buffer) > 0; now += kFrame) {
        while (next < order.size() && packets.arrival[order[next]] <= now)
            buffer->put(buffer, packetFor(packets, order[next++]));
        buffer->tick(buffer);
        // The ticks before the first arrival only wait.
        const bool counted = next > 0;
        if (!counted) {
            rt_packet* packet = nullptr;
            buffer->get(buffer, &packet);
            if (packet)
                packet->destroy(packet);
            continue;
        }
        ++ticks;
        depthSum += buffer->size(buffer);
        bool played = false;
        for (int pass = 0; pass < 25 && !played; ++pass) {
            rt_packet* packet = nullptr;
            buffer->get(buffer, &packet);
            if (buffer->pending_adjustment(buffer) < 0 && !buffer->is_holding(buffer)) {
                bool drop = !packet;
                if (packet) {
                    drop = dropCounter >= 4;
                    dropCounter = (dropCounter + 1) % 6;
                }
                if (drop) {
                    if (packet) {
                        ++userDrops;
                        packet->destroy(packet);
                    }
                    buffer->consume_drop(buffer);
                    continue;
                }
            }
            played = true;
            if (packet) {
                if (firstPlayed < 0)
                    firstPlayed = ticks - 1;
                const int k =
                    static_cast<int>((packet->audio->sample_time - packets.firstSampleTime) / kSamplesPerFrame);
                result.delays.push_back(now - packets.sent[k]);
                packet->destroy(packet);
            } else {
                ++result.concealed;
            }
        }
        if (!played)
            ++result.concealed;
        targets.push_back(buffer->target);
    }
    const double sent = static_cast<double>(packets.sent.size());
    result.late = buffer->late / sent;
    result.holes = buffer->holes / static_cast<double>(ticks);
    result.drops = (buffer->dropped + userDrops) / sent;
    result.concealed /= static_cast<double>(ticks);
    result.depth = depthSum / static_cast<double>(ticks);
    result.start = static_cast<double>(std::max(firstPlayed, 0L)) * kFrame;
    double targetSum = 0;
    for (int t : targets)
        targetSum += t;
    result.target = targets.empty() ? 0 : targetSum / static_cast<double>(targets.size());
    if (trace.step_time > 0 && !targets.empty()) {
        std::vector<int> tail(targets.end() - targets.size() / 4, targets.end());
        std::nth_element(tail.begin(), tail.begin() + tail.size() / 2, tail.end());
        const int settled = tail[tail.size() / 2];
        const auto stepTick = static_cast<size_t>((trace.step_time - first) / kFrame);
        for (size_t i = stepTick; i < targets.size(); ++i) {
            if (targets[i] >= settled) {
                result.readapt = (i - stepTick) * kFrame;
                break;
            }
        }
    }
    buffer->destroy(buffer);
    return result;
}

// Packet k plays at a fixed time: 60 ms after the first arrival plus k frames of the receiver.
Result runFixed(const Packets& packets)
{
    Result result;
    double first = -1;
    for (double arrival : packets.arrival) {
        if (arrival >= 0) {
            first = arrival;
            break;
        }
    }
    if (first < 0)
        return result;
    long late = 0;
    long missing = 0;
    const size_t count = packets.sent.size();
    for (size_t k = 0; k < count; ++k) {
        const double play = first + kFixedDelay + k * kFrame;
        if (packets.arrival[k] < 0) {
            ++missing;
        } else if (packets.arrival[k] > play) {
            ++late;
            ++missing;
        } else {
            result.delays.push_back(play - packets.sent[k]);
        }
    }
    result.late = late / static_cast<double>(count);
    result.holes = missing / static_cast<double>(count);
    result.concealed = result.holes;
    return result;
}

double meanOf(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// speexdsp's buffer over the same packets, with a margin of one frame.
Result runAnchor(const Packets& packets)
{
    AnchorRun run = runSpeexAnchor(packets.sent, packets.arrival, kFrame, kSamplesPerFrame, 1, packets.lead);
    Result result;
    result.delays = std::move(run.delays);
    result.late = run.unplayed / static_cast<double>(packets.sent.size());
    result.concealed = run.ticks ? run.concealed / static_cast<double>(run.ticks) : 0;
    return result;
}

void printTable(const char* title, const std::vector<Trace>& traces, const std::vector<Packets>& packets,
                const std::vector<Result>& results, bool ours = false)
{
    printf("\n%s\n", title);
    printf("%-38s %8s %8s %7s %7s %7s %7s", "trace", "mean ms", "p95 ms", "late%", "hole%", "drop%", "conc%");
    if (ours)
        printf(" %6s %6s %9s %6s %5s %8s", "depth", "target", "readapt s", "seq0", "lead", "start ms");
    printf("\n");
    for (size_t i = 0; i < traces.size(); ++i) {
        const Result& r = results[i];
        printf("%-38s %8.1f %8.1f %7.2f %7.2f %7.2f %7.2f", traces[i].name, meanOf(r.delays) * 1000,
               percentile(r.delays, 0.95) * 1000, r.late * 100, r.holes * 100, r.drops * 100, r.concealed * 100);
        if (ours) {
            char readapt[16] = "-";
            if (r.readapt >= 0)
                snprintf(readapt, sizeof readapt, "%.1f", r.readapt);
            printf(" %6.2f %6.2f %9s %6u %5d %8.0f", r.depth, r.target, readapt, packets[i].firstSeq, packets[i].lead,
                   r.start * 1000);
        }
        printf("\n");
    }
}

// The goal per trace: concealment no worse than the anchor's at no more mean delay.
void printComparison(const std::vector<Trace>& traces, const std::vector<Result>& ours,
                     const std::vector<Result>& anchor)
{
    printf("\nAgainst the anchor (ours - speexdsp): concealment no worse at no more mean delay\n");
    printf("%-38s %10s %10s %10s %6s\n", "trace", "conc% diff", "mean ms", "p95 ms", "goal");
    int met = 0;
    for (size_t i = 0; i < traces.size(); ++i) {
        const double conc = (ours[i].concealed - anchor[i].concealed) * 100;
        const double mean = (meanOf(ours[i].delays) - meanOf(anchor[i].delays)) * 1000;
        const double p95 = (percentile(ours[i].delays, 0.95) - percentile(anchor[i].delays, 0.95)) * 1000;
        // Rounded as printed: a difference below the table's last digit counts as none.
        const bool goal = conc < 0.005 && mean < 0.05;
        met += goal;
        printf("%-38s %+10.2f %+10.1f %+10.1f %6s\n", traces[i].name, conc, mean, p95, goal ? "met" : "NOT");
    }
    printf("goal met on %d of %zu traces\n", met, traces.size());
}

} // namespace

int main()
{
    const std::vector<Trace> traces = {
        {"jitter 0 ms", 0, 0, 1, 0, 0, 0, 0},
        {"jitter 20 ms", 0.020, 0, 1, 0, 0, 0, 0},
        {"jitter 60 ms", 0.060, 0, 1, 0, 0, 0, 0},
        {"jitter 20 ms, 1% loss", 0.020, 0.01, 1, 0, 0, 0, 0},
        {"jitter 20 ms, 5% loss", 0.020, 0.05, 1, 0, 0, 0, 0},
        {"jitter 20 ms, 10% loss", 0.020, 0.10, 1, 0, 0, 0, 0},
        {"jitter 20 ms, 5% burst loss", 0.020, 0.05, 4, 0, 0, 0, 0},
        {"jitter 20 ms, 10% burst loss", 0.020, 0.10, 4, 0, 0, 0, 0},
        {"jitter 60 ms, 5% burst loss", 0.060, 0.05, 4, 0, 0, 0, 0},
        {"jitter 20 ms, 5% reordered", 0.020, 0, 1, 0.05, 0, 0, 0},
        {"jitter 20 ms, drift +100 ppm", 0.020, 0, 1, 0, 100, 0, 0},
        {"jitter 20 ms, drift -100 ppm", 0.020, 0, 1, 0, -100, 0, 0},
        {"jitter step 20 -> 60 ms at 150 s", 0.020, 0, 1, 0, 0, 150.0, 0.060},
        {"jitter 20 ms, 15% burst loss", 0.020, 0.15, 6, 0, 0, 0, 0},
        {"jitter 5 ms, 5% burst loss", 0.005, 0.05, 4, 0, 0, 0, 0},
        {"jitter 5 ms, 300 ms stall every 20 s", 0.005, 0, 1, 0, 0, 0, 0, 20.0, 0.300},
        {"jitter 20 ms, 300 ms stall every 20 s", 0.020, 0, 1, 0, 0, 0, 0, 20.0, 0.300},
        {"jitter 20 ms, drift +200 ppm", 0.020, 0, 1, 0, 200, 0, 0},
        {"jitter 20 ms, drift -200 ppm", 0.020, 0, 1, 0, -200, 0, 0},
        {"jitter step 60 -> 5 ms at 150 s", 0.060, 0, 1, 0, 0, 150.0, 0.005},
    };
    std::vector<Packets> packets;
    std::vector<Result> adaptive;
    std::vector<Result> anchor;
    std::vector<Result> fixed;
    for (size_t i = 0; i < traces.size(); ++i) {
        packets.push_back(makePackets(traces[i], 1000 + static_cast<uint32_t>(i)));
        adaptive.push_back(runJitterBuffer(traces[i], packets.back()));
        anchor.push_back(runAnchor(packets.back()));
        fixed.push_back(runFixed(packets.back()));
    }
    printf("%d s per trace, 20 ms frames, network delay 40 ms + |N(0, sigma)|\n", static_cast<int>(kDuration));
    printTable("Adaptive jitter buffer (default preset)", traces, packets, adaptive, true);
    printTable("speexdsp jitter buffer, margin one frame (anchor; late% = arrived but never played)", traces, packets,
               anchor);
    printTable("Fixed 60 ms buffer (baseline)", traces, packets, fixed);
    printComparison(traces, adaptive, anchor);
    return 0;
}
