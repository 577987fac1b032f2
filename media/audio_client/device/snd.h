#pragma once

// snd: the device layer's front end as the audio engine sees it. One process-wide instance gives
// the microphone and the speaker stream one handle each, lists the devices, reports device
// changes and takes the engine's parameters. The engine never calls an implementation directly:
// it holds a table of these operations (snd_interface), so that the front end over the sound
// server and the scripted double of the logic tests are interchangeable.
//
// Threads: alloc, init, set_param, destroy, the listing and the listener run on the engine's
// threads; the direction callbacks run on the device layer's IO threads; the device listener is
// called on a thread of the device layer and must only hand the change on. Every operation
// answers a status, 0 meaning success; none throws, and none logs device names beyond what its
// own error lines say.

#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/device/snd_recorder.h"
#include "media/audio_client/vqe/vqe2_metrics.h"

#include <cstdint>

struct audio_client_s;
struct qlog_logger;
struct snd_s;
struct snd_handle;

// Parameters of set_param.
enum {
    SND_PARAM_USE_VQE = 1,      // 1: the engine's own voice processing instead of the system's
    SND_PARAM_IN_POLY_MODE = 2, // set by the front end itself from the engine's poly mode
    SND_PARAM_SERVICE = 3,      // 0 none, 1 microphone only, 2 speaker only, 3 both
};

// Speaker routes.
enum {
    SND_ROUTE_DEFAULT = 0,
    SND_ROUTE_SPEAKER = 2,
    SND_ROUTE_BLUETOOTH = 3,
};

// One direction's callback: 16-bit mono samples at 16 kHz (consumed for the microphone, filled
// for the speaker), their count, the user data given at open, the handle and the capture or
// playout time in seconds. 0 on success.
using snd_io_callback = int (*)(int16_t* samples, uint32_t count, void* user_data, snd_handle* handle, double time);
// Called after every change of the device list or of a default device.
using snd_device_listener = void (*)(snd_s* snd, void* user_data);
// Receives every metrics record of the voice-processing chain.
using snd_metrics_callback = void (*)(const vqe2_metrics* metrics, void* user_data);

// What the engine hands the layer at init, so that the layer needs nothing above it.
struct snd_engine_ops {
    // The client's poly mode (0 off, 1 brain without clients, 2 brain serving clients, 3 client).
    int32_t (*poly_mode)(audio_client_s* client);
    // Queues the destruction and rebuilding of the whole device layer on the engine's main queue;
    // never runs it on the calling thread (an IO thread).
    void (*remake)(audio_client_s* client);
};

struct snd_interface {
    // The process-wide instance, made zeroed on first use; none when memory is short. While it
    // lives, another call gives a separate instance that init refuses and destroy only frees.
    snd_s* (*alloc)();
    // Opens the layer for the engine handle with the speaker route, a logger and the engine's
    // operations (none: poly mode off, no rebuilding): 0, or 1.
    int (*init)(snd_s* snd, audio_client_s* client, int32_t route, qlog_logger* logger, const snd_engine_ops* engine);
    // 0; 19 when the layer refuses the value; 6 without an instance.
    int (*set_param)(snd_s* snd, int32_t number, int32_t value);
    // Closes the layer and frees the instance; none is ignored.
    void (*destroy)(snd_s* snd);

    // Directions: open makes the handle (the device by UID, none for the system default), start
    // and stop run it, close stops and frees it.
    int (*mic_open)(snd_handle** out, audio_client_s* client, const char* uid, snd_io_callback callback,
                    void* user_data);
    int (*mic_start)(snd_handle* handle);
    int (*mic_stop)(snd_handle* handle);
    int (*mic_close)(snd_handle* handle);
    int (*spk_open)(snd_handle** out, audio_client_s* client, const char* uid, snd_io_callback callback,
                    void* user_data);
    int (*spk_start)(snd_handle* handle);
    int (*spk_stop)(snd_handle* handle);
    int (*spk_close)(snd_handle* handle);
    // 0, or 1 when the layer does not take the route.
    int (*spk_set_route)(snd_handle* handle, int32_t route);
    int32_t (*spk_get_route)(snd_handle* handle);
    // Samples per IO request; 0 when the layer has no fixed size.
    uint32_t (*spk_get_io_size)(snd_handle* handle);

    // The current device list (the caller frees it with snd_device_list_free): 0 or a status.
    int (*get_devices)(snd_s* snd, snd_device_list** out);
    int (*set_metrics_callback)(snd_s* snd, snd_metrics_callback callback, void* user_data);
    // One listener; none removes it. 0; 5 when the layer refuses; 6 without a layer.
    int (*set_device_listener)(snd_s* snd, snd_device_listener listener, void* user_data);
    // The layer's id of the output device chosen at its last start; 0 without an instance.
    uint32_t (*get_output_device)();

    // The diagnostic recorder the IO path hands its audio to (snd_recorder.h): stored in the
    // instance and in the layer, none puts the null recorder back; the layer must not run. 0; 6
    // without an instance. The getter answers the one in use (the null recorder after init).
    int (*set_diagnostic)(snd_s* snd, snd_recorder* recorder);
    snd_recorder* (*get_diagnostic)(snd_s* snd);
};
