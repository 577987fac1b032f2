#pragma once

// The send path of one local video track: frames from its source are adapted (centre crop and
// box scale to the codec's size, frames coming faster than the codec's frame rate dropped by their
// render times), handed to an encoder thread whose input holds one frame (a newer one replaces a
// frame not yet taken), encoded by the generic encoder, and each encoded frame goes to the sink
// with the SSRC of its simulcast stream (SSRC i for stream i, in "SIM" order). A disabled track
// sends black frames. A key frame asked for an SSRC (PLI or FIR) comes on that stream only, at
// most one per 300 ms per stream. Frames keep their source's RTP timestamps; after SourceChanged
// the new source's are moved on, so that on every SSRC the timestamps keep rising with the frames'
// capture times across the change (a new capturer may count from 0 again).
//
// Threads: OnFrame may come from any thread; the encoder and the sink run on the stream's encoder
// thread; the other calls may come from any thread. A call that reconfigures the encoder (Configure,
// SetRates) gets it before the encoder thread takes its next frame: an encoder that cannot keep up
// with its source never keeps such a caller (the kit's worker) waiting for more than a frame's
// encoding. Stop (or destruction) joins the thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/kit_adaptations/generic_encoder.h"

namespace cricket {
inline namespace kivo_kit {

class VideoSendStream : public webrtc::EncodedImageCallback {
public:
    // (ssrc, encoded frame, length, RTP timestamp, key frame)
    using FrameSink = std::function<void(uint32_t, const uint8_t*, size_t, uint32_t, bool)>;
    using Clock = std::function<int64_t()>; // milliseconds of a steady clock
    static constexpr int kMinKeyFrameIntervalMs = 300;

    struct Stats {
        uint64_t frames_in = 0;
        uint64_t frames_dropped_by_rate = 0;
        uint64_t frames_replaced = 0; // overtaken by a newer one before the encoder took them
        uint64_t frames_encoded = 0;  // input frames the encoder took
    };

    VideoSendStream(FrameSink sink, webrtc::VCMGenericEncoder::EncoderFactory factory, Clock clock = nullptr);
    ~VideoSendStream() override;

    // Initialises the encoder with the codec; SSRC i is simulcast stream i's (stream 0's alone
    // without simulcast streams). False when the encoder refuses the codec or SSRCs are missing.
    bool Configure(const webrtc::VideoCodec& codec, const std::vector<uint32_t>& ssrcs);
    void SetEnabled(bool enabled);
    void SetStreamsEnabled(const std::map<int, bool>& enabled);
    void SetRates(uint32_t bitrate_bps, uint32_t framerate);
    // SetRates at the codec's frame rate; nothing before a codec was taken.
    void SetTargetBitrate(uint32_t bitrate_bps);
    // Whether a Configure with these would change nothing: same codec, same SSRCs.
    bool IsConfiguredAs(const webrtc::VideoCodec& codec, const std::vector<uint32_t>& ssrcs) const;
    void RequestKeyFrame(uint32_t ssrc);
    // The next frame comes from another source.
    void SourceChanged();
    void OnFrame(const webrtc::I420VideoFrame& frame);
    void Stop();
    Stats stats() const;

private:
    int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info) override;
    void run();
    // The encoder for a caller off the encoder thread, ahead of the encoder thread's next frame.
    std::unique_lock<std::mutex> lockEncoder();

    FrameSink m_sink;
    Clock m_clock;
    webrtc::VCMGenericEncoder m_encoder;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<webrtc::I420VideoFrame> m_pending;
    webrtc::I420VideoFrame m_adapted;
    std::vector<uint32_t> m_ssrcs;
    std::vector<uint32_t> m_givenSsrcs;
    std::string m_codecText; // the codec taken, described
    int m_width = 0, m_height = 0, m_framerate = 0;
    bool m_configured = false;
    bool m_enabled = true;
    std::optional<int64_t> m_lastAcceptedMs;
    // The RTP timestamp and capture time of the last frame taken, and what the source's stamps get.
    std::optional<std::pair<uint32_t, int64_t>> m_lastStamp;
    uint32_t m_stampOffset = 0;
    bool m_sourceChanged = false;
    std::vector<bool> m_keyWanted;
    std::map<uint32_t, int64_t> m_lastKeyRequestMs;
    Stats m_stats;
    bool m_stopping = false;
    std::mutex m_encoderLock; // Configure against the encoder thread's Encode
    int m_encoderWanted = 0;  // under m_lock: callers waiting for m_encoderLock
    std::thread m_thread;
};

} // namespace kivo_kit
} // namespace cricket
