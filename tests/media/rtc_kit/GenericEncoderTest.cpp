/*
 * Checks how the generic encoder turns one codec description into settings, rates and frames for
 * one or more stream encoders. Its factory hands out fakes that write what they are told into the
 * fixture's records, one record per stream, and return the results a test has put there. Tests
 * build a codec, call InitEncode, and then encode, change rates or request frames, reading the
 * records after each step. Records outlast the encoders and are not reset between them, so frames
 * and logged errors are cleared wherever a count must start afresh.
 */
#include "media/kit_adaptations/generic_encoder.h"
#include "media/kit_adaptations/i420_frame_fill.h"
#include "media/kit_adaptations/logging.h"
#include "tests/media/rtc_kit/KitErrorLinesTest.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace generic_encoder_test {

using namespace webrtc;

// What one stream's encoder was told.
struct Record {
    VideoCodec settings;
    int cores = 0;
    int inits = 0;
    uint32_t rate = 0;
    uint32_t framerate = 0;
    struct Frame {
        int width, height;
        uint32_t timestamp;
        bool flat; // every byte 0
        bool withInfo;
        int simulcastIdx;
        std::vector<FrameType> types;
    };
    // Grows with every Encode until a test clears it.
    std::vector<Frame> frames;
    // Set by the tests, unlike the fields above: what the fake's InitEncode and Encode return. Set
    // it before the call that should fail.
    int32_t initResult = 0;
    int32_t encodeResult = 0;
};

class FakeEncoder : public VideoEncoder {
public:
    // The record is not owned and must outlive the encoder; the fixture's array does, as the
    // encoders are locals of the tests.
    explicit FakeEncoder(Record* record) : m_record(record) { }
    int32_t InitEncode(const VideoCodec& settings, int32_t cores, size_t) override
    {
        m_record->settings = settings;
        m_record->cores = cores;
        m_record->inits++;
        return m_record->initResult;
    }
    int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                   const std::vector<FrameType>* types) override
    {
        const uint8_t* y = frame.buffer(kYPlane);
        // All of the luma is examined but only the first byte of each chroma plane. That is enough
        // to tell a zeroed frame from a test pattern, whose luma starts at 16 and whose chroma is
        // 128.
        const bool flat = std::all_of(y, y + frame.allocated_size(kYPlane), [](uint8_t b) { return b == 0; })
            && frame.buffer(kUPlane)[0] == 0 && frame.buffer(kVPlane)[0] == 0;
        // The types are copied, so the record does not depend on the caller's vector. A missing
        // pointer is stored as an empty list, and missing codec information as index -1.
        m_record->frames.push_back({frame.width(), frame.height(), frame.timestamp(), flat, info != nullptr,
                                    info ? info->simulcastIdx : -1, types ? *types : std::vector<FrameType>()});
        return m_record->encodeResult;
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
    int32_t SetRates(uint32_t bitrate, uint32_t framerate) override
    {
        m_record->rate = bitrate;
        m_record->framerate = framerate;
        return 0;
    }

private:
    Record* m_record;
};

class GenericEncoder : public kit_error_lines_test::KitErrorLinesTest {
protected:
    // Stream i's encoder reports to records[i] (made in order at initialisation).
    std::unique_ptr<VCMGenericEncoder> make()
    {
        // Counting restarts, so the next encoder's first stream reports to records[0] again, over
        // what an earlier encoder left there. The modulo keeps the index inside the array however
        // many encoders are made.
        made = 0;
        return std::make_unique<VCMGenericEncoder>(
            [this] { return std::make_unique<FakeEncoder>(&records[made++ % kMaxSimulcastStreams]); }, &observer,
            false);
    }

    // In a layer such as {640, 480, 1, 600, 400, 40, 50} the last four values are the maximum,
    // target and minimum bitrates and the quantiser limit. The codec's own 500, 650 and 60 are the
    // totals that get divided among the layers, so the expected shares in the tests depend on
    // them.
    static VideoCodec simulcast(std::vector<SimulcastStream> layers, uint16_t width, uint16_t height)
    {
        VideoCodec codec;
        codec.width = width;
        codec.height = height;
        codec.startBitrate = 500;
        codec.maxBitrate = 650;
        codec.minBitrate = 60;
        codec.numberOfSimulcastStreams = static_cast<uint8_t>(layers.size());
        for (size_t i = 0; i < layers.size(); ++i)
            codec.simulcastStream[i] = layers[i];
        return codec;
    }

