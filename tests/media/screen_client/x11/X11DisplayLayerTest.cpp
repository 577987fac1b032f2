/*
 * Runs the X11 display server, the capturer and the source selector against private Xvfb servers.
 * A second X connection, XTestClient, plays the applications and, where a test needs one, the
 * window manager; what it draws or sets is then read back as pixels, layers, window details or
 * source records. Pixels are compared with a pattern computed from their coordinates, window lists
 * with alternating stacking keys and ids. Changes reach the display server with a delay, so tests
 * call refreshNow or poll with eventually instead of checking once.
 */
#include "media/screen_client/source/x11/WindowVisibility.h"
#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "tests/media/screen_client/x11/XTestClient.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/core/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace x11_display_layer_test {

using namespace std::chrono_literals;

// Colours are 0xRRGGBB, the form at() returns. Grey is what a picture shows in place of our own
// hidden windows.
constexpr uint32_t kMagenta = 0xff00ff;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kGrey = 0x808080;

// Goes through row(), so it works for any stride, and copies the bytes because the row is byte
// data with no promise of alignment. The fourth byte is masked off, as it carries no colour.
uint32_t at(const CaptureImage& image, int x, int y)
{
    uint32_t pixel;
    memcpy(&pixel, image.row(y) + 4 * x, 4);
    return pixel & 0xffffff;
}

// Waits, bounded, for a condition that another thread or the server makes true.
template <typename Done>
bool eventually(Done&& done, std::chrono::milliseconds timeout = 10s)
{
    // Sleeps 5 ms between tries, so a condition that holds early ends the wait early, and one that
    // fails costs the full timeout.
    return kivo::test::stepUntil([] { std::this_thread::sleep_for(5ms); }, done, timeout);
}

// The real display, but monitors of the test's choice.
class MonitorsOf : public DisplayServer {
public:
    // Keeps a reference to the real display, which must outlive this object, and its own copy of
    // the monitors.
    MonitorsOf(const X11DisplayServer& real, std::vector<DisplayMonitor> monitors) : m_real(real), m_monitors(monitors)
    {
    }
    bool isUsable() const override { return true; }
    std::vector<DisplayMonitor> monitors() const override { return m_monitors; }
    std::vector<DisplayWindow> stack() const override { return m_real.stack(); }
    bool window(uint32_t id, DisplayWindow& out) const override { return m_real.window(id, out); }

private:
    const X11DisplayServer& m_real;
    std::vector<DisplayMonitor> m_monitors;
};

TEST(X11DisplayServerTest, OnlyATrueColorX11DisplayIsUsable)
{
    // Usability depends on the session variables, so they are fixed here; otherwise the result
    // would change with the desktop the test is run from.
    kivo::test::ScopedEnvironment session("XDG_SESSION_TYPE", "x11");
    kivo::test::ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    XvfbServer deep("320x240x24");
    XvfbServer shallow("320x240x16");
    ASSERT_FALSE(deep.display().empty()) << "Xvfb did not start";
    ASSERT_FALSE(shallow.display().empty()) << "Xvfb did not start";
    {
        X11DisplayServer display(nullptr, deep.display().c_str());
        EXPECT_TRUE(display.isUsable()) << display.unusableReason();
        EXPECT_EQ(display.monitors().size(), 1u);
    }
    {
        X11DisplayServer display(nullptr, shallow.display().c_str());
        EXPECT_FALSE(display.isUsable());
        // The 16-bit server is reachable but refused for its visual, and the reason has to say so.
        // An unusable display reports no monitors, and a capturer on it returns -1.
        EXPECT_NE(display.unusableReason().find("TrueColor"), std::string::npos) << display.unusableReason();
        EXPECT_TRUE(display.monitors().empty());
        X11Capturer capturer(display);
        CaptureImage image;
        EXPECT_EQ(capturer.captureRect({0, 0, 10, 10}, image), -1);
    }
    {
        // Without a display name in the constructor the environment variable is used, so clearing
        // it leaves nothing to connect to.
        kivo::test::ScopedEnvironment none("DISPLAY", nullptr);
        EXPECT_EQ(X11DisplayServer().unusableReason(), "no DISPLAY");
    }
    {
        // The server named here works, yet the display must refuse it: the session type outweighs
        // a reachable X server. The variable gets its earlier value back at the end of the block.
        kivo::test::ScopedEnvironment onWayland("XDG_SESSION_TYPE", "wayland");
        X11DisplayServer display(nullptr, deep.display().c_str());
        EXPECT_FALSE(display.isUsable());
        EXPECT_NE(display.unusableReason().find("Wayland"), std::string::npos);
    }
}

