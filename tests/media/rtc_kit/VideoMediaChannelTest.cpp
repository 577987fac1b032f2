/*
 * Checks how a send codec, a list of simulcast layers and a stream's SSRCs combine into the codec
 * the engine gets. One test calls CodecFromSendParams directly with a table of counts. The others
 * drive a WebRtcVideoMediaChannel and read back its stored codec, its layer list and the state of
 * a send channel, looked up by the first SSRC of its stream. The fixture supplies small builders
 * for streams and codecs, and its base class supplies the error lines that the first test counts.
 */
#include "media/kit_adaptations/logging.h"
#include "media/kit_adaptations/video_media_channel.h"
#include "tests/media/rtc_kit/KitErrorLinesTest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace video_media_channel_test {

using cricket::SimulcastLayer;
using cricket::StreamParams;
using cricket::WebRtcVideoMediaChannel;

class VideoMediaChannel : public kit_error_lines_test::KitErrorLinesTest {
protected:
    static StreamParams stream(std::vector<uint32_t> ssrcs)
    {
        StreamParams params;
        params.id = "camera";
        params.cname = "cname";
        params.ssrcs = ssrcs;
        // A lone SSRC gets no SIM group, so stream({21}) describes a plain stream and stream({21,
        // 22}) a simulcast one.
        if (ssrcs.size() > 1)
            params.ssrc_groups.push_back({"SIM", ssrcs});
        return params;
    }
    static webrtc::VideoCodec vp8(uint16_t width, uint16_t height)
    {
        webrtc::VideoCodec codec;
        codec.width = width;
        codec.height = height;
        codec.startBitrate = 500;
        codec.maxBitrate = 700;
        // The layer records carry no qpMax, so the first test expects this 52 in every simulcast
        // stream it checks.
        codec.qpMax = 52;
        return codec;
    }

    const std::vector<SimulcastLayer> twoLayers = {{640, 480, 600, 500, 50}, {160, 120, 100, 60, 20}};
};

TEST_F(VideoMediaChannel, LayersBecomeSimulcastStreamsWhenTheirCountMatches)
{
    struct Case {
        size_t ssrcs, layers;
        int streams; // simulcast streams of the engine codec
        bool logged;
    };
    const std::vector<SimulcastLayer> three = {twoLayers[0], twoLayers[1], {80, 60, 30, 20, 10}};
    // Two SSRCs with three layers give no simulcast and one logged line. One SSRC with two layers
    // gives none either, but silently, as a plain stream has no use for layers.
    for (const Case& c : std::vector<Case>{{2, 2, 2, false}, {2, 3, 0, true}, {1, 2, 0, false}, {3, 3, 3, false}}) {
        // The captured lines pile up across the loop, so each case starts from none and counts
        // just its own.
        errors.lines.clear();
        std::vector<uint32_t> ssrcs;
        for (size_t i = 0; i < c.ssrcs; ++i)
            ssrcs.push_back(uint32_t(11 + i));
        const std::vector<SimulcastLayer> layers(three.begin(), three.begin() + long(c.layers));
        const webrtc::VideoCodec codec =
            cricket::CodecFromSendParams(vp8(640, 480), 640, 480, stream(ssrcs), layers, cricket::VideoOptions());
        SCOPED_TRACE(std::to_string(c.ssrcs) + " SSRCs, " + std::to_string(c.layers) + " layers");
        EXPECT_EQ(codec.numberOfSimulcastStreams, c.streams);
        EXPECT_EQ(errors.lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(errors.lines[0], "number of layers aren't set correctly for sdp");
        }
        // This follows the SSRC count, not the resulting streams: the case of two SSRCs and three
        // layers has 0 simulcast streams and still expects resizing off.
        EXPECT_EQ(codec.VP8.automaticResizeOn, c.ssrcs < 2) << "off for a simulcast stream";
        for (int i = 0; i < c.streams; ++i) {
            EXPECT_EQ(codec.simulcastStream[i].width, layers[size_t(i)].width);
            EXPECT_EQ(codec.simulcastStream[i].height, layers[size_t(i)].height);
            EXPECT_EQ(codec.simulcastStream[i].maxBitrate, layers[size_t(i)].max_bitrate);
            EXPECT_EQ(codec.simulcastStream[i].targetBitrate, layers[size_t(i)].target_bitrate);
            EXPECT_EQ(codec.simulcastStream[i].minBitrate, layers[size_t(i)].min_bitrate);
            EXPECT_EQ(codec.simulcastStream[i].qpMax, 52u);
        }
    }
}

