#pragma once

// spk_stream: turns the packets from the audio server into sound. The media stream thread hands
// it every received packet (spk_stream_receive) and calls its service once per 20 ms pass: the
// service puts rt packets through the jitter buffer, decodes one frame or conceals a loss,
// resamples it to 16 kHz, time-compresses while the jitter buffer asks to shrink, delays it by
// the media sync hub's lip-sync offset through a cross-fading delay line and queues it in a
// two-second signal buffer, from which the device layer's output callback plays, mixed with the
// cues. Along the way it reports the participants' volumes and signal strengths, computes the
// up-link and down-link quality, posts the media context's quality events, plays the rumble cue
// on a poor connection, hands audio timing records to the sync hub, and notices server
// hang-ups and silent transports. Frame production (spk_frame_production), the quality checks and
// events (spk_quality) and the sync timing (spk_sync_timing) live in file pairs of their own; this
// pair keeps the stream's life, its device, receiving and the service.
//
// Threads: the output callback runs on the device layer's output thread and shares only the
// signal buffer, the start-up, trimming and settled flags and its own counters (atomics) with
// the media stream thread, which runs everything else. The API's calls (route, rumble strips)
// come under the audio client's speaker-stream lock. Failures of the service come back as a code
// with a disconnect class (1 transport, 2 local audio, 3 server hang-up), each with one log line;
// bad packets are logged and skipped. Audio and tokens are never logged, and random draws come
// from the stream's own generator.

#include "media/audio_client/base/media_sync_hub.h"
#include "media/audio_client/stream/stream_clock.h"
#include "media/audio_client/stream/stream_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

struct stream_context;
struct codec_t;
struct delay_line_t;
struct jitter_buffer_t;
struct rt_packet;
struct rt_packet_ntp_timestamp;
struct signal_buf_t;
struct signal_strength_table_t;
struct snd_handle;
struct trn_conn_rec;
struct trn_transport;
struct vqe_level_estimator;

// Status codes.
enum {
    SPK_STREAM_OK = 0,
    SPK_STREAM_ERR_FAILED = 1,
    SPK_STREAM_ERR_NO_MEMORY = 2, // also: transport service failure in the service
    SPK_STREAM_ERR_NO_DATA = 3,   // the service: nothing received for the receive time-out
    SPK_STREAM_ERR_DEVICE = 4,    // the service: device not ready or signal buffer too full
    SPK_STREAM_ERR_DEVICE_OPEN = 5,
    SPK_STREAM_ERR_DEVICE_START = 6,
    SPK_STREAM_ERR_DEVICE_REFUSED = 7,
    SPK_STREAM_ERR_DEVICE_STOP = 8,
    SPK_STREAM_ERR_CODEC = 11,
    SPK_STREAM_ERR_RESAMPLER = 12,
    SPK_STREAM_ERR_SIGNAL_BUFFER = 13,
};

// The service's codes for a server hang-up (class 3), by the HANGUP's status.
enum {
    SPK_STREAM_HANGUP_OTHER = 5,
    SPK_STREAM_HANGUP_301 = 6, // also a HANGUP without status
    SPK_STREAM_HANGUP_500 = 7,
    SPK_STREAM_HANGUP_503 = 8,
    SPK_STREAM_HANGUP_302 = 9,
};

// Disconnect classes.
enum {
    SPK_STREAM_CLASS_TRANSPORT = 1,
    SPK_STREAM_CLASS_LOCAL_AUDIO = 2,
    SPK_STREAM_CLASS_HANGUP = 3,
};

enum {
    SPK_STREAM_FRAME = 320, // output frame: 20 ms at 16 kHz
    SPK_STREAM_SIGNAL_BUFFER = 32000,
    SPK_STREAM_QUALITY_RING = 101,
    SPK_STREAM_GAP_BUCKETS = 12,
    SPK_STREAM_SEQ_HISTORY = 16,
};

// The level a reported volume shows: -1 (silent or muted) below -127, else 0..3.
int32_t spk_stream_volume_level(int32_t level);

