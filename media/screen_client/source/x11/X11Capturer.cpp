/*
 * Takes pictures of the root window, of single windows and of the cursor from the X server. Pixels
 * come through one reusable shared memory segment, or through plain GetImage once sharing has
 * failed. Screen pictures are read from the root and then have areas outside the monitors and our
 * hidden windows painted over; window pictures are read from the pixmap that the Composite
 * extension keeps for a redirected frame. Monitors and windows are looked up in the layout, pixels
 * over the display's connection. A picture that borrows the segment holds only until the next
 * shared grab writes over it.
 */
#include "media/screen_client/source/x11/X11Capturer.h"

#include "media/audio_client/base/qlog.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/XcbReply.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace {

constexpr uint8_t kHiddenGrey = 0x80;

DisplayRect toDisplay(const CaptureRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

// `region` less `cut`, as rectangles that do not overlap.
std::vector<DisplayRect> subtract(const std::vector<DisplayRect>& region, const DisplayRect& cut)
{
    // Each overlapping rectangle is cut into up to four strips: above and below at full width,
    // left and right only as high as the overlap, so none cover each other. Cutting {20, 30, 40,
    // 50} from {0, 0, 100, 100} leaves {0, 0, 100, 30}, {0, 80, 100, 20}, {0, 30, 20, 50} and {60,
    // 30, 40, 50}.
    std::vector<DisplayRect> result;
    for (const DisplayRect& r : region) {
        const DisplayRect in = intersectDisplayRects(r, cut);
        // An empty rectangle also passes through here unchanged, which is why blankOwnWindows
        // tests for it before painting.
        if (in.isEmpty()) {
            result.push_back(r);
            continue;
        }
        if (in.y > r.y)
            result.push_back({r.x, r.y, r.width, in.y - r.y});
        if (in.y + in.height < r.y + r.height)
            result.push_back({r.x, in.y + in.height, r.width, r.y + r.height - in.y - in.height});
        if (in.x > r.x)
            result.push_back({r.x, in.y, in.x - r.x, in.height});
        if (in.x + in.width < r.x + r.width)
            result.push_back({in.x + in.width, in.y, r.x + r.width - in.x - in.width, in.height});
    }
    return result;
}

// Sets all four bytes of a pixel to the same value. The rectangle is in picture coordinates and is
// not clipped, so callers must pass one that lies inside the image.
void fill(CaptureImage& image, const DisplayRect& r, uint8_t value)
{
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        memset(image.row(y) + 4 * static_cast<size_t>(r.x), value, 4 * static_cast<size_t>(r.width));
}

} // namespace

X11Capturer::X11Capturer(X11DisplayServer& display, qlog_s* log, const DisplayServer* layout)
    : m_display(display), m_layout(layout ? *layout : display), m_log(log), m_connection(display.connection())
{
    if (!m_display.isUsable())
        return;
    XcbReply<xcb_shm_query_version_reply_t> shm{
        xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr)};
    // A reply shows only that the extension exists; whether the server can really attach our
    // memory is found out in ensureSegment.
    m_shmAvailable = static_cast<bool>(shm);
}

