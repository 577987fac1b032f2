/*
 * Builds an engine codec for each send channel and keeps the channels in step with one stored send
 * codec. SetSendCodec, SetOutputResolution and AddSendStream all lead to setSendParams, which
 * combines the codec with the channel's stream, the shared layer list and the options, then tells
 * the sink. Layers, options and updated SSRCs are only stored when given; they take effect the
 * next time a codec is applied. The spin lock covers the stored codec alone, not the channel map
 * or the layers.
 */
#include "media/kit_adaptations/video_media_channel.h"

#include <thread>

#include "media/kit_adaptations/logging.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

// A "SIM" group with a single SSRC does not count as simulcast.
bool isSimulcast(const StreamParams& stream)
{
    for (const SsrcGroup& group : stream.ssrc_groups)
        if (group.semantics == "SIM" && group.ssrcs.size() >= 2)
            return true;
    return false;
}

} // namespace

webrtc::VideoCodec CodecFromSendParams(const webrtc::VideoCodec& send_codec, int width, int height,
                                       const StreamParams& stream, const std::vector<SimulcastLayer>& layers,
                                       const VideoOptions& options)
{
    webrtc::VideoCodec codec = send_codec;
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.targetBitrate = 0;
    if (codec.codecType == webrtc::kVideoCodecVP8) {
        codec.VP8.numberOfTemporalLayers = 1;
        codec.VP8.resilience = 0;
    }
    // Screen content turns the three VP8 features off whatever the options say; for camera video
    // an unset noise reduction option means on.
    if (options.screencast) {
        codec.mode = webrtc::kScreensharing;
        codec.VP8.denoisingOn = false;
        codec.VP8.automaticResizeOn = false;
        codec.VP8.frameDroppingOn = false;
    } else {
        codec.mode = webrtc::kRealtimeVideo;
        codec.VP8.denoisingOn = options.video_noise_reduction.value_or(true);
        codec.VP8.automaticResizeOn = true;
        codec.VP8.frameDroppingOn = true;
    }
    for (auto& simulcast : codec.simulcastStream)
        simulcast.numberOfTemporalLayers = 1;
    if (isSimulcast(stream)) {
        codec.VP8.automaticResizeOn = false;
        // The kit's own conference-mode configuration is not used by this program: the layers are.
        if (!options.conference_mode.value_or(false)) {
            // All SSRCs of the stream are counted, not just those of the "SIM" group: three
            // simulcast SSRCs plus three in another group make 6, which does not match 3 layers.
            if (stream.ssrcs.size() == layers.size() && layers.size() <= webrtc::kMaxSimulcastStreams) {
                codec.numberOfSimulcastStreams = static_cast<uint8_t>(layers.size());
                for (size_t i = 0; i < layers.size(); ++i) {
                    webrtc::SimulcastStream& s = codec.simulcastStream[i];
                    s.width = layers[i].width;
                    s.height = layers[i].height;
                    s.maxBitrate = layers[i].max_bitrate;
                    s.targetBitrate = layers[i].target_bitrate;
                    s.minBitrate = layers[i].min_bitrate;
                    s.qpMax = codec.qpMax;
                    s.numberOfTemporalLayers = 0;
                }
            } else {
                RTC_LOG(LS_ERROR) << "number of layers aren't set correctly for sdp";
            }
        }
    }
    // Comes after the layers are filled in, so a screencast goes out as a single stream even when
    // its SSRCs and layers match.
    if (options.screencast)
        codec.numberOfSimulcastStreams = 0;
    return codec;
}

// A list that is too long leaves the previous layers in place. Channels already set up keep their
// codec until one is applied again.
void WebRtcVideoMediaChannel::SetSimulcastLayers(const std::vector<SimulcastLayer>& layers)
{
    if (layers.size() > webrtc::kMaxSimulcastStreams)
        return;
    m_layers = layers;
}

bool WebRtcVideoMediaChannel::AddSendStream(const StreamParams& stream)
{
    const uint32_t first = stream.first_ssrc();
    if (first == 0 || m_sendChannels.count(first))
        return false;
    SendChannelState& channel = m_sendChannels[first];
    channel.stream = stream;
    channel.pending_ssrcs = stream.ssrcs;
    // Without a stored codec the channel just waits for SetSendCodec. With one, a refusal must
    // erase the entry made above, or a stream reported as failed would stay registered.
    if (m_sendCodec && !setSendParams(channel, *m_sendCodec)) {
        m_sendChannels.erase(first);
        return false;
    }
    return true;
}

// Only a channel's first SSRC is a key of the map; any other SSRC of the stream finds nothing.
bool WebRtcVideoMediaChannel::RemoveSendStream(uint32_t ssrc)
{
    return m_sendChannels.erase(ssrc) > 0;
}

