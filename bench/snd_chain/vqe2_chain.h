#pragma once

// The program's second-level voice chain as the device layer runs it, for the whole-chain
// figures: per 10 ms the played frame, stamped with the time it reaches the microphone (the
// path's true delay), then the microphone frame, then process; what the chain delivers is the
// output (the noise gate's look-ahead puts it 64 samples behind the near end). It has converged
// by its own word when its echo mode is on (the canceller's output taken); its delay error is the
// delay in use less the true one. Benchmark code only.

#include "bench/snd_chain/chain_figures.h"

namespace snd_chain {

Chain makeVqe2Chain(int trueDelayMs);

} // namespace snd_chain
