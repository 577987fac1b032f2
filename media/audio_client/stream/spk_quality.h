#pragma once

// spk_quality: the speaker stream's quality checks and events. Reports the participants' volume
// levels and signal strengths to the bridge's sinks, computes the up-link and down-link quality
// from the received qualities, posts the media context's quality events and the client's
// quality event, and plays the rumble cue on a poor connection. Runs on the media stream thread;
// a report the sink drops is dropped.

#include "media/audio_client/stream/spk_stream.h"

#include <cstdint>

struct signal_strength_entry;

// The signal strength table's callback: the strengths as profile values to the stream's sink.
int spk_quality_strength_adapter(const signal_strength_entry* list, uint32_t count, void* context);
// The level a quality (0..1) shows.
int32_t spk_quality_level(double quality);
// The packet's volumes with the own entry, as levels; reported when they changed.
void spk_quality_report_volumes(spk_stream* stream, const rt_packet* packet);
// The quality of the last second: events, rumble strips and the strengths' notification.
void spk_quality_check(spk_stream* stream);
