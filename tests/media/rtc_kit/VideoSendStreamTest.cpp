#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/video_send_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace video_send_stream_test {

using namespace std::chrono_literals;
using namespace webrtc;

// Answers every frame at once with an "encoded" one: its size and first Y, U bytes as payload.
class EchoEncoder : public VideoEncoder {
public:
    int32_t InitEncode(const VideoCodec& settings, int32_t, size_t) override
    {
        m_width = settings.width;
        return 0;
    }
    int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                   const std::vector<FrameType>* types) override
    {
        // Sizes go out as two bytes, high one first: a width of 640 becomes 2 and 128, and the
        // fixture's callback rebuilds 2 * 256 + 128 = 640.
        const uint8_t payload[] = {uint8_t(frame.width() >> 8), uint8_t(frame.width()),   uint8_t(frame.height() >> 8),
                                   uint8_t(frame.height()),     frame.buffer(kYPlane)[0], frame.buffer(kUPlane)[0]};
        EncodedImage image;
        // The image points at a local array, so the payload is valid only until the callback
        // returns; a receiver has to copy what it wants to keep.
        image.buffer = payload;
        image.length = sizeof payload;
        image.timeStamp = frame.timestamp();
        // Only the first entry of the list counts here, and a null or empty list means a delta
        // frame.
        image.frameType = types && !types->empty() && (*types)[0] == kKeyFrame ? kKeyFrame : kDeltaFrame;
        return m_callback ? m_callback->Encoded(image, info) : 0;
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override
    {
        m_callback = callback;
        return 0;
    }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override { return 0; }

private:
    EncodedImageCallback* m_callback = nullptr;
    int m_width = 0;
};

struct Sent {
    uint32_t ssrc;
    int width, height;
    uint8_t y, u;
    uint32_t timestamp;
    bool key;
};

class VideoSendStreamTest : public ::testing::Test {
protected:
    VideoSendStreamTest()
        : stream(
            [this](uint32_t ssrc, const uint8_t* data, size_t length, uint32_t timestamp, bool key) {
                // A failed ASSERT inside this lambda leaves the lambda alone, not the test; the
                // record is then missing from the list.
                ASSERT_EQ(length, 6u);
                std::lock_guard<std::mutex> guard(lock);
                sent.push_back(
                    {ssrc, data[0] << 8 | data[1], data[2] << 8 | data[3], data[4], data[5], timestamp, key});
                changed.notify_all();
            },
            [] { return std::make_unique<EchoEncoder>(); }, [this] { return now.load(); })
    {
    }

    static VideoCodec twoLayers()
    {
        VideoCodec codec;
        codec.width = 640;
        codec.height = 480;
        // 700 is the sum of the two layers' 600 and 100, so the total leaves room for both.
        codec.startBitrate = codec.maxBitrate = 700;
        codec.maxFramerate = 30;
        codec.numberOfSimulcastStreams = 2;
        codec.simulcastStream[0] = {640, 480, 1, 600, 600, 50, 56};
        codec.simulcastStream[1] = {160, 120, 1, 100, 100, 10, 56};
        return codec;
    }

    static I420VideoFrame camera(int width, int height, uint32_t number, int64_t renderMs)
    {
        I420VideoFrame frame;
        frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
        cricket::DrawTestPattern(&frame, number);
        // Steps of 3000 are one frame at 30 a second on the 90 kHz RTP video clock. The render
        // time is passed separately, so a test can change the pace without changing the
        // timestamps.
        frame.set_timestamp(number * 3000);
        frame.set_render_time_ms(renderMs);
        return frame;
    }

    // Hands a frame over and waits, within a bound, until the encoder thread has taken it.
    bool feed(const I420VideoFrame& frame)
    {
        // The counts are taken before the frame goes in, because the encoder thread may finish it
        // before OnFrame even returns.
        const auto before = stream.stats();
        stream.OnFrame(frame);
        const auto after = stream.stats();
        // A frame dropped for its rate will never be encoded, so waiting for the encoded count
        // would run into the deadline. The drop is looked for right after OnFrame, which counts as
        // a successful feed.
        if (after.frames_dropped_by_rate > before.frames_dropped_by_rate)
            return true;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Any rise ends the wait, so frames have to be fed one at a time. The tests read the sent
        // list straight afterwards and so rely on the count rising after the frame's images were
        // delivered.
        while (stream.stats().frames_encoded == before.frames_encoded)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }

