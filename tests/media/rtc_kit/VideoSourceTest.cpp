/*
 * Follows camera pictures from a capturer through a video source and a track to a renderer, and
 * checks the conversion of raw camera buffers to I420. HandCapturer takes the place of a camera: a
 * test hands it a numbered pattern frame, and the renderer reads the number back from the luma, so
 * lost or unwanted frames show by number. The conversion test builds its own YUYV and JPEG buffers
 * from the same pattern and compares luma by PSNR. The last test needs a real camera and is
 * skipped where there is none.
 */
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/v4l2_device_manager.h"
#include "media/rtc_kit/v4l2_video_capturer.h"
#include "media/rtc_kit/video_source.h"
#include "tests/media/rtc_kit/KitErrorLinesTest.h"

#include <linux/videodev2.h>

#include <jpeglib.h>
#include <libyuv/convert_from.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace video_source_test {

using namespace std::chrono_literals;

// A capturer the test drives: it notes each start and hands the test's frames on at once.
class HandCapturer : public cricket::VideoCapturer {
public:
    struct Started {
        int width, height, framerate;
    };
    bool Start(int width, int height, int framerate, FrameCallback callback) override
    {
        // A refusal comes before any change, so the recorded starts, the callback and the running
        // state stay as they were.
        if (refuse)
            return false;
        starts.push_back({width, height, framerate});
        m_callback = std::move(callback);
        m_running = true;
        return true;
    }
    void Stop() override
    {
        m_running = false;
        // Dropping the callback makes later deliveries do nothing, as from a camera that has
        // stopped.
        m_callback = nullptr;
    }
    bool IsRunning() const override { return m_running; }
    // Runs the callback on the caller's thread, so the tests can check a renderer right after this
    // returns, without waiting.
    void deliver(const webrtc::I420VideoFrame& frame)
    {
        if (m_callback)
            m_callback(frame);
    }

    std::vector<Started> starts;
    bool refuse = false;

private:
    FrameCallback m_callback;
    bool m_running = false;
};

struct Renderer : KitVideoRenderer {
    void SetSize(int w, int h) override { sizes.push_back({w, h}); }
    void RenderFrame(const KitVideoFrame* frame) override
    {
        // Only the number is kept, not the frame's planes, so nothing here depends on how long
        // they live after the call.
        numbers.push_back(cricket::ReadTestPatternNumber(frame->y, frame->y_pitch, frame->width, frame->height));
    }
    std::vector<std::pair<int, int>> sizes;
    std::vector<int64_t> numbers;
};

webrtc::I420VideoFrame picture(int width, int height, uint32_t number)
{
    webrtc::I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    cricket::DrawTestPattern(&frame, number);
    return frame;
}

// This fixture has the same name as the class under test, so the tests write webrtc::VideoSource
// in full.
class VideoSource : public kit_error_lines_test::KitErrorLinesTest { };

