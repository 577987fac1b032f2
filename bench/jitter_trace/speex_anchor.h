#pragma once

// The anchor of the jitter trace: speexdsp's adaptive jitter buffer driven over the same packet
// trace as ours. It lives in a translation unit of its own because speexdsp's header defines
// macros (JITTER_BUFFER_OK, JITTER_BUFFER_BAD_ARGUMENT) that our jitter buffer's header names.

#include <vector>

struct AnchorRun {
    // Playout delay (play time minus send time) of every packet played, seconds.
    std::vector<double> delays;
    // Receiver ticks from the first arrival until everything was played or discarded.
    long ticks = 0;
    // Ticks without a packet to play (missing, late or an inserted frame).
    long concealed = 0;
    // Packets that arrived but were never played (discarded as late or to shrink).
    long unplayed = 0;
};

// Replays the packets (send and arrival time per packet, arrival < 0 for a lost one; one frame of
// `frame` seconds and `samples` samples each) through speexdsp's buffer with a margin of
// `marginFrames` frames, one get and one tick per receiver frame. The receiver starts ticking
// `leadFrames` frames before the first arrival; those ticks are not counted.
AnchorRun runSpeexAnchor(const std::vector<double>& sent, const std::vector<double>& arrival, double frame, int samples,
                         int marginFrames, int leadFrames);
