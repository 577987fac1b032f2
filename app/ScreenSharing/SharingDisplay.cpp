/*
 * Keeps the sharing windows in stacking levels and puts them back on top when another window is
 * mapped or restacked. A native event filter watches the root window's children, starts a short
 * timer on a foreign change, and the timeout raises the windows before it emits restacked. It also
 * tells whether a compositor runs, using Qt's own X connection for all requests. Without that
 * connection nothing is watched and compositing is assumed.
 */
#include "app/ScreenSharing/SharingDisplay.h"

#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace kivo {

namespace {

// Null without an application or on a platform other than X11. The connection belongs to Qt and
// must not be closed here.
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int defaultScreenNumber()
{
    // The screen number of $DISPLAY (":0.1" → 1); Qt connects to the default one.
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return 0;
    const std::string name = display;
    // The dot is looked for after the last colon, so dots in a host name don't count: "my.host:0"
    // gives 0.
    const size_t colon = name.rfind(':');
    const size_t dot = colon == std::string::npos ? std::string::npos : name.find('.', colon);
    return dot == std::string::npos ? 0 : std::atoi(name.c_str() + dot + 1);
}

} // namespace

SharingDisplay& SharingDisplay::shared()
{
    static SharingDisplay* display = new SharingDisplay; // lives as long as the process
    return *display;
}

SharingDisplay::SharingDisplay() : m_restack(new QTimer(this))
{
    // One timeout gathers a burst of changes. Raising comes before the signal, so listeners find
    // the windows already on top.
    m_restack->setSingleShot(true);
    m_restack->setInterval(100);
    connect(m_restack, &QTimer::timeout, this, [this] {
        raiseAll();
        emit restacked();
    });
    watchRoot();
}

bool SharingDisplay::isComposited() const
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return true;
    // A compositor owns the selection named after its screen, "_NET_WM_CM_S1" for screen 1. The
    // atom is looked up without creating it, so a missing one already means no compositor.
    const std::string name = "_NET_WM_CM_S" + std::to_string(defaultScreenNumber());
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    // The reply is allocated by xcb and freed here; free accepts the null of a failed request.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

void SharingDisplay::addWindow(QWidget* window, Level level)
{
    if (!window)
        return;
    // Removed from every level first, so a window is listed once. Adding it again moves it to the
    // end of its level, which raiseAll puts on top.
    for (auto& list : m_levels)
        list.removeAll(QPointer<QWidget>(window));
    m_levels[level].append(window);
}

void SharingDisplay::raiseAll()
{
    for (auto& list : m_levels) {
        // Drops the entries of deleted widgets, which lets the loop below use each pointer without
        // a null check. Each raise goes above the one before, so the last window of the last level
        // ends on top.
        list.removeAll(QPointer<QWidget>());
        for (const QPointer<QWidget>& window : list)
            if (window->isVisible())
                window->raise();
    }
}

bool SharingDisplay::isOurs(quint64 windowId) const
{
    for (const auto& list : m_levels)
        for (const QPointer<QWidget>& window : list)
            if (window && window->internalWinId() == windowId)
                return true;
    return false;
}

void SharingDisplay::watchRoot()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the screen Qt is connected to; rem reaches 0 if the number is past the last one.
    for (int i = defaultScreenNumber(); i > 0 && it.rem; --i)
        xcb_screen_next(&it);
    if (!it.rem)
        return;
    m_root = it.data->root;
    // Restacks and maps of the root's children, added to what Qt already listens to there. Those
    // events are ours alone when Qt did not ask for them.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr);
    // Setting the event mask replaces this client's old one, so what Qt selected has to be read
    // and kept. It must be read before the change, or our own bit would look like Qt's.
    const uint32_t current = attributes ? attributes->your_event_mask : 0;
    free(attributes);
    m_consumeRootChildren = !(current & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    const uint32_t mask = current | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool SharingDisplay::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it off leaves the type.
    const uint8_t type = event->response_type & 0x7f;
    xcb_window_t parent = XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
    if (type == XCB_CONFIGURE_NOTIFY) {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        parent = e->event;
        window = e->window;
    } else if (type == XCB_MAP_NOTIFY) {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
        parent = e->event;
        window = e->window;
    } else {
        return false;
    }
    // The event field is the window that was listened on, so this keeps only news of the root's
    // children and leaves the root's own changes to Qt.
    if (parent != m_root || window == m_root)
        return false;
    const bool anyShown = [this] {
        for (const auto& list : m_levels)
            for (const QPointer<QWidget>& w : list)
                if (w && w->isVisible())
                    return true;
        return false;
    }();
    // Our own windows are skipped because raiseAll itself causes such events and would start the
    // timer again without end. A running timer isn't restarted: after a change at 0 ms, one at 60
    // ms doesn't delay the timeout at 100 ms.
    if (anyShown && !isOurs(window) && !m_restack->isActive())
        m_restack->start();
    // True keeps the event from Qt, which didn't ask for it; if Qt listens as well, it passes on.
    return m_consumeRootChildren;
}

} // namespace kivo