TEST_F(VideoSource, MaxFrameRateCapsTheCaptureAndAFormatSwitchRestartsTheCapturer)
{
    struct Case {
        std::vector<webrtc::MediaConstraintsInterface::Constraint> mandatory, optional;
        int framerate;
    };
    const char* key = webrtc::MediaConstraintsInterface::kMaxFrameRate;
    // Only a mandatory limit caps the rate: an optional "15" is passed over, and a mandatory "0"
    // counts as no limit, so both give the default 30.
    for (const Case& c :
         std::vector<Case>{{{{key, "15"}}, {}, 15}, {{}, {}, 30}, {{}, {{key, "15"}}, 30}, {{{key, "0"}}, {}, 30}}) {
        auto capturer = std::make_unique<HandCapturer>();
        // The source takes ownership of the capturer, so this plain pointer is good only while the
        // source lives.
        HandCapturer* hand = capturer.get();
        const webrtc::MediaConstraints constraints(c.mandatory, c.optional);
        auto source = webrtc::VideoSource::Create(std::move(capturer), &constraints);
        ASSERT_TRUE(source);
        ASSERT_EQ(hand->starts.size(), 1u);
        EXPECT_EQ(hand->starts[0].width, 640);
        EXPECT_EQ(hand->starts[0].height, 480);
        EXPECT_EQ(hand->starts[0].framerate, c.framerate);
    }

    webrtc::MediaConstraints fifteen({{key, "15"}}, {});
    auto capturer = std::make_unique<HandCapturer>();
    HandCapturer* hand = capturer.get();
    auto source = webrtc::VideoSource::Create(std::move(capturer), &fifteen);
    ASSERT_TRUE(source);
    // 1280x720 at 30 asked: restarted at that size, at 15 a second at most.
    ASSERT_TRUE(source->SwitchCaptureFormat({1280, 720, 1000000000 / 30, 0}));
    // The first entry is the start made by Create, the second the restart.
    ASSERT_EQ(hand->starts.size(), 2u);
    EXPECT_EQ(hand->starts[1].width, 1280);
    // The interval asked for, 1000000000 / 30 = 33333333 ns, means 30 frames a second, and the
    // constraint given at creation still holds it to 15.
    EXPECT_EQ(hand->starts[1].framerate, 15);
    EXPECT_EQ(source->format().width, 1280);
    // A format the capturer refuses: logged, and the source keeps the one it has.
    hand->refuse = true;
    EXPECT_FALSE(source->SwitchCaptureFormat({4000, 3000, 1000000000 / 10, 0}));
    EXPECT_EQ(source->format().width, 1280);
    ASSERT_EQ(errors.lines.size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test and
    // leaves the rest of the message free.
    EXPECT_EQ(errors.lines[0].rfind("failed to switch to new format 4000x3000", 0), 0u) << errors.lines[0];

    hand->refuse = true;
    // Copying the hand capturer copies its refuse flag as well, so the new one fails its first
    // start.
    EXPECT_FALSE(webrtc::VideoSource::Create(std::make_unique<HandCapturer>(*hand), nullptr)) << "no start, no source";
    EXPECT_FALSE(webrtc::VideoSource::Create(nullptr, nullptr));
}

TEST_F(VideoSource, ALocalTracksRenderersPreviewTheSourcesFrames)
{
    auto factory = webrtc::CreatePeerConnectionFactory(0);
    ASSERT_TRUE(factory);
    auto capturer = std::make_unique<HandCapturer>();
    HandCapturer* hand = capturer.get();
    auto given = factory->CreateVideoSource(std::move(capturer), nullptr);
    ASSERT_TRUE(given);
    // The factory returns the interface; the cast gives access to sink_count, used at the end of
    // the test.
    auto* source = static_cast<webrtc::VideoSource*>(given.get());
    auto track = factory->CreateVideoTrack("video_cameralabel", given);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->GetSource(), given.get());
    EXPECT_EQ(factory->CreateVideoTrack("other", nullptr), nullptr) << "a track needs a source of this kit";

    Renderer preview;
    track->AddRenderer(&preview);
    hand->deliver(picture(640, 480, 1));
    hand->deliver(picture(320, 240, 2));
    track->set_enabled(false);
    hand->deliver(picture(320, 240, 3)); // not shown: the track is disabled
    track->set_enabled(true);
    hand->deliver(picture(320, 240, 4));
    // Frame 3 came while the track was disabled and is gone for good: enabling the track again
    // does not replay it.
    EXPECT_EQ(preview.numbers, (std::vector<int64_t>{1, 2, 4}));
    // Three frames shown but two sizes: the renderer is told a size only when it changes, and
    // frame 4 has the size of frame 2.
    EXPECT_EQ(preview.sizes, (std::vector<std::pair<int, int>>{{640, 480}, {320, 240}}));
    track->RemoveRenderer(&preview);
    hand->deliver(picture(320, 240, 5));
    EXPECT_EQ(preview.numbers.size(), 3u);

    // The track stays a sink of the source even with its last renderer removed; only its
    // destruction ends that.
    EXPECT_EQ(source->sink_count(), 1u);
    track.reset();
    EXPECT_EQ(source->sink_count(), 0u) << "a track that goes takes no more frames";
}

// A YUYV picture of the pattern (chroma the same on each pair of rows, as I420 keeps it) and a
// JPEG of it, made here: what a camera's buffers hold.
std::vector<uint8_t> yuyvOf(const webrtc::I420VideoFrame& frame)
{
    // YUYV packs two pixels into four bytes, so a row takes width * 2 bytes.
    std::vector<uint8_t> out(size_t(frame.width()) * 2 * size_t(frame.height()));
    libyuv::I420ToYUY2(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane), frame.buffer(webrtc::kUPlane),
                       frame.stride(webrtc::kUPlane), frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
                       out.data(), frame.width() * 2, frame.width(), frame.height());
    return out;
}

std::vector<uint8_t> jpegOf(const webrtc::I420VideoFrame& frame)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal error, which is acceptable here because the
    // input is made by the test itself.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the output buffer and may replace it as it grows; the pointer and size
    // are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(frame.width());
    info.image_height = JDIMENSION(frame.height());
    info.input_components = 3;
    // Has to be set before jpeg_set_defaults, which chooses its settings from the input colour
    // space.
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(frame.width()) * 3);
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < frame.width(); ++x) {
            row[size_t(x) * 3] = frame.buffer(webrtc::kYPlane)[y * frame.stride(webrtc::kYPlane) + x];
            // One chroma sample serves a 2x2 block of pixels: the pixel at x 5, y 3 takes the
            // sample at 2, 1.
            row[size_t(x) * 3 + 1] = frame.buffer(webrtc::kUPlane)[(y / 2) * frame.stride(webrtc::kUPlane) + x / 2];
            row[size_t(x) * 3 + 2] = frame.buffer(webrtc::kVPlane)[(y / 2) * frame.stride(webrtc::kVPlane) + x / 2];
        }
        JSAMPROW rows[1] = {row.data()};
        // Writing a row also advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // jpeg_destroy_compress does not free the memory destination's buffer, so it is released here,
    // after the copy.
    free(buffer);
    return out;
}

