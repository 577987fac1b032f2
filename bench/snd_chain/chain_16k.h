#pragma once

// The parts the sound chain benchmark's files share: the synthetic echo every run plays (the
// speech signal's echo path, 4 s at 120 ms; made once) and the second-level chain's echo figures,
// printed after the table (its runs register themselves, chain_16k.cpp). Benchmark thread only.

#include "support/SpeechSignal.h"

const speech_signal::EchoPath& snd_chain_echo_path();

void printVqe2EchoFigures();