    // Returns a copy made under the lock, so a test can go through it while the encoder thread
    // adds more.
    std::vector<Sent> sentNow()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }

    // The stream's clock moves only when a test adds to it, so 299 and 300 ms can be told apart
    // exactly.
    std::atomic<int64_t> now{100000};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Sent> sent;
    // Declared last so that it is built after, and destroyed before, the clock, lock and list its
    // callbacks use.
    cricket::VideoSendStream stream;
};

TEST_F(VideoSendStreamTest, LayersGoOutOnTheirSsrcsAtTheirSizes)
{
    ASSERT_TRUE(stream.Configure(twoLayers(), {1111, 2222}));
    // A 1280x720 camera for a 640x480 codec: centre cropped and scaled.
    ASSERT_TRUE(feed(camera(1280, 720, 1, 0)));
    const auto out = sentNow();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ssrc, 1111u);
    EXPECT_EQ(out[0].width, 640);
    EXPECT_EQ(out[0].height, 480);
    EXPECT_EQ(out[1].ssrc, 2222u);
    EXPECT_EQ(out[1].width, 160);
    EXPECT_EQ(out[1].height, 120);
    EXPECT_EQ(out[1].timestamp, 3000u);
    // Two simulcast streams with a single SSRC are refused.
    EXPECT_FALSE(stream.Configure(twoLayers(), {1111})) << "an SSRC per stream";
}

