/*
 * Binds the engine's stream and cue tables to the functions that implement them, and hands both
 * out with the device front end as one shared parts record.
 */
#include "media/audio_client/engine/audio_client_parts.h"

#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/stream/mic_stream.h"
#include "media/audio_client/stream/spk_stream.h"

// The entries are matched by position, so their order must follow audio_client_stream_ops.
// Swapping two of the same signature, such as mic_stream_open_device and _mic_stream_start_audio,
// would still compile.
const audio_client_stream_ops media_stream_client_ops = {
    mic_stream_create,
    mic_stream_destroy,
    mic_stream_set_muted,
    mic_stream_is_muted,
    mic_stream_set_presenter,
    mic_stream_mark_cant_hear,
    mic_stream_get_level,
    mic_stream_get_gap_count,
    mic_stream_set_device_id,
    mic_stream_open_device,
    mic_stream_close_device,
    _mic_stream_start_audio,
    _mic_stream_stop_audio,
    spk_stream_alloc,
    spk_stream_init,
    spk_stream_destroy,
    spk_stream_set_rumble_strips,
    spk_stream_get_rumble_strips,
    spk_stream_set_route,
    spk_stream_get_route,
    spk_stream_set_device_id,
    spk_stream_open_device,
    spk_stream_close_device,
    spk_stream_start_audio,
    spk_stream_stop_audio,
    media_stream_create,
    _media_stream_start,
    _media_stream_stop,
    media_stream_destroy,
};

// The table passes the logger first but audio_cues_create takes the out pointer first, so a lambda
// swaps them; capturing nothing, it converts to a plain function pointer.
const audio_client_cue_ops audio_cues_client_ops = {
    [](qlog_logger* logger, audio_cues** out) { return audio_cues_create(out, logger); },
    audio_cues_destroy,
    audio_cues_preload,
    audio_cues_play,
    audio_cues_stop,
    audio_cues_stop_all,
};

// The record is built on the first call and lives until the process ends, so callers may keep the
// pointer.
const audio_client_parts* audio_client_default_parts()
{
    // The parts this build provides; an absent one is reported where it is needed.
    static const audio_client_parts parts = {snd_front_end(), &media_stream_client_ops, &audio_cues_client_ops};
    return &parts;
}
