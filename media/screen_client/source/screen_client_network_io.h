#pragma once

// screen_client_network_io: the screen-sharing client's one connection to the screen relay. A
// WebSocket that carries screen packets in binary messages; it sends the upgrade headers that
// name the call, the client type and the capabilities, keeps the link alive with heartbeats,
// reconnects by itself after a loss (never after a requested close, a refused upgrade with a 4xx
// status or a refused proxy login) and reports every connection event through one callback.
//
// Threads: every operation and every callback runs on the thread that owns the connection (the
// client's worker); timers fire only inside screen_client_network_io_service, which that thread
// calls, non-blocking, on its tick. The reachability probe runs on its caller's thread with a
// connection of its own and blocks it for its whole run.
//
// Failures: create returns -1 and leaves nothing allocated; sends return -1 when the packet
// cannot be built or the WebSocket refuses it. The session token travels only as the cookie, and
// only over wss:// or to a loopback host; it is never logged.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/async_socket.h"
#include "media/media_types/proxy_param.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_packet.h"

#include <cstddef>
#include <cstdint>

// Events given to the owner.
enum screen_client_network_io_state {
    SCREEN_CLIENT_NETWORK_IO_STATE_OPEN = 1,
    // A frame (data: the VP8 frame).
    SCREEN_CLIENT_NETWORK_IO_STATE_FRAME = 2,
    SCREEN_CLIENT_NETWORK_IO_STATE_KEY_FRAME_REQUEST = 4,
    SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE = 5,
    SCREEN_CLIENT_NETWORK_IO_STATE_FAILED = 6,
    SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_STARTED = 7,
    SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_SWITCHED = 8,
    SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_ENDED = 9,
    SCREEN_CLIENT_NETWORK_IO_STATE_SHARE_REVOKED = 10,
    SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_SENT = 11,
    SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_RECEIVED = 12,
    SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_TIMEOUT = 13,
    SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED = 14,
    SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_SENT = 15,
    SCREEN_CLIENT_NETWORK_IO_STATE_FRAME_ACKNOWLEDGED = 17,
    SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED = 18,
};

enum {
    // Capability bits; a client asks for all four, the reachability probe for none.
    SCREEN_CLIENT_CAPABILITY_QUALITY_CONTROL = 8,
    SCREEN_CLIENT_CAPABILITIES_ALL = 15,
    // The longest display name kept, in bytes (cut on a character boundary).
    SCREEN_CLIENT_DISPLAY_NAME_MAX = 256,
    // Reconnect attempts (since the last connect) made at the short delay, and then at the
    // medium one; later attempts wait the long delay.
    SCREEN_CLIENT_RECONNECT_SHORT_ATTEMPTS = 60,
    SCREEN_CLIENT_RECONNECT_MEDIUM_ATTEMPTS = 90,
};

#define SCREEN_CLIENT_COOKIE_NAME "_relay_session"
#define SCREEN_CLIENT_USER_AGENT "KivoScreen/2.0"
// The override of the relay URL (read as KIVO_ENV_SCREEN_WEBSOCKET_URL).
#define SCREEN_CLIENT_ENV_WEBSOCKET_URL "SCREEN_WEBSOCKET_URL"

// The connection's periods. The defaults are the protocol's; tests shorten them through
// screen_client_network_io_set_periods before they make connections.
struct screen_client_network_io_periods {
    int64_t heartbeat_usec = 30'000'000;
    int64_t heartbeat_timeout_usec = 60'000'000;
    int64_t reconnect_short_usec = 1'000'000;
    int64_t reconnect_medium_usec = 2'000'000;
    int64_t reconnect_long_usec = 5'000'000;
    int probe_attempts = 3;
    int probe_open_timeout_sec = 15;
    int64_t probe_service_usec = 20'000;
};

// The periods new connections take (process-wide; any thread). None restores the defaults.
void screen_client_network_io_set_periods(const screen_client_network_io_periods* periods);
screen_client_network_io_periods screen_client_network_io_get_periods();
// The wait before a reconnect when `attempts` reconnects were scheduled since the last connect.
int64_t screen_client_network_io_reconnect_delay_usec(const screen_client_network_io_periods& periods, int attempts);

// (event, data, length, context); data is valid only during the call.
using screen_client_network_io_event_callback = void (*)(int event, const uint8_t* data, size_t length, void* context);

struct screen_client_network_io;

// Ignores the broken-pipe signal and initialises the WebSocket layer (counted): always 0.
int screen_client_network_io_global_initialize();
void screen_client_network_io_global_terminate();