X11Capturer::~X11Capturer()
{
    if (m_display.isUsable()) {
        // Redirection belongs to the server's window, so each frame in the set is handed back, and
        // the flush sends the requests before the object is gone.
        for (xcb_window_t frame : m_redirected)
            xcb_composite_unredirect_window(m_connection, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(m_connection);
    }
    releaseSegment();
}

// Can be called repeatedly, as each part is cleared once released. Pictures that borrow the
// segment lose their pixels here.
void X11Capturer::releaseSegment()
{
    if (m_segment) {
        xcb_shm_detach(m_connection, m_segment);
        xcb_flush(m_connection);
        m_segment = 0;
    }
    if (m_memory) {
        shmdt(m_memory);
        m_memory = nullptr;
    }
    m_segmentBytes = 0;
}

bool X11Capturer::ensureSegment(size_t bytes)
{
    if (!m_shmAvailable)
        return false;
    // The segment only grows: after a 1920 × 1080 picture (8294400 bytes), an 800 × 600 one
    // (1920000 bytes) reuses it.
    if (m_segment && bytes <= m_segmentBytes)
        return true;
    releaseSegment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        qlog_log(m_log, QLOG_WARNING, "screen capture: shared memory refused (%s); plain GetImage", strerror(errno));
        m_shmAvailable = false;
        return false;
    }
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        // No side is attached yet, so the id must be removed here or the segment would outlive the
        // process.
        shmctl(id, IPC_RMID, nullptr);
        m_shmAvailable = false;
        return false;
    }
    const uint32_t segment = xcb_generate_id(m_connection);
    // The check waits for the server's answer, so the server has attached or refused before the id
    // is removed below.
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, static_cast<uint32_t>(id), 0));
    // Removed now: it goes when both sides have detached, also if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        free(error);
        shmdt(memory);
        qlog_log(m_log, QLOG_WARNING, "screen capture: the X server cannot share memory; plain GetImage");
        // Cleared for good, so later grabs go straight to plain GetImage without another attempt.
        m_shmAvailable = false;
        return false;
    }
    m_segment = segment;
    m_memory = static_cast<uint8_t*>(memory);
    m_segmentBytes = bytes;
    return true;
}

// Copies w × h pixels at (x, y) of `drawable` into `out` at (dx, dy). With `whole`, they are the
// whole picture: `out` becomes w × h, and lends the shared segment when there is one.
bool X11Capturer::grab(xcb_drawable_t drawable, int32_t x, int32_t y, int32_t w, int32_t h, CaptureImage& out,
                       int32_t dx, int32_t dy, bool whole)
{
    // An empty area is a success with nothing copied, as when the wanted rectangle lies wholly off
    // the root.
    if (w <= 0 || h <= 0)
        return true;
    const size_t rowBytes = 4 * static_cast<size_t>(w);
    const uint8_t* source = nullptr;
    // Declared outside the branch because the plain path's source points into this reply, which
    // must live until the rows are copied.
    XcbReply<xcb_get_image_reply_t> plain;
    if (ensureSegment(rowBytes * static_cast<size_t>(h))) {
        XcbReply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(
            m_connection,
            xcb_shm_get_image(m_connection, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              m_segment, 0),
            nullptr)};
        // Rows are taken as four bytes a pixel, which is why other depths are refused.
        if (!reply || (reply->depth != 24 && reply->depth != 32))
            return false;
        if (whole) {
            out.lend(m_memory, w, h, static_cast<int32_t>(rowBytes));
            return true;
        }
        source = m_memory;
    } else {
        plain.p = xcb_get_image_reply(m_connection,
                                      xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                                    static_cast<int16_t>(x), static_cast<int16_t>(y),
                                                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                                      nullptr);
        // The length is checked as well, since the copy below reads rowBytes * h bytes from the
        // reply.
        if (!plain || (plain->depth != 24 && plain->depth != 32)
            || static_cast<size_t>(xcb_get_image_data_length(plain.p)) < rowBytes * static_cast<size_t>(h))
            return false;
        source = xcb_get_image_data(plain.p);
    }
    // Only a whole picture is sized here; for a part, the caller has already sized the image and
    // dx, dy place the pixels in it.
    if (whole)
        out.resize(w, h);
    for (int32_t row = 0; row < h; ++row)
        memcpy(out.row(dy + row) + 4 * static_cast<size_t>(dx), source + rowBytes * static_cast<size_t>(row), rowBytes);
    return true;
}

int X11Capturer::grabRoot(const CaptureRect& rect, CaptureImage& out, bool lend)
{
    // Beyond what X coordinates can name.
    if (!m_display.isUsable() || rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767)
        return -1;
    // Asked on each grab, so a root that has changed size is clipped by its present size.
    XcbReply<xcb_get_geometry_reply_t> root{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_display.root()), nullptr)};
    if (!root)
        return -1;
    // GetImage fails for an area that reaches past the root, so only the part inside is asked for.
    // A rectangle at x = -10 and 100 wide reads 90 pixels from x = 0 and places them at column 10.
    const DisplayRect inside = intersectDisplayRects(toDisplay(rect), {0, 0, root->width, root->height});
    const bool whole = inside == toDisplay(rect);
    if (!whole || !lend)
        out.reset(rect.width, rect.height);
    if (!grab(m_display.root(), inside.x, inside.y, inside.width, inside.height, out, inside.x - rect.x,
              inside.y - rect.y, whole && lend)) {
        qlog_log(m_log, QLOG_ERROR, "screen capture: GetImage of the root failed");
        return -1;
    }
    return 0;
}

