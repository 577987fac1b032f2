// Remote-control latency. Through the fake screen relay on loopback, at 200 moves a second:
//   relay hop   a control message from one relay connection to another, each serviced every 5 ms
//               on a thread of its own as the worker services its connection;
//   worker      the same messages to a sharing worker whose presenter-side module only notes them;
//   remote      the viewer's input as its mouse block hands it over → the viewer's worker and
//               manager → control message → relay → the presenter's worker, manager and session →
//               the injector (a timing one in place of the desktop's);
//   X11         the remote path into the X11 injector on an Xvfb server of the program's own, up to
//               the injected motion as an X client on that display reads it.
// Prints the latency percentiles of each, each split at the relay (sent → read by the relay, read
// by the relay → arrived), the remote path's p95 over the hop's, and whether the backlog grew (the
// p95 of the last tenth beside the first, and how many moves never arrived). The presenter shares
// a 320 × 240 screen of the synthetic capturer at the frame rate given.
//
//   remote_control_latency [--seconds=N] [--fps=F]   (N: 5, F: 5 by default)

#include "bench/BenchSupport.h"
#include "media/screen_client/source/remote_control_platform.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_control_message.pb.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"
#include "media/screen_client/source/x11/XcbInjector.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/XvfbServer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

using kivo::bench::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One move every 5 ms; the default 5 s make 1,000 moves.
constexpr int kRate = 200;
// Move 725 goes to (125, 2), and 2 * 300 + 125 gives 725 back, so the coordinates alone tell which
// move has arrived. The shared screen is 320 by 240, so it has a place for numbers up to 71,999,
// or 360 s of moves.
constexpr int kRow = 300; // moves are numbered by place: x = n % 300, y = n / 300
int g_frameRate = 5;      // the presenter's

// Both lists are indexed by move number and keep their size from the start. A default time point
// means "not yet". The sending and arriving threads differ, so the entries are read and written
// under the lock.
struct Timeline {
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> arrived;
    std::mutex lock;

    explicit Timeline(size_t count) : sent(count), arrived(count) { }
    // Only the first arrival of a move counts, so a repeated position cannot make its latency
    // longer. Numbers outside the timeline are ignored.
    void arrive(int64_t n)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (n >= 0 && size_t(n) < arrived.size() && arrived[size_t(n)] == Clock::time_point{})
            arrived[size_t(n)] = Clock::now();
    }
    // Walks the whole list under the lock at each call. waitFor() polls it about once a
    // millisecond to see whether the burst is over.
    size_t arrivedCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return size_t(std::count_if(arrived.begin(), arrived.end(),
                                    [](Clock::time_point t) { return t != Clock::time_point{}; }));
    }
};

// Times are in milliseconds and cover only moves that arrived; the others are counted in `lost`.
// The order of the members matters, as figuresOf() fills them by position.
struct Figures {
    double p50, p95, p99, firstP95, lastP95;
    size_t lost;
};

