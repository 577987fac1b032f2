#pragma once

// What the capture steps of the screen pipeline ask of the display: a rectangle of the screens,
// one window alone, the same client's windows above it, the cursor and the monitors. Coordinates are the
// display's pixels, origin at the top-left of the first screen, y down. Images are BGRX in memory
// (libyuv's "ARGB") with their real stride; the fourth byte is not read. A capturer is used on one
// thread at a time; it answers -1 when a picture cannot be had, and never logs pixels.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct CaptureRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Pixels of its own, or pixels lent by the capturer that took them, valid until that capturer's
// next picture (a copy of a lent image borrows the same memory).
class CaptureImage {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // bytes from one row to the next, at least 4 × width

    CaptureImage() = default;
    CaptureImage(const CaptureImage& other) { *this = other; }
    CaptureImage(CaptureImage&& other) noexcept { *this = std::move(other); }
    CaptureImage& operator=(const CaptureImage& other)
    {
        if (this != &other) {
            m_storage = other.isLent() ? std::vector<uint8_t>() : other.m_storage;
            take(other);
        }
        return *this;
    }
    CaptureImage& operator=(CaptureImage&& other) noexcept
    {
        if (this != &other) {
            const bool lent = other.isLent();
            m_storage = std::move(other.m_storage);
            take(other);
            if (lent)
                m_storage.clear();
            other.m_data = other.m_storage.data();
        }
        return *this;
    }

    // Pixels of its own, width × height with rows of exactly 4 × width bytes, all zero.
    void reset(int32_t w, int32_t h)
    {
        own(w, h);
        m_storage.assign(m_storage.size(), 0);
    }
    // The same with the pixels left as they are (what a full picture overwrites anyway).
    void resize(int32_t w, int32_t h) { own(w, h); }
    // Borrows `memory`, which stays its owner's.
    void lend(uint8_t* memory, int32_t w, int32_t h, int32_t rowBytes)
    {
        width = w;
        height = h;
        stride = rowBytes;
        m_data = memory;
    }
    bool isLent() const { return m_data != m_storage.data(); }
    uint8_t* row(int32_t y) { return m_data + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    const uint8_t* row(int32_t y) const { return m_data + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    const uint8_t* data() const { return m_data; }

private:
    void own(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        stride = 4 * w;
        m_storage.resize(static_cast<size_t>(stride) * static_cast<size_t>(h));
        m_data = m_storage.data();
    }
    void take(const CaptureImage& other)
    {
        width = other.width;
        height = other.height;
        stride = other.stride;
        m_data = other.isLent() ? other.m_data : m_storage.data();
    }
    std::vector<uint8_t> m_storage;
    uint8_t* m_data = m_storage.data();
};

// A window drawn over the one being shared, at its place on the display.
struct CaptureLayer {
    CaptureRect bounds;
    CaptureImage image;
};

// The cursor's picture (premultiplied, B G R A in memory), its hot spot inside the picture, the
// pointer's place on the display, and a serial that changes with the picture.
struct CaptureCursor {
    CaptureImage image;
    int32_t hotX = 0;
    int32_t hotY = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t serial = 0;
};

class Capturer {
public:
    virtual ~Capturer() = default;
    // 1: sharing of `window` started; 2: it stopped. Other sources pass -1.
    virtual void notify(int event, int64_t window)
    {
        (void)event;
        (void)window;
    }
    virtual int captureRect(const CaptureRect& rect, CaptureImage& out)
    {
        (void)rect;
        (void)out;
        return -1;
    }
    virtual int captureWindow(int64_t window, CaptureImage& out)
    {
        (void)window;
        (void)out;
        return -1;
    }
    // The windows of the same client above `window`, front-most last (in drawing order).
    virtual int windowsAbove(int64_t window, std::vector<CaptureLayer>& out)
    {
        (void)window;
        out.clear();
        return -1;
    }
    virtual int cursor(CaptureCursor& out)
    {
        (void)out;
        return -1;
    }
    // The monitors' rectangles, the first screen first.
    virtual int screens(std::vector<CaptureRect>& out)
    {
        out.clear();
        return -1;
    }
};
