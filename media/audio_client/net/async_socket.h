#pragma once

// async_socket: the byte stream under every WebSocket of the media libraries. A TCP connection
// driven by an event loop on the caller's thread, with its own event base and DNS resolver,
// optional TLS, read and write time-outs, an open time-out, timers, rate limits and statistics.
// The host's addresses of either family (IPv4 and IPv6; a numeric address of either) are tried
// in the resolver's order until one connects; only the last failure reaches the owner.
//
// Every kind of socket (direct, or through an HTTP or SOCKS proxy: see async_proxy_client.h)
// starts with the same operation table, so its users need not know which kind they hold; a
// proxy socket's table holds the direct socket's own operations for the byte stream. Each
// operation takes the socket as its first argument: socket->connect(socket, 10).

#include "media/audio_client/base/qlog_logger.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

struct event;
struct evbuffer;
struct timeval;

// Socket flags given at creation.
enum {
    // The socket's buffered events lock themselves, so another thread may queue output.
    ASYNC_SOCKET_FLAG_THREADSAFE = 1 << 0,
    // TLS to the target.
    ASYNC_SOCKET_FLAG_SSL = 1 << 1,
    // Written bytes go to the network at once, not at the next run of the loop.
    ASYNC_SOCKET_FLAG_WRITE_AT_ONCE = 1 << 2,
};

// Events given to the owner.
enum {
    ASYNC_SOCKET_EVENT_CONNECTED = 0,
    ASYNC_SOCKET_EVENT_ERROR = 1,
    ASYNC_SOCKET_EVENT_EOF = 2,
    ASYNC_SOCKET_EVENT_TIMEOUT = 3,
    ASYNC_SOCKET_EVENT_DISCONNECTED = 4,
    ASYNC_SOCKET_EVENT_CLOSED = 5,
    // The proxy handshake failed.
    ASYNC_SOCKET_EVENT_PROXY_ERROR = 6,
    // The proxy wants or refused credentials.
    ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR = 7,
    // The open time-out given to connect expired.
    ASYNC_SOCKET_EVENT_OPEN_TIMEOUT = 8,
};

// Results.
enum {
    ASYNC_SOCKET_OK = 0,
    ASYNC_SOCKET_NO_MEMORY = 1,
    ASYNC_SOCKET_FAILED = 2,
    ASYNC_SOCKET_NOT_DRAINED = 3,
    ASYNC_SOCKET_INVALID = 4,
    ASYNC_SOCKET_THREADING_FAILED = 6,
    ASYNC_SOCKET_SSL_FAILED = 7,
    ASYNC_SOCKET_TIMEOUT = 15,
    ASYNC_SOCKET_ERROR_REPORTED = 16,
};

// Loop flags.
enum {
    ASYNC_SOCKET_LOOP_NONBLOCK = 1,
    ASYNC_SOCKET_LOOP_ONCE = 2,
    ASYNC_SOCKET_LOOP_NO_EXIT_ON_EMPTY = 4,
};

struct async_socket;

using async_socket_callback = void (*)(async_socket* socket, int event, void* user_data);
// A timer's callback: (unused descriptor, event flags, argument).
using async_socket_timer_callback = void (*)(int fd, short what, void* argument);

