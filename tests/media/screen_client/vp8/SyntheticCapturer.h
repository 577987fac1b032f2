#pragma once

// A capturer that paints scripted BGRX frames instead of reading a display: a static page of
// text-like bars with about 1 % of its 16 × 16 blocks changing per frame, text scrolling up 8 rows
// a frame, or every pixel changing every frame. Each rectangle or window picture is the next frame
// of the script (frame 0 first), painted in display coordinates so a rectangle shows that part of
// the page. Windows above, the cursor and the monitors are whatever the test sets. Shared by the
// tests and the screen pipeline benchmark.

#include "media/screen_client/source/Capturer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class SyntheticCapturer : public Capturer {
public:
    enum class Content { StaticPage, ScrollingText, FullChange };

    explicit SyntheticCapturer(Content content = Content::StaticPage) : content(content) { }

    Content content;
    uint64_t frame = 0; // the next frame to paint
    // Replaces the script when set: paints frame `n` of `rect` into `image` (already sized).
    std::function<void(uint64_t n, const CaptureRect& rect, CaptureImage& image)> paint;
    std::map<int64_t, CaptureRect> windows; // what captureWindow knows: the window's bounds
    std::vector<CaptureLayer> above;
    bool hasCursor = false;
    CaptureCursor pointer;
    std::vector<CaptureRect> monitors;
    std::vector<CaptureRect> rectsAsked;
    std::vector<int64_t> windowsAsked;
    std::vector<std::pair<int, int64_t>> events;
    bool fail = false;

    void notify(int event, int64_t window) override { events.emplace_back(event, window); }
    int captureRect(const CaptureRect& rect, CaptureImage& out) override
    {
        rectsAsked.push_back(rect);
        return picture(rect, out);
    }
    int captureWindow(int64_t window, CaptureImage& out) override
    {
        windowsAsked.push_back(window);
        auto it = windows.find(window);
        return it == windows.end() ? -1 : picture(it->second, out);
    }
    int windowsAbove(int64_t, std::vector<CaptureLayer>& out) override
    {
        out = above;
        return 0;
    }
    int cursor(CaptureCursor& out) override
    {
        if (!hasCursor)
            return -1;
        out = pointer;
        return 0;
    }
    int screens(std::vector<CaptureRect>& out) override
    {
        out = monitors;
        return out.empty() ? -1 : 0;
    }

    // Frame `n` of the script at display pixel (x, y), as B, G, R.
    static void scripted(Content content, uint64_t n, int32_t x, int32_t y, uint8_t* bgr)
    {
        uint32_t value = 0;
        switch (content) {
        case Content::StaticPage: {
            const uint32_t block = static_cast<uint32_t>((y / 16) * 4099 + x / 16);
            // About one block in a hundred repaints itself each frame.
            if (n > 0 && hash(block ^ static_cast<uint32_t>(n * 2654435761u)) % 100 == 0)
                value = hash(block + static_cast<uint32_t>(n)) | 0x404040u;
            else
                value = page(x, y);
            break;
        }
        case Content::ScrollingText: value = page(x, y + static_cast<int32_t>(8 * n)); break;
        case Content::FullChange:
            value = hash(static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u
                         ^ static_cast<uint32_t>(n) * 83492791u);
            break;
        }
        bgr[0] = static_cast<uint8_t>(value);
        bgr[1] = static_cast<uint8_t>(value >> 8);
        bgr[2] = static_cast<uint8_t>(value >> 16);
    }

private:
    static uint32_t hash(uint32_t v)
    {
        v ^= v >> 16;
        v *= 0x7feb352dU;
        v ^= v >> 15;
        v *= 0x846ca68bU;
        v ^= v >> 16;
        return v;
    }
    // Dark bars of "words" on lines 20 pixels apart over a light page.
    static uint32_t page(int32_t x, int32_t y)
    {
        const int32_t line = y / 20;
        const int32_t inLine = y % 20;
        const int32_t word = x / 40;
        const bool ink = inLine >= 6 && inLine < 16 && (x % 40) < 8 + static_cast<int32_t>(hash(line * 977 + word) % 28)
            && (x % 3) != 0;
        return ink ? 0x202830u : 0xf4f2eeu;
    }

    int picture(const CaptureRect& rect, CaptureImage& out)
    {
        if (fail || rect.width < 1 || rect.height < 1)
            return -1;
        // A stride wider than the row, as display pictures have.
        m_pixels.assign(static_cast<size_t>(rect.width * 4 + 64) * static_cast<size_t>(rect.height), 0);
        out.lend(m_pixels.data(), rect.width, rect.height, rect.width * 4 + 64);
        if (paint) {
            paint(frame, rect, out);
        } else {
            for (int32_t y = 0; y < rect.height; ++y) {
                uint8_t* row = out.row(y);
                for (int32_t x = 0; x < rect.width; ++x)
                    scripted(content, frame, rect.x + x, rect.y + y, row + 4 * x);
            }
        }
        ++frame;
        return 0;
    }
    std::vector<uint8_t> m_pixels;
};
