#pragma once

// Opus at 16 kHz mono for voice (modes 6, 7 and 8: encoder complexity 2, 5 and 10). Lost
// frames are concealed by the decoder itself.

#include "media/audio_client/codec/codec.h"

extern const codec_ops opus_codec_ops;