// Creates a closed connection for the URL (or the override), asking for `capabilities`. The
// display name (may be none) is cut to SCREEN_CLIENT_DISPLAY_NAME_MAX bytes; the token (may be
// none) is the session cookie. -1 without an event callback or URL, for a URL without scheme or
// host, for a token over a clear-text connection to another host, or when the WebSocket cannot
// be made.
int screen_client_network_io_init(screen_client_network_io** out, long capabilities, uint32_t profile_id,
                                  const char* display_name, const char* url, const char* token,
                                  const proxy_param_s* proxy, qlog_logger* logger,
                                  screen_client_network_io_event_callback event_callback,
                                  screen_client_control_callback control_callback, void* context);
// Clears the callbacks and frees everything; no callback follows. Never called from inside one of
// the connection's callbacks.
void screen_client_network_io_destroy(screen_client_network_io* io);

// Sets the upgrade headers and starts opening with the time-out (seconds); cancels a scheduled
// reconnect. The outcome arrives as event 1 or a failure.
int screen_client_network_io_open(screen_client_network_io* io, int timeout_sec);
// A requested close: heartbeats and any scheduled reconnect stop, event 5 follows, and failures
// after it are neither reported nor retried.
int screen_client_network_io_close(screen_client_network_io* io);
// Runs the WebSocket's loop and the connection's timers once without blocking: -1 when the
// WebSocket's run fails (the timers run all the same).
int screen_client_network_io_service(screen_client_network_io* io);
// Waits up to that long for the output to drain: 0 when drained.
int screen_client_network_io_flush(screen_client_network_io* io, int timeout_msec);

int screen_client_network_io_send(screen_client_network_io* io, const screen_client_packet* packet);
// Builds and sends a packet of that type without payload (3, 4, 8, 9).
int screen_client_network_io_share(screen_client_network_io* io);
int screen_client_network_io_unshare(screen_client_network_io* io);
int screen_client_network_io_view(screen_client_network_io* io);
int screen_client_network_io_unview(screen_client_network_io* io);

// Control messages, sent as type 17 to the target peer.
int screen_client_network_io_send_open(screen_client_network_io* io, uint8_t target, uint32_t profile_id,
                                       const char* display_name);
int screen_client_network_io_send_ack(screen_client_network_io* io, uint8_t target, const char* display_name);
int screen_client_network_io_send_nack(screen_client_network_io* io, uint8_t target, const char* display_name);
int screen_client_network_io_send_keyup(screen_client_network_io* io, uint8_t target, uint32_t keycode,
                                        uint32_t keymodifier);
int screen_client_network_io_send_keydown(screen_client_network_io* io, uint8_t target, uint32_t keycode,
                                          uint32_t keymodifier);
int screen_client_network_io_send_mouseup(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          uint32_t mousemodifier);
int screen_client_network_io_send_mousedown(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                            uint32_t mousemodifier);
int screen_client_network_io_send_right_mouseup(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                                uint32_t mousemodifier);
int screen_client_network_io_send_right_mousedown(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                                  uint32_t mousemodifier);
int screen_client_network_io_send_mousemove(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y);
int screen_client_network_io_send_mousedclick(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y);
int screen_client_network_io_send_hscroll(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta);
int screen_client_network_io_send_vscroll(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta);
int screen_client_network_io_send_partclose(screen_client_network_io* io, uint8_t target);
int screen_client_network_io_send_close(screen_client_network_io* io, uint8_t target);

// The granted bits: the relay's X-Strova-Capabilities answer (decimal; 0 when absent or not a
// number) AND the asked bits.
long screen_client_network_io_capabilities(screen_client_network_io* io, long asked);
// The WebSocket's socket, for rate limits and queue sizes.
async_socket* screen_client_network_io_transport(screen_client_network_io* io);
// The profile id and display name (none when absent) given at creation, for the control messages.
uint32_t screen_client_network_io_profile_id(const screen_client_network_io* io);
const char* screen_client_network_io_display_name(const screen_client_network_io* io);
// Reconnects scheduled since the last successful connect.
int screen_client_network_io_reconnect_attempts(const screen_client_network_io* io);

// Call id (path component 3) and client type (component 2) of the effective URL, "unknown" when
// the path is shorter.
const char* screen_client_network_io_call_id(const screen_client_network_io* io);
const char* screen_client_network_io_client_type(const screen_client_network_io* io);

// Whether the relay at the URL accepts a WebSocket through the proxy (may be none): up to the
// probe's attempts, each bounded by its open time-out. Blocks the caller.
bool screen_client_reachability(const char* url, const proxy_param_s* proxy, qlog_logger* logger);