TEST(X11CapturerTest, RootPictureHoldsThePatternAtChosenPixelsAtBothSizesWithDeadAreasZero)
{
    for (const char* size : {"1920x1080x24", "1366x768x24"}) {
        SCOPED_TRACE(size);
        XvfbServer server(size);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        XTestClient x(server.display());
        ASSERT_TRUE(x.ok());
        // The pattern gives a pixel a value computed from its position, so a picture that is
        // shifted or has a wrong stride fails the comparison.
        x.drawPattern(x.root, x.width, x.height);
        X11DisplayServer display(nullptr, server.display().c_str());
        X11Capturer capturer(display);

        CaptureImage image;
        ASSERT_EQ(capturer.captureRect({0, 0, x.width, x.height}, image), 0);
        EXPECT_TRUE(capturer.usesSharedMemory());
        ASSERT_EQ(image.width, x.width);
        ASSERT_EQ(image.height, x.height);
        // Rows follow each other without padding, also at the odd width: 4 × 1366 = 5464 bytes.
        EXPECT_EQ(image.stride, 4 * x.width);
        // Holds both far corners of the screen and three inner points. (1365, 767) is the last
        // pixel of the smaller size, so all five lie inside both.
        const int points[][2] = {{0, 0}, {x.width - 1, x.height - 1}, {1365, 767}, {777, 333}, {1023, 257}};
        for (const auto& p : points)
            EXPECT_EQ(at(image, p[0], p[1]), XTestClient::pattern(p[0], p[1])) << p[0] << "," << p[1];

        // A part, and a part that runs off the root (what lies outside is zero).
        ASSERT_EQ(capturer.captureRect({101, 53, 333, 211}, image), 0);
        EXPECT_EQ(at(image, 0, 0), XTestClient::pattern(101, 53));
        // Picture coordinates start at the rectangle's corner: 101 + 332 = 433 and 53 + 210 = 263.
        EXPECT_EQ(at(image, 332, 210), XTestClient::pattern(433, 263));
        // The rectangle starts 10 pixels before the root's far corner and is 20 wide and high, so
        // (9, 9) is the last pixel on the root and (10, 9) the first one past its right edge.
        ASSERT_EQ(capturer.captureRect({x.width - 10, x.height - 10, 20, 20}, image), 0);
        EXPECT_EQ(at(image, 9, 9), XTestClient::pattern(x.width - 1, x.height - 1));
        EXPECT_EQ(at(image, 10, 9), 0u);
        EXPECT_EQ(at(image, 19, 19), 0u);

        // Monitors of different heights side by side: what none of them shows is zero.
        const int w = x.width;
        const int h = x.height;
        // The right monitor is half as high as the left. At 1366 × 768 it covers x 683 to 1365 and
        // y 0 to 383, so the lower right quarter of the root belongs to no monitor.
        MonitorsOf layout(display, {{{0, 0, w / 2, h}, true}, {{w / 2, 0, w - w / 2, h / 2}, false}});
        X11Capturer uneven(display, nullptr, &layout);
        ASSERT_EQ(uneven.captureRect({0, 0, w, h}, image), 0);
        EXPECT_EQ(at(image, 100, h - 100), XTestClient::pattern(100, h - 100));
        EXPECT_EQ(at(image, w * 3 / 4, h / 4), XTestClient::pattern(w * 3 / 4, h / 4));
        // The root still holds the pattern here, so a zero proves that the capturer blanked the
        // area and did not merely find it empty.
        EXPECT_EQ(at(image, w * 3 / 4, h * 3 / 4), 0u);
        // The first pixel of the dead area, one row below the right monitor, which checks that the
        // bounds are cut exactly.
        EXPECT_EQ(at(image, w / 2, h / 2), 0u);
    }
}

