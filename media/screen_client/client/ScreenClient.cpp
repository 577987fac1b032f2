/*
 * Puts a Qt-style client in front of the screen sharing worker. Public calls go through the
 * worker's operation table, and what comes back enters the static Bridge functions with the client
 * as a raw context pointer. From there it is queued to the main thread, where the delegate is
 * called if client and delegate still exist. The display, the selection-window factory and the
 * activity source are shared by the process under one global lock; the set of live clients has a
 * lock of its own, and each client guards its delegate, activity and input poster with m_lock.
 */
#include "media/screen_client/client/ScreenClient.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/x11/OwnWindowRegistry.h"
#include "media/screen_client/source/x11/WindowVisibility.h"
#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/XcbInjector.h"
#include "media/screen_client/source/x11/XcbPresenterInput.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <cstring>
#include <set>

namespace kivo {

namespace {

// The frame rate each worker is created with; setFramerate asks for another one later.
enum { kFrameRate = 3 };

// The library's lines in the application log: trace and debug are dropped.
void _screen_client_log_callback(int level, const char* text, void*)
{
    log::Level mapped;
    switch (level) {
    case QLOG_LOGGER_TRACE:
    case QLOG_LOGGER_DEBUG: return;
    case QLOG_LOGGER_INFO: mapped = log::Level::Info; break;
    case QLOG_LOGGER_WARNING: mapped = log::Level::Warning; break;
    // Levels not listed above count as errors, so an unknown one is still logged.
    default: mapped = log::Level::Error; break;
    }
    // Asked before the text is copied, so a disabled level costs no string.
    if (!log::isEnabled(mapped))
        return;
    std::string line = text ? text : "";
    // Trailing line feeds are removed, since the text is logged as one line. A null text became an
    // empty one above.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    // The library passes no source position, so the entry carries this function's own.
    log::writeText(mapped, __FILE__, "_screen_client_log_callback", __LINE__, line);
}

// Guards activitySource, installedDisplay and selectionWindowsFactory; take it before touching any
// of them. It is not recursive, so functions ending in Locked expect it to be held already. Being
// a local static, it is built on first use and does not depend on the order of static
// initialization.
std::mutex& globalLock()
{
    static std::mutex lock;
    return lock;
}

// Empty until setActivitySource is called; beginActivity then stores no activity.
ScreenClient::ActivitySource& activitySource()
{
    static ScreenClient::ActivitySource source;
    return source;
}

// The display the presenter captures, shared by the selector and every capturer.
std::shared_ptr<X11DisplayServer>& installedDisplay()
{
    // Null until the first display is installed; it may also hold a display that turned out
    // unusable.
    static std::shared_ptr<X11DisplayServer> display;
    return display;
}

std::function<std::shared_ptr<SelectionWindows>()>& selectionWindowsFactory()
{
    static std::function<std::shared_ptr<SelectionWindows>()> make;
    return make;
}

// A capturer of a client keeps its display: another display may be installed while the client
// lives, which releases the installed one. The display goes after the capturer (bases are
// destroyed in reverse order).
struct HeldDisplay {
    std::shared_ptr<X11DisplayServer> held;
};
class DisplayHoldingCapturer : private HeldDisplay, public X11Capturer {
public:
    // HeldDisplay stands first in the base list, so the pointer is in place before X11Capturer
    // receives the reference to *held. Swapping the bases would hand it a reference through a
    // pointer not yet built.
    explicit DisplayHoldingCapturer(std::shared_ptr<X11DisplayServer> display)
        : HeldDisplay{std::move(display)}, X11Capturer(*held)
    {
    }
};

// Makes a display current for the whole process: capture, source selection and remote control are
// all set up from it. The caller holds globalLock. An unusable display is installed as well, with
// no capturer and no remote-control factories, so what the former display offered does not linger.
void installDisplayLocked(const QString& name)
{
    // Kept in a variable because the display is given a pointer into it. An empty name is passed
    // on as null.
    const QByteArray bytes = name.toLocal8Bit();
    auto display = std::make_shared<X11DisplayServer>(nullptr, name.isEmpty() ? nullptr : bytes.constData());
    installedDisplay() = display;
    screen_client_source_selector_services_s services;
    screen_client_modules_s modules;
    // Being controlled needs the same display: without it, control messages are refused.
    remote_control_platform_s platform = remote_control_platform_installed();
    // The rest of the installed platform is kept. These two are cleared first, so they stay empty
    // unless the new display proves usable.
    platform.makeInjector = nullptr;
    platform.makePresenterInput = nullptr;
    if (display->isUsable()) {
        services.display = display;
        services.makeWindows = selectionWindowsFactory();
        // The factory holds a reference to the display, and every capturer it makes takes one of
        // its own. Either can outlast the next call of this function.
        modules.makeCapturer = [display]() -> std::unique_ptr<Capturer> {
            return std::make_unique<DisplayHoldingCapturer>(display);
        };
        // Remote control opens the display by name each time and does not share the display
        // object, so its factories capture only the string.
        const std::string displayName = bytes.toStdString();
        platform.makeInjector = [displayName]() -> std::unique_ptr<RemoteControlInjector> {
            auto injector = std::make_unique<XcbInjector>(displayName);
            // An injector that could not be set up is turned into null, so the caller does not get
            // an object that cannot inject.
            if (!injector->usable())
                return nullptr;
            return injector;
        };
        platform.makePresenterInput = [displayName]() -> std::unique_ptr<RemoteControlPresenterInput> {
            return std::make_unique<XcbPresenterInput>(displayName);
        };
    } else {
        KLOG_WARNING("screen sharing has no display to share: %s", display->unusableReason().c_str());
    }
    // The modules are installed as a whole set. The three factories that have nothing to do with
    // the display are carried over, or they would be lost each time a display is installed.
    const screen_client_modules_s previous = screen_client_modules_installed();
    modules.makeToaster = previous.makeToaster;
    modules.makePresenterManager = previous.makePresenterManager;
    modules.makeViewerManager = previous.makeViewerManager;
    screen_client_modules_install(modules);
    screen_client_source_selector_install(services);
    remote_control_platform_install(platform);
}

// The clients with a worker, for isSharingScreen.
std::mutex g_clientsLock;
// Raw pointers: a client enters once its worker exists and leaves at the start of its destructor,
// so each entry has a worker while g_clientsLock is held.
std::set<const ScreenClient*> g_clients;

void onMain(std::function<void()> work)
{
    DispatchQueue::main()->async(std::move(work));
}

} // namespace

// The worker-thread side: events, selection and join results, remote-control glue.
struct ScreenClient::Bridge {
    // The context is the raw pointer given to the worker in create and must still point to a
    // client. While that client is being destroyed the weak pointer is already expired, so late
    // events are dropped in deliver.
    static std::weak_ptr<ScreenClient> weakOf(void* context)
    {
        return static_cast<ScreenClient*>(context)->weak_from_this();
    }