// Leaves the first `skip` moves out of everything, including the tenths and the lost count.
Figures figuresOf(Timeline& t, size_t skip)
{
    std::lock_guard<std::mutex> hold(t.lock);
    std::vector<double> all, first, last;
    size_t lost = 0;
    const size_t count = t.sent.size();
    for (size_t i = skip; i < count; ++i) {
        if (t.arrived[i] == Clock::time_point{}) {
            ++lost;
            continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(t.arrived[i] - t.sent[i]).count();
        all.push_back(ms);
        // With 1,001 moves and a skip of 1, a tenth is 100 moves: the first tenth is 1 to 100 and
        // the last is 901 to 1,000. A queue that builds up shows as a higher p95 in the last.
        if (i < skip + (count - skip) / 10)
            first.push_back(ms);
        if (i >= count - (count - skip) / 10)
            last.push_back(ms);
    }
    return {percentile(all, 0.5),    percentile(all, 0.95),  percentile(all, 0.99),
            percentile(first, 0.95), percentile(last, 0.95), lost};
}

// The two halves of each move: sent → read by the relay, and read by the relay → arrived.
void printHalves(const char* name, Timeline& t, const fakes::FakeScreenRelay& relay,
                 const std::vector<int>& connections, size_t skip)
{
    // The packets of all the given connections are pooled, so the caller need not know which one
    // carried the moves. Callers ask the relay for its open connections, so they call this before
    // closing their own.
    std::vector<fakes::RelayPacket> packets;
    for (int connection : connections)
        for (fakes::RelayPacket& packet : relay.received(connection, SCREEN_CLIENT_PACKET_CONTROL))
            packets.push_back(std::move(packet));
    std::vector<double> toRelay, fromRelay;
    std::lock_guard<std::mutex> hold(t.lock);
    for (const fakes::RelayPacket& packet : packets) {
        // The protobuf message starts four bytes into the packet. Packets that do not parse, and
        // control messages other than moves, are passed over.
        ScreenClientControlMessage message;
        if (!message.ParseFromArray(packet.bytes.data() + 4, int(packet.bytes.size() - 4))
            || message.message_type() != ScreenClientControlMessage::MOUSEMOVE)
            continue;
        const size_t n = size_t(message.y()) * kRow + message.x();
        // (Connection numbers are reused: a packet read before the move was sent is an older one.)
        if (n < skip || n >= t.sent.size() || t.arrived[n] == Clock::time_point{} || packet.at < t.sent[n])
            continue;
        // For a single move the halves add up to its whole latency: 1.2 ms to the relay and 1.5 ms
        // from it make 2.7 ms. The printed percentiles need not add up, as each half is sorted on
        // its own.
        toRelay.push_back(std::chrono::duration<double, std::milli>(packet.at - t.sent[n]).count());
        fromRelay.push_back(std::chrono::duration<double, std::milli>(t.arrived[n] - packet.at).count());
    }
    std::printf("%-10s to the relay p50 %6.2f p95 %6.2f ms; from the relay p50 %6.2f p95 %6.2f ms\n", name,
                percentile(toRelay, 0.5), percentile(toRelay, 0.95), percentile(fromRelay, 0.5),
                percentile(fromRelay, 0.95));
}

void print(const char* name, const Figures& f)
{
    std::printf("%-10s p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  p95 first/last tenth %6.2f / %6.2f ms  lost %zu\n",
                name, f.p50, f.p95, f.p99, f.firstP95, f.lastP95, f.lost);
}

// Paces moves `first` on of the timeline at the rate from the caller's thread: notes each one's
// time, then `send(n)` sends move n.
template <typename Send>
void pace(Timeline& t, size_t first, Send&& send)
{
    const Clock::time_point start = Clock::now();
    for (size_t n = first; n < t.sent.size(); ++n) {
        // Each deadline is counted from the start, 5,000 µs per move, so lateness does not add up:
        // with `first` 0, move 10 is due at 50 ms. After a delay the overdue moves go out at once
        // until the pace is caught up.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / kRate) * (n - first));
        {
            std::lock_guard<std::mutex> hold(t.lock);
            // Noted before sending, so the cost of the send belongs to the latency and an arrival
            // cannot come before its own sent time. The lock is let go before send(), since
            // arrive() takes the same mutex.
            t.sent[n] = Clock::now();
        }
        send(n);
    }
}

// Looks at the condition first, so one that already holds returns at once even with no time left.
// The 1 ms steps do not blur the latencies, as arrivals are timed in arrive(). Callers that ignore
// a timeout see the missing moves as lost.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
{
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ---- The relay hop alone ----------------------------------------------------------------------

struct Endpoint {
    // One bare connection to the relay with what its callbacks report. The connection keeps this
    // object's address as its context, so the object must outlive it.
    screen_client_network_io* io = nullptr;
    std::atomic<bool> open{false};
    // Stays null on the viewer's side, which only sends; onControl then notes nothing.
    Timeline* timeline = nullptr;

    static void onEvent(int event, const uint8_t*, size_t, void* context)
    {
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN)
            static_cast<Endpoint*>(context)->open = true;
    }
    static int onControl(uint8_t, const screen_client_remote_control_event* event, void* context)
    {
        auto* self = static_cast<Endpoint*>(context);
        if (self->timeline && event->event_type == SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE)
            self->timeline->arrive(int64_t(event->y) * kRow + int64_t(event->x));
        return 0;
    }
};

// The floor for the other measurements: two connections and the relay, with no worker, manager or
// session between. main takes its p95 off the remote path's.
Figures relayHop(fakes::FakeScreenRelay& relay, size_t count)
{
    Timeline timeline(count);
    Endpoint presenter, viewer;
    presenter.timeline = &timeline;
    for (Endpoint* e : {&presenter, &viewer}) {
        if (screen_client_network_io_init(&e->io, 15, 1, "Bench", relay.url("/screen/bench/1").c_str(), "token",
                                          nullptr, nullptr, Endpoint::onEvent, Endpoint::onControl, e)
            != 0)
            return {};
        screen_client_network_io_open(e->io, 5);
    }
    std::atomic<bool> stop{false};
    std::mutex sendLock;
    std::vector<size_t> toSend;
    // Each connection on a thread of its own, serviced every 5 ms as the worker does; the viewer's
    // sends are made on its thread at once (as a posted request wakes the worker).
    std::thread presenterThread([&] {
        // Sharing waits for the connection to open and is tried again on each pass until it
        // returns 0; after that it is not repeated.
        bool shared = false;
        while (!stop) {
            screen_client_network_io_service(presenter.io);
            if (presenter.open && !shared)
                shared = screen_client_network_io_share(presenter.io) == 0;
            std::this_thread::sleep_for(std::chrono::microseconds(SCREEN_CLIENT_WORKER_SERVICE_USEC));
        }
    });
    std::condition_variable wake;
    std::thread viewerThread([&] {
        Clock::time_point nextService = Clock::now();
        while (!stop) {
            std::vector<size_t> due;
            {
                std::unique_lock<std::mutex> hold(sendLock);
                // Ends at the first of three things: a queued move, the stop flag or the next
                // service time. Without the wake-up a move could sit here for up to 5 ms, and that
                // wait would be counted as latency.
                wake.wait_until(hold, nextService, [&] { return !toSend.empty() || stop; });
                // Takes the whole queue at once so that the lock is free while sending, and the
                // pacing thread can add the next move without waiting.
                due.swap(toSend);
            }
            for (size_t n : due)
                screen_client_network_io_send_mousemove(viewer.io, 0, uint32_t(n % kRow), uint32_t(n / kRow));
            // Servicing follows the clock and not the sends, so a burst of moves does not service
            // the connection more often than the worker would.
            if (Clock::now() >= nextService) {
                screen_client_network_io_service(viewer.io);
                nextService = Clock::now() + std::chrono::microseconds(SCREEN_CLIENT_WORKER_SERVICE_USEC);
            }
        }
    });
    waitFor([&] { return presenter.open && viewer.open; });
    std::this_thread::sleep_for(100ms); // the share reaches the relay
    // The pacing thread only queues the number. The viewer's connection is used by its own thread
    // alone once that thread is running.
    pace(timeline, 0, [&](size_t n) {
        std::lock_guard<std::mutex> hold(sendLock);
        toSend.push_back(n);
        wake.notify_one();
    });
    // Leaves the last moves up to 3 s to come in. Whatever has not arrived by then is reported as
    // lost.
    waitFor([&] { return timeline.arrivedCount() == count; }, 3s);
    // The flag is set without the queue's lock, so the notification can slip past a viewer thread
    // about to wait; its wait is bounded by the next service time, so it still ends within about 5
    // ms.
    stop = true;
    wake.notify_one();
    // Both threads use the connections, so they must have ended before the connections are
    // destroyed below.
    presenterThread.join();
    viewerThread.join();
    printHalves("relay hop", timeline, relay, relay.openConnections(), 0);
    for (Endpoint* e : {&presenter, &viewer})
        screen_client_network_io_destroy(e->io);
    return figuresOf(timeline, 0);
}

// ---- The remote-control path ------------------------------------------------------------------

Timeline* g_remote = nullptr;

// Ends the measured path where the session calls the injector, with no desktop involved. warp() is
// noted too because the take-over arrives as one. g_remote is used unchecked, so remotePath sets
// it before this can be made and clears it after the workers are gone.
class TimingInjector : public RemoteControlInjector {
public:
    void moveTo(uint8_t, int32_t x, int32_t y, bool) override { g_remote->arrive(int64_t(y) * kRow + x); }
    void warp(int32_t x, int32_t y) override { g_remote->arrive(int64_t(y) * kRow + x); }
};

// One end of the remote path: a worker and what its callbacks have reported. The counters are
// atomic because main's thread polls them while the worker reports.
struct Side {
    screen_client_worker_s* worker = nullptr;
    std::atomic<int> opened{0};
    std::atomic<int> controlled{0};
    // Guards the poster and its context as a pair, so move() cannot call a new function with an
    // old context.
    std::mutex lock;
    screen_client_input_poster_fn poster = nullptr;
    void* posterContext = nullptr;

    const screen_client_worker_ops_s* ops() const { return screen_client_worker_operations(worker); }
    static void onEvent(int event, const void*, void* context)
    {
        auto* self = static_cast<Side*>(context);
        if (event == SCREEN_CLIENT_EVENT_OPEN)
            ++self->opened;
        if (event == SCREEN_CLIENT_EVENT_CONTROL_TAKEN)
            ++self->controlled;
    }
    // The presenter allows every request at once.
    static void onDialog(int, uint32_t, const char*, screen_client_join_dialog_result_fn result, void* context, void*)
    {
        // Answers from a thread of its own, so the result function is not called from inside the
        // request that asked for it.
        std::thread([result, context] { result(2, context); }).detach();
    }
    // The worker hands over the function that takes local input; `instance` is the Side that
    // remotePath put into the glue.
    static void onRegister(screen_client_input_poster_fn poster, void* context, void* instance)
    {
        auto* self = static_cast<Side*>(instance);
        std::lock_guard<std::mutex> hold(self->lock);
        self->poster = poster;
        self->posterContext = context;
    }
    // Plays the viewer's mouse block. With no poster registered the move is dropped, and as its
    // sending has already been noted it ends up among the lost.
    void move(size_t n)
    {
        std::lock_guard<std::mutex> hold(lock);
        screen_client_input_event_s event;
        event.kind = 1;
        event.action = 1;
        event.value1 = int32_t(n % kRow);
        event.value2 = int32_t(n / kRow);
        if (poster)
            poster(&event, posterContext);
    }
};

// ---- The presenter's worker alone -------------------------------------------------------------

// A plain connection sends the moves to a sharing worker whose presenter-side module only notes
// their arrival: the worker's share of the remote path, without the managers and the session.
Timeline* g_worker = nullptr;

// Lies between the relay hop and the remote path: the sender is the same kind of bare connection,
// the receiver a real worker. The module is installed before the worker is made and removed after
// the worker is destroyed.
Figures workerHop(fakes::FakeScreenRelay& relay, size_t count, SyntheticCapturer& capturer)
{
    Timeline timeline(count);
    g_worker = &timeline;
    screen_client_modules_s modules;
    modules.makePresenterManager = [](const screen_client_module_context_s&) {
        auto* p = new screen_client_presenter_manager_s{};
        p->set_glue = [](screen_client_presenter_manager_s*, const screen_client_glue_s*) {};
        // Captures nothing, so it reaches the timeline through g_worker, which must be set for as
        // long as the worker lives.
        p->handle = [](screen_client_presenter_manager_s*, uint8_t, const screen_client_remote_control_event* e,
                       const screen_client_source_s*) {
            if (e->event_type == SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE)
                g_worker->arrive(int64_t(e->y) * kRow + int64_t(e->x));
            return 0;
        };
        p->tick = [](screen_client_presenter_manager_s*, float) {};
        p->end = [](screen_client_presenter_manager_s*) { return 0; };
        p->destroy = [](screen_client_presenter_manager_s* p) { delete p; };
        return p;
    };
    screen_client_modules_install(modules);
    screen_client_worker_s* worker = nullptr;
    std::atomic<int> opened{0};
    if (screen_client_worker_init_with_logger(
            &worker, 1, "Presenter", relay.url("/screen/bench/3").c_str(), "token", g_frameRate,
            [](int event, const void*, void* context) {
                if (event == SCREEN_CLIENT_EVENT_OPEN)
                    ++*static_cast<std::atomic<int>*>(context);
            },
            &opened, &capturer, nullptr, [](int, const char*, void*) {}, nullptr)
        != 0)
        return {};
    const screen_client_worker_ops_s* ops = screen_client_worker_operations(worker);
    ops->open(worker);
    Endpoint viewer;
    screen_client_network_io_init(&viewer.io, 15, 1, "Bench", relay.url("/screen/bench/3").c_str(), "token", nullptr,
                                  nullptr, Endpoint::onEvent, Endpoint::onControl, &viewer);
    screen_client_network_io_open(viewer.io, 5);
    std::atomic<bool> stop{false};
    std::mutex sendLock;
    std::condition_variable wake;
    std::vector<size_t> toSend;
    // The same loop as the viewer's in relayHop, so the difference between the two rows comes from
    // the presenter's side.
    std::thread viewerThread([&] {
        Clock::time_point nextService = Clock::now();
        while (!stop) {
            std::vector<size_t> due;
            {
                std::unique_lock<std::mutex> hold(sendLock);
                wake.wait_until(hold, nextService, [&] { return !toSend.empty() || stop; });
                due.swap(toSend);
            }
            for (size_t n : due)
                screen_client_network_io_send_mousemove(viewer.io, 0, uint32_t(n % kRow), uint32_t(n / kRow));
            if (Clock::now() >= nextService) {
                screen_client_network_io_service(viewer.io);
                nextService = Clock::now() + std::chrono::microseconds(SCREEN_CLIENT_WORKER_SERVICE_USEC);
            }
        }
    });
    waitFor([&] { return opened > 0 && viewer.open; });
    // The rectangle is 240 high and 320 wide, which covers every column a move can have, 0 to 299.
    const screen_client_source_s source{1, 0, 0, 240, 320, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    ops->share(worker, &source);
    // Nothing here reports that the share has taken effect, so it gets a fixed time before the
    // first move; 200 ms lie outside the figures.
    std::this_thread::sleep_for(200ms);
    pace(timeline, 0, [&](size_t n) {
        std::lock_guard<std::mutex> hold(sendLock);
        toSend.push_back(n);
        wake.notify_one();
    });
    waitFor([&] { return timeline.arrivedCount() == count; }, 3s);
    printHalves("worker", timeline, relay, relay.openConnections(), 0);
    // The viewer's thread ends before its connection is destroyed, and the worker goes before the
    // module and g_worker that it calls into.
    stop = true;
    wake.notify_one();
    viewerThread.join();
    screen_client_network_io_destroy(viewer.io);
    ops->close(worker);
    ops->destroy(worker);
    // Otherwise the remote path, which runs next, would find this module still installed with
    // g_worker null.
    screen_client_modules_install({});
    g_worker = nullptr;
    return figuresOf(timeline, 0);
}

// The injected moves as an X client on the presenter's display sees them: a window over the whole
// root takes the pointer's motion, on a thread of its own.
class MotionWatcher {
public:
    explicit MotionWatcher(const std::string& display)
    {
        // xcb_connect() does not return null; a failure is marked on the connection, which still
        // has to be disconnected. The constructor then returns without a thread, and the
        // destructor allows for that.
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        // The values must follow the order of the mask's bits: override-redirect first, then the
        // event mask. The 1 keeps a window manager from placing or framing the window.
        const uint32_t values[] = {1, XCB_EVENT_MASK_POINTER_MOTION};
        // An input-only window draws nothing but still receives pointer events, so it can cover
        // the whole root without changing the picture.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window);
        // Waits for a reply, by which time the server has handled the requests before it. The
        // window is therefore in place when the constructor returns, and the first injected move
        // is not missed.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        thread = std::thread([this] {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            while (!stop && !xcb_connection_has_error(c)) {
                // Empties the queue before sleeping: events that xcb has already read into memory
                // no longer make the socket readable, so poll() alone would leave them waiting.
                while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                    // The top bit of the type marks events sent by another client and is masked
                    // off before comparing.
                    if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY && g_remote) {
                        const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                        // Root coordinates are the ones the injector was given, so they turn
                        // straight back into the move's number.
                        g_remote->arrive(int64_t(motion->root_y) * kRow + motion->root_x);
                    }
                    free(event);
                }
                // A motion event wakes this at once, so the 20 ms add no latency; they only bound
                // how long the destructor waits for the thread to see the stop flag.
                poll(&fd, 1, 20);
            }
        });
    }
    ~MotionWatcher()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        xcb_disconnect(c);
    }

