#pragma once

// G.722 at 64 kbit/s (mode 10): 16 kHz, two samples per byte.

#include "media/audio_client/codec/codec.h"

extern const codec_ops g722_codec_ops;
