#pragma once

// The kit's video encoder surface: codec settings (with up to four simulcast streams), frame types,
// encoded images and the callback that takes them, and the encoder interface the generic encoder
// drives (one instance per simulcast stream). Results are 0 for success, negative error codes
// otherwise. An encoder is used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "media/rtc_kit/i420_frame.h"

namespace webrtc {
inline namespace kivo_kit {

constexpr int kMaxSimulcastStreams = 4;

enum VideoCodecType { kVideoCodecVP8 = 0, kVideoCodecGeneric = 5 };
enum VideoCodecMode { kRealtimeVideo = 0, kScreensharing = 1 };
enum FrameType { kKeyFrame = 3, kDeltaFrame = 4 };

enum {
    WEBRTC_VIDEO_CODEC_OK = 0,
    WEBRTC_VIDEO_CODEC_ERROR = -1,
    WEBRTC_VIDEO_CODEC_MEMORY = -3,
    WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4,
    WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7,
};

struct SimulcastStream {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t numberOfTemporalLayers = 1;
    uint32_t maxBitrate = 0; // kbps
    uint32_t targetBitrate = 0;
    uint32_t minBitrate = 0;
    uint32_t qpMax = 56;
};

struct VideoCodecVP8 {
    bool pictureLossIndicationOn = true;
    bool feedbackModeOn = false;
    int complexity = 0;
    int resilience = 0;
    uint8_t numberOfTemporalLayers = 1;
    bool denoisingOn = true;
    bool errorConcealmentOn = false;
    bool automaticResizeOn = false;
    bool frameDroppingOn = true;
    int keyFrameInterval = 3000;
};

struct VideoCodec {
    VideoCodecType codecType = kVideoCodecVP8;
    std::string plName = "VP8";
    uint8_t plType = 100;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t startBitrate = 0; // kbps
    uint32_t maxBitrate = 0;
    uint32_t minBitrate = 0;
    uint32_t targetBitrate = 0;
    uint8_t maxFramerate = 30;
    uint32_t qpMax = 56;
    uint8_t numberOfSimulcastStreams = 0;
    SimulcastStream simulcastStream[kMaxSimulcastStreams];
    VideoCodecMode mode = kRealtimeVideo;
    VideoCodecVP8 VP8;
};

struct CodecSpecificInfo {
    VideoCodecType codecType = kVideoCodecVP8;
    int simulcastIdx = 0;
};

struct EncodedImage {
    uint16_t encodedWidth = 0;
    uint16_t encodedHeight = 0;
    uint32_t timeStamp = 0;
    int64_t captureTimeMs = 0;
    FrameType frameType = kDeltaFrame;
    const uint8_t* buffer = nullptr;
    size_t length = 0;
};

class EncodedImageCallback {
public:
    virtual ~EncodedImageCallback() = default;
    // `info` is none for frames encoded without codec-specific information.
    virtual int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info) = 0;
    // Whether the encoder is fed by its own source rather than by Encode.
    virtual void SetInternalSource(bool /*internal*/) { }
    virtual void SetRotation(int /*degrees*/) { }
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual int32_t InitEncode(const VideoCodec& settings, int32_t number_of_cores, size_t max_payload_size) = 0;
    virtual int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                           const std::vector<FrameType>* frame_types) = 0;
    virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt) = 0;
    // `bitrate` in kbps.
    virtual int32_t SetRates(uint32_t bitrate, uint32_t framerate) = 0;
    virtual int32_t SetPeriodicKeyFrames(bool /*enable*/) { return WEBRTC_VIDEO_CODEC_ERROR; }
    virtual int32_t CodecConfigParameters(uint8_t* /*buffer*/, int32_t /*size*/) { return WEBRTC_VIDEO_CODEC_ERROR; }
};

} // namespace kivo_kit
} // namespace webrtc
