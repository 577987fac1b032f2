/*
 * Maps client state and event codes to fixed text through two constant tables, with a range check
 * before each lookup. The returned strings are literals, so callers never free them and may keep
 * the pointers.
 */
#include "media/audio_client/stream/stream_types.h"

namespace {

// Indexed directly by audio_client_state, so the order must follow the enum: 4 gives "failed to
// connect".
const char* const kStateNames[] = {"initialized",
                                   "connecting",
                                   "connected",
                                   "reconnecting",
                                   "failed to connect",
                                   "disconnecting",
                                   "disconnected normally",
                                   "disconnected abnormally",
                                   "server hungup"};

// Events count from 1, so entry i belongs to code i + 1.
const char* const kEventNames[] = {"device_unavailable",
                                   "device_available",
                                   "default_device_changed",
                                   "media_stream_server_hungup",
                                   "media_stream_fail_to_connect",
                                   "media_stream_disconnect_normal",
                                   "media_stream_disconnect_abnormal",
                                   "media_stream_reconnecting",
                                   "media_stream_connecting",
                                   "media_stream_connected",
                                   "media_stream_quality"};

} // namespace

const char* audio_client_state_name(int32_t state)
{
    return state >= 0 && state <= 8 ? kStateNames[state] : "unknown";
}

int32_t audio_client_state_value(int32_t state)
{
    return state >= 0 && state <= 8 ? state : -1;
}

const char* audio_client_event_name(int32_t event)
{
    // Code 11 reads entry 10, the last one; 0 and 12 give "unknown".
    return event >= 1 && event <= 11 ? kEventNames[event - 1] : "unknown";
}
