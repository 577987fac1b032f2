/*
 * Keeps a front-to-back picture of the windows on an X display, and answers questions about
 * monitors and the pointer by asking the server directly. The constructor connects and checks what
 * the server can do; if that fails the object still exists but its queries give nothing. While
 * tracking runs, one thread drains events and calls refreshNow on a steady tick, or at once for
 * desktop, active-window and monitor changes. A refresh builds both window lists under
 * m_refreshLock, which also guards the property cache, then swaps them in under m_lock, from which
 * readers take copies.
 */
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/XcbReply.h"

#include "media/audio_client/base/qlog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

namespace {

// Indexes both kAtomNames and m_atoms, so a new entry must go at the same position in the name
// table, and AtomCount must stay last.
enum Atom {
    ClientListStacking,
    CurrentDesktop,
    ActiveWindow,
    WmName,
    Utf8String,
    WmPid,
    WmState,
    WmStateHidden,
    WmStateAbove,
    WmWindowType,
    WmWindowTypeDock,
    WmWindowTypeDesktop,
    WmDesktop,
    GtkFrameExtents,
    AtomCount
};

const char* const kAtomNames[AtomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_DESKTOP",
    "_GTK_FRAME_EXTENTS",
};

// Just under 15 refreshes a second, about 66.7 ms apart.
constexpr auto kRefreshPeriod = std::chrono::nanoseconds(66666672);
// The _NET_WM_DESKTOP value of a window that shows on every desktop.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// Sends the request without waiting, so that callers can send several and pay for one round trip.
// The length 1024 counts 4-byte units: at most 4096 bytes come back, which is 1024 window ids in a
// list.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a)
{
    return xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
}

std::string propertyText(xcb_get_property_reply_t* reply)
{
    // A property that is not set comes back with format 0, so it gives an empty string just as a
    // failed request does.
    if (!reply || reply->format != 8)
        return {};
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    // The value is not terminated and may hold NUL bytes, as WM_CLASS does, so the string is built
    // from its length.
    return std::string(bytes, static_cast<size_t>(xcb_get_property_value_length(reply)));
}

std::vector<uint32_t> propertyWords(xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 32)
        return {};
    const uint32_t* words = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The value length is in bytes: 16 bytes make 4 words.
    return std::vector<uint32_t>(words, words + xcb_get_property_value_length(reply) / 4);
}

// The short name of a process, as /proc gives it.
std::string processName(int32_t pid)
{
    if (pid <= 0)
        return {};
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // If the process has already gone the file does not open and the name stays empty.
    std::getline(file, name);
    return name;
}

} // namespace

X11DisplayServer::X11DisplayServer(qlog_s* log, const char* display, OwnWindowRegistry* registry)
    : m_log(log), m_registry(registry)
{
    // Failure is recorded in m_usable and m_reason rather than thrown, so the owner always gets an
    // object it can query.
    connect(display);
    if (!m_usable)
        qlog_log(m_log, QLOG_WARNING, "screen sharing: X display not usable: %s", m_reason.c_str());
}

