#pragma once

// The kit's VP8 encoder on libvpx, one per simulcast stream: real-time deadline, constant bitrate,
// no lag, speed -6, one token partition, a key frame at least every 3,000 frames, quantizer 2 to
// the codec's maximum (at most 56), no internal resizing, frame dropping and the denoiser as the
// codec says, and with the denoiser no static threshold (the two together leave changed blocks of a
// plain-coloured picture behind). Encoded frames go to the registered callback, with the stream
// index of the codec-specific information given to Encode. One thread uses an instance.

#include <memory>

#include "media/rtc_kit/video_encoder.h"

namespace webrtc {
inline namespace kivo_kit {

class VP8Encoder {
public:
    static std::unique_ptr<VideoEncoder> Create();
};

} // namespace kivo_kit
} // namespace webrtc