    // Runs `call` with the client and its delegate on the main thread, when both are still there.
    static void deliver(void* context, std::function<void(ScreenClient*, ScreenClientDelegate&)> call)
    {
        // Only the weak pointer travels through the queue, so a pending call does not keep the
        // client alive. Both are locked again on the main thread and stay alive while the call
        // runs.
        onMain([weak = weakOf(context), call = std::move(call)] {
            const std::shared_ptr<ScreenClient> client = weak.lock();
            const std::shared_ptr<ScreenClientDelegate> delegate = client ? client->delegate() : nullptr;
            if (delegate)
                call(client.get(), *delegate);
        });
    }

    // Turns a worker event number into a delegate call. Most cases only choose a method and share
    // the delivery at the end; cases with data or extra work deliver on their own and return.
    static void event(int number, const void* data, void* context)
    {
        auto* client = static_cast<ScreenClient*>(context);
        // Leaves early so that no frame is copied for nobody. The delegate can still vanish
        // afterwards, so deliver looks again.
        if (!client->delegate())
            return;
        using D = ScreenClientDelegate;
        void (D::*method)(ScreenClient*) = nullptr;
        switch (number) {
        case 10: {
            const auto* frame = static_cast<const screen_client_decoded_frame_s*>(data);
            if (!frame || !frame->pixels || frame->width == 0 || frame->height == 0)
                return;
            // Four bytes per pixel and no padding between rows: 1920 by 1080 takes 8294400 bytes.
            // The factors are widened before multiplying, so the product is not computed in 32
            // bits.
            const qsizetype bytes = qsizetype(frame->width) * qsizetype(frame->height) * 4;
            // A deep copy, because the lambda runs later on the main thread and must not depend on
            // the worker's frame buffer.
            QByteArray pixels(reinterpret_cast<const char*>(frame->pixels), bytes);
            if (pixels.size() != bytes)
                return;
            const int width = int(frame->width);
            const int height = int(frame->height);
            deliver(context, [width, height, pixels = std::move(pixels)](ScreenClient* c, D& d) {
                d.didReceiveFrame(c, width, height, pixels);
            });
            return;
        }
        case 1: method = &D::screenClientDidOpen; break;
        case 4: method = &D::screenClientDidStartRemoteControlled; break;
        case 5: method = &D::screenClientDidEndRemoteControlled; break;
        case 8:
            // The activity starts before the delegate hears of it. A client has one activity slot,
            // so this one takes the place of the one begun in open.
            deliver(context, [](ScreenClient* c, D& d) {
                c->beginActivity(QStringLiteral("transmitting screen"));
                d.screenClientDidStartSharing(c);
            });
            return;
        case 9:
            deliver(context, [](ScreenClient* c, D& d) {
                c->endActivity();
                d.screenClientDidStopSharing(c);
            });
            return;
        case 12: method = &D::screenClientDidStartPresentation; break;
        case 13: method = &D::screenClientDidSwitchPresentation; break;
        case 14: method = &D::screenClientDidEndPresentation; break;
        case 15: method = &D::screenClientDidTransmitHeartbeatRequest; break;
        case 16: method = &D::screenClientDidReceiveHeartbeatRequest; break;
        case 17: method = &D::screenClientDidTimeoutHeartbeatRequest; break;
        case 18: method = &D::screenClientDidTransmitHeartbeatResponse; break;
        case 19: method = &D::screenClientDidReceiveHeartbeatResponse; break;
        case 20: method = &D::screenClientDidClose; break;
        case 21: method = &D::screenClientDidFail; break;
        case 22: method = &D::screenClientIsReconnecting; break;
        case 23: method = &D::screenClientDidProxyAuth; break;
        default: return; // 2, 3, 6, 7 and 11 have no delegate call
        }
        // The method pointer is captured by value and called on the main thread with the client as
        // its only argument.
        deliver(context, [method](ScreenClient* c, D& d) { (d.*method)(c); });
    }

