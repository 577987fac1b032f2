#pragma once

// poly_client_session: on a poly brain, one connected poly client of the room. Until it is
// authenticated the poly server's gate thread steps it, never waiting: the DTLS handshake (1 s at
// most), then the authentication exchange (the client's session token must begin with the
// brain's call token, an empty call token authorises nobody; the profile id it names must not be
// held by the brain or another client; 5 s at most between packets, 10 s in all). Until then it
// holds no media buffers and logs at debug level only; why it failed is kept for the server's one
// line. Afterwards the poly server uses it on the media stream thread only: each service reads
// the client's pending packets into a jitter buffer and keeps the client's clock offset,
// round-trip time and playout delay; each frame is decoded into the microphone buffer, and the
// speaker frames the server hands it are delayed in the speaker buffer and sent to the client.
// The poly server sets both buffers' read delays so that the room plays and records in step.
//
// Until a client's first authentication request with the room's call token comes, nothing tells
// it from a stranger who knocked and fell silent: the server may let such a session go from its
// listener's thread, for a newer client of the same address, and the gate's next step fails it.
// Which of the two comes first is decided once, atomically.
//
// States: 0 created, 2 authenticating, 1 failed, 3 authenticated. The session token is never
// logged.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct auth_packet;
struct codec_t;
struct dtls_peer;
struct jitter_buffer_t;
struct playout_delay_filter_t;
struct poly_server;
struct qlog_logger;
struct rt_packet;
struct signal_buf_t;

enum {
    POLY_CLIENT_SESSION_CREATED = 0,
    POLY_CLIENT_SESSION_FAILED = 1,
    POLY_CLIENT_SESSION_AUTHENTICATING = 2,
    POLY_CLIENT_SESSION_AUTHENTICATED = 3,
};

enum {
    POLY_CLIENT_SESSION_RECEIVE_BUFFER = 2048,
    POLY_CLIENT_SESSION_SIGNAL_BUFFER = 160000, // 10 s at 16 kHz
    POLY_CLIENT_SESSION_MAX_AUTH_REQUESTS = 9,
    POLY_CLIENT_SESSION_MAX_EMPTY_SERVICES = 400,
    POLY_CLIENT_SESSION_CLOCK_RING = 8,
    POLY_CLIENT_SESSION_HANGUP = -2, // service result: the client hung up
    POLY_CLIENT_SESSION_HANDSHAKE_TIMEOUT_USEC = 1000000,
};

// Phases of state 2.
enum {
    POLY_CLIENT_SESSION_HANDSHAKE = 0,
    POLY_CLIENT_SESSION_AUTHENTICATION = 1,
};

// Standing of a session while it authenticates: nothing heard yet, a request with the call token
// heard, or let go for a newer client of its address.
enum {
    POLY_CLIENT_SESSION_UNHEARD = 0,
    POLY_CLIENT_SESSION_HEARD = 1,
    POLY_CLIENT_SESSION_LET_GO = 2,
};

struct poly_client_session {
    std::atomic<int32_t> state{POLY_CLIENT_SESSION_CREATED};
    std::atomic<int32_t> standing{POLY_CLIENT_SESSION_UNHEARD};
    poly_server* server = nullptr; // borrowed
    qlog_logger* logger = nullptr;
    dtls_peer* peer = nullptr; // owned
    uint8_t receive_buffer[POLY_CLIENT_SESSION_RECEIVE_BUFFER];
    uint64_t receive_time = 0; // nanoseconds, of the last read packet
    // While authenticating (gate thread only): the phase, the time (µs) by which the phase or the
    // next packet must come, the end of the whole exchange, the requests so far and why it failed.
    int32_t phase = POLY_CLIENT_SESSION_HANDSHAKE;
    uint64_t deadline = 0;
    uint64_t auth_deadline = 0;
    int32_t requests = 0;
    const char* failure = nullptr;
    uint64_t wake_at = 0;
    // Under the server's authenticating mutex: whether the gate has taken the session into a pass.
    bool in_gate = false;
    bool profile_claimed = false;
    auth_packet* first_request = nullptr;
    auth_packet* response = nullptr;
    uint8_t* response_bytes = nullptr;
    size_t response_length = 0;
    std::string call_token;
    int32_t profile_id = 0;

