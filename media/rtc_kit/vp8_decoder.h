#pragma once

// The kit's VP8 decoder on libvpx: one stream's frames in order, each decoded into an I420
// frame of the decoded size; two decoding threads for pictures wider than 640 pixels (the
// decoder is made again when a key frame crosses that width). A key frame larger than
// kMaxDecodeWidth x kMaxDecodeHeight is refused before libvpx sees it (a peer's header could
// otherwise ask for pictures of 16,383 x 16,383). One thread uses an instance.

#include <cstddef>
#include <cstdint>

#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/kit_video_types.h"

struct vpx_codec_ctx;

namespace webrtc {
inline namespace kivo_kit {

constexpr int kMaxDecodeWidth = 3840;
constexpr int kMaxDecodeHeight = 2160;

class VP8Decoder {
public:
    VP8Decoder();
    ~VP8Decoder();
    VP8Decoder(const VP8Decoder&) = delete;
    VP8Decoder& operator=(const VP8Decoder&) = delete;

    // False when libvpx refuses the frame or gives no picture.
    bool Decode(const uint8_t* data, size_t length, I420VideoFrame* out);
    // The same without a copy: the picture's planes are the decoder's own, valid until the next
    // call.
    bool Decode(const uint8_t* data, size_t length, KitVideoFrame* out);
    // Forgets the stream: the next frame must be a key frame.
    void Reset();
    int threads() const { return m_threads; }

private:
    bool open(int threads);
    void close();

    vpx_codec_ctx* m_codec = nullptr;
    int m_threads = 0;
};

// A key frame's width and height as its header says; 0 for anything else.
int Vp8KeyFrameWidth(const uint8_t* data, size_t length);
int Vp8KeyFrameHeight(const uint8_t* data, size_t length);

} // namespace kivo_kit
} // namespace webrtc