// The order matters: the grab fills the picture, then the areas without a monitor are zeroed, and
// our hidden windows are painted last.
int X11Capturer::captureRect(const CaptureRect& rect, CaptureImage& out)
{
    if (grabRoot(rect, out) != 0)
        return -1;
    // What lies between monitors of different sizes is no screen: zero.
    std::vector<DisplayRect> dead = {toDisplay(rect)};
    // Starts from the whole rectangle and takes each monitor away. With 1920 × 1080 beside 1280 ×
    // 1024, a 3200 × 1080 picture leaves {1920, 1024, 1280, 56} to zero.
    for (const DisplayMonitor& m : m_layout.monitors())
        dead = subtract(dead, m.bounds);
    for (const DisplayRect& r : dead)
        fill(out, {r.x - rect.x, r.y - rect.y, r.width, r.height}, 0);
    blankOwnWindows(m_layout.stack(), rect, out);
    return 0;
}

void X11Capturer::blankOwnWindows(const std::vector<DisplayWindow>& stack, const CaptureRect& rect, CaptureImage& image)
{
    for (size_t i = 0; i < stack.size(); ++i) {
        if (!stack[i].ownHidden || !stack[i].onScreen)
            continue;
        std::vector<DisplayRect> visible = {intersectDisplayRects(stack[i].bounds, toDisplay(rect))};
        // The stack is front-most first, so the entries before i lie above this window; what they
        // cover shows their pixels and must not turn grey.
        for (size_t above = 0; above < i && !visible.empty(); ++above)
            visible = subtract(visible, stack[above].bounds);
        for (const DisplayRect& r : visible)
            if (!r.isEmpty())
                fill(image, {r.x - rect.x, r.y - rect.y, r.width, r.height}, kHiddenGrey);
    }
}

// A redirected window has its contents kept off screen, so it can be read even while others cover
// it. The set avoids a second request and records what has to be undone.
void X11Capturer::redirect(xcb_window_t frame)
{
    if (m_redirected.count(frame))
        return;
    xcb_composite_redirect_window(m_connection, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    m_redirected.insert(frame);
}

void X11Capturer::notify(int event, int64_t window)
{
    if (!m_display.isUsable() || window < 0)
        return;
    DisplayWindow w;
    // Event 1 redirects the window's frame ahead of its first capture; event 2 undoes every
    // redirection, whichever window is named.
    if (event == 1 && m_layout.window(static_cast<uint32_t>(window), w)) {
        redirect(w.frame);
    } else if (event == 2) {
        for (xcb_window_t frame : m_redirected)
            xcb_composite_unredirect_window(m_connection, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        m_redirected.clear();
    }
    xcb_flush(m_connection);
}

int X11Capturer::captureWindow(int64_t window, CaptureImage& out)
{
    DisplayWindow w;
    if (!m_display.isUsable() || !m_layout.window(static_cast<uint32_t>(window), w) || w.bounds.isEmpty())
        return -1;
    // A pixmap can be named only for a redirected window, so this also covers a window for which
    // no event 1 came.
    redirect(w.frame);
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_composite_name_window_pixmap_checked(m_connection, w.frame, pixmap));
    if (error) {
        free(error);
        return -1; // unmapped or gone
    }
    XcbReply<xcb_get_geometry_reply_t> frame{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, w.frame), nullptr)};
    // Stays -1 unless the grab succeeds, and both outcomes run on to the release of the pixmap.
    int result = -1;
    if (frame) {
        // The pixmap holds the frame with its border; the bounds sit inside it.
        const DisplayRect wanted = {w.bounds.x - frame->x, w.bounds.y - frame->y, w.bounds.width, w.bounds.height};
        // A frame at (100, 50) with bounds at (110, 60) is read from (10, 10) in the pixmap.
        // Clipping matters when the window changed size between the lookup and the geometry reply.
        const DisplayRect inPixmap = intersectDisplayRects(
            wanted, {0, 0, frame->width + 2 * frame->border_width, frame->height + 2 * frame->border_width});
        const bool whole = inPixmap == wanted;
        if (!whole)
            out.reset(w.bounds.width, w.bounds.height);
        if (grab(pixmap, inPixmap.x, inPixmap.y, inPixmap.width, inPixmap.height, out, inPixmap.x - wanted.x,
                 inPixmap.y - wanted.y, whole))
            result = 0;
        else
            qlog_log(m_log, QLOG_ERROR, "screen capture: GetImage of window 0x%x failed", w.frame);
    }
    // The picture does not need the pixmap any more: its pixels are in the shared segment or in
    // its own memory.
    xcb_free_pixmap(m_connection, pixmap);
    xcb_flush(m_connection);
    return result;
}

