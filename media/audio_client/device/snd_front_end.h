#pragma once

// The device layer's front end: the snd_interface over the process's one snd_core_audio layer.
// It gives the microphone stream and the speaker stream one handle each, runs their callbacks
// from the layer's IO callback, starts the layer when the first direction starts and stops it
// when the last one stops, and makes a direction's stop wait until the IO thread has let go of
// that direction (at most 500 ms, and then only for a callback still running; the layer ends
// every IO cycle with a call without samples, so a stop is answered within one cycle of its
// direction while cycles flow).
//
// One instance per process: alloc makes it on first use; init opens the layer with the engine's
// operations (the poly mode decides the layer's in_poly_mode; the rebuild request goes to the
// layer). A second instance while one lives is refused by init (1). Destroying an instance whose
// layer runs stops the layer first.
//
// Threads and locks: open, start, stop and close run on the engine's threads, serialised by the
// instance's control mutex; the IO callback takes only the hand-shake mutex, and only to answer a
// stop request or to wake a stop that waits for its callback. No one holds the hand-shake mutex
// while waiting on the layer or the back end. A stop that timed out still waits for a callback of
// its direction that is under way (the client frees the callback's data once the stop returns),
// and the handle is freed by its close only once the layer's streams are closed (at once when no
// other direction runs, else when the layer stops or the instance goes), so a late IO cycle never
// reaches freed memory. Statuses as snd.h gives them, and: start 23 when the layer could not read
// or prepare a device, 24 when its streams could not be made. Lines are logged through the logger
// given at init ("snd: ..."); no samples and no device names.

#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_core_audio.h"

// The front end's operations.
const snd_interface* snd_front_end();

// Opens the layer; snd_core_audio_open unless a test sets another (none puts it back). Only while
// no instance is initialised.
using snd_layer_open_fn = int (*)(snd_core_audio** out, int32_t input_channels, int32_t client_format,
                                  snd_core_audio_io_fn callback, void* user, qlog_logger* logger, float fallback_rate,
                                  snd_recorder* recorder, audio_client_s* client, snd_core_audio_remake_fn remake);
void snd_front_end_set_layer_open(snd_layer_open_fn open);