struct async_socket {
    // Resolves and connects; the owner hears event 0 once the connection (and TLS, and the
    // proxy handshake) is up. An open time-out in seconds (0 = none) reports event 8.
    int (*connect)(async_socket* socket, int open_timeout_sec);
    // Queues bytes: 0, or 2 without a stream or on failure.
    int (*write)(async_socket* socket, const void* bytes, size_t length);
    // Moves the buffer's contents to the output: 0, or 2 (and event 1) on failure.
    int (*write_buffer)(async_socket* socket, evbuffer* buffer);
    // Runs the loop until the output is drained: 0; 3 when the time ran out or writing failed;
    // 4 without a stream; 1 when its timer cannot be made.
    int (*flush)(async_socket* socket, int timeout_msec);
    // Timers on the socket's event base (valid until the next connect or destroy).
    int (*timer_new)(async_socket* socket, event** out, async_socket_timer_callback callback, void* argument);
    int (*timer_add)(async_socket* socket, event* timer, const timeval* time);
    int (*timer_del)(async_socket* socket, event* timer);
    int (*timer_pending)(async_socket* socket, event* timer, int* pending);
    void (*timer_free)(async_socket* socket, event* timer);
    // Runs the loop with ASYNC_SOCKET_LOOP_* flags: 0, or 2 when the loop fails.
    int (*loop)(async_socket* socket, int flags);
    // Runs the loop until *flag is non-zero (0), the socket reported an error (16) or the time
    // (microseconds) ran out (15); 4 for a time-out of 0; 2 when the loop fails.
    int (*loop_until)(async_socket* socket, const int* flag, int64_t timeout_usec);
    // Makes a running loop return (from any thread): 0, or 2.
    int (*loopexit)(async_socket* socket);
    // Closes the connection: event 4 when it was connected, then 5. 2 without a stream.
    int (*close)(async_socket* socket);
    // Token-bucket limits in bytes per second, refilled ticks_per_second times a second. Kept
    // and applied at connect when there is no stream yet. 0; 2 on failure; 4 for bad values.
    int (*set_rate_limit)(async_socket* socket, size_t read_rate, size_t read_burst, size_t write_rate,
                          size_t write_burst, int ticks_per_second);
    int (*remove_rate_limit)(async_socket* socket);
    // Puts TLS to the host on the stream.
    int (*set_ssl_enabled)(async_socket* socket, const char* host);
    // Bytes the rate limit lets the stream write now.
    ssize_t (*get_max_to_write)(async_socket* socket);
    // Bytes queued and not yet written.
    size_t (*get_pending_output)(async_socket* socket);
    // Totals of the rate-limit group (0 and 0 without one). Returns 0.
    int (*get_rate_totals)(async_socket* socket, uint64_t* read, uint64_t* written);
    int (*reset_rate_totals)(async_socket* socket);
    const char* (*get_error_message)(async_socket* socket);
    int (*get_errno)(async_socket* socket);
    // Formatted text appended to the output: 0, or 2 (and event 1) on failure.
    int (*printf)(async_socket* socket, const char* format, ...) __attribute__((format(printf, 2, 3)));
    int (*vprintf)(async_socket* socket, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    bool (*is_connected)(async_socket* socket);
    void (*set_logger)(async_socket* socket, qlog_logger* logger);
    // Closes and frees the socket.
    void (*destroy)(async_socket* socket);
    // The socket whose operations carry this one's bytes: none for a socket that carries its own.
    // A proxy socket takes the direct socket's operations for everything but connect,
    // is_connected, set_logger and destroy, and names that socket here, so those operations work
    // on it directly.
    async_socket* carrier;
};

// Counted process-wide set-up of the socket layer (the event library's pthread locking and the
// TLS library): 0; 6 or 7 when the first call fails (the count is then left as it was).
int async_socket_initialize();
void async_socket_terminate();

// A direct socket to host and port. Received bytes are moved to the destination (discarded
// when there is none). Time-outs in seconds, 0 = none. 0 with the socket in *out, or 1.
int async_socket_create(async_socket** out, qlog_logger* logger, const char* host, uint16_t port, evbuffer* destination,
                        async_socket_callback callback, void* user_data, uint32_t flags, int read_timeout_sec,
                        int write_timeout_sec);
// The same without TLS whatever the flags say, and with TLS whatever they say.
int async_socket_create_plain(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                              evbuffer* destination, async_socket_callback callback, void* user_data, uint32_t flags,
                              int read_timeout_sec, int write_timeout_sec);
int async_socket_create_ssl(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                            evbuffer* destination, async_socket_callback callback, void* user_data, uint32_t flags,
                            int read_timeout_sec, int write_timeout_sec);

// "connected", "error", "eof", "timeout", "disconnected", "closed"; "unknown" otherwise.
const char* async_socket_event_name(int event);

// The host as it stands before a port in a request line or header: an IPv6 address in brackets
// ("[::1]"), a name or IPv4 address as it is.
std::string async_socket_host_for_authority(const std::string& host);

// A line "<module>: <message>" to the logger (nothing without one).
void async_socket_log(qlog_logger* logger, int level, const char* module, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