X11DisplayServer::~X11DisplayServer()
{
    {
        // Sets the count to one so that the stopTracking below ends the thread however many starts
        // are still open. The inner scope matters: stopTracking takes the same lock, which is not
        // recursive.
        std::lock_guard<std::mutex> hold(m_trackLock);
        m_trackers = 1;
    }
    stopTracking();
    // Comes after the thread has been joined, since that thread reads from the connection. A
    // connection that failed to open must be given back this way too.
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11DisplayServer::fail(const std::string& reason)
{
    m_usable = false;
    m_reason = reason;
}

void X11DisplayServer::connect(const char* display)
{
    const char* name = display ? display : getenv("DISPLAY");
    if (!name || !*name)
        return fail("no DISPLAY");
    const char* session = getenv("XDG_SESSION_TYPE");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    // WAYLAND_DISPLAY alone is enough to refuse, unless the session type says x11 outright. With
    // it set to wayland-0, an unset session type is refused and "x11" is accepted.
    if ((session && strcmp(session, "wayland") == 0)
        || (wayland && *wayland && !(session && strcmp(session, "x11") == 0)))
        return fail("a Wayland session (X11 clients cannot see other windows)");
    int screenNumber = 0;
    m_connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return fail("cannot connect to the X server");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen named in the display string: ":0.1" gives screenNumber 1 and one step.
    // Running out of screens leaves rem at 0, which is refused below.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return fail("no such X screen");
    xcb_screen_t* screen = screens.data;
    m_root = screen->root;
    m_rootDepth = screen->root_depth;

    if (xcb_get_setup(m_connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return fail("the X server sends pictures most significant byte first");
    // Pictures are taken as 32-bit BGRX words: only a TrueColor visual with 8 bits per colour
    // gives them. Anything else would come out garbled.
    const xcb_visualtype_t* visual = nullptr;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                // Leaves the inner loop only; the outer one ends through its !visual test.
                break;
            }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (m_rootDepth != 24 && m_rootDepth != 32)
        || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return fail("the root visual is not TrueColor 24/32 (depth " + std::to_string(m_rootDepth) + ")");

    xcb_intern_atom_cookie_t atoms[AtomCount];
    // All requests go out before any reply is read, so start-up costs about one round trip instead
    // of one per atom. The 0 asks the server to create missing atoms, so a window manager that
    // starts later uses the same numbers.
    for (int i = 0; i < AtomCount; ++i)
        atoms[i] = xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(kAtomNames[i])), kAtomNames[i]);
    xcb_randr_query_version_cookie_t randr = xcb_randr_query_version(m_connection, 1, 5);
    xcb_composite_query_version_cookie_t composite = xcb_composite_query_version(m_connection, 0, 4);
    xcb_xfixes_query_version_cookie_t xfixes = xcb_xfixes_query_version(m_connection, 4, 0);
    for (int i = 0; i < AtomCount; ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(m_connection, atoms[i], nullptr)};
        m_atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    XcbReply<xcb_randr_query_version_reply_t> randrVersion{xcb_randr_query_version_reply(m_connection, randr, nullptr)};
    XcbReply<xcb_composite_query_version_reply_t> compositeVersion{
        xcb_composite_query_version_reply(m_connection, composite, nullptr)};
    XcbReply<xcb_xfixes_query_version_reply_t> xfixesVersion{
        xcb_xfixes_query_version_reply(m_connection, xfixes, nullptr)};
    if (!compositeVersion)
        return fail("the X server lacks the Composite extension");
    if (!xfixesVersion)
        return fail("the X server lacks the XFixes extension");
    // GetMonitors came with RandR 1.5. A server that answers 1.4 still sends change events, but
    // monitors() then falls back to the whole root.
    m_monitorsByRandr = randrVersion && (randrVersion->major_version > 1 || randrVersion->minor_version >= 5);
    if (randrVersion) {
        // Extension events are numbered from a base the server picks. handleEvents takes 0 to mean
        // that there is no RandR.
        m_randrEvent = xcb_get_extension_data(m_connection, &xcb_randr_id)->first_event;
        xcb_randr_select_input(m_connection, m_root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Property changes on the root are how handleEvents learns of a new current desktop or active
    // window.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
    // The event selections have no reply to wait for, so a flush is needed to send them.
    xcb_flush(m_connection);
    m_usable = true;
}

std::vector<DisplayMonitor> X11DisplayServer::monitors() const
{
    // Asked afresh at each call, so the answer does not depend on tracking being started.
    std::vector<DisplayMonitor> result;
    if (!m_usable)
        return result;
    if (m_monitorsByRandr) {
        // The last argument asks for active monitors only.
        XcbReply<xcb_randr_get_monitors_reply_t> reply{
            xcb_randr_get_monitors_reply(m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr)};
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.p); it.rem; xcb_randr_monitor_info_next(&it))
                result.push_back({{it.data->x, it.data->y, it.data->width, it.data->height}, it.data->primary != 0});
            // The primary monitor first, then the server's order.
            std::stable_partition(result.begin(), result.end(), [](const DisplayMonitor& m) { return m.primary; });
            // An empty answer falls through to the root's own size, given as a single primary
            // monitor.
            if (!result.empty())
                return result;
        }
    }
    XcbReply<xcb_get_geometry_reply_t> root{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr)};
    if (root)
        result.push_back({{0, 0, root->width, root->height}, true});
    return result;
}