// Collects the layers from the lowest to the front-most, so drawing them in order gives the right
// stacking.
int X11Capturer::windowsAbove(int64_t window, std::vector<CaptureLayer>& out)
{
    out.clear();
    if (!m_display.isUsable())
        return -1;
    const std::vector<DisplayWindow> stack = m_layout.stack();
    auto target = std::find_if(stack.begin(), stack.end(), [&](const DisplayWindow& w) { return w.id == window; });
    if (target == stack.end())
        return -1;
    // Resource ids carry their client in the bits above the server's resource mask.
    const uint32_t clientMask = ~xcb_get_setup(m_connection)->resource_id_mask;
    // With a resource mask of 0x1fffff, id 0x04600007 yields client 0x04600000, which every window
    // made over that connection shares.
    const uint32_t client = target->id & clientMask;
    // The reverse iterator starts at the entry just before the target: for a stack A, B, target, C
    // it visits B, then A.
    for (auto it = std::make_reverse_iterator(target); it != stack.rend(); ++it) {
        // Override-redirect windows, such as menus and tooltips, bypass the window manager.
        if (it->layer != kDisplayLayerOverrideRedirect || (it->frame & clientMask) != client || it->bounds.isEmpty())
            continue;
        CaptureLayer layer;
        layer.bounds = {it->bounds.x, it->bounds.y, it->bounds.width, it->bounds.height};
        // Lending is off because each layer must keep its own pixels while the next grab reuses
        // the segment. A layer that cannot be read is left out without failing the call.
        if (grabRoot(layer.bounds, layer.image, false) == 0)
            out.push_back(std::move(layer));
    }
    return 0;
}

int X11Capturer::cursor(CaptureCursor& out)
{
    if (!m_display.isUsable())
        return -1;
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply{
        xcb_xfixes_get_cursor_image_reply(m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr)};
    if (!reply)
        return -1;
    // The image is copied only when the serial changes; the flag forces the first copy, whatever
    // serial the server reports.
    if (!m_haveCursor || reply->cursor_serial != m_cursor.serial) {
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.p);
        // The length counts 32-bit words, one a pixel; a short reply is refused before the cached
        // cursor is touched.
        if (length < int(reply->width) * int(reply->height))
            return -1;
        m_cursor.image.reset(reply->width, reply->height);
        // 32-bit premultiplied ARGB words: B G R A in memory on this machine.
        const uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(reply.p);
        for (int32_t y = 0; y < m_cursor.image.height; ++y)
            memcpy(m_cursor.image.row(y), words + static_cast<size_t>(y) * reply->width,
                   4 * static_cast<size_t>(reply->width));
        m_cursor.hotX = reply->xhot;
        m_cursor.hotY = reply->yhot;
        m_cursor.serial = reply->cursor_serial;
        m_haveCursor = true;
    }
    // The position is refreshed on each call, since the pointer moves without changing the serial.
    m_cursor.x = reply->x;
    m_cursor.y = reply->y;
    out = m_cursor;
    return 0;
}

int X11Capturer::screens(std::vector<CaptureRect>& out)
{
    out.clear();
    for (const DisplayMonitor& m : m_layout.monitors())
        out.push_back({m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height});
    return out.empty() ? -1 : 0;
}
