/*
 * Feeds synthetic I420 frames to CVideoRenderer and checks what reaches the application's render
 * callback and what is reported back to the client. Client plays both sides: it answers the
 * renderer's questions through its overrides and, in render, acts as the application, storing the
 * delivery and replying with a tile size and an HD wish. Tests steer it by changing its public
 * fields between frames, the time included. Item supplies the ids and pause state of a remote
 * video, and Track records which renderers were attached and detached.
 */
#include "media/media_client/video_client/video_renderer.h"

#include "media/media_client/video_client/video_stats.h"
#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <cstring>
#include <vector>

namespace video_renderer_test {

// An I420 frame whose luma runs down the rows and whose colour is red on the left half and blue
// on the right.
struct Picture {
    int width;
    int height;
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;

    // Chroma planes are half size rounded up, so odd sizes still have a sample for the last column
    // and row. v takes its size from u, which works because u is declared before it.
    Picture(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size())
    {
        // Luma starts at 40 and rises by less than 150, so it fits a byte: with 480 rows the last
        // one has 40 + 149 = 189. The change down the rows is what lets the crop test notice a
        // wrong starting row.
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                y[size_t(row) * w + col] = static_cast<uint8_t>(40 + row * 150 / h);
        const int cw = (w + 1) / 2;
        for (int row = 0; row < (h + 1) / 2; ++row)
            for (int col = 0; col < cw; ++col) {
                const bool left = col < cw / 2;
                u[size_t(row) * cw + col] = left ? 90 : 240;
                v[size_t(row) * cw + col] = left ? 240 : 110;
            }
    }
    // The frame only points into the three planes, so the Picture must outlive it.
    KitVideoFrame frame() const
    {
        return {width, height, y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2};
    }
    // The frame converted as the application receives it, before mirroring or cropping.
    std::vector<uint8_t> abgr() const
    {
        // libyuv names the format by its little-endian word, so ABGR lies in memory as R, G, B, A.
        std::vector<uint8_t> out(size_t(width) * height * 4);
        libyuv::I420ToABGR(y.data(), width, u.data(), (width + 1) / 2, v.data(), (width + 1) / 2, out.data(), width * 4,
                           width, height);
        return out;
    }
};

// width and height are the values the renderer passed in, stored before the callback replaces
// them. hadPixels tells a call that clears the display from one that brings a picture.
struct Delivery {
    video_client_frame_info_s info;
    std::vector<uint8_t> pixels;
    bool hadPixels;
    int width;
    int height;
};

class Client : public CVideoRendererClient {
public:
    bool LockRenderer() override { return lockable; }
    void UnlockRenderer() override { }
    const video_client_renderer_s* ApplicationRenderer() override { return &app; }
    bool IsHdMode() override { return hd; }
    void ReportHdMode(bool value) override { reportedHd.push_back(value); }
    void ReportTileSize(uint32_t group, uint32_t width, uint32_t height) override
    {
        tileReports.push_back({group, width, height});
    }
    void ReportPortrait(bool portrait) override { portraits.push_back(portrait); }
    bool IsLocalVideoPaused() override { return localPaused; }
    CVideoStats& Stats() override { return stats; }
    uint64_t NowUsec() override { return nowUsec; }

    // width and height go both ways: on entry they hold the picture's size, on return the tile
    // size the application wants. The pixels are copied so that a test can compare them after
    // later frames. The context is the client itself, set in app, so a Client must stay where it
    // is while a renderer uses it.
    static void render(void* ctx, const video_client_frame_info_s* info, const uint8_t* pixels, size_t length,
                       int* width, int* height, int* hd)
    {
        auto* self = static_cast<Client*>(ctx);
        self->deliveries.push_back({*info,
                                    pixels ? std::vector<uint8_t>(pixels, pixels + length) : std::vector<uint8_t>(),
                                    pixels != nullptr, *width, *height});
        *width = self->tileWidth;
        *height = self->tileHeight;
        *hd = self->appHd;
    }

