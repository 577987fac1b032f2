/*
 * Decodes a payload with libvpx and hands out its pictures as RGBA. A caller calls decode once,
 * then next_frame until it returns -1; the two share the iterator kept in the decoder. The
 * returned pixels lie in the caller's pool, so the next picture written to that pool overwrites
 * them.
 */
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"

#include "media/screen_client/source/vp8/screen_client_converter.h"

#include <new>
#include <vpx/vp8dx.h>

namespace {

using Decoder = screen_client_input_decoder_s;

int decoderOpDecode(Decoder* d, const uint8_t* payload, size_t length)
{
    // Restarts the picture iteration for the new payload; a position left from the previous one
    // must not be carried over.
    d->iter = nullptr;
    // The upper bound keeps the cast to libvpx's unsigned int length from cutting the value.
    if (!payload || length == 0 || length > UINT32_MAX)
        return -1;
    return vpx_codec_decode(&d->codec, payload, static_cast<unsigned int>(length), nullptr, 0) == VPX_CODEC_OK ? 0 : -1;
}

int decoderOpNextFrame(Decoder* d, screen_client_decoded_frame_s* frame, std::vector<uint8_t>* pool)
{
    if (!frame || !pool)
        return -1;
    for (;;) {
        const vpx_image_t* image = vpx_codec_get_frame(&d->codec, &d->iter);
        // The end of the pictures and a failed conversion both return -1, so a caller cannot tell
        // them apart.
        if (!image)
            return -1;
        // An unsuitable picture is skipped, and the loop goes on to the next one of the same
        // payload.
        if (image->fmt != VPX_IMG_FMT_I420 || image->d_w < 1 || image->d_h < 1
            || image->d_w > SCREEN_CLIENT_DECODER_MAX_WIDTH || image->d_h > SCREEN_CLIENT_DECODER_MAX_HEIGHT)
            continue;
        // The size limits cap this at 7680 × 4320 × 4 = 132710400 bytes.
        const size_t bytes = static_cast<size_t>(image->d_w) * image->d_h * 4;
        pool->resize(bytes);
        const auto width = static_cast<int>(image->d_w);
        const auto height = static_cast<int>(image->d_h);
        if (screen_client_converter_i420_to_rgba(image->planes[VPX_PLANE_Y], image->stride[VPX_PLANE_Y],
                                                 image->planes[VPX_PLANE_U], image->stride[VPX_PLANE_U],
                                                 image->planes[VPX_PLANE_V], image->stride[VPX_PLANE_V], width, height,
                                                 pool->data())
            != 0)
            return -1;
        frame->width = image->d_w;
        frame->height = image->d_h;
        frame->pixels = pool->data();
        frame->bytes = bytes;
        return 0;
    }
}

void decoderOpDestroy(Decoder* d)
{
    // The codec context is a member of the decoder, so it must be destroyed before the memory is
    // freed.
    vpx_codec_destroy(&d->codec);
    delete d;
}

} // namespace

int screen_client_input_decoder_init(screen_client_input_decoder_s** out)
{
    if (!out)
        return -1;
    auto* d = new (std::nothrow) Decoder();
    if (!d)
        return -1;
    if (vpx_codec_dec_init(&d->codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        delete d;
        return -1;
    }
    d->decode = decoderOpDecode;
    d->next_frame = decoderOpNextFrame;
    d->destroy = decoderOpDestroy;
    *out = d;
    return 0;
}
