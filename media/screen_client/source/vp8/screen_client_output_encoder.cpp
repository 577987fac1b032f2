/*
 * Captures, scales, compares and encodes one picture per encode call, behind function pointers
 * that screen_client_output_encoder_init fills in. Pictures land alternately in two slots, so the
 * slot not being written holds the previous one for change detection. Bitrate, frame-rate and
 * quality changes go through reconfigure, which updates the running codec or hands over to
 * createCodec. After each encode the caller drains next_packet until it answers 0, since the next
 * encode restarts the packet walk. The quantiser range exists twice: the level's own and the one
 * now in force.
 */
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/qsys.h"
#include "media/screen_client/source/vp8/screen_client_converter.h"

#include <cmath>
#include <new>

namespace {

// Indexed by quality level, so there must be a row for each level up to QUALITY_REMOTE_CONTROL, in
// order. Level 3, for instance, has quantisers 15 to 30, 800 kbps and at most 1920 × 1080.
constexpr screen_client_quality_s kLevels[] = {
    {40, 50, 320, 1920, 1080}, {35, 50, 400, 1920, 1080},  {30, 45, 600, 1920, 1080},
    {15, 30, 800, 1920, 1080}, {15, 25, 1200, 2560, 1440}, {20, 35, 800, 1920, 1080},
};
constexpr double kLiftThreshold = 0.05;

using Encoder = screen_client_output_encoder_s;

void logConfig(Encoder* e, vpx_codec_err_t err)
{
    const vpx_codec_enc_cfg_t& c = e->cfg;
    qlog_log(e->log, QLOG_ERROR,
             "vpx_codec_enc_init failed; err=%d (%s) cfg: (thr=%d prof=%d w=%d h=%d tbn=%d tbd=%d pass=%d lag=%d eu=%d "
             "br=%d minq=%d maxq=%d kf=%d ushoot=%d oshoot=%d bias=%d drop_thresh=%d resize_up=%d resize_down=%d "
             "min_dist=%d max_dist=%d ts_layer=%d)",
             static_cast<int>(err), vpx_codec_err_to_string(err), c.g_threads, c.g_profile, c.g_w, c.g_h,
             c.g_timebase.num, c.g_timebase.den, static_cast<int>(c.g_pass), c.g_lag_in_frames,
             static_cast<int>(c.rc_end_usage), c.rc_target_bitrate, c.rc_min_quantizer, c.rc_max_quantizer,
             static_cast<int>(c.kf_mode), c.rc_undershoot_pct, c.rc_overshoot_pct, c.rc_2pass_vbr_bias_pct,
             c.rc_dropframe_thresh, c.rc_resize_up_thresh, c.rc_resize_down_thresh, c.kf_min_dist, c.kf_max_dist,
             c.ts_number_layers);
}

// Destroys the running codec and starts a new one on the configuration, with its controls.
int createCodec(Encoder* e)
{
    if (e->created)
        vpx_codec_destroy(&e->codec);
    // Cleared before the init, so a failure leaves no codec marked as live: next_packet answers 0,
    // destroy skips the codec and the next encode tries to create it again.
    e->created = false;
    const vpx_codec_err_t err = vpx_codec_enc_init(&e->codec, vpx_codec_vp8_cx(), &e->cfg, 0);
    if (err != VPX_CODEC_OK) {
        logConfig(e, err);
        return -1;
    }
    e->created = true;
    ++e->codec_generation;
    e->iter = nullptr;
    // Controls belong to the codec context, not to the configuration, so a new codec needs them
    // again. One that fails is logged and the codec runs without it.
    const struct {
        int id;
        int value;
        const char* name;
    } controls[] = {
        {VP8E_SET_NOISE_SENSITIVITY, 0, "VP8E_SET_NOISE_SENSITIVITY"},
        {VP8E_SET_CPUUSED, 16, "VP8E_SET_CPUUSED"},
        {VP8E_SET_SCREEN_CONTENT_MODE, 1, "VP8E_SET_SCREEN_CONTENT_MODE"},
        {VP8E_SET_MAX_INTRA_BITRATE_PCT, 100, "VP8E_SET_MAX_INTRA_BITRATE_PCT"},
        {VP8E_SET_STATIC_THRESHOLD, 0, "VP8E_SET_STATIC_THRESHOLD"},
        {VP8E_SET_TOKEN_PARTITIONS, VP8_FOUR_TOKENPARTITION, "VP8E_SET_TOKEN_PARTITIONS"},
    };
    for (const auto& control : controls) {
        const vpx_codec_err_t result = vpx_codec_control_(&e->codec, control.id, control.value);
        if (result != VPX_CODEC_OK)
            qlog_log(e->log, QLOG_WARNING, "vpx_codec_control failed setting %s", control.name);
    }
    return 0;
}

// Builds a complete configuration from the libvpx defaults and the encoder's fields, then applies
// it. A positive width and height set the picture size; 0, 0 keeps the running codec's size, or
// the libvpx default size when no codec exists yet.
int reconfigure(Encoder* e, int width, int height)
{
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return -1;
    const unsigned int defaultWidth = cfg.g_w;
    const unsigned int defaultHeight = cfg.g_h;
    const unsigned int defaultTarget = cfg.rc_target_bitrate;
    // No automatic key frames: they come from a new codec's first frame or from force_key_frame.
    cfg.kf_mode = VPX_KF_DISABLED;
    cfg.g_pass = VPX_RC_ONE_PASS;
    const int fps = qsys_env_get_int("SCREEN_ENCODER_FPS", e->frame_rate);
    // One tick is one frame period, so at 30 fps a duration of 1 given to encode means 1/30 s. An
    // environment value below 1 falls back to frame_rate, which keeps the denominator positive.
    cfg.g_timebase = {1, fps >= 1 ? fps : e->frame_rate};
    cfg.g_threads = static_cast<unsigned int>(e->threads);
    cfg.g_lag_in_frames = 0;
    cfg.rc_min_quantizer = static_cast<unsigned int>(e->min_q);
    cfg.rc_max_quantizer = static_cast<unsigned int>(e->max_q);
    cfg.rc_end_usage = VPX_VBR;
    cfg.g_profile = 2;
    const unsigned int oldWidth = e->created ? e->cfg.g_w : 0;
    const unsigned int oldHeight = e->created ? e->cfg.g_h : 0;
    if (width > 0 && height > 0) {
        unsigned int target = static_cast<unsigned int>(e->target_kbps);
        // Without a target, the default bitrate grows with the area: four times the default area
        // gets four times the bitrate. The product is taken in 64 bits because it can exceed 32.
        if (target == 0)
            target = static_cast<unsigned int>(static_cast<uint64_t>(defaultTarget) * static_cast<uint64_t>(width)
                                               * static_cast<uint64_t>(height) / (defaultWidth * defaultHeight));
        qlog_log(e->log, QLOG_INFO, "setting target bitrate to %u for image size: %d x %d", target, width, height);
        cfg.rc_target_bitrate = target;
        cfg.g_w = static_cast<unsigned int>(width);
        cfg.g_h = static_cast<unsigned int>(height);
    } else if (e->created) {
        cfg.g_w = e->cfg.g_w;
        cfg.g_h = e->cfg.g_h;
        cfg.rc_target_bitrate = static_cast<unsigned int>(e->target_kbps);
    } else {
        cfg.rc_target_bitrate = static_cast<unsigned int>(e->target_kbps);
    }
    // Only a new size or a missing codec costs a restart and its key frame; other changes go into
    // the running codec.
    const bool recreate = !e->created || cfg.g_w != oldWidth || cfg.g_h != oldHeight;
    e->cfg = cfg;
    if (!recreate) {
        if (vpx_codec_enc_config_set(&e->codec, &e->cfg) != VPX_CODEC_OK)
            qlog_log(e->log, QLOG_WARNING, "_screen_client_output_encoder_encode - vpx_codec_enc_config_set failed");
        return 0;
    }
    return createCodec(e);
}

// Leaves level_min_q and level_max_q alone, so each lift starts from the level's range and not
// from an earlier lift. reconfigure reads min_q and max_q, so a bitrate change during a lift keeps
// the lifted range.
void applyQuantisers(Encoder* e, int minQ, int maxQ)
{
    e->min_q = minQ;
    e->max_q = maxQ;
    e->cfg.rc_min_quantizer = static_cast<unsigned int>(minQ);
    e->cfg.rc_max_quantizer = static_cast<unsigned int>(maxQ);
    const vpx_codec_err_t err = vpx_codec_enc_config_set(&e->codec, &e->cfg);
    if (err != VPX_CODEC_OK)
        qlog_log(e->log, QLOG_WARNING,
                 "_screen_client_output_encoder_encode - vpx_codec_enc_config_set failed; err: %d",
                 static_cast<int>(err));
}

void encoderOpNotify(Encoder* e, int event, const screen_client_source_s* source)
{
    if (event != SCREEN_CLIENT_ENCODER_SHARE_STARTED && event != SCREEN_CLIENT_ENCODER_SHARE_STOPPED) {
        qlog_log(e->log, QLOG_WARNING, "_screen_client_output_encoder_notify - Unknown event %d", event);
        return;
    }
    const int64_t window = source && source->type == SCREEN_CLIENT_SOURCE_WINDOW ? source->id : -1;
    if (e->capture.capturer)
        e->capture.capturer->notify(event, window);
}

void encoderOpCapturerNotify(Encoder* e, int event, int64_t window)
{
    if (e->capture.capturer)
        e->capture.capturer->notify(event, window);
}

// Scales `in` down to the size limit into `out`; the factor, 1 when no scaling is needed, or -1.
double limitSize(Encoder* e, const screen_client_frame_s& in, screen_client_frame_s& out)
{
    double factor = 1.0;
    const char* failure = nullptr;
    // Width is looked at only when the height fits. With a 1920 × 1080 limit, 2560 × 1440 gets the
    // factor 1080 / 1440 = 0.75 and becomes 1920 × 1080.
    if (in.height > e->max_height) {
        factor = static_cast<double>(e->max_height) / in.height;
        failure = "_screen_client_output_encoder_encode - scale height failed; err: %d";
    } else if (in.width > e->max_width) {
        factor = static_cast<double>(e->max_width) / in.width;
        failure = "_screen_client_output_encoder_encode - scale width failed; err: %d";
    }
    if (!failure)
        return 1.0;
    if (screen_client_converter_scale(in, factor, out) != 0) {
        qlog_log(e->log, QLOG_ERROR, failure, -1);
        return -1.0;
    }
    return factor;
}

int encoderOpEncode(Encoder* e, const screen_client_source_s* source, uint64_t duration, int,
                    const screen_client_occluder_s*, float* captureScale)
{
    if (!source)
        return -1;
    // The counter's lowest bit picks the slot. The counter moves on only after a successful
    // capture, so a failed one is retried into the same slot and the previous picture stays
    // intact.
    const size_t turn = e->frame_counter & 1;
    const size_t other = turn ^ 1;
    screen_client_frame_s& captured = e->captured[turn];
    const int err = screen_client_screen_capturer_capture(e->capture, *source, captured);
    if (err != 0) {
        qlog_log(e->log, QLOG_ERROR, "_screen_client_output_encoder_encode - capture failed; err: %d", err);
        return -1;
    }
    ++e->frame_counter;
    if (captureScale)
        *captureScale = 1.0f;
    const double factor = limitSize(e, captured, e->scaled[turn]);
    if (factor < 0)
        return -1;
    const bool isScaled = factor < 1.0;
    // Marks the slot stale, so that a later scaled frame is not compared with a scaled picture
    // older than its predecessor.
    if (!isScaled)
        e->scaled[turn].valid = false;
    if (captureScale)
        *captureScale = static_cast<float>(factor);
    screen_client_frame_s& frame = isScaled ? e->scaled[turn] : captured;
    const screen_client_frame_s& previous = isScaled ? e->scaled[other] : e->captured[other];

    // Init has already created a codec, but at the libvpx default size, so the first frame
    // normally re-creates it here.
    if (!e->created || static_cast<unsigned int>(frame.width) != e->cfg.g_w
        || static_cast<unsigned int>(frame.height) != e->cfg.g_h) {
        if (reconfigure(e, frame.width, frame.height) != 0)
            return -1;
        screen_client_active_map_reset(e->active_map, frame.width, frame.height);
    }

    // Blocks can be compared only between pictures of equal size; the first frame, and the first
    // after a size change, skip the map and the quantiser lift.
    if (previous.valid && previous.width == frame.width && previous.height == frame.height) {
        const double ratio = screen_client_change_detect(previous, frame, e->active_map);
        e->previous_ratio = e->changed_ratio;
        e->changed_ratio = ratio;
        if (ratio > kLiftThreshold) {
            // With a quarter of the picture changed, tanh(1) is about 0.76, so level 3's range of
            // 15 to 30 becomes 51 to 55. The result cannot pass 63, the top of VP8's quantiser
            // scale.
            const double lift = std::tanh(4.0 * ratio);
            applyQuantisers(e, static_cast<int>(e->level_min_q + (63 - e->level_min_q) * lift),
                            static_cast<int>(e->level_max_q + (63 - e->level_max_q) * lift));
        } else if (e->previous_ratio > kLiftThreshold && ratio < kLiftThreshold) {
            // The change has settled. Blocks that stopped changing still show the coarse picture
            // from the lift, and the map would leave them out, so all blocks are coded once more.
            applyQuantisers(e, e->level_min_q, e->level_max_q);
            e->refresh_all = true;
        }
        // Also set by a switch to a level with a higher bitrate; it stays pending until a frame
        // has a comparable predecessor.
        if (e->refresh_all) {
            std::fill(e->active_map.blocks.begin(), e->active_map.blocks.end(), 1);
            e->refresh_all = false;
        }
        vpx_active_map_t map{e->active_map.blocks.data(), e->active_map.rows, e->active_map.cols};
        if (vpx_codec_control(&e->codec, VP8E_SET_ACTIVEMAP, &map) != VPX_CODEC_OK)
            qlog_log(e->log, QLOG_WARNING, "Failed to set active map; cols: %u rows: %u", e->active_map.cols,
                     e->active_map.rows);
    }

    vpx_image_t image;
    // Wraps the frame's memory without copying. vpx_img_wrap assumes one contiguous buffer, so the
    // plane pointers and strides are replaced by the frame's own.
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned int>(frame.width),
                 static_cast<unsigned int>(frame.height), 1, frame.y);
    image.planes[VPX_PLANE_Y] = frame.y;
    image.planes[VPX_PLANE_U] = frame.u;
    image.planes[VPX_PLANE_V] = frame.v;
    image.stride[VPX_PLANE_Y] = frame.stride_y;
    image.stride[VPX_PLANE_U] = frame.stride_uv;
    image.stride[VPX_PLANE_V] = frame.stride_uv;
    e->iter = nullptr;
    if (vpx_codec_encode(&e->codec, &image, e->pts, duration, e->flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        // With a fresh codec in place the call still answers 0 and pts advances, but this frame
        // yields no packet.
        if (createCodec(e) != 0) {
            qlog_log(e->log, QLOG_ERROR, "_screen_client_output_encoder_encode - reset_vpx_encoder failed; err: %d",
                     -1);
            return -1;
        }
    }
    e->pts += static_cast<int64_t>(duration);
    // Dropped only here, so a key-frame request survives a call that returned early, such as one
    // whose capture failed.
    e->flags &= ~static_cast<vpx_enc_frame_flags_t>(VPX_EFLAG_FORCE_KF);
    return 0;
}

// Answers 1 with a packet, or 0 when there are no more. The packet's memory belongs to the codec
// and must be used before the next codec call.
int encoderOpNextPacket(Encoder* e, const vpx_codec_cx_pkt_t** packet)
{
    if (!e->created || !packet)
        return 0;
    *packet = vpx_codec_get_cx_data(&e->codec, &e->iter);
    return *packet ? 1 : 0;
}

void encoderOpForceKeyFrame(Encoder* e)
{
    e->flags |= VPX_EFLAG_FORCE_KF;
}

int encoderOpSetTargetBitrate(Encoder* e, int kbps)
{
    if (kbps < 1)
        return -1;
    if (static_cast<unsigned int>(kbps) == e->cfg.rc_target_bitrate)
        return 0;
    qlog_log(e->log, QLOG_INFO, "setting encoder target bitrate to %d", kbps);
    e->target_kbps = kbps;
    return reconfigure(e, 0, 0);
}

int encoderOpTargetBitrate(const Encoder* e)
{
    return static_cast<int>(e->cfg.rc_target_bitrate);
}

int encoderOpSetFrameRate(Encoder* e, int fps)
{
    // The transmit period divides by it.
    if (fps < 1)
        return -1;
    e->frame_rate = fps;
    return reconfigure(e, 0, 0);
}

int encoderOpSetQualityLevel(Encoder* e, int level)
{
    screen_client_quality_s quality;
    if (screen_client_quality_for_level(level, quality) != 0)
        return -1;
    // Compared before target_kbps is overwritten. A higher bitrate asks for every block again, so
    // that still areas gain quality too.
    if (quality.target_kbps > e->target_kbps)
        e->refresh_all = true;
    // Setting both ranges ends a lift in progress until the next encode measures the change again.
    // The new size limit also takes effect there, and a different scaled size then re-creates the
    // codec.
    e->level_min_q = e->min_q = quality.min_q;
    e->level_max_q = e->max_q = quality.max_q;
    e->target_kbps = quality.target_kbps;
    e->max_width = quality.max_width;
    e->max_height = quality.max_height;
    return reconfigure(e, 0, 0);
}

screen_client_screen_capturer_s* encoderOpCapturer(Encoder* e)
{
    return &e->capture;
}

void encoderOpDestroy(Encoder* e)
{
    if (e->created)
        vpx_codec_destroy(&e->codec);
    delete e;
}

} // namespace

