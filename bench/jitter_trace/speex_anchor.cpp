/*
 * Replays packets with given send and arrival times through speexdsp's jitter buffer on a
 * simulated receiver clock. Packets are sorted by arrival; each clock step puts those that are
 * due, checks for the end, gets one frame and then ticks the buffer. The result collects playout
 * delays, counted ticks, concealed frames and arrived packets that were not played.
 */
#include "bench/jitter_trace/speex_anchor.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstdint>

AnchorRun runSpeexAnchor(const std::vector<double>& sent, const std::vector<double>& arrival, double frame, int samples,
                         int marginFrames, int leadFrames)
{
    AnchorRun run;
    JitterBuffer* buffer = jitter_buffer_init(samples);
    if (!buffer)
        return run;
    spx_int32_t margin = marginFrames * samples;
    jitter_buffer_ctl(buffer, JITTER_BUFFER_SET_MARGIN, &margin);

    std::vector<int> order;
    for (size_t k = 0; k < sent.size(); ++k) {
        if (arrival[k] >= 0)
            order.push_back(static_cast<int>(k));
    }
    // Stable, so packets with equal arrival times keep their sending order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return arrival[a] < arrival[b]; });

    char payload[8] = {};
    size_t next = 0;
    long played = 0;
    const double first = order.empty() ? 0 : arrival[order[0]];
    for (double now = first - leadFrames * frame;; now += frame) {
        while (next < order.size() && arrival[order[next]] <= now) {
            const int k = order[next++];
            JitterBufferPacket packet{payload,
                                      sizeof payload,
                                      static_cast<spx_uint32_t>(k) * samples,
                                      static_cast<spx_uint32_t>(samples),
                                      static_cast<spx_uint16_t>(k),
                                      0};
            jitter_buffer_put(buffer, &packet);
        }
        spx_int32_t available = 0;
        jitter_buffer_ctl(buffer, JITTER_BUFFER_GET_AVAILABLE_COUNT, &available);
        // Everything played or discarded; the second bound only guards against a buffer that
        // never gives its packets up.
        if ((next == order.size() && available == 0) || run.ticks > 4 * static_cast<long>(sent.size()))
            break;
        // Fresh for each step, because jitter_buffer_get reads the length as capacity and then
        // overwrites the packet's fields.
        char out[8];
        JitterBufferPacket packet{out, sizeof out, 0, 0, 0, 0};
        spx_int32_t offset = 0;
        // Ticks before the first arrival run the buffer but count neither as ticks nor as
        // concealment.
        const bool counted = next > 0;
        run.ticks += counted;
        if (jitter_buffer_get(buffer, &packet, samples, &offset) == JITTER_BUFFER_OK) {
            // Timestamps were set to k * samples, so the division recovers the index: 2240 / 320 =
            // 7.
            const auto k = static_cast<size_t>(packet.timestamp / static_cast<spx_uint32_t>(samples));
            run.delays.push_back(now - sent[k]);
            ++played;
        } else {
            run.concealed += counted;
        }
        jitter_buffer_tick(buffer);
    }
    run.unplayed = static_cast<long>(order.size()) - played;
    jitter_buffer_destroy(buffer);
    return run;
}
