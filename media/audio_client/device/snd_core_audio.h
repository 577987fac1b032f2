#pragma once

// snd_core_audio: the bottom of the device layer, the one module that runs audio through the
// process's sound-server back end (snd_device_monitor::shared()). It opens a capture and a
// playback stream on the back end's IO, prepares the devices (unmute, input gain, output volume,
// the gains remembered for the device pair), converts and resamples between the devices' float
// samples at their own rates and the client's 16 kHz mono samples, and feeds the microphone and
// the speaker through one client IO callback. One instance per process; the front end opens it
// and drives it through the table of operations at the head of the instance.
//
// Two signal paths. vqe path: both streams plain, the engine's own second voice-processing chain
// (vqe2) for echo control, noise suppression and autogain. System path: the capture and playback
// streams ask the server for echo cancelling (output at the input rate) and the layer adds only
// compressors; a server that refuses it puts the layer on the vqe path ("snd_core_audio: forcing
// vqe"). The system path never writes the server's default devices.
//
// IO callback: callback(samples, count, direction, user data, time) on the back end's IO threads
// (direction 1 microphone, 0 speaker): count mono samples at 16 kHz, 16-bit for client format 0 or
// float for format 1; time is the capture time, respectively the playout time, in seconds of the
// back end's clock. 0 means consumed, respectively produced. After every IO cycle the callback is
// called once more for that direction with no samples and count 0 (the front end completes stop
// requests there). An IO cycle never takes the instance mutex, never waits for the back end and
// allocates nothing after start.
//
// Threads: start, stop, the setters and destroy run on the engine's threads under the instance
// mutex; device-change callbacks run on the device thread. Lock order: process-wide mutex, then
// instance mutex, then listener mutex, then the back end.
//
// Failures are the statuses below; start and stop log what failed through the logger given at
// open ("snd_core_audio: ..." lines, info 3 / error 5). Nothing logs samples or node properties.

#include "media/audio_client/device/snd.h"

#include <cstdint>

struct audio_client_s;
struct qlog_logger;
struct snd_recorder;
struct snd_core_audio;

enum {
    SND_CORE_AUDIO_OK = 0,
    SND_CORE_AUDIO_FAILED = 1,     // open: another instance exists, bad format, no memory;
                                   // start: already started
    SND_CORE_AUDIO_ERR_STREAM = 2, // a stream, buffer, converter or chain could not be made
    SND_CORE_AUDIO_ERR_DEVICE = 3, // the server's state could not be read or a device written
    SND_CORE_AUDIO_ERR_NONE = 4,   // no instance, or no callback at open
    SND_CORE_AUDIO_ERR_PARAM = 7,  // unknown parameter
};

// Client sample formats of open.
enum {
    SND_CORE_AUDIO_FORMAT_S16 = 0,
    SND_CORE_AUDIO_FORMAT_FLOAT = 1,
};

// Parameters of set_param: SND_PARAM_USE_VQE, SND_PARAM_IN_POLY_MODE, SND_PARAM_SERVICE (snd.h).

using snd_core_audio_io_fn = int (*)(void* samples, uint32_t count, int32_t direction, void* user, double time);
// Called after a change of the device list or of a default device, on the device thread.
using snd_core_audio_change_fn = void (*)(snd_core_audio* self, void* user);
// Asks the engine to destroy and rebuild the device layer. Called at most once per instance, on an
// IO thread: it must only queue the rebuild (the engine runs it on its main queue).
using snd_core_audio_remake_fn = void (*)(audio_client_s* client);
// Microseconds of a monotonic clock.
using snd_core_audio_clock_fn = uint64_t (*)(void* user);

struct snd_core_audio_ops {
    // 0; 1 already started; 2 a stream, buffer, converter or chain failed (also: no server, no
    // IO); 3 the server's state could not be read or a device could not be prepared. A failed
    // start leaves the devices as stop does.
    int (*start)(snd_core_audio* self);
    // 0 (also when not started); 4 without an instance. Closes the streams, then restores the
    // gains and saves the learnt ones.
    int (*stop)(snd_core_audio* self);
    // The device (UID; none or empty: the server's default) used at the next start: 0.
    int (*set_input_uid)(snd_core_audio* self, const char* uid);
    int (*set_output_uid)(snd_core_audio* self, const char* uid);
    // The process-local device ids (snd_device_id_for_uid) chosen at the last start; 0 for none.
    uint32_t (*get_input_device)(snd_core_audio* self);
    uint32_t (*get_output_device)(snd_core_audio* self);
    // One callback (none removes it): 0.
    int (*set_device_change_callback)(snd_core_audio* self, snd_core_audio_change_fn callback, void* user);
    // 0 or 7; takes effect at the next start.
    int (*set_param)(snd_core_audio* self, int32_t number, int32_t value);
    // The recorder the IO path feeds (not owned; none for nothing): 0.
    int (*set_diagnostic)(snd_core_audio* self, snd_recorder* recorder);
    // Receives vqe2's metrics records: 0.
    int (*set_metrics_callback)(snd_core_audio* self, snd_metrics_callback callback, void* user);
    // Stops a started instance first, then frees it; the next open may follow.
    void (*destroy)(snd_core_audio* self);
};

struct snd_core_audio {
    snd_core_audio_ops ops;
};

// Opens the process's one instance: 0; 1 when one exists, the format is neither 0 nor 1, or memory
// is short; 4 without callback. Logs "snd_core_audio: open self=%p". The front end opens with 1
// channel, format 0 and rate 16000; remake may be none.
int snd_core_audio_open(snd_core_audio** out, int32_t input_channels, int32_t client_format,
                        snd_core_audio_io_fn callback, void* user, qlog_logger* logger, float fallback_rate,
                        snd_recorder* recorder, audio_client_s* client, snd_core_audio_remake_fn remake);

// The monotonic clock of the instance's timing (the failed-render window) and of its vqe2; the
// engine's unless set (tests). Before start.
void snd_core_audio_set_clock(snd_core_audio* self, snd_core_audio_clock_fn clock, void* user);