    // Tells the delegate that no source was chosen; used both by the selector's answer and by
    // startSharingWithSource with null.
    static void cancelled(void* context)
    {
        deliver(context, [](ScreenClient* c, ScreenClientDelegate& d) { d.screenClientDidCancelSelection(c); });
    }

    // Receives the outcome of all four select calls. The source goes to the worker even when it is
    // null, and only then is the cancellation reported.
    static void selection(const screen_client_source_s* source, void* context)
    {
        auto* client = static_cast<ScreenClient*>(context);
        const screen_client_worker_ops_s* ops = screen_client_worker_operations(client->m_worker);
        ops->share(client->m_worker, source);
        if (!source)
            cancelled(context);
    }

    // A result of 2 means the request was accepted, and any other value counts as rejected. On
    // acceptance the delegate gets two functions for mouse and key input. They hold the client
    // weakly, so the delegate may keep them after the client is gone, when they do nothing.
    static void joinResult(int result, void* context)
    {
        if (result == 2) {
            std::weak_ptr<ScreenClient> weak = weakOf(context);
            ScreenClientMouseBlock mouse = [weak](int action, int x, int y, int extra) {
                // Translates the caller's action into the worker's code. The first three are
                // reordered, 0 to 2, 1 to 3 and 2 to 1; from 3 on it is the action plus one, so 7
                // gives 8. The range check below protects the lookup.
                static const int kActions[] = {2, 3, 1, 4, 5, 6, 7, 8};
                if (action < 0 || action > 7)
                    return;
                screen_client_input_event_s input;
                // Kind 1 is a mouse event; kind 2, used below, is a key event.
                input.kind = 1;
                input.action = kActions[action];
                input.value1 = x;
                input.value2 = y;
                input.extra = extra;
                post(weak, input);
            };
            ScreenClientKeyBlock key = [weak](int up, quint64 keyCode, quint64 modifierFlags) {
                if (up != 0 && up != 1)
                    return;
                screen_client_input_event_s input;
                input.kind = 2;
                // Down (0) becomes action 1 and up (1) becomes action 2.
                input.action = up == 0 ? 1 : 2;
                // The low 32 bits are carried over unchanged into a signed field, so 0xffffffff
                // arrives as -1 and the receiver has to read it back as unsigned.
                input.value1 = int32_t(uint32_t(keyCode & 0xffffffffu));
                input.value2 = int32_t(uint32_t(modifierFlags & 0xffffffffu));
                post(weak, input);
            };
            deliver(context, [mouse, key](ScreenClient* c, ScreenClientDelegate& d) {
                d.screenClientDidAcceptRemoteControl(c, mouse, key);
            });
        } else {
            deliver(context, [](ScreenClient* c, ScreenClientDelegate& d) { d.screenClientDidRejectRemoteControl(c); });
        }
    }