int screen_client_quality_for_level(int level, screen_client_quality_s& out)
{
    if (level < 0 || level > QUALITY_REMOTE_CONTROL)
        return -1;
    out = kLevels[level];
    return 0;
}

int screen_client_output_encoder_init(screen_client_output_encoder_s** out, int frame_rate, Capturer* capturer,
                                      qlog_s* log)
{
    if (!out || !capturer || frame_rate < 1)
        return -1;
    auto* e = new (std::nothrow) Encoder();
    if (!e)
        return -1;
    e->notify = encoderOpNotify;
    e->encode = encoderOpEncode;
    e->next_packet = encoderOpNextPacket;
    e->force_key_frame = encoderOpForceKeyFrame;
    e->capturer_notify = encoderOpCapturerNotify;
    e->set_target_bitrate = encoderOpSetTargetBitrate;
    e->target_bitrate = encoderOpTargetBitrate;
    e->set_frame_rate = encoderOpSetFrameRate;
    e->set_quality_level = encoderOpSetQualityLevel;
    e->capturer = encoderOpCapturer;
    e->destroy = encoderOpDestroy;
    e->capture.capturer = capturer;
    e->capture.log = log;
    e->log = log;
    e->frame_rate = frame_rate;
    // Must follow the assignments of frame_rate and log: this call already creates a codec, and
    // reconfigure reads both.
    if (encoderOpSetQualityLevel(e, 3) != 0) {
        encoderOpDestroy(e);
        return -1;
    }
    *out = e;
    return 0;
}