TEST_F(VideoMediaChannel, TheLayerListTakesUpToFourAndAnEmptyListClearsIt)
{
    WebRtcVideoMediaChannel channel;
    channel.SetSimulcastLayers(twoLayers);
    // Five is one above the limit, and the refused call must leave the two earlier layers in place
    // instead of cutting the list to four.
    channel.SetSimulcastLayers(std::vector<SimulcastLayer>(5, twoLayers[1]));
    ASSERT_EQ(channel.simulcast_layers().size(), 2u) << "five records are ignored";
    channel.SetSimulcastLayers(std::vector<SimulcastLayer>(4, twoLayers[1]));
    EXPECT_EQ(channel.simulcast_layers().size(), 4u);
    channel.SetSimulcastLayers({});
    EXPECT_TRUE(channel.simulcast_layers().empty());
}

TEST_F(VideoMediaChannel, OutputResolutionNeedsASendCodecAndKeepsTheStream)
{
    WebRtcVideoMediaChannel channel;
    channel.SetSimulcastLayers(twoLayers);
    // Called too early on purpose: with no send codec stored, even the layer list must stay as it
    // was.
    channel.SetOutputResolution(320, 240, 15);
    webrtc::VideoCodec stored;
    EXPECT_FALSE(channel.GetSendCodec(&stored));
    EXPECT_EQ(channel.simulcast_layers()[0].width, 640) << "nothing happens without a send codec";

    ASSERT_TRUE(channel.AddSendStream(stream({11, 12})));
    ASSERT_TRUE(channel.SetSendCodec(vp8(640, 480)));
    // The pointer is kept and read again after later calls, so the checks below also rely on the
    // channel updating this same state object in place.
    const auto* state = channel.send_channel(11);
    ASSERT_TRUE(state && state->codec);
    EXPECT_EQ(state->codec->numberOfSimulcastStreams, 2);
    EXPECT_EQ(state->ssrcs, (std::vector<uint32_t>{11, 12}));
    // The first codec of a send channel counts as a new stream and asks for one key frame.
    EXPECT_EQ(state->key_frame_requests, 1);

    channel.SetOutputResolution(320, 240, 15);
    ASSERT_TRUE(channel.GetSendCodec(&stored));
    EXPECT_EQ(stored.width, 320);
    EXPECT_EQ(stored.height, 240);
    EXPECT_EQ(stored.maxFramerate, 15);
    EXPECT_EQ(channel.simulcast_layers()[0].width, 320);
    // Layer 1 keeps its 160, since the new output size replaces the size of the first layer alone.
    EXPECT_EQ(channel.simulcast_layers()[1].width, 160) << "layer 0 only";
    EXPECT_EQ(state->codec->width, 320);
    EXPECT_EQ(state->codec->simulcastStream[0].width, 320);
    EXPECT_EQ(state->ssrcs, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(state->key_frame_requests, 1) << "a new size is not a new stream";

    // Copied from the stored codec, so the type is the one difference and must by itself cause the
    // second key frame request.
    webrtc::VideoCodec other = stored;
    other.codecType = webrtc::kVideoCodecGeneric;
    ASSERT_TRUE(channel.SetSendCodec(other));
    EXPECT_EQ(state->key_frame_requests, 2) << "a new codec type is";

    // A codec a channel refuses leaves the previous one in place.
    EXPECT_FALSE(channel.SetSendCodec(vp8(0, 0)));
    ASSERT_TRUE(channel.GetSendCodec(&stored));
    EXPECT_EQ(stored.codecType, webrtc::kVideoCodecGeneric);
    // Both copies are checked after the refusal: the codec stored by the media channel and the one
    // held by its send channel.
    EXPECT_EQ(state->codec->width, 320);
}

TEST_F(VideoMediaChannel, EachSendChannelKeepsItsOwnSsrcs)
{
    WebRtcVideoMediaChannel channel;
    channel.SetSimulcastLayers(twoLayers);
    ASSERT_TRUE(channel.AddSendStream(stream({11, 12})));
    ASSERT_TRUE(channel.AddSendStream(stream({21, 22})));
    // SSRC 21 already belongs to the second stream, so a further stream that starts with it is
    // refused.
    EXPECT_FALSE(channel.AddSendStream(stream({21})));
    ASSERT_TRUE(channel.SetSendCodec(vp8(640, 480)));
    EXPECT_EQ(channel.send_channel(11)->ssrcs, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(channel.send_channel(21)->ssrcs, (std::vector<uint32_t>{21, 22}));

    // One channel's stream changes its number of SSRCs: its own list only, from the next codec.
    ASSERT_TRUE(channel.UpdateSendStream(stream({21})));
    // No send channel was added for 99, and an update does not create one.
    EXPECT_FALSE(channel.UpdateSendStream(stream({99})));
    // The same codec is set again because the changed SSRC list shows up in the engine codec only
    // when a codec is next applied.
    ASSERT_TRUE(channel.SetSendCodec(vp8(640, 480)));
    EXPECT_EQ(channel.send_channel(11)->ssrcs, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(channel.send_channel(21)->ssrcs, (std::vector<uint32_t>{21}));
    EXPECT_EQ(channel.send_channel(21)->codec->numberOfSimulcastStreams, 0) << "one SSRC: no simulcast";
}

} // namespace video_media_channel_test