    // Hands a viewer's input to the worker while a poster is registered.
    static void post(const std::weak_ptr<ScreenClient>& weak, const screen_client_input_event_s& input)
    {
        const std::shared_ptr<ScreenClient> client = weak.lock();
        if (!client)
            return;
        // The lock is held during the call, so the poster and its context cannot be replaced or
        // cleared halfway. In return the poster must not call anything on this client that takes
        // m_lock, such as delegate().
        std::lock_guard<std::mutex> hold(client->m_lock);
        if (client->m_remoteControlEventCallback)
            client->m_remoteControlEventCallback(&input, client->m_remoteControlEventCallbackContext);
    }

    // Called by the worker to say where viewer input should go. The function and its context
    // change together under the lock, so post does not see a mixed pair.
    static void registerLocalInput(screen_client_input_poster_fn poster, void* posterContext, void* instance)
    {
        auto* client = static_cast<ScreenClient*>(instance);
        std::lock_guard<std::mutex> hold(client->m_lock);
        client->m_remoteControlEventCallback = poster;
        client->m_remoteControlEventCallbackContext = posterContext;
    }

    // Queues the notice for the delegate, then removes the poster. Input functions the delegate
    // still holds find no poster from then on, and their events are dropped.
    static void remoteControlEnded(void* instance)
    {
        auto* client = static_cast<ScreenClient*>(instance);
        deliver(instance, [](ScreenClient* c, ScreenClientDelegate& d) { d.screenClientRemoteControlEnded(c); });
        std::lock_guard<std::mutex> hold(client->m_lock);
        client->m_remoteControlEventCallback = nullptr;
        client->m_remoteControlEventCallbackContext = nullptr;
    }

