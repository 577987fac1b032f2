#pragma once

// Speex narrow-band (mode 4, 8 kHz) and wide-band (mode 5, 16 kHz) at the library's default
// settings. Lost frames are concealed by the decoder itself.

#include "media/audio_client/codec/codec.h"

extern const codec_ops speex_codec_ops;
