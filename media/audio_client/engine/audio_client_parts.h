#pragma once

// The parts that an audio client handle builds its sessions from: the device layer's front end
// (snd.h), the three streams of a session (microphone, speaker, media stream) and the cue
// player. The handle reaches each through the table of operations given here, so that the
// engine core does not depend on how a part is made and the logic tests can drive the core
// through scripted doubles. audio_client_default_parts() names the parts of the product; a part
// it does not name yet is absent, and what needs it fails with its status (no device layer:
// the device layer cannot be made; no streams: a session cannot start; no cue player: the cue
// operations answer 1).
//
// Every stream and cue operation runs on the thread the engine calls it on (the application's
// thread for set-up and control, the media stream thread for the streams' own work); the
// tables themselves are constant and shared.

#include "media/audio_client/engine/audio_client_session.h"

#include <cstdint>

struct media_stream;
struct mic_stream;
struct qlog_logger;
struct snd_interface;
struct spk_stream;
struct stream_context;
struct trn_conn_rec;
struct audio_cues;

struct audio_client_stream_ops {
    // Microphone stream: create → 0 or its status, with the stream in *out.
    int (*mic_create)(stream_context* context, const char* device_id, int32_t test_tone, uint8_t no_audio,
                      mic_stream** out);
    void (*mic_destroy)(mic_stream* stream);
    int (*mic_set_muted)(mic_stream* stream, uint8_t muted);
    bool (*mic_is_muted)(const mic_stream* stream);
    void (*mic_set_presenter)(mic_stream* stream, uint8_t presenter);
    void (*mic_mark_cant_hear)(mic_stream* stream);
    int32_t (*mic_get_level)(const mic_stream* stream);
    int32_t (*mic_get_gap_count)(const mic_stream* stream);
    int (*mic_set_device_id)(mic_stream* stream, const char* device_id);
    int (*mic_open_device)(mic_stream* stream);
    void (*mic_close_device)(mic_stream* stream);
    int (*mic_start_audio)(mic_stream* stream);
    int (*mic_stop_audio)(mic_stream* stream);

    // Speaker stream: alloc → none when memory is short; init → 0 or its status.
    spk_stream* (*spk_alloc)();
    int (*spk_init)(spk_stream* stream, stream_context* context, const char* device_id, int32_t test_tone,
                    uint8_t no_audio, audio_client_report_sink volumes, void* volumes_context,
                    audio_client_report_sink strengths, void* strengths_context);
    void (*spk_destroy)(spk_stream* stream);
    int (*spk_set_rumble_strips)(spk_stream* stream, uint8_t enable);
    bool (*spk_get_rumble_strips)(const spk_stream* stream);
    int (*spk_set_route)(spk_stream* stream, int32_t route);
    int32_t (*spk_get_route)(const spk_stream* stream);
    int (*spk_set_device_id)(spk_stream* stream, const char* device_id);
    int (*spk_open_device)(spk_stream* stream);
    void (*spk_close_device)(spk_stream* stream);
    int (*spk_start_audio)(spk_stream* stream);
    int (*spk_stop_audio)(spk_stream* stream);

    // Media stream: create → 0 or its status; start → 0 or its start result (4, 5 and 6 are
    // device failures, 7 a microphone the device layer refused); stop → 0 or its status.
    int (*media_create)(stream_context* context, qlog_logger* logger, mic_stream* mic, spk_stream* spk,
                        const trn_conn_rec* record, media_stream** out);
    int (*media_start)(media_stream* stream);
    int (*media_stop)(media_stream* stream);
    // Stops the stream, joins its thread and frees it.
    void (*media_destroy)(media_stream* stream);
};

struct audio_client_cue_ops {
    // 0 with the player in *out, or its status.
    int (*create)(qlog_logger* logger, audio_cues** out);
    void (*destroy)(audio_cues* cues);
    // From the folder, or from the program's own cue sounds for none.
    int (*preload)(audio_cues* cues, const char* folder);
    int (*play)(audio_cues* cues, int32_t cue_id, uint8_t loop, uint8_t retrigger);
    int (*stop)(audio_cues* cues, int32_t cue_id);
    int (*stop_all)(audio_cues* cues);
};

struct audio_client_parts {
    const snd_interface* snd;
    const audio_client_stream_ops* streams;
    const audio_client_cue_ops* cues;
};

// The product's parts.
const audio_client_parts* audio_client_default_parts();
// The product's stream part (the microphone, speaker and media streams) and cue part (the cue
// player), as the default parts name them.
extern const audio_client_stream_ops media_stream_client_ops;
extern const audio_client_cue_ops audio_cues_client_ops;
