#pragma once

// G.722 at 64 kbit/s (mode 10): 16 kHz, two samples per byte.

#include "codec.h"

extern const codec_ops g722_codec_ops;
