#pragma once

// The video media channel's send side as the program runs it: a list of up to four simulcast
// layers given from above (layer 0 the largest), the send codec applied to every send channel,
// the output resolution, and each send channel's SSRC list handed over when its stream is added
// or changes its number of SSRCs. A send channel's engine codec is built from the send codec, the
// channel's stream and the layer list (a "SIM" group of as many SSRCs as layers gives one simulcast
// stream per layer). Each send channel keeps its own pending SSRC list, so two channels never take
// each other's SSRCs. A new codec type starts a new RTP stream (a key frame is asked for); a new
// size alone does not.
//
// Threads: the channel's operations run on the kit's worker thread; the stored send codec is
// replaced under a spin lock, so GetSendCodec may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/video_encoder.h"

namespace cricket {
inline namespace kivo_kit {

struct SimulcastLayer {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t max_bitrate = 0; // kbps
    uint32_t target_bitrate = 0;
    uint32_t min_bitrate = 0;
};

struct VideoOptions {
    std::optional<bool> conference_mode;
    std::optional<bool> video_noise_reduction;
    bool screencast = false;
};

// The engine codec of a send channel from its send parameters: the send codec at the size to
// send, with the layers as its simulcast streams when the stream is a simulcast one with as many
// SSRCs as there are layers (else "number of layers aren't set correctly for sdp" is logged and the
// codec's simulcast streams stay as they came).
webrtc::VideoCodec CodecFromSendParams(const webrtc::VideoCodec& send_codec, int width, int height,
                                       const StreamParams& stream, const std::vector<SimulcastLayer>& layers,
                                       const VideoOptions& options);

class WebRtcVideoMediaChannel {
public:
    // A send channel as the engine sees it.
    struct SendChannelState {
        StreamParams stream;
        std::vector<uint32_t> pending_ssrcs; // handed over by AddSendStream / UpdateSendStream
        std::vector<uint32_t> ssrcs;         // SSRC of simulcast stream i, applied with the codec
        std::optional<webrtc::VideoCodec> codec;
        int key_frame_requests = 0;          // for new RTP streams
        std::map<int, bool> streams_enabled; // the last map handed to its encoder
    };

    void SetOptions(const VideoOptions& options) { m_options = options; }
    // More than four layers are ignored; an empty list clears it.
    void SetSimulcastLayers(const std::vector<SimulcastLayer>& layers);
    const std::vector<SimulcastLayer>& simulcast_layers() const { return m_layers; }

    bool AddSendStream(const StreamParams& stream);
    bool RemoveSendStream(uint32_t ssrc);
    // Hands the stream's SSRCs to its send channel (found by the first SSRC) and replaces the
    // channel's stream; false when no send channel has that SSRC.
    bool UpdateSendStream(const StreamParams& stream);

    // Applies the codec to every send channel; when one refuses it (no size, no frame rate), the
    // previous codec is applied again and the answer is false.
    bool SetSendCodec(const webrtc::VideoCodec& codec);
    bool GetSendCodec(webrtc::VideoCodec* codec) const;
    // With a send codec stored: it at this size and maximum frame rate, layer 0 at this size too.
    // Without one, nothing happens.
    void SetOutputResolution(int width, int height, int framerate);

    // With exactly one send channel, the map goes to its encoder (the sink given, when there is
    // one); with none or several, nothing happens and the answer is false.
    bool SetStreamsEnabled(const std::map<int, bool>& enabled);
    void SetStreamsEnabledSink(std::function<void(uint32_t first_ssrc, const std::map<int, bool>&)> sink)
    {
        m_streamsEnabledSink = std::move(sink);
    }

    // Told each time a send channel has taken a codec (its state holds the engine codec and the
    // SSRCs), so that the channel's encoder can be set up with them.
    void SetSendCodecSink(std::function<void(uint32_t first_ssrc, const SendChannelState&)> sink)
    {
        m_sendCodecSink = std::move(sink);
    }

    const SendChannelState* send_channel(uint32_t first_ssrc) const;
    size_t send_channel_count() const { return m_sendChannels.size(); }
    // The first SSRC of each send channel.
    std::vector<uint32_t> send_channel_ssrcs() const;

private:
    bool setSendParams(SendChannelState& channel, const webrtc::VideoCodec& codec);
    void storeSendCodec(const webrtc::VideoCodec& codec);

    VideoOptions m_options;
    std::vector<SimulcastLayer> m_layers;
    std::map<uint32_t, SendChannelState> m_sendChannels; // by first SSRC
    mutable std::atomic<int> m_codecLock{0};             // 0 free, 1 taken
    std::optional<webrtc::VideoCodec> m_sendCodec;
    std::function<void(uint32_t, const std::map<int, bool>&)> m_streamsEnabledSink;
    std::function<void(uint32_t, const SendChannelState&)> m_sendCodecSink;
};

} // namespace kivo_kit
} // namespace cricket