private:
    xcb_connection_t* c = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Measures the whole path from the viewer's input to the injector. An empty `display` selects the
// timing injector; otherwise the moves go into that X display and the watcher notes them there.
Figures remotePath(fakes::FakeScreenRelay& relay, size_t count, SyntheticCapturer& capturer, const char* name,
                   const std::string& display)
{
    // Move 0 is the take-over (a warp); it is sent first and left out of the figures.
    Timeline timeline(count + 1);
    g_remote = &timeline;
    remote_control_platform_s platform;
    std::unique_ptr<MotionWatcher> watcher;
    if (display.empty()) {
        platform.makeInjector = [] { return std::make_unique<TimingInjector>(); };
    } else {
        // Made before the injector, so that its window is already listening when the take-over
        // moves the pointer.
        watcher = std::make_unique<MotionWatcher>(display);
        platform.makeInjector = [display] { return std::make_unique<XcbInjector>(display); };
    }
    remote_control_platform_install(platform);
    // Each of the two runs has a path of its own on the relay, so they do not meet in one session.
    const std::string path = display.empty() ? "/screen/bench/2" : "/screen/bench/4";
    Side presenter, viewer;
    for (Side* side : {&presenter, &viewer}) {
        if (screen_client_worker_init_with_logger(
                &side->worker, 1, side == &presenter ? "Presenter" : "Viewer", relay.url(path).c_str(), "token", 5,
                Side::onEvent, side, &capturer, nullptr, [](int, const char*, void*) {}, nullptr)
            != 0)
            return {};
        // The glue is set before the worker opens, so the dialog and input callbacks are in place
        // when the first request comes.
        screen_client_worker_glue_s glue;
        glue.join_dialog_requester = Side::onDialog;
        glue.register_local_input = Side::onRegister;
        glue.instance = side;
        side->ops()->set_remote_control_glue(side->worker, &glue);
        side->ops()->open(side->worker);
    }
    waitFor([&] { return presenter.opened > 0 && viewer.opened > 0; });
    const screen_client_source_s source{1, 0, 0, 240, 320, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    presenter.ops()->share(presenter.worker, &source);
    viewer.ops()->view(viewer.worker);
    std::this_thread::sleep_for(200ms);
    // Sets off a chain: the presenter's side is asked through onDialog, its answer allows the
    // request, and the viewer's onEvent then counts the control as taken, which the wait below
    // looks for.
    viewer.ops()->join_remote_control(
        viewer.worker, [](int, void*) {}, nullptr);
    // A timeout is reported but does not end the run; the moves that follow then show up as lost.
    if (!waitFor([&] { return viewer.controlled > 0; }))
        std::fprintf(stderr, "remote_control_latency: the viewer never took control\n");
    {
        std::lock_guard<std::mutex> hold(timeline.lock);
        timeline.sent[0] = Clock::now();
    }
    viewer.move(0);
    // Pacing starts only after the take-over has arrived, so that its cost does not fall on the
    // first measured moves.
    waitFor([&] { return timeline.arrivedCount() == 1; });
    pace(timeline, 1, [&](size_t n) { viewer.move(n); });
    waitFor([&] { return timeline.arrivedCount() == count + 1; }, 3s);
    printHalves(name, timeline, relay, relay.openConnections(), 1);
    // Closed only after printHalves has read the packets of the open connections.
    for (Side* side : {&viewer, &presenter}) {
        side->ops()->close(side->worker);
        side->ops()->destroy(side->worker);
    }
    // The workers are gone by now, so nothing can ask for an injector or call one. The watcher's
    // thread reads g_remote as well and is ended before the pointer is cleared.
    remote_control_platform_install({});
    watcher.reset();
    g_remote = nullptr;
    return figuresOf(timeline, 1);
}

} // namespace

