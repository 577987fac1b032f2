#pragma once

// poly_server: the poly brain's server for the other clients of its room. A DTLS listener on its
// own thread answers new clients with a cookie exchange; each client that passes it gets a poly
// client session, stepped through its handshake and authentication by the server's one gate
// thread, which never waits on any one client. Anyone on the network can knock, so sessions still
// authenticating are capped (POLY_SERVER_MAX_AUTHENTICATING overall and
// POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS per source address, an IPv6 source by its /64);
// others are refused at once, with one log line per burst of refusals. One address may be a
// whole office behind a NAT, or the room client's own host, shared with strangers that knock and
// never ask to join: a new client of a full address takes the place of that address's oldest
// session that no request with the call token has come from yet (it is refused only when all of
// them have been heard), so silent strangers cannot keep a client out, while an address never
// holds more than its places. A place given up is freed at once when the gate has not stepped its
// session yet, else by the gate before its next pass; one log line per burst of places taken
// over. A session holds its media buffers only once authenticated, and no thread at all: on the
// media stream thread the server moves authenticated sessions to its active ring (telling the
// media stream through the event callback, which switches the brain between poly modes 1 and 2),
// and once per microphone frame it reads every client, mixes the clients' microphones with the
// brain's own into the one uplink frame, and sends every client the audio that the brain received
// from the audio server. Microphones are summed in step: each one is held back to the oldest
// capture time; loudspeakers play in step: each client's audio is held back to the slowest
// playout. Each profile id is heard once: the brain's own, and each admitted client's, are
// refused to any later client.
//
// Threads: the listener's, the gate's, and the media stream thread that calls the operations.
// Every per-session failure removes only that session (event 2); the server keeps running.
// The certificate and key come from the caller (poly_credentials.h); the call token is never
// logged.

#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/wire/rt_packet.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct codec_t;
struct dtls_listener;
struct poly_client_session;
struct qlog_logger;
struct signal_buf_t;
struct vqe_level_estimator;

enum {
    POLY_SERVER_PORT = 7201,
    POLY_SERVER_ACCEPT_TIMEOUT_USEC = 1000000,
    POLY_SERVER_VOLUME_EVERY_FRAMES = 4,
    POLY_SERVER_NTP_EVERY_FRAMES = 48,
    POLY_SERVER_MAX_MIC_DELAY_MS = 10000,
    POLY_SERVER_MAX_SPK_DELAY_MS = 8000,
    POLY_SERVER_SYNC_LOG_EVERY = 50,
    POLY_SERVER_MAX_AUTHENTICATING = 16,
    POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS = 4,
    // Refusals less than this apart (µs) belong to one burst, which logs one line.
    POLY_SERVER_REFUSAL_BURST_GAP_USEC = 1000000,
};

// Events of the event callback.
enum {
    POLY_SERVER_CLIENT_ADDED = 1,
    POLY_SERVER_CLIENT_REMOVED = 2,
};

using poly_server_event_fn = void (*)(int32_t event, int32_t count, void* context);

struct poly_server {
    qlog_logger* logger = nullptr;
    dtls_listener* listener = nullptr;
    std::string listen_host = "0.0.0.0";
    int port = POLY_SERVER_PORT;
    std::thread thread;
    std::atomic<bool> thread_running{false};

    // Sessions still authenticating (the gate's) and authenticated ones waiting for the media
    // stream thread; the listener appends to the first, the gate moves them on.
    std::mutex authenticating_mutex;
    std::vector<poly_client_session*> authenticating;
    std::vector<poly_client_session*> authenticated;
    // Sessions of the gate's pass let go for a newer client of their address (the gate may still
    // be stepping them): the gate frees them before its next pass. They are at most one pass's, so
    // room for POLY_SERVER_MAX_AUTHENTICATING is reserved at creation.
    std::vector<poly_client_session*> let_go;
    std::thread gate;
    int gate_wake = -1; // eventfd
    std::atomic<bool> gate_stop{false};
    // Refusals at the caps and places taken over (listener thread only): when the last came, and
    // the burst's count.
    uint64_t last_refusal = 0;
    uint32_t refused_in_burst = 0;
    uint64_t last_take_over = 0;
    uint32_t taken_over_in_burst = 0;
    // Profile ids heard in the room besides the brain's own.
    std::mutex profiles_mutex;
    std::vector<int32_t> profiles;
    std::mutex active_mutex;
    std::vector<poly_client_session*> active;
    std::atomic<int32_t> active_count{0};

