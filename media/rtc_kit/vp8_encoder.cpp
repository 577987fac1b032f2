/*
 * Puts a libvpx VP8 encoder behind the VideoEncoder interface. InitEncode fills m_config and opens
 * the codec, Encode passes a frame in and hands the resulting packets to the registered callback
 * before it returns, and SetRates changes m_config and applies it to the running codec. Encode and
 * SetRates answer WEBRTC_VIDEO_CODEC_UNINITIALIZED until InitEncode has succeeded, and again after
 * Release.
 */
#include "media/rtc_kit/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

namespace webrtc {
inline namespace kivo_kit {

namespace {

// Keeps the whole configuration between calls, because libvpx takes a complete one when the
// bitrate changes and Encode checks frame sizes against it. The registered callback survives
// Release and a new InitEncode.
class Vp8EncoderImpl : public VideoEncoder {
public:
    ~Vp8EncoderImpl() override { Release(); }

    int32_t InitEncode(const VideoCodec& settings, int32_t number_of_cores, size_t /*max_payload_size*/) override
    {
        if (settings.width == 0 || settings.height == 0 || settings.maxFramerate == 0)
            return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        // Closes a codec left from an earlier InitEncode, which would otherwise leak. If a later
        // step fails, m_open stays false.
        Release();
        if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &m_config, 0) != VPX_CODEC_OK)
            return WEBRTC_VIDEO_CODEC_ERROR;
        m_config.g_w = settings.width;
        m_config.g_h = settings.height;
        // Presentation times and durations in Encode count in these units of 1/90000 s; the two
        // must change together.
        m_config.g_timebase = {1, 90000};
        m_config.g_threads = static_cast<unsigned>(std::max(1, number_of_cores));
        // Without lag a frame's packet comes out of the same Encode call, so it can be given that
        // frame's timestamps.
        m_config.g_lag_in_frames = 0;
        m_config.g_error_resilient = 0;
        m_config.rc_end_usage = VPX_CBR;
        // libvpx counts this in kilobits a second; the floor of 1 avoids a target of 0.
        m_config.rc_target_bitrate = std::max(1u, settings.startBitrate);
        m_config.rc_min_quantizer = 2;
        // The lower bound equals the minimum quantizer above, so the range cannot turn over: a
        // qpMax of 0 becomes 2, and 63 becomes 56.
        m_config.rc_max_quantizer = std::clamp<unsigned>(settings.qpMax, 2, 56);
        m_config.rc_resize_allowed = 0;
        // With dropping on, Encode can succeed without calling the callback at all.
        m_config.rc_dropframe_thresh = settings.VP8.frameDroppingOn ? 30 : 0;
        m_config.rc_undershoot_pct = 100;
        m_config.rc_overshoot_pct = 15;
        // Buffer sizes are in milliseconds at the target bitrate: at 300 kbit/s the full 1000 ms
        // hold 300 kilobits.
        m_config.rc_buf_initial_sz = 500;
        m_config.rc_buf_optimal_sz = 600;
        m_config.rc_buf_sz = 1000;
        m_config.kf_mode = VPX_KF_AUTO;
        m_config.kf_max_dist = 3000;
        if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &m_config, 0) != VPX_CODEC_OK)
            return WEBRTC_VIDEO_CODEC_ERROR;
        m_open = true;
        vpx_codec_control(&m_codec, VP8E_SET_CPUUSED, -6);
        vpx_codec_control(&m_codec, VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
        vpx_codec_control(&m_codec, VP8E_SET_NOISE_SENSITIVITY, settings.VP8.denoisingOn ? 1 : 0);
        // The static threshold lets libvpx skip a macroblock as unchanged when its prediction error
        // is small and its chroma the same as before. With the denoiser on, that error is measured
        // on the denoised block, which trails the picture: a block whose luma changed under a plain
        // chroma (an edge moving across a grey area) is left as it was in the last frame. Only
        // without the denoiser does the encoder skip blocks on that test.
        vpx_codec_control(&m_codec, VP8E_SET_STATIC_THRESHOLD, settings.VP8.denoisingOn ? 0 : 1);
        m_maxBitrate = settings.maxBitrate;
        m_framerate = settings.maxFramerate;
        m_pts = 0;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                   const std::vector<FrameType>* frame_types) override
    {
        if (!m_open)
            return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        // The image below is described with the configured size, so a smaller frame would be read
        // past the end of its planes.
        if (frame.width() != int(m_config.g_w) || frame.height() != int(m_config.g_h))
            return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        vpx_image_t image;
        // Wraps the frame's memory without a copy. vpx_img_wrap assumes planes packed one after
        // another, so the loop below puts in the frame's real planes and strides. The const_cast
        // is needed because vpx_image_t has no const pointers; the encoder reads the picture.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, m_config.g_w, m_config.g_h, 1,
                     const_cast<uint8_t*>(frame.buffer(kYPlane)));
        for (int plane = 0; plane < 3; ++plane) {
            image.planes[plane] = const_cast<uint8_t*>(frame.buffer(static_cast<PlaneType>(plane)));
            image.stride[plane] = frame.stride(static_cast<PlaneType>(plane));
        }
        vpx_enc_frame_flags_t flags = 0;
        // One key frame request anywhere in the list is enough, as this encoder makes a single
        // stream.
        if (frame_types && std::find(frame_types->begin(), frame_types->end(), kKeyFrame) != frame_types->end())
            flags |= VPX_EFLAG_FORCE_KF;
        // 3000 ticks at 30 frames a second. This duration is also how libvpx learns of a new frame
        // rate, since SetRates does not put the rate into m_config.
        const unsigned long duration = 90000 / std::max(1u, m_framerate);
        if (vpx_codec_encode(&m_codec, &image, m_pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return WEBRTC_VIDEO_CODEC_ERROR;
        // Time advances by the nominal duration and not by capture times, so uneven capture cannot
        // break the rising order libvpx requires. It advances for dropped frames too.
        m_pts += duration;
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_codec, &iterator)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT || !m_callback)
                continue;
            EncodedImage encoded;
            encoded.encodedWidth = static_cast<uint16_t>(m_config.g_w);
            encoded.encodedHeight = static_cast<uint16_t>(m_config.g_h);
            encoded.timeStamp = frame.timestamp();
            encoded.captureTimeMs = frame.render_time_ms();
            encoded.frameType = (packet->data.frame.flags & VPX_FRAME_IS_KEY) ? kKeyFrame : kDeltaFrame;
            // The bytes belong to libvpx and last until the next call on the codec, so a callback
            // that needs them longer must copy them.
            encoded.buffer = static_cast<const uint8_t*>(packet->data.frame.buf);
            encoded.length = packet->data.frame.sz;
            CodecSpecificInfo specific;
            specific.simulcastIdx = info ? info->simulcastIdx : 0;
            m_callback->Encoded(encoded, &specific);
        }
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override
    {
        m_callback = callback;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override
    {
        // Makes repeated calls harmless, including the one from the destructor, as a closed codec
        // is not destroyed again.
        if (m_open)
            vpx_codec_destroy(&m_codec);
        m_open = false;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t SetChannelParameters(uint32_t, int64_t) override { return WEBRTC_VIDEO_CODEC_OK; }

    int32_t SetRates(uint32_t bitrate, uint32_t framerate) override
    {
        if (!m_open)
            return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        // A maximum of 0 means no cap; with a maximum of 1500, a request for 2000 becomes 1500.
        if (m_maxBitrate > 0)
            bitrate = std::min(bitrate, m_maxBitrate);
        m_config.rc_target_bitrate = std::max(1u, bitrate);
        // A rate of 0 keeps the previous one.
        if (framerate > 0)
            m_framerate = framerate;
        return vpx_codec_enc_config_set(&m_codec, &m_config) == VPX_CODEC_OK ? WEBRTC_VIDEO_CODEC_OK
                                                                             : WEBRTC_VIDEO_CODEC_ERROR;
    }

    // Accepted without effect: key frames come from libvpx's automatic placement and from requests
    // to Encode.
    int32_t SetPeriodicKeyFrames(bool) override { return WEBRTC_VIDEO_CODEC_OK; }

private:
    vpx_codec_ctx_t m_codec{};
    vpx_codec_enc_cfg_t m_config{};
    bool m_open = false;
    // Borrowed, never deleted here. While it is null, packets are still drained but go nowhere.
    EncodedImageCallback* m_callback = nullptr;
    uint32_t m_maxBitrate = 0;
    uint32_t m_framerate = 30;
    vpx_codec_pts_t m_pts = 0;
};

} // namespace

std::unique_ptr<VideoEncoder> VP8Encoder::Create()
{
    return std::make_unique<Vp8EncoderImpl>();
}

} // namespace kivo_kit
} // namespace webrtc