bool X11DisplayServer::pointer(int32_t& x, int32_t& y) const
{
    if (!m_usable)
        return false;
    XcbReply<xcb_query_pointer_reply_t> reply{
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr)};
    // The pointer can be on another screen of the same display, where its position means nothing
    // for this root. x and y are then left as they were.
    if (!reply || !reply->same_screen)
        return false;
    x = reply->root_x;
    y = reply->root_y;
    return true;
}

std::vector<DisplayWindow> X11DisplayServer::windows() const
{
    // Returns a copy, because the tracking thread may swap the list as soon as the lock is
    // released. The list is as old as the last refresh.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_windows;
}

std::vector<DisplayWindow> X11DisplayServer::stack() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stack;
}

bool X11DisplayServer::window(uint32_t id, DisplayWindow& out) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Searches the stack, not the list from windows(): our own hidden windows and
    // override-redirect ones are found, while a minimised window that is not mapped is not. The id
    // is the client's, not that of the frame around it.
    for (const DisplayWindow& w : m_stack)
        if (w.id == id) {
            out = w;
            return true;
        }
    return false;
}

void X11DisplayServer::setWatcher(DisplayWatcher* watcher)
{
    // handleEvents holds this lock while it calls the watcher. Once this returns the former
    // watcher gets no more calls and may be destroyed, but a watcher must not call this from
    // inside a callback, as it would deadlock.
    std::lock_guard<std::mutex> hold(m_watcherLock);
    m_watcher = watcher;
}

void X11DisplayServer::startTracking()
{
    std::lock_guard<std::mutex> hold(m_trackLock);
    // The count goes up even when the display is not usable, so that each start can be paired with
    // a stop. Only the first start creates the thread.
    if (m_trackers++ > 0 || !m_usable)
        return;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return;
    }
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void X11DisplayServer::stopTracking()
{
    std::lock_guard<std::mutex> hold(m_trackLock);
    // Extra stops at zero are ignored, and only the stop that matches the first start goes on.
    if (m_trackers == 0 || --m_trackers > 0)
        return;
    if (m_thread.joinable()) {
        // Must be set before the byte is written, so that the woken thread sees it when it tests
        // its loop condition. The byte is not read back; the pipe goes with the thread.
        m_stop = true;
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        // The pipe is closed only after the join, because the thread polls it until then. The join
        // also means that stopTracking must not be called from a watcher callback, which runs on
        // that thread.
        m_thread.join();
    }
    for (int& fd : m_wake)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void X11DisplayServer::run()
{
    pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // Due at once, so the first pass fills the lists without waiting a period.
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
        auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            refreshNow();
            next = now + kRefreshPeriod;
        }
        // A refresh caused by an event counts as the tick, so the next one is a full period later.
        if (handleEvents())
            next = std::chrono::steady_clock::now() + kRefreshPeriod;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        // The cast cuts off part of a millisecond, and adding 1 keeps the loop from waking just
        // before the tick is due: 66.6 ms left becomes 66, then a wait of 67. The limit also
        // matters for events that another thread's request has already pulled into xcb's queue,
        // since the socket no longer signals those.
        if (poll(fds, 2, static_cast<int>(std::max<int64_t>(wait.count(), 0) + 1)) < 0 && errno != EINTR)
            break;
        // A broken connection does not recover, so the thread ends and the lists stay as the last
        // refresh left them.
        if (xcb_connection_has_error(m_connection))
            break;
    }
}