    // Kind 1 asks whether a viewer may join and answers 2 for yes or 1 for no. Kind 2 shows a
    // failure and answers 0 once it is dismissed. Other kinds are ignored. The answer comes
    // whenever the delegate calls back, so resultContext must stay valid until then.
    static void joinDialog(int kind, uint32_t profileId, const char* name, screen_client_join_dialog_result_fn result,
                           void* resultContext, void* instance)
    {
        // Copied into a QString at once, since the dialog is shown later from the main queue; a
        // null name becomes empty.
        const QString text = QString::fromUtf8(name ? name : "");
        if (kind == 1) {
            deliver(instance, [profileId, text, result, resultContext](ScreenClient* c, ScreenClientDelegate& d) {
                d.screenClientShowJoinRequestDialog(c, profileId, text, [result, resultContext](bool yes) {
                    if (result)
                        result(yes ? 2 : 1, resultContext);
                });
            });
        } else if (kind == 2) {
            deliver(instance, [profileId, text, result, resultContext](ScreenClient* c, ScreenClientDelegate& d) {
                d.screenClientShowAppShareFailureDialog(c, profileId, text, [result, resultContext] {
                    if (result)
                        result(0, resultContext);
                });
            });
        }
    }
};

// Returns a client even when the worker could not be created. Such a client has no worker, and its
// operations answer false, so callers learn of the failure from open rather than from a null
// pointer.
std::shared_ptr<ScreenClient> ScreenClient::create(const QString& url, const QString& token, quint64 profileId,
                                                   const QString& displayName, const proxy_param_s* proxy)
{
    std::shared_ptr<ScreenClient> client(new ScreenClient());
    client->m_url = url;
    // The three byte arrays are named so that the pointers taken from them stay valid throughout
    // the call below.
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray tokenBytes = token.toUtf8();
    const QByteArray nameBytes = displayName.toUtf8();
    // The raw client pointer becomes the context of every event, and zero means success. Only the
    // low 32 bits of the profile id are passed on.
    if (screen_client_worker_init_with_logger(&client->m_worker, uint32_t(profileId & 0xffffffffu),
                                              nameBytes.constData(), urlBytes.constData(), tokenBytes.constData(),
                                              kFrameRate, Bridge::event, client.get(), nullptr, proxy,
                                              _screen_client_log_callback, nullptr)
        != 0) {
        // Set back to null so that neither the destructor nor any operation uses what a failed
        // call may have left there.
        client->m_worker = nullptr;
        KLOG_ERROR("failed to initialize screen client instance");
        return client;
    }
    // Remote-control requests do not come through the event callback; they get their own functions
    // with the same client pointer.
    screen_client_worker_glue_s glue;
    glue.join_dialog_requester = Bridge::joinDialog;
    glue.register_local_input = Bridge::registerLocalInput;
    glue.remote_control_ended = Bridge::remoteControlEnded;
    glue.instance = client.get();
    screen_client_worker_operations(client->m_worker)->set_remote_control_glue(client->m_worker, &glue);
    // Reached only with a worker in place, which isSharingScreen counts on.
    std::lock_guard<std::mutex> hold(g_clientsLock);
    g_clients.insert(client.get());
    return client;
}

ScreenClient::~ScreenClient()
{
    {
        // Leaves the set before the worker goes, so isSharingScreen cannot reach a worker that is
        // being destroyed. The inner scope releases the lock first, and destroying the worker does
        // not block other clients.
        std::lock_guard<std::mutex> hold(g_clientsLock);
        g_clients.erase(this);
    }
    if (m_worker)
        screen_client_worker_operations(m_worker)->destroy(m_worker);
}

// The body runs once, on the first call; callers on other threads wait for it, and later calls
// just return the stored result.
bool ScreenClient::globalInitialize()
{
    static const bool initialized = [] {
        screen_client_network_io_global_initialize();
        // Our windows hide from capture and show again through the notification centre.
        WindowVisibility::shared().setPoster([](const char* name) {
            NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
        });
        std::lock_guard<std::mutex> hold(globalLock());
        // Installs the default display. A call to installDisplay with a particular name belongs
        // after this one, or its display is replaced here.
        installDisplayLocked(QString());
        return true;
    }();
    return initialized;
}

// Ends the network layer only; the installed display and factories stay. As globalInitialize runs
// its body once, calling it afterwards does not start the network again.
void ScreenClient::globalTerminate()
{
    screen_client_network_io_global_terminate();
}

// Affects what is created from now on; capturers that already exist keep the display they hold.
void ScreenClient::installDisplay(const QString& display)
{
    std::lock_guard<std::mutex> hold(globalLock());
    installDisplayLocked(display);
}

// Works before or after a display is installed. With a usable display the selector is installed
// again with the new factory; otherwise the factory is stored and installDisplayLocked picks it up
// later.
void ScreenClient::installSelectionWindows(std::function<std::shared_ptr<SelectionWindows>()> make)
{
    std::lock_guard<std::mutex> hold(globalLock());
    selectionWindowsFactory() = std::move(make);
    const std::shared_ptr<X11DisplayServer> display = installedDisplay();
    if (display && display->isUsable()) {
        screen_client_source_selector_services_s services;
        services.display = display;
        services.makeWindows = selectionWindowsFactory();
        screen_client_source_selector_install(services);
    }
}

bool ScreenClient::reachabilityForURL(const QString& url, const proxy_param_s* proxy)
{
    // Makes sure the network layer is running, so this check can be made before any client exists.
    globalInitialize();
    qlog_logger* logger = nullptr;
    // Without a logger the check is not made, and the URL counts as unreachable.
    if (qlog_logger_create(&logger) != 0)
        return false;
    logger->set_callback(logger, _screen_client_log_callback, nullptr);
    const bool reachable = screen_client_reachability(url.toUtf8().constData(), proxy, logger);
    // Destroyed only after the check has returned, because the check was given this logger.
    logger->destroy(logger);
    KLOG_INFO("reachability for %s is %s", qPrintable(url), reachable ? "true" : "false");
    return reachable;
}

// Checks one URL after another and stops at the first that cannot be reached. An empty list gives
// true.
bool ScreenClient::reachabilityForURLs(const QStringList& urls, const proxy_param_s* proxy)
{
    for (const QString& url : urls)
        if (!reachabilityForURL(url, proxy))
            return false;
    return true;
}

// Activities already begun are left as they are; only later calls of beginActivity use the new
// source.
void ScreenClient::setActivitySource(ActivitySource source)
{
    std::lock_guard<std::mutex> hold(globalLock());
    activitySource() = std::move(source);
}

// Copies the source under the global lock and calls it after releasing it, so the source may
// itself use functions that take that lock. m_lock is taken only to store the result, which
// replaces any earlier activity.
void ScreenClient::beginActivity(const QString& reason)
{
    ActivitySource source;
    {
        std::lock_guard<std::mutex> hold(globalLock());
        source = activitySource();
    }
    Activity activity = source ? source(reason) : nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_activity = std::move(activity);
}

void ScreenClient::endActivity()
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the activity
    // is released after m_lock is free, and code run by that release may use this client.
    Activity ended;
    std::lock_guard<std::mutex> hold(m_lock);
    ended = std::exchange(m_activity, nullptr);
}