    codec_t* codec = nullptr;
    int32_t frame_samples = 0;
    std::vector<int16_t> frame;
    jitter_buffer_t* jitter = nullptr;
    signal_buf_t* mic_buf = nullptr;
    signal_buf_t* spk_buf = nullptr;
    rt_packet* send_packet = nullptr;
    uint16_t last_seq = 0;
    int32_t timeouts = 0;

    double client_time = 0;  // nanoseconds
    double mic_ntp_time = 0; // seconds
    int32_t frames_without_ntp = 0;
    bool silent = false;

    double clock_offsets[POLY_CLIENT_SESSION_CLOCK_RING] = {};
    double clock_rtts[POLY_CLIENT_SESSION_CLOCK_RING] = {};
    int32_t clock_fill = 0;
    double mean_offset = 0;
    double mean_rtt = 0;
    double skew_sum = 0;
    int32_t skew_samples = 0;
    double skew = 2147483647.0;

    double filtered_playout_delay = 0;
    playout_delay_filter_t* playout_filter = nullptr;
    int32_t ready = 0;
    uint64_t frames_produced = 0;
};

// 0 with the session in *out, or -1 (everything built is released; the peer stays the caller's).
int poly_client_session_create(poly_client_session** out, poly_server* server, dtls_peer* peer, qlog_logger* logger,
                               const char* call_token);
int32_t poly_client_session_get_state(const poly_client_session* session);
// Begins the handshake (state 2) at the monotonic time now (µs).
void poly_client_session_start(poly_client_session* session, uint64_t now);
// Runs the handshake and authentication as far as they go without waiting, when the peer's
// socket is readable or the wake time passed: the new state; while it is 2, *wake_at (when given)
// is the time (µs) by which the session must be stepped again.
int32_t poly_client_session_step(poly_client_session* session, uint64_t now, uint64_t* wake_at);
// Any thread: lets a session go that no request with the call token has come from yet (true; its
// next step fails it), or keeps one that has been heard (false).
bool poly_client_session_let_go_if_unheard(poly_client_session* session);
// Why the authentication failed ("" unless it did).
const char* poly_client_session_failure(const poly_client_session* session);
void poly_client_session_close(poly_client_session* session);
int32_t poly_client_session_get_frame_samples(const poly_client_session* session);
// Takes one packet from the jitter buffer and queues one frame in the microphone buffer: 0.
int poly_client_session_prepare_frame(poly_client_session* session);
// One frame from the microphone buffer (samples: frame samples) with the stamp of its first
// sample in seconds: 0.
int poly_client_session_produce_frame(poly_client_session* session, int16_t* samples, uint32_t* count, double* time);
int poly_client_session_write_speaker(poly_client_session* session, const int16_t* samples, uint32_t count);
// One frame from the speaker buffer and the buffer's read delay in samples: 0.
int poly_client_session_read_speaker(poly_client_session* session, int16_t* samples, uint32_t* count, uint32_t* delay);
// Reads every waiting packet of the client: 0, -1 when the session must go (I/O error or 400
// empty services in a row), POLY_CLIENT_SESSION_HANGUP when the client hung up.
int poly_client_session_service(poly_client_session* session, int64_t timeout);
codec_t* poly_client_session_get_codec(poly_client_session* session);
rt_packet* poly_client_session_get_send_packet(poly_client_session* session);
// Stamps the packet with the brain's clock, renders it and writes it without waiting: 0 or -1.
int poly_client_session_send(poly_client_session* session, rt_packet* packet);
int32_t poly_client_session_jitter_buffer_size(poly_client_session* session);
// Times in milliseconds.
void poly_client_session_get_sync(poly_client_session* session, double* mean_rtt, int32_t* unused, double* client_time,
                                  double* playout_delay, double* mean_offset, double* skew);
void poly_client_session_set_mic_delay(poly_client_session* session, uint32_t samples);
void poly_client_session_set_speaker_delay(poly_client_session* session, uint32_t samples);
int32_t poly_client_session_get_profile_id(const poly_client_session* session);
bool poly_client_session_is_silent(const poly_client_session* session);
int32_t poly_client_session_get_ready(const poly_client_session* session);
// Gives the profile id back to the server, destroys the peer and frees everything; none is ignored.
void poly_client_session_destroy(poly_client_session* session);

// The session's clock estimate for one received packet (r: receive time, server_time: the
// client's send time, echo_time: the brain's time echoed back, all nanoseconds). Exposed for tests.
void poly_client_session_clock_sample(poly_client_session* session, uint64_t r, uint64_t server_time,
                                      uint64_t echo_time);