bool WebRtcVideoMediaChannel::UpdateSendStream(const StreamParams& stream)
{
    auto found = m_sendChannels.find(stream.first_ssrc());
    if (found == m_sendChannels.end())
        return false;
    // The channel's ssrcs stay as they were until setSendParams next copies the pending list.
    found->second.pending_ssrcs = stream.ssrcs;
    found->second.stream = stream;
    return true;
}

bool WebRtcVideoMediaChannel::setSendParams(SendChannelState& channel, const webrtc::VideoCodec& codec)
{
    // Tested before anything is written, so a refused codec leaves the channel's state untouched.
    if (codec.width == 0 || codec.height == 0 || codec.maxFramerate == 0)
        return false;
    const webrtc::VideoCodec engine =
        CodecFromSendParams(codec, codec.width, codec.height, channel.stream, m_layers, m_options);
    // A new RTP stream only for a first codec or a new codec type; a new size keeps the stream.
    const bool newStream = !channel.codec || channel.codec->codecType != engine.codecType;
    // The old codec type has to be compared before this assignment replaces it. VP8 at 640x360
    // followed by VP8 at 1280x720 asks for no key frame.
    channel.codec = engine;
    channel.ssrcs = channel.pending_ssrcs;
    if (newStream)
        channel.key_frame_requests++;
    // Called last, so the sink sees the new codec, SSRCs and key frame count together.
    if (m_sendCodecSink && channel.stream.first_ssrc() != 0)
        m_sendCodecSink(channel.stream.first_ssrc(), channel);
    return true;
}

void WebRtcVideoMediaChannel::storeSendCodec(const webrtc::VideoCodec& codec)
{
    int expected = 0;
    while (!m_codecLock.compare_exchange_weak(expected, 1)) {
        // A failed exchange writes the value it saw into expected. Left at 1, the next attempt
        // would match a taken lock and enter.
        expected = 0;
        std::this_thread::yield();
    }
    m_sendCodec = codec;
    m_codecLock.store(0);
}

bool WebRtcVideoMediaChannel::SetSendCodec(const webrtc::VideoCodec& codec)
{
    for (auto& [ssrc, channel] : m_sendChannels)
        if (!setSendParams(channel, codec)) {
            // m_sendCodec still holds the previous codec here, so applying it to all channels
            // undoes the change; the sink is told again for each of them.
            if (m_sendCodec)
                for (auto& [other, again] : m_sendChannels)
                    setSendParams(again, *m_sendCodec);
            return false;
        }
    storeSendCodec(codec);
    return true;
}

// The pointer may be null when only the presence of a codec matters.
bool WebRtcVideoMediaChannel::GetSendCodec(webrtc::VideoCodec* codec) const
{
    int expected = 0;
    while (!m_codecLock.compare_exchange_weak(expected, 1)) {
        expected = 0;
        std::this_thread::yield();
    }
    const bool have = m_sendCodec.has_value();
    if (have && codec)
        *codec = *m_sendCodec;
    m_codecLock.store(0);
    return have;
}

void WebRtcVideoMediaChannel::SetOutputResolution(int width, int height, int framerate)
{
    webrtc::VideoCodec codec;
    if (!GetSendCodec(&codec))
        return;
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.maxFramerate = static_cast<uint8_t>(framerate);
    // Layer 0 must be changed before SetSendCodec, because setSendParams reads the layer list
    // while building each channel's codec. The other layers keep their sizes.
    if (!m_layers.empty()) {
        m_layers[0].width = static_cast<uint16_t>(width);
        m_layers[0].height = static_cast<uint16_t>(height);
    }
    SetSendCodec(codec);
}

bool WebRtcVideoMediaChannel::SetStreamsEnabled(const std::map<int, bool>& enabled)
{
    if (m_sendChannels.size() != 1)
        return false;
    auto& [ssrc, channel] = *m_sendChannels.begin();
    // The map is remembered in the channel even when no sink is set.
    channel.streams_enabled = enabled;
    if (m_streamsEnabledSink)
        m_streamsEnabledSink(ssrc, enabled);
    return true;
}

// The pointer stays valid while other channels come and go, as map nodes do not move; removing
// this channel ends it.
const WebRtcVideoMediaChannel::SendChannelState* WebRtcVideoMediaChannel::send_channel(uint32_t first_ssrc) const
{
    auto found = m_sendChannels.find(first_ssrc);
    return found == m_sendChannels.end() ? nullptr : &found->second;
}

// The answer is in ascending SSRC order, not in the order the streams were added.
std::vector<uint32_t> WebRtcVideoMediaChannel::send_channel_ssrcs() const
{
    std::vector<uint32_t> ssrcs;
    for (const auto& [first, channel] : m_sendChannels)
        ssrcs.push_back(first);
    return ssrcs;
}

} // namespace kivo_kit
} // namespace cricket
