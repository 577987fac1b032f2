#pragma once

// Linear PCM, 16-bit big-endian samples, at 16 kHz (mode 2) and 8 kHz (mode 3).

#include "media/audio_client/codec/codec.h"

extern const codec_ops pcm_codec_ops;