// Drains the connection's events. A desktop or active-window change reads the list at once, and
// the watcher is told after that, so that whoever it tells reads the new list; other changes wait
// for the next tick, which keeps a dragged window from driving the list past its pace.
bool X11DisplayServer::handleEvents()
{
    bool desktop = false;
    bool active = false;
    bool monitors = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client with SendEvent; it is masked off so that
        // they compare equal to the server's own.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == m_root) {
                desktop |= notify->atom == m_atoms[CurrentDesktop];
                active |= notify->atom == m_atoms[ActiveWindow];
            } else {
                // The cache is shared with refreshes that other callers may run. Dropping the
                // entry makes the next refresh ask for that window's properties again. The lock is
                // released before refreshNow below, which takes it itself.
                std::lock_guard<std::mutex> hold(m_refreshLock);
                m_cache.erase(notify->window);
            }
        } else if (m_randrEvent
                   && (type == m_randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                       || type == m_randrEvent + XCB_RANDR_NOTIFY)) {
            monitors = true;
        }
        free(event);
    }
    if (!desktop && !active && !monitors)
        return false;
    refreshNow();
    std::lock_guard<std::mutex> hold(m_watcherLock);
    if (m_watcher) {
        if (desktop)
            m_watcher->desktopChanged();
        if (active)
            m_watcher->activeWindowChanged();
        if (monitors)
            m_watcher->monitorsChanged();
    }
    return true;
}

// Gives a window's properties from the cache, or asks for them all in one round trip. The caller
// must hold m_refreshLock, and the reference holds only until the entry is erased.
const X11DisplayServer::Properties& X11DisplayServer::properties(xcb_window_t window)
{
    auto found = m_cache.find(window);
    if (found != m_cache.end())
        return found->second;
    // Told of every later change, so the cache holds until then.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Comes before the reads on purpose: a change made between a read and a later selection would
    // go unnoticed and leave a stale entry. The mask belongs to this connection, so what other
    // clients selected is untouched.
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
    // The replies are picked out by position below, so a change of order here must be followed
    // there.
    const xcb_atom_t asked[] = {m_atoms[WmName],  XCB_ATOM_WM_NAME,      XCB_ATOM_WM_CLASS,  m_atoms[WmPid],
                                m_atoms[WmState], m_atoms[WmWindowType], m_atoms[WmDesktop], m_atoms[GtkFrameExtents]};
    constexpr size_t count = sizeof(asked) / sizeof(asked[0]);
    xcb_get_property_cookie_t cookies[count];
    for (size_t i = 0; i < count; ++i)
        cookies[i] = askProperty(m_connection, window, asked[i]);
    XcbReply<xcb_get_property_reply_t> replies[count];
    for (size_t i = 0; i < count; ++i)
        replies[i].p = xcb_get_property_reply(m_connection, cookies[i], nullptr);

    Properties p;
    p.title = propertyText(replies[0].p);
    // Older programs set only WM_NAME.
    if (p.title.empty())
        p.title = propertyText(replies[1].p);
    const std::string wmClass = propertyText(replies[2].p);
    const size_t split = wmClass.find('\0');
    // WM_CLASS holds two NUL-ended strings, instance then class. For "xterm\0XTerm\0" the split is
    // at 5 and the owner is read from 6, "XTerm".
    if (split != std::string::npos)
        p.owner = std::string(wmClass.c_str() + split + 1);
    const std::vector<uint32_t> pid = propertyWords(replies[3].p);
    if (!pid.empty())
        p.pid = static_cast<int32_t>(pid[0]);
    if (p.owner.empty())
        p.owner = processName(p.pid);
    for (uint32_t state : propertyWords(replies[4].p)) {
        p.hidden |= state == m_atoms[WmStateHidden];
        p.above |= state == m_atoms[WmStateAbove];
    }
    for (uint32_t type : propertyWords(replies[5].p)) {
        p.dock |= type == m_atoms[WmWindowTypeDock];
        p.desktop |= type == m_atoms[WmWindowTypeDesktop];
    }
    const std::vector<uint32_t> desktop = propertyWords(replies[6].p);
    // Kept apart from the number because 0 is a real desktop, the first one.
    p.hasDesktopNumber = !desktop.empty();
    p.desktopNumber = desktop.empty() ? 0 : desktop[0];
    const std::vector<uint32_t> extents = propertyWords(replies[7].p);
    // In the order left, right, top, bottom. The client sets these itself, so they are bounded
    // before any arithmetic: 0xFFFFFFFF turns into -1 and then 0.
    if (extents.size() == 4)
        for (int i = 0; i < 4; ++i)
            p.extents[i] = std::clamp<int32_t>(static_cast<int32_t>(extents[i]), 0, 4096);
    return m_cache.emplace(window, std::move(p)).first->second;
}