    video_client_renderer_s app = {&Client::render, nullptr, this};
    bool lockable = true;
    bool hd = false;
    bool localPaused = false;
    int tileWidth = 0;
    int tileHeight = 0;
    int appHd = 0;
    uint64_t nowUsec = 100'000'000;
    CVideoStats stats;
    std::vector<Delivery> deliveries;
    std::vector<bool> reportedHd;
    std::vector<std::vector<uint32_t>> tileReports;
    std::vector<bool> portraits;
};

class Item : public CVideoRendererTrackItem {
public:
    uint32_t StreamId() override { return 7; }
    uint32_t ProfileId() override { return 42; }
    uint32_t GroupId() override { return 3; }
    uint32_t PauseType() override { return pauseType; }
    uint32_t pauseType = 0;
};

class Track : public KitVideoTrack {
public:
    void AddRenderer(KitVideoRenderer* renderer) override { renderers.push_back(renderer); }
    void RemoveRenderer(KitVideoRenderer* renderer) override { removed.push_back(renderer); }
    std::vector<KitVideoRenderer*> renderers;
    std::vector<KitVideoRenderer*> removed;
};

TEST(VideoRendererTest, PreviewIsMirroredAndAllocatedOnce)
{
    videotest::VideoLogCapture log;
    Client client;
    CVideoRenderer preview(nullptr, &client, 0, true);
    const Picture picture(640, 480);
    const KitVideoFrame frame = picture.frame();
    preview.RenderFrame(&frame);
    // The second frame of the same size must cause neither a new allocation nor a second
    // orientation report; the log and portraits checks below count both.
    preview.RenderFrame(&frame);
    ASSERT_EQ(client.deliveries.size(), 2u);
    const Delivery& d = client.deliveries[0];
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.info.display_id, 0u);
    EXPECT_EQ(d.info.pause_type, 0u);
    ASSERT_EQ(d.pixels.size(), 640u * 480 * 4);
    const std::vector<uint8_t> plain = picture.abgr();
    // Mirroring swaps columns within a row: column 0 must equal column 639 of the plain picture,
    // and 320 must equal 319. Rows stay where they are.
    for (int row : {0, 239, 479})
        for (int col : {0, 1, 320, 639})
            EXPECT_EQ(memcmp(&d.pixels[(size_t(row) * 640 + col) * 4], &plain[(size_t(row) * 640 + 639 - col) * 4], 4),
                      0)
                << row << "," << col;
    // Bytes R, G, B, A: the mirrored left edge shows the blue half.
    EXPECT_GT(d.pixels[2], d.pixels[0]);
    EXPECT_GT(d.pixels[(640 - 1) * 4], d.pixels[(640 - 1) * 4 + 2]);
    EXPECT_EQ(log.containing("image_ is null, allocate image size = 640x480").size(), 1u);
    EXPECT_EQ(client.portraits, std::vector<bool>{false});

    // A new size without SetSize first: the buffers follow the frame.
    const Picture smaller(320, 240);
    const KitVideoFrame small = smaller.frame();
    preview.RenderFrame(&small);
    ASSERT_EQ(client.deliveries.size(), 3u);
    EXPECT_EQ(client.deliveries[2].width, 320);
    EXPECT_EQ(client.deliveries[2].pixels.size(), 320u * 240 * 4);

    // Paused local video: the record says so; the grey preview is delivered at full size.
    client.localPaused = true;
    preview.ShowGreyPreview();
    ASSERT_EQ(client.deliveries.size(), 4u);
    const Delivery& grey = client.deliveries[3];
    EXPECT_EQ(grey.info.pause_type, 1u);
    ASSERT_EQ(grey.pixels.size(), 320u * 240 * 4);
    EXPECT_EQ(grey.pixels[0], grey.pixels[1]);
    EXPECT_EQ(grey.pixels[1], grey.pixels[2]);

