#pragma once

// Pictures of the X display for the screen pipeline. A rectangle of the root comes through MIT-SHM
// into one segment kept for the capturer's life (plain GetImage when the server has no MIT-SHM);
// parts of it that no monitor shows are zero, and what shows of our own windows that are hidden
// from capture is painted grey. One window alone comes through Composite: it is redirected when
// sharing starts (or at its first picture) and given back when sharing stops, and each picture
// names its pixmap afresh. The cursor comes from XFixes, its picture kept until its serial
// changes. Pictures of a rectangle or a window borrow the shared segment until the next picture.
// Used on one thread at a time; the display layer must outlive it. Failures answer -1
// with a log line; pixels and titles are never logged.

#include "media/screen_client/source/Capturer.h"
#include "media/screen_client/source/x11/DisplayServer.h"

#include <set>

#include <xcb/xcb.h>

class X11DisplayServer;
struct qlog_s;

class X11Capturer : public Capturer {
public:
    // `layout` gives the monitors and the window stack (the display itself when nullptr).
    explicit X11Capturer(X11DisplayServer& display, qlog_s* log = nullptr, const DisplayServer* layout = nullptr);
    ~X11Capturer() override;
    X11Capturer(const X11Capturer&) = delete;
    X11Capturer& operator=(const X11Capturer&) = delete;

    void notify(int event, int64_t window) override;
    int captureRect(const CaptureRect& rect, CaptureImage& out) override;
    int captureWindow(int64_t window, CaptureImage& out) override;
    int windowsAbove(int64_t window, std::vector<CaptureLayer>& out) override;
    int cursor(CaptureCursor& out) override;
    int screens(std::vector<CaptureRect>& out) override;

    // The root's pixels in `rect` (what lies outside the root zero), nothing else done to them;
    // with `lend`, the picture may borrow the shared segment until the next one.
    int grabRoot(const CaptureRect& rect, CaptureImage& out, bool lend = true);
    // Paints what shows of our hidden windows grey in a picture of `rect`, with `stack` front-most
    // first.
    static void blankOwnWindows(const std::vector<DisplayWindow>& stack, const CaptureRect& rect, CaptureImage& image);
    bool usesSharedMemory() const { return m_segment != 0; }

private:
    bool grab(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h, CaptureImage& out, int32_t dx,
              int32_t dy, bool whole);
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    void redirect(xcb_window_t frame);

    X11DisplayServer& m_display;
    const DisplayServer& m_layout;
    qlog_s* m_log;
    xcb_connection_t* m_connection;
    bool m_shmAvailable = false;
    uint32_t m_segment = 0;
    uint8_t* m_memory = nullptr;
    size_t m_segmentBytes = 0;
    std::set<xcb_window_t> m_redirected;
    CaptureCursor m_cursor;
    bool m_haveCursor = false;
};
