#pragma once

// The presenter's VP8 encoder: captures the share source (screen_client_screen_capturer), scales
// it down to the quality level's size limit, marks the 16 × 16 blocks that changed since the
// previous frame, lifts the quantiser range while much of the picture changes (tanh curve) and
// refreshes every block once the change settles, and encodes with libvpx in real time. Quality
// levels set the quantiser range, target bitrate and size limit; quality, bitrate and frame-rate
// changes reconfigure the running codec, a new frame size re-creates it (the next frame is then a
// key frame), and so does a failed encode. The operations are called on one thread at a time;
// they answer 0 or -1 after a log line.

#include "media/screen_client/source/Capturer.h"
#include "media/screen_client/source/screen_client_source.h"
#include "media/screen_client/source/vp8/screen_client_change_detector.h"
#include "media/screen_client/source/vp8/screen_client_frame.h"
#include "media/screen_client/source/vp8/screen_client_screen_capturer.h"

#include <cstdint>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

struct qlog_s;

enum { QUALITY_REMOTE_CONTROL = 5 };

enum {
    SCREEN_CLIENT_ENCODER_SHARE_STARTED = 1,
    SCREEN_CLIENT_ENCODER_SHARE_STOPPED = 2,
};

struct screen_client_quality_s {
    int min_q;
    int max_q;
    int target_kbps;
    int max_width;
    int max_height;
};

// Level 0 to 5 into `out`: 0, or -1 for any other level.
int screen_client_quality_for_level(int level, screen_client_quality_s& out);

struct screen_client_output_encoder_s {
    void (*notify)(screen_client_output_encoder_s* encoder, int event, const screen_client_source_s* source);
    int (*encode)(screen_client_output_encoder_s* encoder, const screen_client_source_s* source, uint64_t duration,
                  int occluder_count, const screen_client_occluder_s* occluders, float* capture_scale);
    int (*next_packet)(screen_client_output_encoder_s* encoder, const vpx_codec_cx_pkt_t** packet);
    void (*force_key_frame)(screen_client_output_encoder_s* encoder);
    void (*capturer_notify)(screen_client_output_encoder_s* encoder, int event, int64_t window);
    int (*set_target_bitrate)(screen_client_output_encoder_s* encoder, int kbps);
    int (*target_bitrate)(const screen_client_output_encoder_s* encoder);
    int (*set_frame_rate)(screen_client_output_encoder_s* encoder, int fps);
    int (*set_quality_level)(screen_client_output_encoder_s* encoder, int level);
    screen_client_screen_capturer_s* (*capturer)(screen_client_output_encoder_s* encoder);
    void (*destroy)(screen_client_output_encoder_s* encoder);

    screen_client_screen_capturer_s capture;
    qlog_s* log = nullptr;
    int frame_rate = 0;
    int threads = 2; // encoder threads, taken at the next re-creation
    int min_q = 0;
    int max_q = 0;
    int level_min_q = 0;
    int level_max_q = 0;
    int target_kbps = 0;
    int max_width = 0;
    int max_height = 0;

    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t cfg{};
    bool created = false;
    uint32_t codec_generation = 0; // counts (re)creations of the codec
    vpx_codec_iter_t iter = nullptr;

    uint64_t frame_counter = 0;
    int64_t pts = 0;
    vpx_enc_frame_flags_t flags = 0;
    screen_client_frame_s captured[2];
    screen_client_frame_s scaled[2];

    screen_client_active_map_s active_map;
    double changed_ratio = 0.0;
    double previous_ratio = 0.0;
    bool refresh_all = false;
};

// A new encoder on `capturer` (which must outlive it) at quality level 3; frame rate at least 1.
int screen_client_output_encoder_init(screen_client_output_encoder_s** out, int frame_rate, Capturer* capturer,
                                      qlog_s* log);