// The top-level ancestor (a child of the root) of each client, asked level by level.
std::map<xcb_window_t, xcb_window_t> X11DisplayServer::topLevels(const std::vector<xcb_window_t>& clients)
{
    std::map<xcb_window_t, xcb_window_t> result;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> open; // client, window asked about
    for (xcb_window_t c : clients)
        open.emplace_back(c, c);
    // Each round asks for the parents of all open windows at once, so the cost is one round trip
    // per level. For client C in frame F, round one finds parent F and round two finds F under the
    // root, giving C to F; a client directly under the root maps to itself. Eight rounds bound the
    // climb, and a client not settled by then is left out.
    for (int depth = 0; depth < 8 && !open.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (const auto& o : open)
            cookies.push_back(xcb_query_tree(m_connection, o.second));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (size_t i = 0; i < open.size(); ++i) {
            XcbReply<xcb_query_tree_reply_t> reply{xcb_query_tree_reply(m_connection, cookies[i], nullptr)};
            // The window went away while being asked about, so its client is left out of the
            // result.
            if (!reply)
                continue;
            if (reply->parent == m_root || reply->parent == XCB_WINDOW_NONE)
                result[open[i].first] = open[i].second;
            else
                next.emplace_back(open[i].first, reply->parent);
        }
        open.swap(next);
    }
    return result;
}

