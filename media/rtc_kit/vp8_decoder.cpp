/*
 * Decodes one VP8 stream through a libvpx context that is created when a key frame arrives, not in
 * the constructor. The Decode that fills a KitVideoFrame does the work: it reads the size from the
 * key frame header, opens or replaces the context and returns pointers into libvpx's picture. The
 * I420VideoFrame overload calls it and copies the planes out.
 */
#include "media/rtc_kit/vp8_decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>

namespace webrtc {
inline namespace kivo_kit {

int Vp8KeyFrameWidth(const uint8_t* data, size_t length)
{
    // Frame tag (3 bytes), start code 9d 01 2a, then the 14-bit width and height.
    if (length < 10 || (data[0] & 0x01) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a)
        return 0;
    // Little-endian, with the two scaling bits above the 14-bit size masked off: bytes 80 02 and
    // 80 42 both give 640.
    return (data[6] | data[7] << 8) & 0x3fff;
}

int Vp8KeyFrameHeight(const uint8_t* data, size_t length)
{
    if (Vp8KeyFrameWidth(data, length) == 0)
        return 0;
    return (data[8] | data[9] << 8) & 0x3fff;
}

VP8Decoder::VP8Decoder() = default;

VP8Decoder::~VP8Decoder()
{
    close();
}

bool VP8Decoder::open(int threads)
{
    close();
    m_codec = new vpx_codec_ctx_t{};
    vpx_codec_dec_cfg_t config{};
    config.threads = static_cast<unsigned>(threads);
    // A context that failed to initialise is freed here without vpx_codec_destroy, so a non-null
    // m_codec is an initialised one.
    if (vpx_codec_dec_init(m_codec, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK) {
        delete m_codec;
        m_codec = nullptr;
        return false;
    }
    m_threads = threads;
    return true;
}

void VP8Decoder::close()
{
    if (!m_codec)
        return;
    vpx_codec_destroy(m_codec);
    delete m_codec;
    m_codec = nullptr;
    m_threads = 0;
}

void VP8Decoder::Reset()
{
    close();
}

bool VP8Decoder::Decode(const uint8_t* data, size_t length, KitVideoFrame* out)
{
    if (!data || length == 0)
        return false;
    const int width = Vp8KeyFrameWidth(data, length);
    const int height = Vp8KeyFrameHeight(data, length);
    // Width 0 stands for "not a key frame" here, so delta frames pass this check.
    if (width > kMaxDecodeWidth || height > kMaxDecodeHeight || (width > 0 && height == 0)) {
        close(); // what follows depends on the refused key frame
        return false;
    }
    const int wanted = width > 640 ? 2 : 1;
    // The context is replaced on a key frame alone, since delta frames need the reference pictures
    // held in the old one. A width of 640 asks for one thread, 642 for two.
    if (!m_codec || (width > 0 && wanted != m_threads)) {
        if (width == 0 || !open(wanted))
            return false; // a stream must start with a key frame
    }
    if (vpx_codec_decode(m_codec, data, static_cast<unsigned>(length), nullptr, 0) != VPX_CODEC_OK)
        return false;
    // A null iterator starts the listing; one picture is taken per call.
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(m_codec, &iter);
    if (!image || image->fmt != VPX_IMG_FMT_I420 || image->d_w == 0 || image->d_h == 0)
        return false;
    *out = {static_cast<int>(image->d_w),
            static_cast<int>(image->d_h),
            image->planes[0],
            image->planes[1],
            image->planes[2],
            image->stride[0],
            image->stride[1],
            image->stride[2]};
    return true;
}

bool VP8Decoder::Decode(const uint8_t* data, size_t length, I420VideoFrame* out)
{
    KitVideoFrame view;
    if (!Decode(data, length, &view))
        return false;
    const int w = view.width;
    const int h = view.height;
    // A frame of the right size keeps its buffers and its own strides, which is why the copy below
    // asks `out` for them.
    if (out->width() != w || out->height() != h)
        if (!out->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2))
            return false;
    const int heights[3] = {h, (h + 1) / 2, (h + 1) / 2};
    // Chroma rounds up so that odd sizes keep their last column and row: a 5x3 picture has 3x2
    // chroma planes.
    const int widths[3] = {w, (w + 1) / 2, (w + 1) / 2};
    const uint8_t* planes[3] = {view.y, view.u, view.v};
    const int pitches[3] = {view.y_pitch, view.u_pitch, view.v_pitch};
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* target = out->buffer(static_cast<PlaneType>(plane));
        const int stride = out->stride(static_cast<PlaneType>(plane));
        // Copied by rows because the strides of the two sides may differ and either may exceed the
        // width.
        for (int row = 0; row < heights[plane]; ++row)
            std::memcpy(target + row * stride, planes[plane] + row * pitches[plane], widths[plane]);
    }
    return true;
}

} // namespace kivo_kit
} // namespace webrtc
