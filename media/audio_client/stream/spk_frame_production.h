#pragma once

// spk_frame_production: the speaker stream's frame production, one frame per 20 ms pass of the
// media stream thread: takes an rt packet from the jitter buffer, decodes it or conceals a loss,
// reports its volumes, resamples it to 16 kHz, drops quiet frames with a cross-fade while the
// jitter buffer asks to shrink, delays it through the lip-sync delay line and writes it into the
// signal buffer the output callback plays from. Runs on the media stream thread only; failures
// are logged and the frame is skipped. Audio is never logged.

#include "media/audio_client/stream/spk_stream.h"

#include <cstdint>

// A frame record with room for `capacity` samples: false when memory is short.
bool spk_frame_alloc(spk_frame& frame, uint32_t capacity);
void spk_frame_free(spk_frame& frame);
// The stream's frame records by index (0 current, 1 resampled, 2 last written, 3 first dropped,
// 4 last dropped).
spk_frame* spk_frame_of(spk_stream* stream, int i);
// Takes, decodes and writes one frame (or a cross-fade of dropped ones).
void spk_stream_produce_frame(spk_stream* stream);
