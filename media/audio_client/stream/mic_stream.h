#pragma once

// mic_stream: carries the local participant's voice to the audio server. The device layer's
// input thread queues captured 16 kHz samples in a two-second signal buffer; every tick of the
// media stream thread takes whole 20 ms frames out of it, resamples them to the codec's rate,
// measures their level, encodes them into the reused rt packet with the timing fields the server
// uses (ping, echo of the server's time, NTP capture time, client statistics) and writes it to
// the transport. The stream also drives the device-layer state word (restart, active,
// inactive), keeps a network score from the round-trip time and throttles itself when it
// degrades, drops packets while muted when the server allows it, and can simulate losses.
//
// Threads: the device callback runs on the device layer's input thread and touches only the
// signal buffer and the fill extremes; set_muted, set_presenter, mark_cant_hear, get_level and
// is_muted are called from the application's threads (single-word atomics); everything else runs
// on the media stream thread. Failures come back as status codes, a tick's with a disconnect
// class (1 transport, 2 local audio), each with one log line. Audio is never logged, and
// random draws come from the stream's own generator, never the process's.

#include "media/audio_client/stream/stream_clock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>

struct stream_context;
struct codec_t;
struct media_context_s;
struct rt_packet;
struct rt_packet_ntp_timestamp;
struct rt_packet_volume;
struct signal_buf_t;
struct snd_handle;
struct trn_conn_rec;
struct trn_transport;
struct vqe_level_estimator;
struct mic_stream;

// Status codes.
enum {
    MIC_STREAM_OK = 0,
    MIC_STREAM_ERR_FAILED = 1,
    MIC_STREAM_ERR_NO_OUT = 2,
    MIC_STREAM_ERR_NO_MEMORY = 3,
    MIC_STREAM_ERR_SIGNAL_BUFFER = 4,
    MIC_STREAM_ERR_DEVICE_OPEN = 5,
    MIC_STREAM_ERR_DEVICE_START = 6,
    MIC_STREAM_ERR_DEVICE_STOP = 7,
    MIC_STREAM_ERR_NO_FIRST_FRAME = 8,
    MIC_STREAM_ERR_DEVICE_REFUSED = 9,
    MIC_STREAM_ERR_CODEC = 10,
    MIC_STREAM_ERR_RESAMPLER = 11,
    MIC_STREAM_ERR_RENDER = 12,
    MIC_STREAM_ERR_WRITE = 13,
    MIC_STREAM_ERR_ENCODE = 14,
};

// Disconnect classes of a failed tick.
enum {
    MIC_STREAM_CLASS_TRANSPORT = 1,
    MIC_STREAM_CLASS_LOCAL_AUDIO = 2,
};

enum {
    MIC_STREAM_FRAME = 320,           // samples per 20 ms frame at 16 kHz
    MIC_STREAM_SIGNAL_BUFFER = 32000, // two seconds
    MIC_STREAM_LEVEL_MUTED = -255,
    MIC_STREAM_NETWORK_SCORE_MIN = -25,
    MIC_STREAM_THROTTLE_SCORE = -8, // throttled below this score
    MIC_STREAM_RESTART_FRAMES = 26,
};

struct mic_stream_ops {
    void (*close_device)(mic_stream* stream);
    void (*destroy)(mic_stream* stream);
    int (*io_beginning)(mic_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                        void* transport_handle, uint32_t server_flags);
    void (*io_end)(mic_stream* stream);
    void (*report_stats)(mic_stream* stream, uint64_t now_usec);
    void (*mark_cant_hear)(mic_stream* stream);
    bool (*is_muted)(const mic_stream* stream);
    int32_t (*get_level)(const mic_stream* stream);
    int32_t (*get_gap_count)(const mic_stream* stream);
    int (*open_device)(mic_stream* stream);
    int (*read_frame)(mic_stream* stream, int16_t* samples, uint32_t* count, double* capture_time);
    int (*send_frame)(mic_stream* stream, const int16_t* samples, double capture_time, const rt_packet_volume* volumes,
                      size_t volume_count, const rt_packet_ntp_timestamp* ntp, size_t ntp_count);
    int (*set_device_id)(mic_stream* stream, const char* device_id);
    int (*set_muted)(mic_stream* stream, uint8_t muted);
    void (*set_presenter)(mic_stream* stream, uint8_t presenter);
    int (*start_audio)(mic_stream* stream);
    int (*stop_audio)(mic_stream* stream);
    int (*tick)(mic_stream* stream, int32_t* disconnect_class);
};