TEST(X11CapturerTest, WindowAloneLeavesOutWhatCoversItAndItsClientsMenusComeAbove)
{
    XvfbServer server("1366x768x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    XTestClient x(server.display());
    // A connection of its own makes this a different client to the X server, which is how its
    // popup can be told from the shared window's menu.
    XTestClient stranger(server.display());
    const xcb_window_t shared = x.window(200, 150, 400, 300, -1);
    x.window(400, 150, 400, 300, kMagenta);         // covers its right half
    x.window(250, 200, 50, 40, kGreen, true);       // a menu of the same client
    stranger.window(300, 300, 30, 30, kBlue, true); // another client's
    X11DisplayServer display(nullptr, server.display().c_str());
    // Reads the window list now, so the capturer does not start with one that lacks the windows
    // just made.
    display.refreshNow();
    X11Capturer capturer(display);
    capturer.notify(1, shared);

    CaptureImage image;
    // Checks the size before the pixels, so at() is not asked for a place outside a smaller
    // picture. Looking at each seventh pixel keeps the polling cheap and still puts many samples
    // in the covered half. The pattern counts from the window's own corner, not from the root.
    auto pictureIsWhole = [&] {
        if (capturer.captureWindow(shared, image) != 0 || image.width != 400 || image.height != 300)
            return false;
        for (int y = 0; y < 300; y += 7)
            for (int x0 = 0; x0 < 400; x0 += 7)
                if (at(image, x0, y) != XTestClient::pattern(x0, y))
                    return false;
        return true;
    };
    EXPECT_TRUE(eventually(pictureIsWhole));
    bool magenta = false;
    // Goes through all the pixels this time, so that a thin strip of the covering window between
    // the samples above would be found.
    for (int y = 0; y < 300; ++y)
        for (int x0 = 0; x0 < 400; ++x0)
            magenta |= at(image, x0, y) == kMagenta;
    EXPECT_FALSE(magenta);

    std::vector<CaptureLayer> above;
    ASSERT_EQ(capturer.windowsAbove(shared, above), 0);
    // One layer, because the magenta window belongs to the same client but is not
    // override-redirect, and the blue popup is override-redirect but belongs to the other client.
    ASSERT_EQ(above.size(), 1u);
    // The layer's bounds are in display coordinates; relative to the shared window at (200, 150)
    // the menu would be at (50, 50).
    EXPECT_EQ(above[0].bounds.x, 250);
    EXPECT_EQ(above[0].bounds.y, 200);
    EXPECT_EQ(above[0].image.width, 50);
    EXPECT_EQ(at(above[0].image, 25, 20), kGreen);

    capturer.notify(2, shared);
    // A window id that does not exist must give an error, not the last picture.
    EXPECT_EQ(capturer.captureWindow(0x7fffff, image), -1);
}

TEST(X11CapturerTest, CursorComesWithItsHotSpotAtThePointer)
{
    XvfbServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    XTestClient x(server.display());
    // A 16 × 16 cursor: a white 8 × 8 square at its top-left, the rest transparent; hot spot (3, 5).
    xcb_pixmap_t source = xcb_generate_id(x.c);
    xcb_pixmap_t mask = xcb_generate_id(x.c);
    // A core X cursor is built from two bitmaps of depth 1: the source picks foreground or
    // background, the mask decides which pixels are drawn at all.
    xcb_create_pixmap(x.c, 1, source, x.root, 16, 16);
    xcb_create_pixmap(x.c, 1, mask, x.root, 16, 16);
    xcb_gcontext_t gc = xcb_generate_id(x.c);
    uint32_t foreground = 0;
    xcb_create_gc(x.c, gc, source, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t all = {0, 0, 16, 16};
    const xcb_rectangle_t square = {0, 0, 8, 8};
    // A new pixmap has undefined contents, so both are filled with 0 before the square is set to
    // 1. One graphics context serves both, as they have the same depth and root.
    xcb_poly_fill_rectangle(x.c, source, gc, 1, &all);
    xcb_poly_fill_rectangle(x.c, mask, gc, 1, &all);
    foreground = 1;
    xcb_change_gc(x.c, gc, XCB_GC_FOREGROUND, &foreground);
    xcb_poly_fill_rectangle(x.c, source, gc, 1, &square);
    xcb_poly_fill_rectangle(x.c, mask, gc, 1, &square);
    const xcb_cursor_t cursor = xcb_generate_id(x.c);
    xcb_create_cursor(x.c, cursor, source, mask, 0xffff, 0xffff, 0xffff, 0, 0, 0, 3, 5);
    xcb_change_window_attributes(x.c, x.root, XCB_CW_CURSOR, &cursor);
    xcb_warp_pointer(x.c, XCB_WINDOW_NONE, x.root, 0, 0, 0, 0, 100, 100);
    // The capturer uses another connection, so these requests have to be processed by the server
    // before it looks.
    x.sync();

    X11DisplayServer display(nullptr, server.display().c_str());
    X11Capturer capturer(display);
    CaptureCursor c;
    EXPECT_TRUE(eventually([&] { return capturer.cursor(c) == 0 && c.hotX == 3 && c.hotY == 5; }));
    // The position is that of the pointer, that is of the hot spot. The picture's corner follows
    // by subtraction: 100 - 3 = 97 and 100 - 5 = 95.
    EXPECT_EQ(c.x, 100);
    EXPECT_EQ(c.y, 100);
    EXPECT_EQ(c.x - c.hotX, 97);
    EXPECT_EQ(c.y - c.hotY, 95);
    ASSERT_EQ(c.image.width, 16);
    ASSERT_EQ(c.image.height, 16);
    uint32_t inside, outside;
    // Reads all four bytes instead of using at(), which would drop the alpha: (2, 2) lies in the
    // square and is opaque white, (12, 12) lies outside and is zero throughout.
    memcpy(&inside, c.image.row(2) + 4 * 2, 4);
    memcpy(&outside, c.image.row(12) + 4 * 12, 4);
    EXPECT_EQ(inside, 0xffffffffu);
    EXPECT_EQ(outside, 0u);
    xcb_free_gc(x.c, gc);
}

TEST(X11CapturerTest, OurHiddenWindowsAreGreyWhereTheyShowAndOthersStayAsTheyAre)
{
    XvfbServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    XTestClient x(server.display());
    // Covers x 100 to 299 and y 100 to 249. The blue window after it starts at x 250 and ends at y
    // 199, so ours shows as an L: its left part and a strip below the blue one.
    const xcb_window_t ours = x.window(100, 100, 200, 150, kRed);
    x.window(250, 100, 100, 100, kBlue); // over its right edge
    // Just the first row is hidden: a window of kind Window with sharing type 0. The same kind
    // with type 1 stays red, and so does an Overlay with type 0.
    struct Case {
        OwnWindowRegistry::Kind kind;
        int sharingType;
        uint32_t shown;
    } cases[] = {
        {OwnWindowRegistry::Window, 0, kGrey},
        {OwnWindowRegistry::Window, 1, kRed},
        {OwnWindowRegistry::Overlay, 0, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.sharingType));
        OwnWindowRegistry registry;
        // The registry is filled before the display is made and declared before it, so it also
        // outlives it.
        registry.add(ours, c.kind, c.sharingType);
        X11DisplayServer display(nullptr, server.display().c_str(), &registry);
        display.refreshNow();
        X11Capturer capturer(display);
        CaptureImage image;
        ASSERT_EQ(capturer.captureRect({0, 0, 640, 480}, image), 0);
        EXPECT_EQ(at(image, 110, 110), c.shown);
        // The last column of our window, below the blue one, so the grey has to reach into the
        // strip and not stop at the left part.
        EXPECT_EQ(at(image, 299, 240), c.shown);
        // Blue lies over our window here. Greying the whole rectangle without regard to what
        // covers it would fail this check.
        EXPECT_EQ(at(image, 260, 110), kBlue);
        EXPECT_EQ(at(image, 99, 110), at(image, 99, 300)); // the root around it untouched
        const std::vector<DisplayWindow> list = display.windows();
        const bool offered =
            std::any_of(list.begin(), list.end(), [&](const DisplayWindow& w) { return w.id == ours; });
        // Hiding has two effects that must agree: a window greyed in pictures is also left out of
        // the windows on offer.
        EXPECT_EQ(offered, c.shown != kGrey);
    }
}

// Atomic because the selector's callback can come from another thread than the one that polls the
// count.
struct Tally {
    std::atomic<int> changes{0};
};
void countChange(int event, int, void* context)
{
    // Other events are ignored, so the count holds nothing but the changes that ask for a new
    // reading of the windows.
    if (event == 1)
        ++static_cast<Tally*>(context)->changes;
}

// Counts redraws and leaves the other operations to the base class.
class RedrawCount : public SelectionWindows {
public:
    void redraw() override { ++redraws; }
    std::atomic<int> redraws{0};
};

// The selector on a real display: reads the windows, front-most first.
class X11SelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(x.ok());
        // The display, the registry and the visibility are passed on by pointer, so the
        // installation has to be cleared before these members go.
        display = std::make_shared<X11DisplayServer>(nullptr, server.display().c_str(), &registry);
        screen_client_source_selector_install(
            {display, [this] { return windows = std::make_shared<RedrawCount>(); }, &visibility});
    }
    void TearDown() override
    {
        // A test that stops before init leaves the selector null. Where there is one, it is
        // destroyed first, while the display and the controller it uses are still installed.
        if (selector)
            selector->ops->destroy(selector);
        screen_client_source_selector_install({});
    }
    // Flattens the records to key, id, key, id, so that one comparison checks the order, the keys
    // and that no window is missing or extra. The count starts at 512 again on each call, because
    // get_sources overwrites it.
    std::vector<int64_t> keysAndIds()
    {
        std::vector<screen_client_source_s> records(512);
        int count = 512;
        EXPECT_EQ(selector->ops->get_sources(selector, SCREEN_CLIENT_SOURCES_WINDOWS, records.data(), &count), 0);
        std::vector<int64_t> result;
        for (int i = 0; i < count; ++i) {
            result.push_back(records[size_t(i)].stacking_key);
            result.push_back(records[size_t(i)].id);
        }
        return result;
    }

    // The order of these members matters: x connects using server.display(), and the server,
    // declared first, is destroyed last, after its clients.
    XvfbServer server{"1366x768x24"};
    XTestClient x{server.display()};
    OwnWindowRegistry registry;
    WindowVisibility visibility;
    std::shared_ptr<X11DisplayServer> display;
    std::shared_ptr<RedrawCount> windows;
    screen_client_source_selector_s* selector = nullptr;
    Tally tally;
};