// The measurements run one after another, as they share the relay, the capturer and the global
// timelines and modules.
int main(int argc, char** argv)
{
    int seconds = 5;
    // Arguments that match neither option are ignored. A value below 1, or one that is not a
    // number, becomes 1.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--fps=", 6) == 0)
            g_frameRate = std::max(1, std::atoi(argv[i] + 6));
    const size_t count = size_t(seconds) * kRate;
    screen_client_network_io_global_initialize();
    fakes::FakeScreenRelay relay;
    if (!relay.start()) {
        std::fprintf(stderr, "remote_control_latency: the fake relay did not start\n");
        return 1;
    }
    SyntheticCapturer capturer;
    std::printf("%zu moves at %d a second, each way through the fake relay on loopback\n", count, kRate);
    const Figures hop = relayHop(relay, count);
    print("relay hop", hop);
    print("worker", workerHop(relay, count, capturer));
    const Figures remote = remotePath(relay, count, capturer, "remote", {});
    print("remote", remote);
    // "Steady" needs every move to arrive and the last tenth's p95 to be at most 2 ms above the
    // first's: 3.0 then 4.9 ms is steady, 3.0 then 5.1 ms is growing.
    std::printf("remote p95 - relay hop p95 = %.2f ms (target <= 2 ms); backlog %s\n", remote.p95 - hop.p95,
                remote.lost == 0 && remote.lastP95 <= remote.firstP95 + 2.0 ? "steady" : "GROWING or lost moves");
    // Lives until the end of main, so the display outlasts the watcher and the injector that
    // connect to it. If there is none, the X11 row is left out and the program still returns 0.
    XvfbServer xvfb("640x480x24");
    if (xvfb.display().empty()) {
        std::printf("X11: no Xvfb server\n");
    } else {
        // The same path with a real injector and an X client at the end, so its p95 less the
        // remote one is roughly what the X server and the two connections to it add.
        const Figures x11 = remotePath(relay, count, capturer, "X11", xvfb.display());
        print("X11", x11);
        std::printf("X11 p95 - remote p95 = %.2f ms (target <= 5 ms, and X11 p95 <= 30 ms); backlog %s\n",
                    x11.p95 - remote.p95,
                    x11.lost == 0 && x11.lastP95 <= x11.firstP95 + 2.0 ? "steady" : "GROWING or lost moves");
    }
    // The connections of every measurement are closed by now; the relay stops first and the
    // network layer is shut down last.
    relay.stop();
    screen_client_network_io_global_terminate();
    return 0;
}