    // With the lock refused, the frame is dropped without a call to the application.
    client.lockable = false;
    preview.RenderFrame(&small);
    EXPECT_EQ(client.deliveries.size(), 4u);
}

TEST(VideoRendererTest, PortraitRemoteFrameIsCroppedToItsMiddleBand)
{
    Client client;
    Item item;
    CVideoRenderer remote(nullptr, &client, -1, false);
    remote.SetTrackItem(&item);
    const Picture picture(480, 640);
    const KitVideoFrame frame = picture.frame();
    remote.RenderFrame(&frame); // no display id: nothing
    EXPECT_TRUE(client.deliveries.empty());
    // No frame has been converted for a display yet, so setting the id alone delivers nothing.
    remote.SetDisplayId(3);
    EXPECT_TRUE(client.deliveries.empty());
    remote.SetSize(480, 640);
    remote.RenderFrame(&frame);
    ASSERT_EQ(client.deliveries.size(), 1u);
    const Delivery& d = client.deliveries[0];
    EXPECT_EQ(d.width, 480);
    EXPECT_EQ(d.height, 360);
    EXPECT_EQ(d.info.display_id, 3u);
    EXPECT_EQ(d.info.video_id, 7u);
    EXPECT_EQ(d.info.profile_id, 42u);
    const std::vector<uint8_t> plain = picture.abgr();
    ASSERT_EQ(d.pixels.size(), 480u * 360 * 4);
    // The crop keeps 480 * 3 / 4 = 360 rows and skips (640 - 360) / 2 = 140 above them. Comparing
    // one block from row 140 on also shows that a remote picture isn't mirrored.
    EXPECT_EQ(memcmp(d.pixels.data(), plain.data() + size_t(140) * 480 * 4, d.pixels.size()), 0);
    EXPECT_TRUE(client.portraits.empty()); // only the preview reports it
    EXPECT_EQ(client.stats.rrfps(), 0u);
}

TEST(VideoRendererTest, PausedItemDeliversNothingButReportsItsRate)
{
    videotest::VideoLogCapture log;
    Client client;
    Item item;
    item.pauseType = 2;
    CVideoRenderer remote(nullptr, &client, -1, false);
    remote.SetTrackItem(&item);
    remote.SetDisplayId(3);
    const Picture picture(320, 240);
    const KitVideoFrame frame = picture.frame();
    // The first frame starts the measuring span, and the one 5 seconds later closes it and writes
    // the rate. Frames held back by the pause don't count, so the rate is 0.
    remote.RenderFrame(&frame);
    client.nowUsec += 5'000'000;
    remote.RenderFrame(&frame);
    EXPECT_TRUE(client.deliveries.empty());
    // The newline in the searched text matters: without it a rate such as 0.4 would match too.
    EXPECT_EQ(log.containing("renderer d=3 fps=0\n").size(), 1u);

    item.pauseType = 0;
    remote.RenderFrame(&frame);
    // Two delivered frames over 5 seconds give 2 / 5 = 0.4.
    client.nowUsec += 5'000'000;
    remote.RenderFrame(&frame);
    EXPECT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(log.containing("renderer d=3 fps=0.4\n").size(), 1u);
}

