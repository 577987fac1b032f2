#pragma once

// The generic encoder of the video coding module, run as simulcast: one VP8 encoder, one I420
// frame and (when its size differs from the codec's) one box-filter scaler per stream, up to four.
// Initialisation splits the codec's start, maximum and minimum bitrates over the streams by their
// target, maximum and minimum shares, encodes a 16:9 codec as 4:3 (1280x720 as 960x720) and gives
// wide streams two cores when there are cores to spare; SetRates splits a bitrate by the streams'
// maximum shares. Initialising again re-initialises only the streams whose own settings changed:
// a stream whose encoder would be told the same but for its start bitrate and frame rate keeps its
// encoder (no new key frame) and takes those two as rates; streams beyond the new count are
// released. A disabled stream encodes flat frames (every byte 0) at the input's time stamps,
// so that it keeps sending small frames; an enabled one encodes the input scaled (centre crop) to
// its size. Without simulcast streams the one encoder of stream 0 encodes the input itself, or,
// when the input is not of the codec's size (a 16:9 picture for a codec made 4:3), the input
// scaled to it.
//
// Threads: Encode and RequestFrame run on the encoding thread; SetRates may come from another
// thread (the rates lock guards the stored bitrates and frame rate); the disabled mask is atomic,
// written by SetSimulcastStreamsEnabled and read once per stream in Encode.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/rtc_kit/video_encoder.h"

namespace webrtc {
inline namespace kivo_kit {

class VCMRateObserver {
public:
    virtual ~VCMRateObserver() = default;
    virtual void OnSetRates(uint32_t /*bitrate_bps*/, int /*framerate*/) { }
};

class VCMGenericEncoder {
public:
    using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>()>;

    // Each stream's encoder is made at initialisation by the factory.
    VCMGenericEncoder(EncoderFactory factory, VCMRateObserver* rate_observer, bool internal_source);
    // The given encoder is stream 0's (an external encoder, or another codec type).
    VCMGenericEncoder(std::unique_ptr<VideoEncoder> encoder, VCMRateObserver* rate_observer, bool internal_source);
    ~VCMGenericEncoder();

    int32_t InitEncode(const VideoCodec& settings, int32_t number_of_cores, size_t max_payload_size);
    int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info, const std::vector<FrameType>& types);
    int32_t SetRates(uint32_t bitrate_bps, uint32_t framerate);
    int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt);
    int32_t SetPeriodicKeyFrames(bool enable);
    int32_t CodecConfigParameters(uint8_t* buffer, int32_t size);
    int32_t RequestFrame(const std::vector<FrameType>& types);
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback);
    int32_t Release();
    // Bits per second, the sum of the streams' rates.
    uint32_t BitRate() const;
    uint32_t FrameRate() const;
    bool InternalSource() const { return m_internalSource; }
    // Index (0 to 3) → enabled; other indexes are ignored. Takes effect from the next Encode.
    void SetSimulcastStreamsEnabled(const std::map<int, bool>& enabled);

    // The settings of the last initialisation (after the 16:9 rule).
    const VideoCodec& codec() const { return m_codec; }

private:
    struct Stream {
        std::unique_ptr<VideoEncoder> encoder;
        I420VideoFrame frame;
        bool scaled = false;
        bool initialised = false;
        uint32_t bitrate = 0; // bits per second
        // What its encoder was initialised with.
        VideoCodec settings;
        int32_t cores = 0;
        size_t maxPayloadSize = 0;
    };

    int streamCount() const { return m_codec.numberOfSimulcastStreams; }
    // Initialises stream i's encoder with its own settings, or keeps it when only the start
    // bitrate and frame rate differ from its last ones (those are then set as its rates).
    bool initStream(int i, const VideoCodec& own, int32_t cores, size_t max_payload_size);
    // Releases stream i's encoder (a factory's is dropped, to be made again).
    void releaseStream(int i);

    EncoderFactory m_factory;
    VCMRateObserver* m_rateObserver;
    EncodedImageCallback* m_callback = nullptr;
    const bool m_internalSource;
    mutable std::recursive_mutex m_ratesLock;
    uint32_t m_frameRate = 0;
    int m_rotation = 0;
    Stream m_streams[kMaxSimulcastStreams];
    VideoCodec m_codec;
    std::atomic<uint32_t> m_disabledMask{0};
};

// The text logged after "dump codec: ".
std::string DescribeCodec(const VideoCodec& codec);

} // namespace kivo_kit
} // namespace webrtc