TEST_F(VideoSendStreamTest, AKeyFrameComesOnTheAskingLayerAtMostEvery300Ms)
{
    ASSERT_TRUE(stream.Configure(twoLayers(), {1111, 2222}));
    stream.RequestKeyFrame(2222);
    stream.RequestKeyFrame(2222); // too soon: the same request
    stream.RequestKeyFrame(9999); // not ours
    ASSERT_TRUE(feed(camera(640, 480, 1, 0)));
    // Render times 34 ms apart stay just above the 33.3 ms of a 30-frame codec, so the rate limit
    // drops none of the four frames.
    ASSERT_TRUE(feed(camera(640, 480, 2, 34)));
    // 299 ms after the accepted request a new one is still ignored, so frame 3 is a delta frame;
    // one more millisecond makes frame 4 a key frame.
    now += 299;
    stream.RequestKeyFrame(2222);
    ASSERT_TRUE(feed(camera(640, 480, 3, 68)));
    now += 1;
    stream.RequestKeyFrame(2222);
    ASSERT_TRUE(feed(camera(640, 480, 4, 102)));
    std::vector<bool> keys0, keys1;
    for (const Sent& s : sentNow())
        (s.ssrc == 1111 ? keys0 : keys1).push_back(s.key);
    // Layer 0 never asked, so its frames all stay delta frames, which also shows that the request
    // for 9999 had no effect.
    EXPECT_EQ(keys0, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(keys1, (std::vector<bool>{true, false, false, true}));
}

TEST_F(VideoSendStreamTest, FramesAboveTheCodecsRateAreDroppedAndADisabledTrackSendsBlack)
{
    ASSERT_TRUE(stream.Configure(twoLayers(), {1111, 2222}));
    // 60 frames a second for a 30-frame codec: every second one goes.
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(feed(camera(640, 480, i, int64_t(i) * 1000 / 60)));
    // The render times run 0, 16, 33, 50, 66 and so on up to 150 ms, about half a frame interval
    // apart, so five of the ten go through.
    EXPECT_EQ(stream.stats().frames_dropped_by_rate, 5u);
    EXPECT_EQ(stream.stats().frames_encoded, 5u);

    stream.SetEnabled(false);
    ASSERT_TRUE(feed(camera(640, 480, 20, 1000)));
    stream.SetEnabled(true);
    ASSERT_TRUE(feed(camera(640, 480, 21, 1100)));
    const auto out = sentNow();
    // Five kept frames and two later ones, each on two layers, make 14 records. Indexes 10 and 11
    // are the black frame, 12 and 13 the picture after it.
    ASSERT_EQ(out.size(), 14u);
    // Black in limited-range YUV is luma 16 with chroma 128, not zeros.
    EXPECT_EQ(out[10].y, 16);
    EXPECT_EQ(out[10].u, 128);
    EXPECT_EQ(out[11].y, 16) << "black on the small layer too";
    EXPECT_EQ(out[10].timestamp, 20u * 3000) << "at the camera's time";
    EXPECT_NE(out[12].y, 16) << "the picture again";
}

// An encoder slower than its source: each frame takes a few milliseconds. It counts the frames and
// notes how many it had encoded when it was set up and given rates.
struct EncoderLog {
    std::atomic<int> encodes{0};
    // -1 tells a call that never came from one that came before the first frame, which notes 0.
    std::atomic<int> initAt{-1};
    std::atomic<int> ratesAt{-1};
};

class SlowEncoder : public VideoEncoder {
public:
    // The log is borrowed, so it has to outlive the encoder; the test declares it before the
    // stream for that reason.
    explicit SlowEncoder(EncoderLog* log) : m_log(log) { }
    int32_t InitEncode(const VideoCodec&, int32_t, size_t) override
    {
        // Each call overwrites the note, so it holds the count at the latest setup.
        m_log->initAt = m_log->encodes.load();
        return 0;
    }
    int32_t Encode(const I420VideoFrame&, const CodecSpecificInfo*, const std::vector<FrameType>*) override
    {
        std::this_thread::sleep_for(20ms); // the frame's encoding
        ++m_log->encodes;
        return 0;
    }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
    int32_t SetRates(uint32_t, uint32_t) override
    {
        m_log->ratesAt = m_log->encodes.load();
        return 0;
    }

private:
    EncoderLog* m_log;
};

// A source that keeps a frame waiting for a busy encoder: a new rate or codec from another thread
// (the kit's worker) still reaches the encoder within a frame or two, not once the source stops.
TEST(VideoSendStreamBusyEncoder, ANewRateOrCodecReachesAnEncoderThatCannotKeepUp)
{
    const std::pair<const char*, bool> calls[] = {{"rates", false}, {"codec", true}};
    for (const auto& [name, codecChange] : calls) {
        SCOPED_TRACE(name);
        EncoderLog log;
        // SlowEncoder ignores its callback and delivers no image, so this stream can do without a
        // send callback.
        cricket::VideoSendStream stream(
            nullptr, [&log] { return std::make_unique<SlowEncoder>(&log); }, nullptr);
        VideoCodec codec;
        codec.width = 160;
        codec.height = 120;
        codec.startBitrate = codec.maxBitrate = 100;
        codec.maxFramerate = 30;
        ASSERT_TRUE(stream.Configure(codec, {1111}));
        std::atomic<bool> feeding{true};
        std::thread source([&] {
            I420VideoFrame frame;
            frame.CreateEmptyFrame(160, 120, 160, 80, 80);
            // Render times 40 ms apart mean 25 frames a second, below the codec's 30, so none is
            // dropped for its rate. In real time they arrive about every millisecond against 20 ms
            // of encoding, which keeps a frame waiting.
            for (int64_t at = 0; feeding; at += 40) {
                frame.set_render_time_ms(at);
                stream.OnFrame(frame);
                std::this_thread::sleep_for(1ms);
            }
        });
        ASSERT_TRUE([&] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (log.encodes < 5 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            return log.encodes >= 5;
        }());
        std::atomic<int> before{0};
        codec.maxBitrate = 200;
        auto call = std::async(std::launch::async, [&] {
            // Read on the calling thread just before the call, so the time the thread takes to
            // start does not count against the bound.
            before = log.encodes.load();
            if (codecChange)
                stream.Configure(codec, {1111});
            else
                stream.SetTargetBitrate(150'000);
        });
        const bool reached = call.wait_for(20s) == std::future_status::ready;
        // The source stops only after the wait has ended, so a call that needs a pause in the
        // frames shows up as not reached. Stopping it then lets such a call finish.
        feeding = false;
        source.join();
        call.wait();
        EXPECT_TRUE(reached);
        // Reached after the frame in the encoder, and at most one the encoder thread took as the
        // call began.
        const int at = codecChange ? log.initAt : log.ratesAt;
        // At least 5 frames were encoded by then, so a note left from the first setup fails here.
        // With 7 before the call, 7 to 9 pass: the frame in the encoder and one more may finish
        // first.
        EXPECT_GE(at, before.load());
        EXPECT_LE(at, before.load() + 2);
    }
}

} // namespace video_send_stream_test