// The activity begins only after the worker has accepted the call, so a failed open leaves none
// behind.
bool ScreenClient::open()
{
    if (!m_worker || screen_client_worker_operations(m_worker)->open(m_worker) != 0)
        return false;
    beginActivity(QStringLiteral("Kivo Screen Sharing"));
    return true;
}

// When the worker refuses, the activity is kept, as the client still counts as open.
bool ScreenClient::close()
{
    if (!m_worker || screen_client_worker_operations(m_worker)->close(m_worker) != 0)
        return false;
    endActivity();
    return true;
}

// A null source still goes to the worker and is then reported to the delegate as a cancelled
// selection, just as when the user picks nothing. The report is made even without a worker.
void ScreenClient::startSharingWithSource(const screen_client_source_s* source)
{
    if (m_worker)
        screen_client_worker_operations(m_worker)->share(m_worker, source);
    if (!source)
        Bridge::cancelled(this);
}

// Kinds 0, 1 and 2 are default, desktop and virtual desktop; any other value selects a window.
// True means only that the worker took the request. The chosen source comes later through
// Bridge::selection, with this client as its context.
bool ScreenClient::selectWith(int kind)
{
    if (!m_worker)
        return false;
    const screen_client_worker_ops_s* ops = screen_client_worker_operations(m_worker);
    auto op = kind == 0 ? ops->select_default
        : kind == 1     ? ops->select_desktop
        : kind == 2     ? ops->select_virtual_desktop
                        : ops->select_window;
    return op(m_worker, Bridge::selection, this) == 0;
}