    poly_server_event_fn callback = nullptr;
    void* context = nullptr;

    codec_t* codec = nullptr; // borrowed
    int32_t frame_samples = 0;
    int32_t sample_rate = 0;
    std::vector<float> mix;
    std::vector<int16_t> scratch;
    std::vector<int16_t> encoded_source;
    signal_buf_t* local_mic = nullptr;
    // Set when the brain's microphone closed; the media stream thread then empties local_mic.
    std::atomic<bool> local_mic_reset{false};
    vqe_level_estimator* level = nullptr;
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    std::vector<rt_packet_volume> spk_volumes;
    std::vector<rt_packet_signal_strength> spk_qualities;
    std::vector<rt_packet_ntp_timestamp> spk_ntp;
    int32_t own_profile_id = 0;
    std::string call_token;
    uint64_t frame_counter = 0; // samples
    std::atomic<double> ref_spk_delay_ms{0};
    std::atomic<double> local_mic_delay_ms{0};
};

// 0 with the server in *out, or -1 (everything built is released). A port of 0 takes any free
// port (poly_server_bound_port tells which).
int poly_server_create(poly_server** out, qlog_logger* logger, int port, const unsigned char* certificate,
                       size_t certificate_length, const unsigned char* key, size_t key_length, codec_t* codec,
                       int32_t own_profile_id, const char* call_token, poly_server_event_fn callback, void* context);
// Before start: the local address to listen on ("0.0.0.0" unless set).
void poly_server_set_listen_host(poly_server* server, const char* host);
codec_t* poly_server_get_codec(poly_server* server);
// Starts the listener's thread: 0 or -1.
int poly_server_start(poly_server* server);
// The port the running listener is bound to, 0 while it is not listening.
int poly_server_bound_port(poly_server* server);
// Moves authenticated sessions to the active ring (failed ones the gate has destroyed already).
int poly_server_process_authenticating(poly_server* server);
// Sessions still authenticating.
int32_t poly_server_authenticating_count(poly_server* server);
// Takes a profile id for a client: false when the brain or another client holds it. Any thread.
bool poly_server_claim_profile(poly_server* server, int32_t profile_id);
void poly_server_release_profile(poly_server* server, int32_t profile_id);

// What send_frame takes and gives besides the brain's microphone frame.
struct poly_server_frame_io {
    // In: the brain's capture time (seconds, 0 unknown), mute, its local speaker delay (ms) and
    // the last speaker frame from the audio server (may be none).
    double capture_time = 0;
    bool muted = false;
    double local_spk_delay_ms = 0;
    const media_stream_poly_frame* spk_frame = nullptr;
    // Out: the mixed uplink frame (frame samples), the volume and NTP lists when due (else
    // empty), the reference speaker delay (ms) and the active count.
    int16_t* mixed = nullptr;
    std::vector<rt_packet_volume>* volumes = nullptr;
    std::vector<rt_packet_ntp_timestamp>* ntp = nullptr;
    double ref_spk_delay_ms = 0;
    int32_t active_count = 0;
};
// One microphone frame of the brain (samples may be none): 0, or -1 for a count other than the
// frame samples.
int poly_server_send_frame(poly_server* server, const int16_t* samples, uint32_t count, poly_server_frame_io* io);
// Stops the listener, joins its thread and removes every session: 0.
int poly_server_stop(poly_server* server);
void poly_server_destroy(poly_server* server);
int32_t poly_server_active_count(poly_server* server);

// The soft clipper of the mix: values up to 0.9 in magnitude pass unchanged; above, the curve
// bends continuously and monotonically towards ±1 without reaching it.
float poly_server_soft_clip(float value);

// The media stream's table over this server; the server serves the installed poly credentials
// (poly_credentials_install), and cannot be made without them.
extern const media_stream_poly_server_ops poly_server_media_stream_ops;
// For tests: where servers made through the table listen (none and 0 restore "0.0.0.0" and the
// media stream's port).
void poly_server_set_media_stream_listen(const char* host, int port);
// For tests: the last server made through the table, or none.
poly_server* poly_server_media_stream_last();