// One frame on its way to the device.
struct spk_frame {
    int16_t* samples; // owned, capacity samples
    uint32_t count;
    uint32_t capacity;
    double time; // seconds in the server clock of the first sample, 0 = unknown
    bool lost;
    int32_t sequence; // -1 when none
    bool has_qualities;
};

// What the frame callback receives for every frame written; valid only during the call.
struct spk_stream_frame_info {
    const int16_t* samples;
    uint32_t count;
    double play_time;
    int32_t poly_volume_count;
    const audio_client_profile_value* poly_volumes;
    uint32_t signal_strength_count;
    const audio_client_profile_value* signal_strengths;
    uint32_t ntp_count;
    const rt_packet_ntp_timestamp* ntp_timestamps;
};
using spk_stream_frame_callback = void (*)(const spk_stream_frame_info* frame, void* context);

struct spk_stream {
    stream_context* context; // borrowed
    snd_handle* device;
    int32_t test_tone;
    bool no_audio;
    std::atomic<bool> startup;
    std::atomic<bool> settled;
    std::atomic<bool> trimming;
    uint64_t mic_resume_time;
    std::atomic<int32_t> mic_gap; // also reset by a device-layer restart on another thread
    std::atomic<bool> playing;
    bool running;
    uint32_t hangup_status;
    jitter_buffer_t* jitter_buffer;
    int16_t* decode_buffer;
    uint32_t codec_frame;
    uint32_t output_frame;
    int32_t receive_timeout; // seconds
    uint32_t drop_counter;
    vqe_level_estimator* frame_level;
    spk_frame current;
    spk_frame resampled;
    spk_frame last_written;
    spk_frame first_dropped;
    spk_frame last_dropped;
    bool pending_frame;
    bool crossfade_open;
    uint32_t dropped_run;
    uint64_t shrink_drops; // frames dropped to shrink the jitter buffer since IO began
    delay_line_t* delay_line;
    uint64_t last_receive; // microseconds
    bool last_lost;
    bool seen_packet; // a packet has been played since IO began

    // Counters.
    uint64_t period_start; // microseconds
    uint64_t received;     // messages handed to receive
    uint32_t service_calls_period;
    uint64_t service_calls_total;
    uint32_t packets_period;
    uint64_t packets_since_io;
    uint64_t bytes_period;
    std::atomic<uint32_t> underruns_period;
    std::atomic<uint32_t> underruns_total;
    uint32_t concealed_period;
    uint64_t concealed_total;
    std::atomic<uint32_t> low_buffer_events;
    std::atomic<uint32_t> trims;
    uint32_t too_full_run;
    uint32_t too_full_total;
    uint32_t not_ready_run;
    uint32_t not_ready_period;
    int32_t lost_packets;
    uint32_t gap_histogram[SPK_STREAM_GAP_BUCKETS];
    uint32_t concealment_run;

    int32_t jitter_min;
    int32_t jitter_max;
    uint32_t signal_min;
    uint32_t signal_max;
    std::atomic<uint32_t> logged_high_size;
    std::atomic<uint32_t> logged_startup_size;

    // Time references: (nanoseconds, sample time).
    uint64_t server_ref_time;
    uint32_t server_ref_sample;
    uint64_t local_ref_time;
    uint32_t local_ref_sample;
    uint64_t receive_ref_time;
    uint32_t receive_ref_sample;

    // Arrival skew.
    bool skew_started;
    uint32_t skew_last_sample;
    uint64_t skew_sample_sum;
    uint64_t skew_first_arrival;
    int64_t skew_max;

    // Sequence numbers.
    bool have_last_seq;
    uint16_t last_seq;
    uint16_t seq_history[SPK_STREAM_SEQ_HISTORY];
    uint32_t seq_history_index;
    uint32_t seq_history_fill;

    uint32_t current_sample_time;
    uint32_t largest_frames_lost;
    double sync_delay_ms;
    double play_delay_ms;
    int32_t sync_delay_samples;

