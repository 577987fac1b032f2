#pragma once

// audio_client_session: the record with which the application asks the audio engine for one
// session: where the audio server is, which call and locale, codecs, mute and presenter flags,
// the account's features, the chosen devices, the proxy and the three report callbacks.
//
// Ownership: the caller owns the record it fills and its texts. audio_client_session_dup makes
// the engine's deep copy (every text, the feature array and the proxy's texts), which
// audio_client_session_free releases in full. Nothing here locks; the engine guards its copy
// with its session lock. audio_client_session_log never writes the token or the proxy password.

#include "media/audio_client/stream/stream_types.h"
#include "media/media_types/proxy_param.h"

#include <cstdint>

struct audio_client_session;
struct qlog_logger;

// Called on every client state change with the state (0..8), its status, the context and the
// engine's session copy, on the engine's event-manager thread, under the session lock.
using audio_client_state_cb = void (*)(int32_t state, int32_t status, void* context,
                                       const audio_client_session* session);
// Volume levels and signal strengths of the participants, on the UI bridge's thread.
using audio_client_volumes_cb = void (*)(const audio_client_profile_value* pairs, int32_t count, void* context);
using audio_client_signal_strength_cb = void (*)(const audio_client_profile_value* pairs, int32_t count, void* context);

struct audio_client_session {
    int32_t service;        // 1 speaker only, 2 microphone only, 3 full duplex
    int32_t transport_mode; // 1 ws, 2 udp, 3 dtls, 4 wss
    char* host;
    int32_t base_port;
    char* token;
    char* websocket_url;
    uint32_t call_id;
    uint32_t locale_id;
    int32_t mic_codec; // logged only
    int32_t spk_codec; // the session's codec mode
    int32_t mic_test_tone;
    int32_t spk_test_tone;
    audio_client_state_cb state_cb;
    audio_client_volumes_cb volumes_cb;
    audio_client_signal_strength_cb signal_strength_cb;
    void* context;
    uint8_t mic_mute;
    uint8_t spk_mute;
    uint8_t presenter;
    int32_t spk_route; // 0 default, 2 speaker, 3 bluetooth
    char** features;
    int32_t feature_count;
    char* mic_device_id; // none: the system default
    char* spk_device_id;
    proxy_param_s proxy;
    int32_t use_vqe;
};

// Features the engine tests for.
#define AUDIO_CLIENT_FEATURE_MULTIMIC "multimic_audio_feature"
#define AUDIO_CLIENT_FEATURE_NETWORK_QOS "audio_network_qos_feature"

// Zeroes every field and sets presenter: 0, or 1 for none.
int audio_client_session_init(audio_client_session* session);
// A deep copy, or none for none or when any copy fails (nothing is then left allocated).
audio_client_session* audio_client_session_dup(const audio_client_session* session);
// Frees a copy made by audio_client_session_dup and all it owns; none is ignored.
void audio_client_session_free(audio_client_session* session);
// Frees every feature text and the array and sets the count to 0.
void audio_client_session_free_features(audio_client_session* session);
// 1 when a feature text equals the name exactly (letter case counts), else 0.
int audio_client_session_has_feature(const audio_client_session* session, const char* name);
// Replace the device id by a copy (none clears it): 0, or 2 when the copy fails.
int audio_client_session_set_mic_device_id(audio_client_session* session, const char* id);
int audio_client_session_set_spk_device_id(audio_client_session* session, const char* id);
// Both microphone and speaker muted: a session without computer audio.
bool audio_client_session_without_audio(const audio_client_session* session);
// Stores the base port, call id and locale that the application holds as 64-bit values, each
// only when it fits its field (port 0..65535, ids 0..4294967295): 0, or 1 for none or when any
// value is out of range (the record is then unchanged).
int audio_client_session_set_ids(audio_client_session* session, int64_t base_port, int64_t call_id, int64_t locale_id);
// One info line: "session: s=%d t=%d h=%s:%d ws=%s c=%u l=%u mc=%d sc=%d mm=%d sm=%d f=%d
// md=%s sd=%s px=%s pxu=%s", absent texts written as "null". Nothing for a null argument.
void audio_client_session_log(const audio_client_session* session, qlog_logger* logger);
