/*
 * Turns a share source into one I420 frame. The screen area or window is fetched from the capturer
 * and copied into a bitmap that is reused between calls. Windows lying above a shared window and
 * then the mouse cursor are drawn onto that copy, and the result is converted. Positions arrive in
 * desktop coordinates and are made relative to the source's origin before drawing.
 */
#include "media/screen_client/source/vp8/screen_client_screen_capturer.h"

#include "media/audio_client/base/qlog.h"
#include "media/screen_client/source/vp8/screen_client_converter.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies `layer` into `image` with its top-left at (x, y), clipped to the image.
void drawOpaque(const CaptureImage& layer, int32_t x, int32_t y, CaptureImage& image)
{
    // The visible part in image coordinates. For a layer at x = -10, x0 is 0 and each source row
    // is read from its pixel 10 on, at 4 bytes per pixel.
    const int32_t x0 = std::max(0, x);
    const int32_t y0 = std::max(0, y);
    const int32_t x1 = std::min(image.width, x + layer.width);
    const int32_t y1 = std::min(image.height, y + layer.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int32_t row = y0; row < y1; ++row)
        std::memcpy(image.row(row) + 4 * x0, layer.row(row - y) + 4 * (x0 - x), static_cast<size_t>(4 * (x1 - x0)));
}

// Blends the premultiplied `cursor` over `image` with its top-left at (x, y), clipped.
void drawBlended(const CaptureImage& cursor, int32_t x, int32_t y, CaptureImage& image)
{
    const int32_t x0 = std::max(0, x);
    const int32_t y0 = std::max(0, y);
    const int32_t x1 = std::min(image.width, x + cursor.width);
    const int32_t y1 = std::min(image.height, y + cursor.height);
    for (int32_t row = y0; row < y1; ++row) {
        const uint8_t* src = cursor.row(row - y) + 4 * (x0 - x);
        uint8_t* dst = image.row(row) + 4 * x0;
        for (int32_t col = x0; col < x1; ++col, src += 4, dst += 4) {
            // The cursor's colours already include its alpha, so only the background is weighted,
            // with 127 added to round. Alpha 128 and colour 100 over 200 give 100 + 100 = 200. The
            // clamp catches colours larger than their alpha allows.
            const uint32_t keep = 255u - src[3];
            for (int c = 0; c < 3; ++c)
                dst[c] = static_cast<uint8_t>(std::min(255u, src[c] + (dst[c] * keep + 127u) / 255u));
        }
    }
}

} // namespace

CaptureRect screen_client_source_rect(const screen_client_source_s& source)
{
    return {source.left, source.top, source.right - source.left, source.bottom - source.top};
}

void screen_client_screen_capturer_compose(screen_client_screen_capturer_s& capturer, int64_t window,
                                           CaptureRect origin, CaptureImage& image)
{
    // Only window shares need this: a screen capture passes -1. If the list cannot be had, the
    // picture goes on without those windows.
    if (window >= 0) {
        std::vector<CaptureLayer> above;
        if (capturer.capturer->windowsAbove(window, above) == 0)
            for (const CaptureLayer& layer : above) {
                // drawOpaque does not scale, so a layer whose picture differs in size from its
                // bounds is left out.
                if (layer.image.width != layer.bounds.width || layer.image.height != layer.bounds.height)
                    continue;
                drawOpaque(layer.image, layer.bounds.x - origin.x, layer.bounds.y - origin.y, image);
            }
    }
    CaptureCursor cursor;
    if (capturer.capturer->cursor(cursor) != 0)
        return;
    // The pointer position is recorded even when there is no cursor image to draw. With the cursor
    // at (300, 200), the origin at (100, 50) and a hot spot of (4, 2), the pointer is at (200,
    // 150) and the image starts at (196, 148).
    capturer.pointer_x = cursor.x - origin.x;
    capturer.pointer_y = cursor.y - origin.y;
    if (cursor.image.data() && cursor.image.width > 0 && cursor.image.height > 0)
        drawBlended(cursor.image, capturer.pointer_x - cursor.hotX, capturer.pointer_y - cursor.hotY, image);
}

int screen_client_screen_capturer_capture(screen_client_screen_capturer_s& capturer,
                                          const screen_client_source_s& source, screen_client_frame_s& out)
{
    if (!capturer.capturer)
        return -1;
    CaptureRect rect = screen_client_source_rect(source);
    int32_t type = source.type;
    // A slide show is taken from the second screen in the list when there is one. `rect` changes
    // along with `type`, because it is also the origin for placing the cursor; `window` stays -1.
    if (type == SCREEN_CLIENT_SOURCE_WINDOW && (source.flags & SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW) != 0) {
        std::vector<CaptureRect> screens;
        if (capturer.capturer->screens(screens) == 0 && screens.size() > 1) {
            type = SCREEN_CLIENT_SOURCE_SCREEN;
            rect = screens[1];
        }
    }
    CaptureImage picture;
    int64_t window = -1;
    switch (type) {
    case SCREEN_CLIENT_SOURCE_SCREEN:
    case SCREEN_CLIENT_SOURCE_ALL_SCREENS:
        if (rect.width < 1 || rect.height < 1 || capturer.capturer->captureRect(rect, picture) != 0) {
            qlog_log(capturer.log, QLOG_ERROR,
                     "screen capture failed in _screen_client_screen_capturer_capture_desktop");
            return -1;
        }
        break;
    case SCREEN_CLIENT_SOURCE_WINDOW:
        window = source.id;
        if (capturer.capturer->captureWindow(window, picture) != 0)
            return -1;
        break;
    default: qlog_log(capturer.log, QLOG_ERROR, "Unknown capture source type; %d", type); return -1;
    }
    // The row copies below read 4 × width bytes from each row, so a shorter stride or missing data
    // must be refused here.
    if (picture.width < 1 || picture.height < 1 || picture.stride < 4 * picture.width || !picture.data())
        return -1;
    // The picture may be lent by the capturer: drawn into a bitmap of our own before composing.
    capturer.composed.resize(picture.width, picture.height);
    for (int32_t row = 0; row < picture.height; ++row)
        std::memcpy(capturer.composed.row(row), picture.row(row), static_cast<size_t>(4 * picture.width));
    // Must come before the conversion, which reads the finished bitmap.
    screen_client_screen_capturer_compose(capturer, window, rect, capturer.composed);
    return screen_client_converter_argb_to_i420(capturer.composed, out);
}
