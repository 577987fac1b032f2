#pragma once

// stream_types: the audio client's codes and report values that its streams use as well: the
// client states and the events of the event manager, the device layer's states, the poly modes,
// the status codes and the statuses reported with a state, and the {profile id, value} pairs of
// the volume and signal-strength reports with the sink that carries them, and the names of the
// states and events. Plain definitions; the client handle's header includes them, so its users see
// them there.

#include <cstdint>

// Client states.
enum audio_client_state {
    AUDIO_CLIENT_STATE_INITIALIZED = 0,
    AUDIO_CLIENT_STATE_CONNECTING = 1,
    AUDIO_CLIENT_STATE_CONNECTED = 2,
    AUDIO_CLIENT_STATE_RECONNECTING = 3,
    AUDIO_CLIENT_STATE_FAILED_TO_CONNECT = 4,
    AUDIO_CLIENT_STATE_DISCONNECTING = 5,
    AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY = 6,
    AUDIO_CLIENT_STATE_DISCONNECTED_ABNORMALLY = 7,
    AUDIO_CLIENT_STATE_SERVER_HUNGUP = 8,
};

// Events of the event manager.
enum audio_client_event {
    AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE = 1,
    AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE = 2,
    AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED = 3,
    AUDIO_CLIENT_EVENT_SERVER_HUNGUP = 4,
    AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT = 5,
    AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL = 6,
    AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL = 7,
    AUDIO_CLIENT_EVENT_RECONNECTING = 8,
    AUDIO_CLIENT_EVENT_CONNECTING = 9,
    AUDIO_CLIENT_EVENT_CONNECTED = 10,
    AUDIO_CLIENT_EVENT_QUALITY = 11,
};

// Device-layer states (snd_state).
enum {
    AUDIO_CLIENT_SND_ACTIVE = 0,
    AUDIO_CLIENT_SND_RESTART = 1,
    AUDIO_CLIENT_SND_INACTIVE = 2,
    AUDIO_CLIENT_SND_INTERRUPTED = 3,
    AUDIO_CLIENT_SND_FAILED = 4,
};

// Poly modes.
enum {
    AUDIO_CLIENT_POLY_OFF = 0,
    AUDIO_CLIENT_POLY_BRAIN_ACCEPT = 1,
    AUDIO_CLIENT_POLY_BRAIN_SERVING = 2,
    AUDIO_CLIENT_POLY_CLIENT = 3,
};

// Status codes.
enum {
    AUDIO_CLIENT_OK = 0,
    AUDIO_CLIENT_ERR_ARGUMENT = 1,
    AUDIO_CLIENT_ERR_NO_MEMORY = 2,
    AUDIO_CLIENT_ERR_SND_INIT = 4,
    AUDIO_CLIENT_ERR_MIC_REFUSED = 7,
    AUDIO_CLIENT_ERR_SND_PARAM = 9,
    AUDIO_CLIENT_ERR_ALREADY_STARTED = 15,
    AUDIO_CLIENT_ERR_STOPPING = 16,
    AUDIO_CLIENT_ERR_NO_SESSION = 17,
    AUDIO_CLIENT_ERR_MEDIA_STREAM = 18,
    AUDIO_CLIENT_ERR_UI_BRIDGE_CREATE = 20,
    AUDIO_CLIENT_ERR_UI_BRIDGE_START = 21,
    AUDIO_CLIENT_ERR_NOT_SUPPORTED = 23,
    AUDIO_CLIENT_ERR_DEVICE_LIST = 26,
    AUDIO_CLIENT_ERR_BUFFER_TOO_SMALL = 29,
    AUDIO_CLIENT_ERR_MISSING_ARGUMENT = 37,
    AUDIO_CLIENT_ERR_NO_EVENT_MANAGER = 43,
    AUDIO_CLIENT_ERR_LOCAL_ADDRESSES = 45,
    AUDIO_CLIENT_ERR_INAPPROPRIATE_STATE = 51,
    AUDIO_CLIENT_ERR_LOCK = 58,
    AUDIO_CLIENT_ERR_DEVICE = 67,
    AUDIO_CLIENT_ERR_ROUTE_REFUSED = 68,
};

// Statuses reported with a state.
enum {
    AUDIO_CLIENT_STATUS_POOR_CONNECTION = 59,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP = 60,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_301 = 61,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_500 = 62,
    AUDIO_CLIENT_STATUS_REFUSED = 63,
    AUDIO_CLIENT_STATUS_AT_CAPACITY = 64,
    AUDIO_CLIENT_STATUS_POLY_FAILED = 66,
    AUDIO_CLIENT_STATUS_MIC_FAILURE = 67,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_302 = 69,
    AUDIO_CLIENT_STATUS_PROXY_AUTH = 76,
};

enum {
    AUDIO_CLIENT_PING_RING = 100,
    AUDIO_CLIENT_POLY_LOG_MAX = 1024,
};

// Names: "unknown" outside the tables; the state value is -1 outside 0..8.
const char* audio_client_state_name(int32_t state);
int32_t audio_client_state_value(int32_t state);
const char* audio_client_event_name(int32_t event);

// One {profile id, value} pair of a volume or signal-strength report.
struct audio_client_profile_value {
    int32_t profile_id;
    int32_t value;
};

// What the speaker stream calls with each report: (pairs, count, the bridge). 0, or 1 when the
// report was dropped.
using audio_client_report_sink = int (*)(const audio_client_profile_value* pairs, int32_t count, void* bridge);