bool ScreenClient::selectDefault()
{
    return selectWith(0);
}
bool ScreenClient::selectDesktop()
{
    return selectWith(1);
}
bool ScreenClient::selectVirtualDesktop()
{
    return selectWith(2);
}
bool ScreenClient::selectWindow()
{
    return selectWith(3);
}

// The worker's operations answer zero for success, which is turned into true here. Without a
// worker the call is not made and the answer is false. The calls below follow the same pattern.
bool ScreenClient::unshare()
{
    return m_worker && screen_client_worker_operations(m_worker)->unshare(m_worker) == 0;
}

bool ScreenClient::view()
{
    return m_worker && screen_client_worker_operations(m_worker)->view(m_worker) == 0;
}

bool ScreenClient::unview()
{
    return m_worker && screen_client_worker_operations(m_worker)->unview(m_worker) == 0;
}

// True means the request was taken; acceptance or rejection reaches the delegate through
// Bridge::joinResult.
bool ScreenClient::joinRemoteControl()
{
    return m_worker
        && screen_client_worker_operations(m_worker)->join_remote_control(m_worker, Bridge::joinResult, this) == 0;
}

bool ScreenClient::cancelJoinRemoteControl()
{
    return m_worker && screen_client_worker_operations(m_worker)->cancel_join(m_worker) == 0;
}

bool ScreenClient::leaveRemoteControl()
{
    return m_worker && screen_client_worker_operations(m_worker)->leave_remote_control(m_worker) == 0;
}

bool ScreenClient::endRemoteControl()
{
    return m_worker && screen_client_worker_operations(m_worker)->end_remote_control(m_worker) == 0;
}

// Passed on without a range check, unlike the frame rate.
bool ScreenClient::setBitrate(quint32 kbps)
{
    return m_worker && screen_client_worker_operations(m_worker)->set_target_bitrate(m_worker, kbps) == 0;
}

bool ScreenClient::setFramerate(qint32 fps)
{
    // The transmit period divides by the rate.
    if (fps < 1)
        return false;
    return m_worker && screen_client_worker_operations(m_worker)->set_frame_rate(m_worker, fps) == 0;
}

// Shows only the low 32 bits of the object's address, in hexadecimal: 0x7f0012345678 appears as
// 0x12345678.
QString ScreenClient::description() const
{
    return QStringLiteral("<ScreenClient: 0x%1 URL: %2>")
        .arg(quint32(reinterpret_cast<quintptr>(this) & 0xffffffffu), 0, 16)
        .arg(m_url);
}

// Gives a strong reference, so the delegate cannot disappear while the caller uses it. Null means
// that none was set or that it is gone.
std::shared_ptr<ScreenClientDelegate> ScreenClient::delegate() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_delegate.lock();
}

void ScreenClient::setDelegate(std::weak_ptr<ScreenClientDelegate> delegate)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_delegate = std::move(delegate);
}

// Reads the shared bit from the worker's core on each call; nothing is cached in the client.
bool ScreenClient::isSharing() const
{
    return m_worker
        && (screen_client_get_state(screen_client_worker_core(m_worker)) & SCREEN_CLIENT_PRIVATE_STATE_SHARED) != 0;
}

// The lock is held for the whole walk. A client being destroyed on another thread waits in its
// destructor until the walk is over, so each pointer visited here is still valid.
bool ScreenClient::isSharingScreen()
{
    std::lock_guard<std::mutex> hold(g_clientsLock);
    for (const ScreenClient* client : g_clients)
        if (client->isSharing())
            return true;
    return false;
}

QSizeF ScreenClient::size() const
{
    return {};
}

// Returns a copy taken under the lock, since beginActivity and endActivity may change the member
// meanwhile.
ScreenClient::Activity ScreenClient::activity() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_activity;
}

} // namespace kivo