void X11DisplayServer::refreshNow()
{
    if (!m_usable)
        return;
    // One refresh at a time, held throughout because describe reaches the cache through
    // properties().
    std::lock_guard<std::mutex> refreshing(m_refreshLock);
    xcb_connection_t* c = m_connection;
    auto stackingCookie = askProperty(c, m_root, m_atoms[ClientListStacking]);
    auto desktopCookie = askProperty(c, m_root, m_atoms[CurrentDesktop]);
    auto treeCookie = xcb_query_tree(c, m_root);
    XcbReply<xcb_get_property_reply_t> stacking{xcb_get_property_reply(c, stackingCookie, nullptr)};
    XcbReply<xcb_get_property_reply_t> desktopReply{xcb_get_property_reply(c, desktopCookie, nullptr)};
    XcbReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, treeCookie, nullptr)};
    // The lists from the last refresh stay in place.
    if (!tree)
        return;
    const std::vector<uint32_t> currentDesktop = propertyWords(desktopReply.p);
    // True when a window manager publishes its stacking list; otherwise the window list is derived
    // from the root's children further down.
    const bool managed = stacking && stacking->format == 32 && stacking->type == XCB_ATOM_WINDOW;
    const std::vector<uint32_t> clients = managed ? propertyWords(stacking.p) : std::vector<uint32_t>{};

    // The root's children, bottom to top, with their attributes and geometry, asked in one go.
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    const int childCount = xcb_query_tree_children_length(tree.p);
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < childCount; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    struct TopLevel {
        bool viewable = false;
        bool overrideRedirect = false;
        DisplayRect rect;
        int order = 0; // 0 is the bottom
    };
    std::map<xcb_window_t, TopLevel> tops;
    for (int i = 0; i < childCount; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr)};
        XcbReply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, geometryCookies[i], nullptr)};
        if (!a || !g)
            continue; // gone meanwhile
        // X gives the outer corner of the border but a size without it, so the corner moves in: x
        // 10 with border 2 gives 12.
        tops[children[i]] = {a->map_state == XCB_MAP_STATE_VIEWABLE,
                             a->override_redirect != 0,
                             {g->x + g->border_width, g->y + g->border_width, g->width, g->height},
                             i};
    }
    std::map<xcb_window_t, xcb_window_t> frameOf = topLevels(std::vector<xcb_window_t>(clients.begin(), clients.end()));
    std::map<xcb_window_t, xcb_window_t> clientOf;
    // If two clients share a frame, the one with the higher id is kept, as the map is walked in
    // ascending order.
    for (const auto& [client, frame] : frameOf)
        clientOf[frame] = client;

    auto describe = [&](xcb_window_t client, xcb_window_t frame, const TopLevel& top) {
        const Properties& p = properties(client);
        DisplayWindow w;
        w.id = client;
        w.frame = frame;
        // Takes off the invisible shadow that GTK windows draw inside their own area. A frame at
        // 100,100 of 800x600 with extents 20,20,10,30 becomes 120,110 of 760x560. Extents larger
        // than the window give size 0, not a negative one.
        w.bounds = {top.rect.x + p.extents[0], top.rect.y + p.extents[2],
                    std::max(0, top.rect.width - p.extents[0] - p.extents[1]),
                    std::max(0, top.rect.height - p.extents[2] - p.extents[3])};
        w.title = p.title;
        w.owner = p.owner;
        w.pid = p.pid;
        OwnWindowRegistry::Entry own;
        // A window may be registered under either id, so both are tried. `own` has meaning only
        // when this is true.
        const bool ours = m_registry && (m_registry->find(client, own) || m_registry->find(frame, own));
        // The first match wins, so our overlay keeps its own layer even when it is
        // override-redirect. A window that matches none keeps the default layer.
        if (ours && own.kind == OwnWindowRegistry::Overlay)
            w.layer = kDisplayLayerOwnOverlay;
        else if (top.overrideRedirect)
            w.layer = kDisplayLayerOverrideRedirect;
        else if (p.desktop)
            w.layer = kDisplayLayerDesktop;
        else if (p.dock)
            w.layer = kDisplayLayerDock;
        else if (p.above)
            w.layer = kDisplayLayerAbove;
        w.ownHidden = ours && own.kind == OwnWindowRegistry::Window && own.sharingType == 0;
        // Anything unknown counts as being on the current desktop: no number on the window, or
        // none published on the root. A window on desktop 2 while 0 is current is not.
        const bool onDesktop = !p.hasDesktopNumber || p.desktopNumber == kAllDesktops || currentDesktop.empty()
            || p.desktopNumber == currentDesktop[0];
        w.onScreen = top.viewable && !p.hidden && onDesktop;
        return w;
    };

    std::vector<DisplayWindow> stack;
    // X lists children bottom to top, so walking backwards puts the front-most window first.
    for (int i = childCount - 1; i >= 0; --i) {
        auto top = tops.find(children[i]);
        if (top == tops.end() || !top->second.viewable)
            continue;
        auto client = clientOf.find(children[i]);
        // A child with no known client, such as a menu, stands for itself as both client and
        // frame.
        stack.push_back(describe(client != clientOf.end() ? client->second : children[i], children[i], top->second));
    }
    std::vector<DisplayWindow> windows;
    if (managed) {
        // The published list is bottom to top as well, hence the reverse walk. Unlike the stack it
        // keeps windows that are not viewable, with onScreen false.
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
            auto frame = frameOf.find(*it);
            if (frame == frameOf.end())
                continue;
            auto top = tops.find(frame->second);
            if (top == tops.end())
                continue;
            DisplayWindow w = describe(*it, frame->second, top->second);
            // Our hidden windows are left out here but remain in the stack, where they are needed
            // to find the areas to paint over.
            if (!w.ownHidden)
                windows.push_back(std::move(w));
        }
    } else {
        for (const DisplayWindow& w : stack)
            if (w.layer != kDisplayLayerOverrideRedirect && !w.ownHidden)
                windows.push_back(w);
    }
    // Forget windows that are gone.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // Has to run before the swaps below, which leave the previous lists in these two locals.
        const bool seen =
            std::any_of(stack.begin(), stack.end(), [&](const DisplayWindow& w) { return w.id == it->first; })
            || std::any_of(windows.begin(), windows.end(), [&](const DisplayWindow& w) { return w.id == it->first; });
        it = seen ? std::next(it) : m_cache.erase(it);
    }
    xcb_flush(c);
    // Taken only for the swaps, after all talk with the server is done, so readers do not wait on
    // a round trip. Both lists change under one hold.
    std::lock_guard<std::mutex> hold(m_lock);
    m_windows.swap(windows);
    m_stack.swap(stack);
}
