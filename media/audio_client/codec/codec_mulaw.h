#pragma once

// G.711 mu-law at 16 kHz (mode 1) and 8 kHz (mode 9): one byte per sample.

#include "media/audio_client/codec/codec.h"

extern const codec_ops mulaw_codec_ops;