TEST(VideoRendererTest, TileSizeReportsAreSpacedAndNeedHd)
{
    Client client;
    Item item;
    CVideoRenderer remote(nullptr, &client, -1, false);
    remote.SetTrackItem(&item);
    remote.SetDisplayId(2);
    const Picture picture(320, 240);
    const KitVideoFrame frame = picture.frame();
    client.tileWidth = 320;
    client.tileHeight = 180;
    remote.RenderFrame(&frame); // HD off: no report
    EXPECT_TRUE(client.tileReports.empty());
    // The application's HD answer is passed on even when it is off; only the size report waits for
    // it.
    EXPECT_EQ(client.reportedHd, std::vector<bool>{false});

    client.appHd = 1;
    // The times add up from step to step. 320 is reported at once; 640 is held back 2 seconds
    // after that report and goes out at 3. An unchanged size is repeated only after 15 seconds: 10
    // + 4.999999 isn't enough, and the last microsecond completes it.
    const struct {
        uint64_t afterUsec;
        int width;
        bool reported;
    } steps[] = {
        {0, 320, true},           {1'000'000, 320, false}, {1'000'000, 640, false}, {1'000'000, 640, true},
        {10'000'000, 640, false}, {4'999'999, 640, false}, {1, 640, true},
    };
    size_t expected = 0;
    for (const auto& step : steps) {
        client.nowUsec += step.afterUsec;
        client.tileWidth = step.width;
        remote.RenderFrame(&frame);
        if (step.reported)
            ++expected;
        ASSERT_EQ(client.tileReports.size(), expected) << client.nowUsec;
        if (step.reported) {
            EXPECT_EQ(client.tileReports.back(), (std::vector<uint32_t>{3, uint32_t(step.width), 180}));
        }
    }
    int32_t width = 0;
    int32_t height = 0;
    remote.GetReportedSize(&width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 180);
    EXPECT_TRUE(client.reportedHd.back());
}

TEST(VideoRendererTest, DisplayChangesClearBlankAndClose)
{
    videotest::VideoLogCapture log;
    Client client;
    Item item;
    // The test holds the track as well, so its records can be read after the renderer is gone.
    auto track = std::make_shared<Track>();
    {
        CVideoRenderer remote(track, &client, -1, false);
        EXPECT_EQ(track->renderers.size(), 1u);
        remote.SetTrackItem(&item);
        remote.SetDisplayId(3);
        const Picture picture(320, 240);
        const KitVideoFrame frame = picture.frame();
        remote.RenderFrame(&frame);
        ASSERT_EQ(client.deliveries.size(), 1u);
        item.pauseType = 3;
        // A change of display makes two calls even while the item is paused: one without pixels
        // and with size 0 to clear display 3, then an all-zero picture of the last frame's size
        // for display 5.
        remote.SetDisplayId(5);
        ASSERT_EQ(client.deliveries.size(), 3u);
        EXPECT_EQ(client.deliveries[1].info.display_id, 3u);
        EXPECT_FALSE(client.deliveries[1].hadPixels);
        EXPECT_EQ(client.deliveries[1].width, 0);
        EXPECT_EQ(client.deliveries[1].info.pause_type, 3u);
        EXPECT_EQ(client.deliveries[2].info.display_id, 5u);
        EXPECT_EQ(client.deliveries[2].width, 320);
        EXPECT_EQ(client.deliveries[2].height, 240);
        EXPECT_EQ(client.deliveries[2].pixels, std::vector<uint8_t>(320u * 240 * 4, 0));
        EXPECT_EQ(log.containing("clearFrame display_id=3 profile_id= 42 video_id=7").size(), 1u);
        EXPECT_EQ(remote.Text(), "display_id: 5 closed: 0");

        item.pauseType = 0;
        remote.SetDisplayId(4);
        client.deliveries.clear();
        // Close clears the display in use and sets the id to -1; the frame that arrives afterwards
        // is ignored.
        remote.Close(true);
        ASSERT_EQ(client.deliveries.size(), 1u);
        EXPECT_EQ(client.deliveries[0].info.display_id, 4u);
        EXPECT_FALSE(client.deliveries[0].hadPixels);
        EXPECT_EQ(remote.Text(), "display_id: -1 closed: 1");
        remote.RenderFrame(&frame);
        EXPECT_EQ(client.deliveries.size(), 1u);
        // Emptied so that a call made by the destructor would show up in the last check.
        client.deliveries.clear();
    }
    // The destructor detached from the track; nothing was shown, so nothing was cleared.
    EXPECT_EQ(track->removed.size(), 1u);
    EXPECT_TRUE(client.deliveries.empty());
}

} // namespace video_renderer_test
