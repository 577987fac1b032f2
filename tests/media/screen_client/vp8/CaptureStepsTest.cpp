/*
 * Checks how a picture is taken for a source and how windows above and the cursor are then drawn
 * into it. The tests run on a synthetic capturer that serves made-up monitors, windows and a
 * pointer, and notes which rectangles and windows it was asked for. The capture tests read those
 * notes and the frame's size to tell which way was taken. The compose test paints flat colours and
 * reads single pixels back.
 */
#include "media/screen_client/source/vp8/screen_client_screen_capturer.h"

#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <gtest/gtest.h>

namespace capture_steps_test {

// The source holds edges in the order top, left, bottom, right, not a size: {100, 50, 64, 32}
// becomes 50, 100, 82, 164.
screen_client_source_s windowSource(int64_t id, CaptureRect r, uint32_t flags)
{
    return {id, r.y, r.x, r.y + r.height, r.x + r.width, 0, SCREEN_CLIENT_SOURCE_WINDOW, flags, 1.0f};
}

// A window shown as a slide show is taken as the second monitor when there are several; else the
// window alone.
TEST(CaptureSteps, SlideShowTakesTheSecondMonitorWhenThereAreSeveral)
{
    const CaptureRect window{100, 50, 64, 32};
    struct Case {
        std::vector<CaptureRect> monitors;
        uint32_t flags;
        bool takesSecondMonitor;
    };
    const Case cases[] = {
        {{{0, 0, 320, 200}, {320, 0, 96, 48}}, SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW, true},
        {{{0, 0, 320, 200}}, SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW, false},
        {{{0, 0, 320, 200}, {320, 0, 96, 48}}, 0, false},
    };
    for (const Case& c : cases) {
        SyntheticCapturer synthetic;
        synthetic.monitors = c.monitors;
        synthetic.windows[7] = window;
        screen_client_screen_capturer_s capturer{&synthetic, nullptr, {}, 0, 0};
        screen_client_frame_s frame;
        const screen_client_source_s source = windowSource(7, window, c.flags);
        ASSERT_EQ(screen_client_screen_capturer_capture(capturer, source, frame), 0);
        if (c.takesSecondMonitor) {
            // The second monitor is 96 by 48 and the window 64 by 32, so the frame's size also
            // tells which of them was taken.
            ASSERT_EQ(synthetic.rectsAsked.size(), 1u);
            EXPECT_EQ(synthetic.rectsAsked[0].x, 320);
            EXPECT_TRUE(synthetic.windowsAsked.empty());
            EXPECT_EQ(frame.width, 96);
            EXPECT_EQ(frame.height, 48);
        } else {
            EXPECT_TRUE(synthetic.rectsAsked.empty());
            EXPECT_EQ(synthetic.windowsAsked, std::vector<int64_t>{7});
            EXPECT_EQ(frame.width, 64);
            EXPECT_EQ(frame.height, 32);
        }
    }
}

TEST(CaptureSteps, UnknownSourceTypeAndFailedPictureAreRefused)
{
    SyntheticCapturer synthetic;
    screen_client_screen_capturer_s capturer{&synthetic, nullptr, {}, 0, 0};
    screen_client_frame_s frame;
    screen_client_source_s source{0, 0, 0, 16, 16, 0, 9, 0, 1.0f};
    EXPECT_EQ(screen_client_screen_capturer_capture(capturer, source, frame), -1);
    source.type = SCREEN_CLIENT_SOURCE_WINDOW; // no such window
    EXPECT_EQ(screen_client_screen_capturer_capture(capturer, source, frame), -1);
    source.type = SCREEN_CLIENT_SOURCE_SCREEN;
    synthetic.fail = true;
    EXPECT_EQ(screen_client_screen_capturer_capture(capturer, source, frame), -1);
    synthetic.fail = false;
    // The same source succeeds once the capturer works again, so a failed picture does not spoil
    // later ones.
    EXPECT_EQ(screen_client_screen_capturer_capture(capturer, source, frame), 0);
    EXPECT_TRUE(frame.valid);
}

// Packs the first three bytes of a pixel, the first one lowest, and leaves the alpha out. This
// matches the byte order in paintSolid, so the same constant can be painted and compared.
uint32_t pixel(const CaptureImage& image, int32_t x, int32_t y)
{
    const uint8_t* p = image.row(y) + 4 * x;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

void paintSolid(CaptureImage& image, int32_t w, int32_t h, uint32_t bgr, uint8_t alpha)
{
    image.reset(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = image.row(y) + 4 * x;
            p[0] = static_cast<uint8_t>(bgr);
            p[1] = static_cast<uint8_t>(bgr >> 8);
            p[2] = static_cast<uint8_t>(bgr >> 16);
            p[3] = alpha;
        }
}

// Windows above the shared one are drawn at their bounds (not beyond), relative to the picture's
// origin; the cursor goes at the pointer less its hot spot, and the pointer is reported relative
// to the origin.
TEST(CaptureSteps, ComposeDrawsWindowsAboveAtTheirPlaceAndTheCursorAtItsHotSpot)
{
    SyntheticCapturer synthetic;
    CaptureLayer menu;
    // Less the origin (100, 50), the menu covers columns 10 to 17 and rows 10 to 13 of the
    // picture.
    menu.bounds = {110, 60, 8, 4};
    paintSolid(menu.image, 8, 4, 0x0000ff, 255);
    synthetic.above.push_back(menu);
    synthetic.hasCursor = true;
    paintSolid(synthetic.pointer.image, 2, 2, 0x00ff00, 255);
    synthetic.pointer.hotX = 1;
    synthetic.pointer.hotY = 1;
    // The pointer is at (31, 21) in the picture; less the hot spot (1, 1), the 2 by 2 cursor
    // covers (30, 20) to (31, 21).
    synthetic.pointer.x = 131;
    synthetic.pointer.y = 71;

    screen_client_screen_capturer_s capturer{&synthetic, nullptr, {}, 0, 0};
    CaptureImage picture;
    paintSolid(picture, 64, 32, 0x808080, 255);
    screen_client_screen_capturer_compose(capturer, 7, {100, 50, 64, 32}, picture);

    EXPECT_EQ(pixel(picture, 10, 10), 0x0000ffu);
    EXPECT_EQ(pixel(picture, 17, 13), 0x0000ffu);
    // Just outside the menu's bounds on every side: untouched.
    for (auto [x, y] : {std::pair{9, 10}, {18, 10}, {10, 9}, {10, 14}})
        EXPECT_EQ(pixel(picture, x, y), 0x808080u) << x << "," << y;
    EXPECT_EQ(capturer.pointer_x, 31);
    EXPECT_EQ(capturer.pointer_y, 21);
    EXPECT_EQ(pixel(picture, 30, 20), 0x00ff00u);
    EXPECT_EQ(pixel(picture, 31, 21), 0x00ff00u);
    EXPECT_EQ(pixel(picture, 32, 22), 0x808080u);

    // A screen source gets no windows above, but the cursor; half-transparent pixels blend.
    paintSolid(synthetic.pointer.image, 1, 1, 0x000040, 128);
    synthetic.pointer.hotX = synthetic.pointer.hotY = 0;
    paintSolid(picture, 64, 32, 0x808080, 255);
    // The menu is still in the synthetic list, so the grey pixel at (10, 10) shows that -1 leaves
    // the windows out.
    screen_client_screen_capturer_compose(capturer, -1, {100, 50, 64, 32}, picture);
    EXPECT_EQ(pixel(picture, 10, 10), 0x808080u);
    // The cursor's colour counts as already multiplied by its alpha: the lowest byte is 64 + 128 *
    // 127 / 255, rounded to 128, and the other two are 0 + 63.75, rounded to 64.
    EXPECT_EQ(pixel(picture, 31, 21), 0x404080u);
}

} // namespace capture_steps_test