    std::vector<audio_client_profile_value> volumes;
    std::vector<audio_client_profile_value> poly_volumes;
    std::vector<audio_client_profile_value> work_volumes;
    std::vector<audio_client_profile_value> strengths_out;
    rt_packet_ntp_timestamp* profile_ntp;
    size_t profile_ntp_count;
    uint32_t profile_ntp_sample;
    std::vector<media_sync_audio_ref> timing_previous;
    std::vector<media_sync_audio_ref> timing_current;
    bool video_receiving;
    uint64_t video_receiving_cleared;

    // Quality.
    uint32_t ring_up[SPK_STREAM_QUALITY_RING];
    uint32_t ring_down[SPK_STREAM_QUALITY_RING];
    uint32_t ring_index;
    uint32_t ring_fill;
    double up10, up50, down10, down50;
    double up_quality, down_quality, own_quality;
    int32_t last_up_event;
    uint64_t last_up_time;
    int32_t last_down_event;
    uint64_t last_down_time;
    int32_t bad_events;

    bool rumble_strips;
    uint64_t last_rumble;
    uint64_t io_start;

    signal_strength_table_t* strengths;
    audio_client_report_sink volume_sink;
    void* volume_context;
    audio_client_report_sink strength_sink;
    void* strength_context;
    spk_stream_frame_callback frame_callback;
    void* frame_context;
    int32_t simulated_loss_rate;
    bool log_stats;

    codec_t* codec;
    void* resampler; // Speex, codec rate -> 16 kHz
    trn_conn_rec* record;
    const trn_transport* transport;
    void* transport_handle;
    char* device_id;
    signal_buf_t* signal_buffer;
    uint32_t tone_phase;
    std::mt19937 random;
    stream_clock clock;
};

// A zeroed stream with an empty codec record, codec frame 320 and a 320-sample frame buffer; none
// when memory is short.
spk_stream* spk_stream_alloc();
// 0; 2 memory; 13 signal buffer; 1 any other part.
int spk_stream_init(spk_stream* stream, stream_context* context, const char* device_id, int32_t test_tone,
                    uint8_t no_audio, audio_client_report_sink volumes, void* volumes_context,
                    audio_client_report_sink strengths, void* strengths_context);
// 0, or 5 when the device layer is missing or refuses the speaker.
int spk_stream_open_device(spk_stream* stream);
void spk_stream_close_device(spk_stream* stream);
// 0; 1 without an open device; 7 when the device layer refused the speaker (23), else 6.
int spk_stream_start_audio(spk_stream* stream);
// 0; 1 for no stream or one not running; 8 when the device does not stop.
int spk_stream_stop_audio(spk_stream* stream);
// 0 without a device; otherwise asks for trimming and a device restart and answers whether the
// device layer refused the route.
int spk_stream_set_route(spk_stream* stream, int32_t route);
int32_t spk_stream_get_route(const spk_stream* stream);
int spk_stream_set_device_id(spk_stream* stream, const char* device_id);
// 0, or 2 (what was built is torn down).
int spk_stream_io_beginning(spk_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                            void* transport_handle);
// One received datagram or message: 0, or 1 for a packet that could not be read.
int spk_stream_receive(spk_stream* stream, const uint8_t* bytes, size_t length);
// One media-stream pass: 0, or a code with the class in *disconnect_class.
int spk_stream_service(spk_stream* stream, int32_t* disconnect_class);
void spk_stream_report_stats(spk_stream* stream, uint64_t now_usec);
void spk_stream_release_jitter_buffer(spk_stream* stream);
void spk_stream_io_end(spk_stream* stream);
int spk_stream_set_rumble_strips(spk_stream* stream, uint8_t enable);
bool spk_stream_get_rumble_strips(const spk_stream* stream);
void spk_stream_set_frame_callback(spk_stream* stream, spk_stream_frame_callback callback, void* context);
void spk_stream_destroy(spk_stream* stream);
// The device layer's output callback.
int _spk_stream_snd_callback(int16_t* samples, uint32_t count, void* stream, snd_handle* handle, double time);
// The frame's time: see the service.
double spk_stream_frame_time(spk_stream* stream, const rt_packet* packet);

// Replaces the stream's clock (tests); none restores the engine's monotonic clock.
void spk_stream_set_clock(spk_stream* stream, stream_clock_fn now_nsec, void* context);