TEST_F(X11SelectorTest, WithoutAManagerTheViewableWindowsComeFrontMostFirstAndFollowARaise)
{
    // A new window goes on top of its siblings, so making them in this order leaves the last one
    // front-most.
    const xcb_window_t back = x.window(10, 10, 100, 100, kRed);
    const xcb_window_t middle = x.window(20, 20, 100, 100, kGreen);
    const xcb_window_t front = x.window(30, 30, 100, 100, kBlue);
    x.window(40, 40, 50, 50, kMagenta, true);                                       // override-redirect
    x.window(50, 50, 50, 50, kMagenta, false, false);                               // never mapped
    registry.add(x.window(60, 60, 50, 50, kMagenta), OwnWindowRegistry::Window, 0); // ours, hidden
    // Both names are set so that the test shows which one wins: the UTF-8 _NET_WM_NAME, not the
    // older WM_NAME.
    x.setText(back, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), "Notes \xc3\xa9t\xc3\xa9");
    x.setText(back, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Notes (latin)");
    x.setText(middle, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Plain");
    // WM_CLASS holds two strings, each ended by a null: 7 bytes for the instance and 7 for the
    // class. The length 14 is given because the constructor would otherwise stop at the first
    // null. The owner comes from the second.
    x.setText(middle, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("editor\0Editor\0", 14));
    // This window has no WM_CLASS, so its owner has to be found through the process id. The test's
    // own id is used, which makes the expected name readable from /proc/self/comm.
    x.setWords(front, "_NET_WM_PID", XCB_ATOM_CARDINAL, {uint32_t(getpid())});

    ASSERT_EQ(screen_client_source_selector_init(&selector, countChange, &tally), 0);
    // Three of the six windows qualify, and the skipped ones leave no gap in the keys.
    const std::vector<int64_t> first = {512, front, 511, middle, 510, back};
    EXPECT_TRUE(eventually([&] { return keysAndIds() == first; }));

    DisplayWindow w;
    ASSERT_TRUE(display->window(back, w));
    EXPECT_EQ(w.title, "Notes \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(w.bounds, (DisplayRect{10, 10, 100, 100}));
    ASSERT_TRUE(display->window(middle, w));
    EXPECT_EQ(w.title, "Plain");
    EXPECT_EQ(w.owner, "Editor");
    ASSERT_TRUE(display->window(front, w));
    std::ifstream comm("/proc/self/comm");
    std::string self;
    std::getline(comm, self);
    EXPECT_EQ(w.owner, self);

    x.raise(back);
    // The raised window takes the first key and the other two keep their order, each one key
    // lower.
    const std::vector<int64_t> raised = {512, back, 511, front, 510, middle};
    EXPECT_TRUE(eventually([&] { return keysAndIds() == raised; }));

    // A title changed later is read again.
    x.setText(middle, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Renamed");
    EXPECT_TRUE(eventually([&] { return display->window(middle, w) && w.title == "Renamed"; }));
}

TEST_F(X11SelectorTest, UnderAManagerTheClientListDesktopsAndStatesDecide)
{
    // The manager's part, played by the test: a frame around one client, the client list and the
    // desktops on the root.
    const xcb_window_t frame = x.window(100, 100, 300, 220, kGreen);
    // Made unmapped, then moved into the frame 20 pixels down and mapped there. The frame is 220
    // high for a client of 200, which leaves room for a title bar.
    const xcb_window_t framed = x.window(0, 0, 300, 200, -1, false, false);
    xcb_reparent_window(x.c, framed, frame, 0, 20);
    xcb_map_window(x.c, framed);
    x.sync();
    const xcb_window_t shadowed = x.window(500, 100, 220, 170, kRed);
    // The extents are left 10, right 10, top 5 and bottom 15, an invisible margin to be taken off:
    // x 500 + 10 = 510, y 100 + 5 = 105, width 220 - 20 = 200, height 170 - 20 = 150.
    x.setWords(shadowed, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {10, 10, 5, 15});
    const xcb_window_t above = x.window(600, 300, 100, 100, kBlue);
    x.setWords(above, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_ABOVE")});
    const xcb_window_t dock = x.window(0, 740, 1366, 28, kBlue);
    x.setWords(dock, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x.atom("_NET_WM_WINDOW_TYPE_DOCK")});
    const xcb_window_t elsewhere = x.window(800, 400, 100, 100, kRed);
    x.setWords(elsewhere, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {1});
    const xcb_window_t sticky = x.window(900, 400, 100, 100, kRed);
    // This value means all desktops, so the window has to be listed on desktop 0 and on desktop 1.
    x.setWords(sticky, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {0xFFFFFFFF});
    x.setWords(x.root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {0});
    // Bottom to top.
    x.setWords(x.root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
               {framed, shadowed, elsewhere, sticky, above, dock});

    ASSERT_EQ(screen_client_source_selector_init(&selector, countChange, &tally), 0);
    // The client list reversed, without the dock and without the window on desktop 1. The ids are
    // those of the clients, so framed appears and its frame does not.
    const std::vector<int64_t> onDesktop0 = {512, above, 511, sticky, 510, shadowed, 509, framed};
    EXPECT_TRUE(eventually([&] { return keysAndIds() == onDesktop0; }));
    DisplayWindow w;
    ASSERT_TRUE(display->window(framed, w));
    EXPECT_EQ(w.frame, frame);
    // These are the frame's bounds, title bar included; the client alone would be 200 high.
    EXPECT_EQ(w.bounds, (DisplayRect{100, 100, 300, 220}));
    ASSERT_TRUE(display->window(shadowed, w));
    EXPECT_EQ(w.bounds, (DisplayRect{510, 105, 200, 150}));
    ASSERT_TRUE(display->window(above, w));
    EXPECT_EQ(w.layer, kDisplayLayerAbove);

    // Shared, then minimised: the one extra record, and the frame redrawn.
    std::vector<screen_client_source_s> records(512);
    int count = 512;
    selector->ops->get_sources(selector, SCREEN_CLIENT_SOURCES_WINDOWS, records.data(), &count);
    selector->ops->select_source(selector, &records[3]);
    ASSERT_EQ(records[3].id, framed);
    // A manager minimises by unmapping the frame and marking the client as hidden, so the test
    // does both.
    xcb_unmap_window(x.c, frame);
    x.setWords(framed, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_HIDDEN")});
    // The three visible windows keep their keys, while the shared one drops from 509 to 1, the key
    // of the extra record.
    const std::vector<int64_t> minimised = {512, above, 511, sticky, 510, shadowed, 1, framed};
    EXPECT_TRUE(eventually([&] { return keysAndIds() == minimised; }));
    // The polling above may have read the list many times, yet the frame was redrawn once, for the
    // one flip.
    EXPECT_EQ(windows->redraws, 1);
    count = 512;
    selector->ops->get_sources(selector, SCREEN_CLIENT_SOURCES_WINDOWS, records.data(), &count);
    EXPECT_EQ(records[3].flags, uint32_t(SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN));

    // Another desktop: reported, and its windows are the ones on screen.
    selector->ops->cancel(selector);
    x.setWords(x.root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1});
    // Compared with "at least", since one step may be reported more than once.
    EXPECT_TRUE(eventually([&] { return tally.changes >= 1; }));
    // The windows above and shadowed have no desktop set and are listed on both. The window from
    // desktop 1 comes in, and framed stays out because it is still minimised.
    const std::vector<int64_t> onDesktop1 = {512, above, 511, sticky, 510, elsewhere, 509, shadowed};
    EXPECT_TRUE(eventually([&] { return keysAndIds() == onDesktop1; }));
    x.setWords(x.root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {sticky});
    EXPECT_TRUE(eventually([&] { return tally.changes >= 2; }));
}

} // namespace x11_display_layer_test
