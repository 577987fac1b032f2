#pragma once

// spk_sync_timing: the speaker stream's sync timing. Turns a sample time into seconds on the
// server's, the local and the receive clock from the stream's time references, follows the
// packets' arrival skew, and hands audio timing records from the packets' NTP lists to the media
// sync hub. Runs on the media stream thread.

#include "media/audio_client/stream/spk_stream.h"

#include <cstdint>

// Seconds of the sample on each clock: 0 while that clock has no reference.
double spk_sync_server_time(const spk_stream* stream, uint32_t sample);
double spk_sync_local_time(const spk_stream* stream, uint32_t sample);
double spk_sync_receive_time(const spk_stream* stream, uint32_t sample);
// Follows how far the arrivals of the samples stray from their sample times.
void spk_sync_note_skew(spk_stream* stream, uint32_t sample, uint64_t arrival);
// Audio timing records for the sync hub from the packet's NTP list.
void spk_sync_update_timing(spk_stream* stream, const rt_packet* packet, uint32_t sample, bool haveServerTime);
