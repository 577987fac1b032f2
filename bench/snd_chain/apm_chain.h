#pragma once

// The signal-processing library's own complete chain (its C++ audio processing module), as the
// anchor the program's chain is measured against: echo cancellation with the extended filter and
// delay-agnostic mode, noise suppression at its high level, adaptive digital gain control,
// high-pass filter and voice detection, at 16 kHz mono. Per 10 ms: the far end as the reverse
// stream, then the capture stream with the path's true delay. Its delay error is the median of
// its echo canceller's delay logging: how far the echo sits from where its filter expects it
// (about 16-20 ms when aligned, its own lag). Benchmark code only: nothing else links the module.

#include "bench/snd_chain/chain_figures.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace snd_chain {

Chain makeApmChain(int trueDelayMs);

// The same chain at 48 kHz on 10 ms frames of 480 samples, through its float interface (its
// 16-bit frames stop at 32 kHz), with the conversions a 16-bit caller pays.
class Apm48k {
public:
    static constexpr size_t kFrame48 = 480;

    explicit Apm48k(int trueDelayMs);
    ~Apm48k();
    Apm48k(const Apm48k&) = delete;
    Apm48k& operator=(const Apm48k&) = delete;

    void process(const int16_t* far, const int16_t* near, int16_t* out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace snd_chain