struct mic_stream {
    mic_stream_ops ops;
    stream_context* context; // borrowed
    std::atomic<int32_t> level;
    uint32_t period_bytes;
    uint32_t period_packets;
    codec_t* codec;         // owned
    void* transport_handle; // borrowed
    uint32_t read_frame;
    uint32_t codec_frame;
    char* device_id; // owned copy, or none for the default device
    std::atomic<int32_t> gap_count;
    std::atomic<uint32_t> muted_frames; // frames since the last mute change
    bool initialised;
    std::atomic<uint64_t> cant_hear;
    uint64_t period_start;
    uint64_t last_send;
    uint64_t last_read;
    uint64_t last_client_stats;
    uint64_t last_ntp;
    uint64_t last_ping;
    vqe_level_estimator* level_estimator; // owned
    bool log_stats;
    uint64_t io_start;
    std::atomic<bool> io_active;
    int64_t send_time_min;
    int64_t send_time_max;
    std::atomic<int8_t> muted; // -1 until the application or the first IO beginning chooses, then 0 or 1
    bool first_io;             // the next IO beginning is the stream's first
    bool no_audio;
    uint32_t tone_phase;
    std::atomic<bool> presenter;
    trn_conn_rec* record;     // private copy, owned
    int16_t* resample_buffer; // codec frame samples, owned
    void* resampler;          // Speex resampler 16 kHz -> codec rate, owned
    rt_packet* packet;        // owned, reused for every send
    int16_t* read_buffer;     // MIC_STREAM_FRAME samples, owned
    uint32_t server_flags;
    signal_buf_t* signal_buffer; // owned
    int32_t simulated_loss_rate; // percent
    uint32_t simulated_losses;
    std::atomic<uint32_t> fill_min;
    std::atomic<uint32_t> fill_max;
    int32_t test_tone;
    uint32_t throttled;
    snd_handle* device;
    const trn_transport* transport; // borrowed; only its write is used
    media_context_s* media_context;
    bool video_sending;
    uint64_t video_sending_cleared;
    int32_t network_score;
    int64_t previous_rtt;
    uint32_t divisor;
    uint32_t frames_sent;   // since IO began
    uint32_t restart_count; // frames sent while a restart is pending
    std::mt19937 random;
    stream_clock clock;
};

// A stream in *out: 0; 2 without out; 3 when memory is short; 4 when the signal buffer cannot be
// made; 1 when the level estimator or the media context cannot be had.
int mic_stream_create(stream_context* context, const char* device_id, int32_t test_tone, uint8_t no_audio,
                      mic_stream** out);
// The operations of the table, by name.
void mic_stream_close_device(mic_stream* stream);
void mic_stream_destroy(mic_stream* stream);
// 0; 10 bad or refused codec mode; 11 resampler; 3 memory; 1 packet objects.
int _mic_stream_io_beginning(mic_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                             void* transport_handle, uint32_t server_flags);
void mic_stream_io_end(mic_stream* stream);
void mic_stream_report_stats(mic_stream* stream, uint64_t now_usec);
void mic_stream_mark_cant_hear(mic_stream* stream);
bool mic_stream_is_muted(const mic_stream* stream);
int32_t mic_stream_get_level(const mic_stream* stream);
int32_t mic_stream_get_gap_count(const mic_stream* stream);
// 0, or 5 when the device layer is missing or refuses the microphone.
int mic_stream_open_device(mic_stream* stream);
// One codec-rate frame for the poly brain: 0 with *count samples (0 when less than a frame is
// queued), or a tick's failure code.
int mic_stream_read_frame(mic_stream* stream, int16_t* samples, uint32_t* count, double* capture_time);
// Sends the (mixed) codec-rate frame with the lists: 0 or a failure code.
int mic_stream_send_frame(mic_stream* stream, const int16_t* samples, double capture_time,
                          const rt_packet_volume* volumes, size_t volume_count, const rt_packet_ntp_timestamp* ntp,
                          size_t ntp_count);
int mic_stream_set_device_id(mic_stream* stream, const char* device_id);
int mic_stream_set_muted(mic_stream* stream, uint8_t muted);
void mic_stream_set_presenter(mic_stream* stream, uint8_t presenter);
// 0; 1 without an open device; 9 when the device layer refused the microphone (23), else 6.
int _mic_stream_start_audio(mic_stream* stream);
// 0; 1 for no stream or one not initialised; 7 when the device does not stop.
int _mic_stream_stop_audio(mic_stream* stream);
// One media-stream pass: 0, or a failure code with the disconnect class in *disconnect_class.
int mic_stream_tick(mic_stream* stream, int32_t* disconnect_class);
// The device layer's input callback.
int mic_stream_device_callback(int16_t* samples, uint32_t count, void* stream, snd_handle* handle, double time);

// Replaces the stream's clock (tests); none restores the engine's monotonic clock.
void mic_stream_set_clock(mic_stream* stream, stream_clock_fn now_nsec, void* context);
