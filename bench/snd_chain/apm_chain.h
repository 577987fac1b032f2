#pragma once

// The signal-processing library's own complete chain (its C++ audio processing module), as the
// anchor the program's chain is measured against: echo cancellation with the extended filter and
// delay-agnostic mode, noise suppression at its high level, adaptive digital gain control,
// high-pass filter and voice detection, at 16 kHz mono. Per 10 ms: the far end as the reverse
// stream, then the capture stream with the path's true delay. Its delay error is the median of
// its echo canceller's delay logging: how far the echo sits from where its filter expects it
// (about 16-20 ms when aligned, its own lag). Benchmark code only: nothing else links the module.

#include "bench/snd_chain/chain_figures.h"

namespace snd_chain {

Chain makeApmChain(int trueDelayMs);

} // namespace snd_chain