// The size comes from the first frame alone, so the second must be at least as large. Each plane
// is read with its own stride.
double psnrY(const webrtc::I420VideoFrame& a, const webrtc::I420VideoFrame& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double d = double(a.buffer(webrtc::kYPlane)[y * a.stride(webrtc::kYPlane) + x])
                - double(b.buffer(webrtc::kYPlane)[y * b.stride(webrtc::kYPlane) + x]);
            sum += d * d;
        }
    // Identical planes would divide by zero, so 99 stands for a perfect match. Luma off by 1
    // everywhere gives about 48 dB, and an RMS error of about 4.5 gives 35 dB.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.width() * a.height() / sum);
}

TEST(CapturedBuffers, YuyvAndMjpegBecomeI420AndBadBuffersAreRefused)
{
    const webrtc::I420VideoFrame source = picture(64, 48, 77);
    const std::vector<uint8_t> yuyv = yuyvOf(source);
    const std::vector<uint8_t> jpeg = jpegOf(source);
    // Also makes sure that the 40-byte cut used below really shortens the file.
    ASSERT_GT(jpeg.size(), 100u);

    webrtc::I420VideoFrame out;
    ASSERT_TRUE(cricket::ConvertCapturedBuffer(V4L2_PIX_FMT_YUYV, yuyv.data(), yuyv.size(), 64, 48, &out));
    EXPECT_EQ(out.width(), 64);
    // 99 is returned only for a squared error of zero, so this demands that every luma byte is
    // equal.
    EXPECT_EQ(psnrY(out, source), 99) << "YUYV keeps luma as it is";
    EXPECT_EQ(out.buffer(webrtc::kUPlane)[0], 128);

    webrtc::I420VideoFrame decoded;
    ASSERT_TRUE(cricket::ConvertCapturedBuffer(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 64, 48, &decoded));
    // JPEG is lossy, so luma has to be close, not equal; the chroma check below allows 3 steps for
    // the same reason.
    EXPECT_GE(psnrY(decoded, source), 35.0);
    EXPECT_NEAR(decoded.buffer(webrtc::kUPlane)[0], 128, 3);

    struct Bad {
        const char* what;
        uint32_t fourcc;
        std::vector<uint8_t> bytes;
        int width, height;
    };
    std::vector<uint8_t> garbage(jpeg.size(), 0x5a);
    // Each entry breaks one thing. The full YUYV buffer is 64 * 48 * 2 = 6144 bytes, so the short
    // one, at 6142, lacks a single pixel.
    for (const Bad& bad :
         std::vector<Bad>{{"a short YUYV buffer", V4L2_PIX_FMT_YUYV, {yuyv.begin(), yuyv.end() - 2}, 64, 48},
                          {"a JPEG of another size", V4L2_PIX_FMT_MJPEG, jpeg, 32, 24},
                          {"bytes that are no JPEG", V4L2_PIX_FMT_MJPEG, garbage, 64, 48},
                          {"a JPEG cut short", V4L2_PIX_FMT_MJPEG, {jpeg.begin(), jpeg.begin() + 40}, 64, 48},
                          {"another pixel format", V4L2_PIX_FMT_RGB24, yuyv, 64, 48},
                          {"no size", V4L2_PIX_FMT_YUYV, yuyv, 0, 48}}) {
        webrtc::I420VideoFrame frame;
        EXPECT_FALSE(cricket::ConvertCapturedBuffer(bad.fourcc, bad.bytes.data(), bad.bytes.size(), bad.width,
                                                    bad.height, &frame))
            << bad.what;
    }
}

TEST(V4l2Capture, ThirtyFramesFromTheFirstCamera)
{
    cricket::V4l2DeviceManager manager;
    std::vector<cricket::Device> cameras;
    if (!manager.GetVideoCaptureDevices(&cameras) || cameras.empty())
        GTEST_SKIP() << "no camera on this machine";
    auto capturer = manager.CreateVideoCapturer(cameras[0]);
    ASSERT_TRUE(capturer);
    std::mutex lock;
    std::condition_variable arrived;
    int frames = 0;
    int width = 0;
    // The callback uses the test's locals by reference from the capture side, so the counters are
    // touched only under the lock.
    ASSERT_TRUE(capturer->Start(640, 480, 30, [&](const webrtc::I420VideoFrame& frame) {
        std::lock_guard<std::mutex> guard(lock);
        ++frames;
        width = frame.width();
        arrived.notify_all();
    }));
    {
        std::unique_lock<std::mutex> guard(lock);
        // An EXPECT, not an ASSERT, so that a timeout still goes on to Stop below.
        EXPECT_TRUE(arrived.wait_for(guard, 20s, [&] { return frames >= 30; })) << frames << " frames";
        EXPECT_GT(width, 0);
    }
    // The capturer is declared before the lock and would be destroyed after it, so it must be
    // stopped while the callback's locals still exist. The inner scope has released the lock by
    // now, so a callback in progress can finish.
    capturer->Stop();
    EXPECT_FALSE(capturer->IsRunning());
    EXPECT_FALSE(manager.CreateVideoCapturer({"", "no such camera"}));
}

} // namespace video_source_test
