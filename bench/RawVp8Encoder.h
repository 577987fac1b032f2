#pragma once

// libvpx alone, set up as the kit's VP8 encoder sets up each stream (real-time CBR, no lag, q 2–56,
// no resize, frame dropping and denoising on, cpu-used −6, one token partition), on one thread:
// the reference the video benchmarks hold the kit's send path against, and the fake media server's
// scripted cameras. Frames are encoded at their own size, which must be the one given; a frame can
// be made a key frame. One thread at a time; a refused encoder ends the program.

#include "media/rtc_kit/i420_frame.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

class RawVp8Encoder {
public:
    RawVp8Encoder(int width, int height, unsigned kbps, int fps) : m_fps(unsigned(fps))
    {
        vpx_codec_enc_cfg_t config;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
        config.g_w = unsigned(width);
        config.g_h = unsigned(height);
        config.g_timebase = {1, 90000};
        config.g_threads = 1;
        config.g_lag_in_frames = 0;
        config.rc_end_usage = VPX_CBR;
        config.rc_target_bitrate = kbps;
        config.rc_min_quantizer = 2;
        config.rc_max_quantizer = 56;
        config.rc_resize_allowed = 0;
        config.rc_dropframe_thresh = 30;
        config.rc_undershoot_pct = 100;
        config.rc_overshoot_pct = 15;
        config.rc_buf_initial_sz = 500;
        config.rc_buf_optimal_sz = 600;
        config.rc_buf_sz = 1000;
        config.kf_mode = VPX_KF_AUTO;
        config.kf_max_dist = 3000;
        if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
            std::fprintf(stderr, "libvpx refused a %dx%d encoder\n", width, height);
            std::exit(1);
        }
        vpx_codec_control(&m_codec, VP8E_SET_CPUUSED, -6);
        vpx_codec_control(&m_codec, VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
        vpx_codec_control(&m_codec, VP8E_SET_NOISE_SENSITIVITY, 1);
        vpx_codec_control(&m_codec, VP8E_SET_STATIC_THRESHOLD, 1);
    }
    ~RawVp8Encoder() { vpx_codec_destroy(&m_codec); }
    RawVp8Encoder(const RawVp8Encoder&) = delete;
    RawVp8Encoder& operator=(const RawVp8Encoder&) = delete;

    // Encodes the next frame (a key frame when asked); the encoded bytes (empty when the encoder
    // dropped it).
    std::vector<uint8_t> encode(const webrtc::I420VideoFrame& frame, bool keyFrame = false)
    {
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(frame.width()), unsigned(frame.height()), 1,
                     const_cast<uint8_t*>(frame.buffer(webrtc::kYPlane)));
        for (int plane = 0; plane < 3; ++plane) {
            image.planes[plane] = const_cast<uint8_t*>(frame.buffer(webrtc::PlaneType(plane)));
            image.stride[plane] = frame.stride(webrtc::PlaneType(plane));
        }
        vpx_codec_encode(&m_codec, &image, m_pts, 90000 / m_fps, keyFrame ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
        m_pts += 90000 / m_fps;
        std::vector<uint8_t> out;
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_codec, &iterator))
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
                out.insert(out.end(), data, data + packet->data.frame.sz);
            }
        return out;
    }

private:
    vpx_codec_ctx_t m_codec{};
    vpx_codec_pts_t m_pts = 0;
    unsigned m_fps;
};