    static I420VideoFrame pattern(int width, int height, uint32_t timestamp)
    {
        I420VideoFrame frame;
        // The luma stride equals the width, which the y * width + x below relies on. Chroma
        // strides are rounded up so that an odd width still has room for its last column.
        frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
        i420_frame_fill_planes(&frame, 128);
        // Written after the fill so that the gradient stands. Its values run from 16 to 215: they
        // fit a byte and are never 0, so a real picture cannot be taken for a flat one.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.buffer(kYPlane)[y * width + x] = static_cast<uint8_t>(16 + (x + y) % 200);
        frame.set_timestamp(timestamp);
        return frame;
    }

    struct Observer : VCMRateObserver {
        void OnSetRates(uint32_t bps, int fps) override
        {
            bitrate = bps;
            framerate = fps;
        }
        uint32_t bitrate = 0;
        // Starts at -1, which no test sets as a rate, so a missing call shows.
        int framerate = -1;
    } observer;
    Record records[kMaxSimulcastStreams];
    int made = 0;
};

TEST_F(GenericEncoder, SixteenByNineIsEncodedAsFourByThree)
{
    struct Case {
        uint16_t width, height, encodedWidth;
    };
    // The height is kept and the width becomes height * 4 / 3: 720 gives 960 and 360 gives 480.
    // The last two sizes are 4:3 already and must pass through unchanged.
    for (const Case& c : std::vector<Case>{{1280, 720, 960}, {640, 360, 480}, {1280, 960, 1280}, {640, 480, 640}}) {
        auto encoder = make();
        VideoCodec codec;
        codec.width = c.width;
        codec.height = c.height;
        codec.startBitrate = 800;
        codec.maxBitrate = 1400;
        ASSERT_EQ(encoder->InitEncode(codec, 4, 1200), 0);
        EXPECT_EQ(records[0].settings.width, c.encodedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(records[0].settings.height, c.height);
        // A single stream gets all the cores, unlike the simulcast streams in the next test.
        EXPECT_EQ(records[0].cores, 4);
        // The codec's bitrates are in kilobits, while BitRate answers in bits: 800 becomes 800000.
        EXPECT_EQ(encoder->BitRate(), 800000u);
        // The input at the codec's size reaches the encoder at the encoded size, centre cropped.
        records[0].frames.clear();
        ASSERT_EQ(encoder->Encode(pattern(c.width, c.height, 90), nullptr, {kKeyFrame}), 0);
        ASSERT_EQ(records[0].frames.size(), 1u);
        EXPECT_EQ(records[0].frames[0].width, c.encodedWidth);
        EXPECT_EQ(records[0].frames[0].height, c.height);
        EXPECT_EQ(records[0].frames[0].timestamp, 90u);
        EXPECT_EQ(records[0].frames[0].types, std::vector<FrameType>{kKeyFrame});
    }
}

TEST_F(GenericEncoder, BitratesAreSplitByShareAndWideStreamsGetCores)
{
    // Starts 400 and 100 from 500 over targets 400 and 100; maximums 600 and 50 of 650; minimums
    // 48 and 12 of 60. The second's start (100) is above its maximum (50): lowered to it.
    auto encoder = make();
    // The layers' own minimums, 40 and 10, serve only as weights for the codec's 60: 60 * 40 / 50
    // is 48.
    const VideoCodec codec = simulcast({{640, 480, 1, 600, 400, 40, 50}, {160, 120, 1, 50, 100, 10, 40}}, 640, 480);
    ASSERT_EQ(encoder->InitEncode(codec, 8, 1200), 0);
    EXPECT_EQ(records[0].settings.startBitrate, 400u);
    EXPECT_EQ(records[0].settings.maxBitrate, 600u);
    EXPECT_EQ(records[0].settings.minBitrate, 48u);
    EXPECT_EQ(records[0].settings.qpMax, 50u);
    EXPECT_EQ(records[1].settings.startBitrate, 50u) << "100 lowered to its maximum";
    // Each encoder is set up as a plain single stream and is not told of the others.
    EXPECT_EQ(records[1].settings.numberOfSimulcastStreams, 0);
    EXPECT_EQ(records[1].settings.width, 160);
    EXPECT_EQ(records[0].cores, 1);
    EXPECT_EQ(records[1].cores, 1);
    // The sum of the starts after lowering, so 450000 and not the 500000 asked for.
    EXPECT_EQ(encoder->BitRate(), (400u + 50u) * 1000u);
    EXPECT_EQ(encoder->FrameRate(), 30u);

    // A 1280-wide stream of two on four cores takes two; of two on two cores, one.
    for (auto [cores, expected] : std::vector<std::pair<int, int>>{{4, 2}, {2, 1}}) {
        auto wide = make();
        ASSERT_EQ(wide->InitEncode(
                      simulcast({{1280, 960, 1, 1200, 1000, 100, 56}, {320, 240, 1, 200, 150, 30, 56}}, 1280, 960),
                      cores, 1200),
                  0);
        EXPECT_EQ(records[0].cores, expected) << cores << " cores";
        EXPECT_EQ(records[1].cores, 1);
    }
}

TEST_F(GenericEncoder, InitialisingAgainReinitialisesOnlyTheStreamsWhoseSettingsChanged)
{
    auto encoder = make();
    // Starts 454 and 45 from 500 over targets 400 and 40.
    const VideoCodec first = simulcast({{640, 480, 1, 600, 400, 40, 56}, {160, 120, 1, 50, 40, 10, 56}}, 640, 480);
    ASSERT_EQ(encoder->InitEncode(first, 8, 1200), 0);
    ASSERT_EQ(records[0].inits, 1);
    ASSERT_EQ(records[1].inits, 1);
    // One edit to the first codec, with the streams it must initialise again. The others keep
    // running and get their new start share and frame rate through SetRates.
    struct Case {
        const char* change;
        std::function<void(VideoCodec&)> edit;
        bool init0, init1;       // whether stream 0, 1 is initialised again
        uint32_t start0, start1; // the streams' start shares after it
    };
    const std::vector<Case> cases = {
        {"nothing", [](VideoCodec&) {}, false, false, 454, 45},
        {"the start bitrate, taken as rates", [](VideoCodec& c) { c.startBitrate = 300; }, false, false, 272, 27},
        {"the output resolution: layer 0's size and the frame rate",
         [](VideoCodec& c) {
             c.width = 320;
             c.height = 240;
             c.maxFramerate = 15;
             c.simulcastStream[0].width = 320;
             c.simulcastStream[0].height = 240;
         },
         true, false, 454, 45},
        {"layer 1's quantiser limit", [](VideoCodec& c) { c.simulcastStream[1].qpMax = 40; }, false, true, 454, 45},
        {"the maximum bitrate, every stream's share", [](VideoCodec& c) { c.maxBitrate = 900; }, true, true, 454, 45},
        {"a VP8 setting", [](VideoCodec& c) { c.VP8.denoisingOn = false; }, true, true, 454, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Puts the streams back to the first settings after the previous case's edit. The counts
        // are read only after this, so what it initialises is not charged to the case.
        ASSERT_EQ(encoder->InitEncode(first, 8, 1200), 0);
        VideoCodec changed = first;
        c.edit(changed);
        const int inits[] = {records[0].inits, records[1].inits};
        ASSERT_EQ(encoder->InitEncode(changed, 8, 1200), 0);
        EXPECT_EQ(records[0].inits - inits[0], c.init0 ? 1 : 0);
        EXPECT_EQ(records[1].inits - inits[1], c.init1 ? 1 : 0);
        // Either way each stream runs at its start share and the frame rate: a kept one as rates.
        EXPECT_EQ(encoder->BitRate(), (c.start0 + c.start1) * 1000);
        for (int i : {0, 1}) {
            const Record& record = records[i];
            // A stream initialised again shows its share in the settings. A kept one still holds
            // its old settings there, so its share is looked for in the rates instead.
            if (i == 0 ? c.init0 : c.init1) {
                EXPECT_EQ(record.settings.startBitrate, i == 0 ? c.start0 : c.start1) << "stream " << i;
                EXPECT_EQ(record.settings.maxFramerate, changed.maxFramerate) << "stream " << i;
            } else {
                EXPECT_EQ(record.rate, i == 0 ? c.start0 : c.start1) << "stream " << i;
                EXPECT_EQ(record.framerate, changed.maxFramerate) << "stream " << i;
            }
        }
        EXPECT_EQ(records[0].settings.width, changed.simulcastStream[0].width);
        EXPECT_EQ(records[1].settings.qpMax, changed.simulcastStream[1].qpMax);
        for (Record& record : records)
            record.frames.clear();
        // Proves that the kept and the newly initialised streams both still encode, each at its
        // own size.
        ASSERT_EQ(encoder->Encode(pattern(changed.width, changed.height, 3000), nullptr, {}), 0);
        ASSERT_EQ(records[0].frames.size(), 1u);
        ASSERT_EQ(records[1].frames.size(), 1u);
        EXPECT_EQ(records[0].frames[0].width, changed.simulcastStream[0].width);
        EXPECT_EQ(records[1].frames[0].width, 160);
    }

    // One stream of the two left: the other is released and asked for frames no more.
    VideoCodec one = first;
    // Only the count changes; the second layer's entry stays in the codec and must be ignored.
    one.numberOfSimulcastStreams = 1;
    ASSERT_EQ(encoder->InitEncode(one, 8, 1200), 0);
    for (Record& record : records)
        record.frames.clear();
    // No picture was handed in since InitEncode, yet the remaining stream must still answer.
    ASSERT_EQ(encoder->RequestFrame({kKeyFrame}), 0);
    EXPECT_EQ(records[0].frames.size(), 1u);
    EXPECT_TRUE(records[1].frames.empty());
}

TEST_F(GenericEncoder, SetRatesSplitsByTheMaximums)
{
    auto encoder = make();
    ASSERT_EQ(encoder->InitEncode(simulcast({{640, 480, 1, 600, 400, 40, 56}, {160, 120, 1, 50, 40, 10, 56}}, 640, 480),
                                  8, 1200),
              0);
    // Here the weights are the maximums, not the targets, and shares are rounded to the nearest:
    // 300 * 600 / 650 is 276.9, so 277, and 300 * 50 / 650 is 23.1, so 23.
    ASSERT_EQ(encoder->SetRates(300000, 15), 0);
    EXPECT_EQ(records[0].rate, 277u);
    EXPECT_EQ(records[1].rate, 23u);
    EXPECT_EQ(records[1].framerate, 15u);
    EXPECT_EQ(encoder->BitRate(), 300000u);
    EXPECT_EQ(encoder->FrameRate(), 15u);
    // The observer is told the total in bits, not the streams' shares.
    EXPECT_EQ(observer.bitrate, 300000u);
    EXPECT_EQ(observer.framerate, 15);
    // A stream never gets more than its maximum.
    ASSERT_EQ(encoder->SetRates(5000000, 30), 0);
    EXPECT_EQ(records[0].rate, 600u);
    EXPECT_EQ(records[1].rate, 50u);
}

TEST_F(GenericEncoder, ADisabledStreamEncodesFlatFramesAtTheInputsTimes)
{
    auto encoder = make();
    ASSERT_EQ(encoder->InitEncode(simulcast({{640, 480, 1, 600, 400, 40, 56}, {160, 120, 1, 50, 40, 10, 56}}, 640, 480),
                                  8, 1200),
              0);
    // One type per stream, by index. They differ so that a stream given its neighbour's type is
    // noticed.
    const std::vector<FrameType> types{kDeltaFrame, kKeyFrame};
    ASSERT_EQ(encoder->Encode(pattern(640, 480, 3000), nullptr, types), 0);
    // Index 4 names neither of the two streams and must change nothing. Stream 1 is off for the
    // second picture only.
    encoder->SetSimulcastStreamsEnabled({{1, false}, {4, false}});
    ASSERT_EQ(encoder->Encode(pattern(640, 480, 6000), nullptr, types), 0);
    encoder->SetSimulcastStreamsEnabled({{1, true}});
    ASSERT_EQ(encoder->Encode(pattern(640, 480, 9000), nullptr, types), 0);

    ASSERT_EQ(records[0].frames.size(), 3u);
    ASSERT_EQ(records[1].frames.size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_FALSE(records[0].frames[f].flat) << "index 4 touched stream 0? frame " << f;
        EXPECT_EQ(records[0].frames[f].width, 640);
        EXPECT_EQ(records[1].frames[f].width, 160);
        EXPECT_EQ(records[1].frames[f].height, 120);
        EXPECT_EQ(records[1].frames[f].timestamp, 3000u * (f + 1));
        // While off, the stream is still fed a frame of its usual size, timestamp and type; only
        // the picture is blank.
        EXPECT_EQ(records[1].frames[f].flat, f == 1) << "frame " << f;
        // The caller passed no codec information, so the index was filled in for the stream on the
        // way.
        EXPECT_EQ(records[1].frames[f].simulcastIdx, 1);
        EXPECT_EQ(records[1].frames[f].types, std::vector<FrameType>{kKeyFrame});
        EXPECT_EQ(records[0].frames[f].types, std::vector<FrameType>{kDeltaFrame});
    }

    // A requested frame: every stream's own frame again, without codec-specific information.
    ASSERT_EQ(encoder->RequestFrame({kKeyFrame}), 0);
    ASSERT_EQ(records[1].frames.size(), 4u);
    EXPECT_FALSE(records[1].frames[3].withInfo);
    // The timestamp is that of the last picture encoded, as no new one came with the request.
    EXPECT_EQ(records[1].frames[3].timestamp, 9000u);
}

TEST_F(GenericEncoder, FailuresAreLoggedAndAnswered)
{
    // Stream 0 initialises and stream 1 fails, so the message must name index 1 and the whole call
    // must fail.
    records[1].initResult = -1;
    auto encoder = make();
    const VideoCodec codec = simulcast({{640, 480, 1, 600, 400, 40, 56}, {160, 120, 1, 50, 40, 10, 56}}, 640, 480);
    EXPECT_EQ(encoder->InitEncode(codec, 8, 1200), -1);
    EXPECT_EQ(errors.lines, std::vector<std::string>{"Failed to initialize VP8 simulcast idx: 1"});

    records[1].initResult = 0;
    records[0].initResult = -1;
    errors.lines.clear();
    auto single = make();
    // The codec names no simulcast streams, so a failure takes the single-stream path, with a
    // different message and a dump of the settings. The first record is the one that fails now,
    // since make() starts from it again.
    VideoCodec plain;
    plain.width = 320;
    plain.height = 240;
    EXPECT_EQ(single->InitEncode(plain, 1, 1200), -1);
    ASSERT_EQ(errors.lines.size(), 2u);
    // A search limited to position 0 tests for a prefix, which leaves the rest of the dump open.
    // The payload type and key frame interval were not set here and are the codec's defaults.
    EXPECT_EQ(errors.lines[0], "Failed to initialize the encoder associated with payload name: VP8");
    EXPECT_EQ(errors.lines[1].rfind("dump codec: codecType=0 plType=100 width=320 height=240 ", 0), 0u)
        << errors.lines[1];
    EXPECT_NE(errors.lines[1].find("keyFrameInterval=3000 "), std::string::npos);

    // Initialising must work again for the encode error to be reached.
    records[0].initResult = 0;
    records[0].encodeResult = -4;
    errors.lines.clear();
    for (Record& record : records)
        record.frames.clear();
    auto encoding = make();
    ASSERT_EQ(encoding->InitEncode(codec, 8, 1200), 0);
    // The failing stream's own result is returned, and the loop over the streams ends there.
    EXPECT_EQ(encoding->Encode(pattern(640, 480, 1), nullptr, {}), -4);
    EXPECT_EQ(errors.lines, std::vector<std::string>{"Encode error -4 on stream: 0"});
    EXPECT_TRUE(records[1].frames.empty()) << "later streams are not encoded";
}

} // namespace generic_encoder_test
