/*
 * Runs a screen-sharing core on a thread of its own, so that the owner's requests return without
 * waiting for the core. A request stores or packs its arguments, and post activates a UserEvent on
 * the worker's event loop, where handleUserEvent calls the matching core operation. A failing core
 * operation is reported through the event callback, since the request's return value does not
 * carry it. The core's calls to the owner go the other way, through the glue and the forwarding
 * functions. Close wakes the loop by an event, and run shuts the core down on the worker thread
 * before close joins it.
 */
#include "media/screen_client/source/screen_client_worker.h"

#include "media/audio_client/base/qlog_logger.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <thread>

struct screen_client_worker_s {
    const screen_client_worker_ops_s* ops = nullptr;
    screen_client_s* core = nullptr;
    const screen_client_ops_s* core_ops = nullptr;
    std::thread thread;
    std::atomic<int> exit_status{0};
    event_base* base = nullptr;
    event* service_tick = nullptr;
    // Activated by close: ends the loop after the requests made before it.
    event* stop_event = nullptr;
    screen_client_event_callback callback = nullptr;
    void* context = nullptr;
    qlog_logger* logger = nullptr;

    std::mutex lock; // the stored arguments and the pending events
    // One slot serves all four selection requests, so a handler reads the pair stored last when it
    // runs.
    screen_client_selection_callback selection_callback = nullptr;
    void* selection_context = nullptr;
    bool has_share_source = false;
    screen_client_source_s share_source = {};
    // Requests made but not finished. handleUserEvent removes its own; those left when the loop
    // stops are freed by workerOpDestroy.
    std::set<struct UserEvent*> pending;

    screen_client_worker_glue_s glue;
    screen_client_local_event_fn local_handler = nullptr;
    void* local_handler_context = nullptr;
};

namespace {

using Worker = screen_client_worker_s;

// The numbers reach the log lines next to eventName's text; a new request needs a value here, a
// case in eventName and one in handleUserEvent.
enum {
    kStart = 10,
    kSelectDefault = 11,
    kSelectDesktop = 12,
    kSelectVirtualDesktop = 13,
    kSelectWindow = 14,
    kShare = 15,
    kUnshare = 16,
    kView = 17,
    kUnview = 18,
    kJoinRequest = 19,
    kCancelJoin = 20,
    kLeave = 21,
    kEnd = 22,
    kSetTargetBitrate = 23,
    kSetFps = 24,
    kLocalEvent = 25,
    kTask = 26,
};

const char* eventName(int number)
{
    switch (number) {
    case kStart: return "Start";
    case kSelectDefault: return "SelectDefault";
    case kSelectDesktop: return "SelectDesktop";
    case kSelectVirtualDesktop: return "SelectVirtualDesktop";
    case kSelectWindow: return "SelectWindow";
    case kShare: return "Share";
    case kUnshare: return "Unshare";
    case kView: return "View";
    case kUnview: return "Unview";
    case kJoinRequest: return "RemoteControlJoinRequest";
    case kCancelJoin: return "RemoteControlCancelJoinRequest";
    case kLeave: return "RemoteControlLeave";
    case kEnd: return "RemoteControlEnd";
    case kSetTargetBitrate: return "SetTargetBitrate";
    case kSetFps: return "SetFps";
    case kLocalEvent: return "RemoteControlLocalEvent";
    case kTask: return "Task";
    default: return "unknown";
    }
}

} // namespace

// Outside the unnamed namespaces because the set in screen_client_worker_s already names it at
// global scope. handleUserEvent deletes it after running, workerOpDestroy if it never ran.
struct UserEvent {
    Worker* worker = nullptr;
    event* loop_event = nullptr;
    int number = 0;
    int64_t value = 0;
    screen_client_join_result_callback join_callback = nullptr;
    void* join_context = nullptr;
    screen_client_input_event_s input;
    std::function<void()> task;
};

namespace {

void handleUserEvent(evutil_socket_t, short, void* argument)
{
    auto* e = static_cast<UserEvent*>(argument);
    Worker* w = e->worker;
    screen_client_s* core = w->core;
    const screen_client_ops_s* ops = w->core_ops;
    int result = 0;
    switch (e->number) {
    case kStart: {
        ops->start(core);
        // A zero timeout makes the first service tick due at once; from then on serviceTick arms
        // the timer itself.
        const timeval now{0, 0};
        evtimer_add(w->service_tick, &now);
        break;
    }
    case kSelectDefault:
    case kSelectDesktop:
    case kSelectVirtualDesktop:
    case kSelectWindow: {
        screen_client_selection_callback callback;
        void* context;
        {
            // Copied out so that the core operation runs unlocked: it can call the selection
            // callback, and a request made from there takes this same non-recursive lock in post.
            std::lock_guard<std::mutex> hold(w->lock);
            callback = w->selection_callback;
            context = w->selection_context;
        }
        auto op = e->number == kSelectDefault    ? ops->select_default
            : e->number == kSelectDesktop        ? ops->select_desktop
            : e->number == kSelectVirtualDesktop ? ops->select_virtual_desktop
                                                 : ops->select_window;
        result = op(core, callback, context);
        break;
    }
    case kShare: {
        bool has;
        screen_client_source_s source;
        {
            // The flag and the source are read together, so a new workerOpShare cannot mix with
            // them. Null then tells the core that no source was given.
            std::lock_guard<std::mutex> hold(w->lock);
            has = w->has_share_source;
            source = w->share_source;
        }
        result = ops->share(core, has ? &source : nullptr);
        break;
    }
    case kUnshare: result = ops->unshare(core); break;
    case kView: result = ops->view(core); break;
    case kUnview: result = ops->unview(core); break;
    case kJoinRequest: result = ops->join_request(core, e->join_callback, e->join_context); break;
    case kCancelJoin: result = ops->cancel_join(core); break;
    case kLeave: result = ops->leave_remote_control(core); break;
    case kEnd: result = ops->end_remote_control(core); break;
    case kSetTargetBitrate: result = ops->set_target_bitrate(core, static_cast<uint32_t>(e->value)); break;
    case kSetFps: result = ops->set_frame_rate(core, static_cast<int32_t>(e->value)); break;
    case kLocalEvent:
        if (w->local_handler)
            w->local_handler(&e->input, w->local_handler_context);
        break;
    case kTask:
        if (e->task)
            e->task();
        break;
    default: qlog_printf(w->logger, QLOG_LOGGER_ERROR, "ScreenClient Worker: Unknown user event: %d\n", e->number);
    }
    if (result != 0) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR, "ScreenClient Worker: error handling user event: %s (%d) err: %d\n",
                    eventName(e->number), e->number, result);
        // Runs on the worker thread without the lock, so the owner can make new requests from the
        // callback.
        if (w->callback)
            w->callback(SCREEN_CLIENT_EVENT_FAILED, nullptr, w->context);
    }
    {
        // Taken out of the set before it is freed, so workerOpDestroy does not free it again.
        std::lock_guard<std::mutex> hold(w->lock);
        w->pending.erase(e);
    }
    event_free(e->loop_event);
    delete e;
}

// Makes a user event and activates it: it runs on the worker thread after those made before it.
int post(Worker* w, UserEvent* e)
{
    if (!e) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR, "event_new failed\n");
        return 0;
    }
    e->worker = w;
    e->loop_event = event_new(w->base, -1, 0, handleUserEvent, e);
    if (!e->loop_event) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR, "event_new failed\n");
        delete e;
        return 0;
    }
    if (event_add(e->loop_event, nullptr) != 0)
        qlog_printf(w->logger, QLOG_LOGGER_ERROR, "event_add failed\n");
    {
        // Inserted before the activation: once active, the event may run and be deleted on the
        // worker thread at any moment.
        std::lock_guard<std::mutex> hold(w->lock);
        w->pending.insert(e);
    }
    // e must not be used after this call. The handler ignores the number passed here and reads
    // e->number.
    event_active(e->loop_event, e->number, 0);
    return 0;
}

int post(Worker* w, int number, int64_t value = 0)
{
    auto* e = new (std::nothrow) UserEvent();
    if (e) {
        e->number = number;
        e->value = value;
    }
    return post(w, e);
}

void serviceTick(evutil_socket_t, short, void* argument)
{
    auto* w = static_cast<Worker*>(argument);
    const timeval period{0, SCREEN_CLIENT_WORKER_SERVICE_USEC};
    // Armed before the service call, so the period does not grow by the time the service takes.
    evtimer_add(w->service_tick, &period);
    w->core_ops->service(w->core);
}

void stopLoop(evutil_socket_t, short, void* argument)
{
    event_base_loopbreak(static_cast<Worker*>(argument)->base);
}

void run(Worker* w)
{
    // The thread can get here before kStart is posted, when the loop has no events; without the
    // flag the loop would return at once and the requests would not run.
    const int status = event_base_loop(w->base, EVLOOP_NO_EXIT_ON_EMPTY);
    screen_client_s* core = w->core;
    const screen_client_ops_s* ops = w->core_ops;
    // The core is shut down on the thread that served it. Each activity is ended first, whether or
    // not it was started; flush takes a time limit, and close comes last.
    ops->unshare(core);
    ops->unview(core);
    ops->leave_remote_control(core);
    ops->end_remote_control(core);
    ops->flush(core, SCREEN_CLIENT_WORKER_FLUSH_MSEC);
    ops->close(core);
    // The connection reports a requested close on its own loop: it is given a bounded while to do
    // so, so that the owner hears that the connection closed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SCREEN_CLIENT_WORKER_CLOSE_WAIT_MSEC);
    // Polls about every 2 ms until CLOSING clears or the deadline passes. The loop's ticks have
    // stopped, so service is called here by hand.
    while ((screen_client_get_state(core) & SCREEN_CLIENT_PRIVATE_STATE_CLOSING)
           && std::chrono::steady_clock::now() < deadline) {
        ops->service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // event_base_loop returns -1 on an error and 0 or 1 otherwise; -1 is kept, while 0 and 1 both
    // become 0, which makes close succeed.
    w->exit_status = status < 0 ? status : 0;
}

int workerOpOpen(Worker* w)
{
    // A second open while the thread exists does nothing and reports success.
    if (w->thread.joinable())
        return 0;
    try {
        w->thread = std::thread(run, w);
    } catch (const std::system_error&) {
        return -1;
    }
    return post(w, kStart);
}

int storeSelection(Worker* w, int number, screen_client_selection_callback callback, void* context)
{
    {
        // The braces end the lock before post, which takes the same non-recursive mutex; holding
        // it longer would deadlock.
        std::lock_guard<std::mutex> hold(w->lock);
        w->selection_callback = callback;
        w->selection_context = context;
    }
    return post(w, number);
}

int workerOpSelectDefault(Worker* w, screen_client_selection_callback callback, void* context)
{
    return storeSelection(w, kSelectDefault, callback, context);
}
int workerOpSelectDesktop(Worker* w, screen_client_selection_callback callback, void* context)
{
    return storeSelection(w, kSelectDesktop, callback, context);
}
int workerOpSelectVirtualDesktop(Worker* w, screen_client_selection_callback callback, void* context)
{
    return storeSelection(w, kSelectVirtualDesktop, callback, context);
}
int workerOpSelectWindow(Worker* w, screen_client_selection_callback callback, void* context)
{
    return storeSelection(w, kSelectWindow, callback, context);
}

int workerOpShare(Worker* w, const screen_client_source_s* source)
{
    {
        // The source is copied, so the caller's record need only last for this call. A null source
        // resets the stored one.
        std::lock_guard<std::mutex> hold(w->lock);
        w->has_share_source = source != nullptr;
        w->share_source = source ? *source : screen_client_source_s{};
    }
    return post(w, kShare);
}

int workerOpUnshare(Worker* w)
{
    return post(w, kUnshare);
}
int workerOpView(Worker* w)
{
    return post(w, kView);
}
int workerOpUnview(Worker* w)
{
    return post(w, kUnview);
}
int workerOpSetTargetBitrate(Worker* w, uint32_t kbps)
{
    // The value travels inside the request, so each queued change keeps its own: 800 then 1200
    // reach the core in that order.
    return post(w, kSetTargetBitrate, kbps);
}
int workerOpSetFrameRate(Worker* w, int32_t fps)
{
    return post(w, kSetFps, fps);
}

int workerOpJoin(Worker* w, screen_client_join_result_callback callback, void* context)
{
    auto* e = new (std::nothrow) UserEvent();
    if (e) {
        // Callback and context travel in the event, unlike those of a selection, so each join
        // request keeps its own pair.
        e->number = kJoinRequest;
        e->join_callback = callback;
        e->join_context = context;
    }
    return post(w, e);
}

int workerOpCancelJoin(Worker* w)
{
    return post(w, kCancelJoin);
}
int workerOpLeave(Worker* w)
{
    return post(w, kLeave);
}
int workerOpEnd(Worker* w)
{
    return post(w, kEnd);
}

// The forwarding functions the core's managers call with the worker.
void forwardJoinDialog(void* worker, int kind, uint32_t profile_id, const char* name,
                       screen_client_join_dialog_result_fn result, void* result_context)
{
    auto* w = static_cast<Worker*>(worker);
    if (w->glue.join_dialog_requester)
        w->glue.join_dialog_requester(kind, profile_id, name, result, result_context, w->glue.instance);
}

void localEventPoster(const screen_client_input_event_s* event, void* worker)
{
    // The owner's input source calls this for each event; the event comes back to local_handler by
    // way of a kLocalEvent request on the worker thread.
    _screen_client_worker_local_event_callback(event, worker);
}

void forwardStartLocalInput(void* worker, screen_client_local_event_fn handler, void* handler_context)
{
    auto* w = static_cast<Worker*>(worker);
    // Stored before the owner is told to deliver input, so that the first event already finds its
    // handler.
    w->local_handler = handler;
    w->local_handler_context = handler_context;
    if (w->glue.register_local_input)
        w->glue.register_local_input(localEventPoster, w, w->glue.instance);
}

void forwardSlot3(void* worker)
{
    auto* w = static_cast<Worker*>(worker);
    if (w->glue.slot3)
        w->glue.slot3(w->glue.instance);
}
void forwardSlot4(void* worker)
{
    auto* w = static_cast<Worker*>(worker);
    if (w->glue.slot4)
        w->glue.slot4(w->glue.instance);
}
void forwardSlot5(void* worker)
{
    auto* w = static_cast<Worker*>(worker);
    if (w->glue.slot5)
        w->glue.slot5(w->glue.instance);
}

void forwardRunOnWorker(void* worker, std::function<void()> task)
{
    auto* w = static_cast<Worker*>(worker);
    // The task is queued even when the caller is already on the worker thread, so it does not run
    // inside this call. One still waiting when the loop stops is deleted without running.
    auto* e = new (std::nothrow) UserEvent();
    if (e) {
        e->number = kTask;
        e->task = std::move(task);
    }
    post(w, e);
}

void forwardStopLocalInput(void* worker)
{
    auto* w = static_cast<Worker*>(worker);
    if (w->glue.remote_control_ended)
        w->glue.remote_control_ended(w->glue.instance);
}

int workerOpSetGlue(Worker* w, const screen_client_worker_glue_s* glue)
{
    // Changed on the calling thread without the lock, while the forwarding functions read it, so
    // set the glue before open. Null puts back a default record.
    w->glue = glue ? *glue : screen_client_worker_glue_s{};
    screen_client_glue_s forwarding;
    forwarding.join_dialog = forwardJoinDialog;
    forwarding.start_local_input = forwardStartLocalInput;
    forwarding.unused1 = forwardSlot3;
    forwarding.unused2 = forwardSlot4;
    forwarding.unused3 = forwardSlot5;
    forwarding.stop_local_input = forwardStopLocalInput;
    forwarding.run_on_worker = forwardRunOnWorker;
    forwarding.worker = w;
    w->core_ops->set_glue(w->core, &forwarding);
    return 0;
}

int workerOpClose(Worker* w)
{
    // Covers a worker that was not opened and a second close. Do not call close on the worker
    // thread, which cannot join itself.
    if (!w->thread.joinable())
        return 0;
    // An active event, unlike a break asked for before the loop runs, cannot be lost.
    event_active(w->stop_event, 0, 0);
    w->thread.join();
    w->thread = std::thread();
    return w->exit_status.load() == 0 ? 0 : -1;
}

void workerOpDestroy(Worker* w)
{
    if (!w)
        return;
    // Joins the worker thread first, so the loop no longer uses what is freed below. The null
    // tests that follow let init use this function for a half-made worker.
    workerOpClose(w);
    // These events belong to w->base, so they are freed before it.
    for (UserEvent* e : w->pending) {
        event_free(e->loop_event);
        delete e;
    }
    w->pending.clear();
    if (w->service_tick)
        event_free(w->service_tick);
    if (w->stop_event)
        event_free(w->stop_event);
    // The core was given the logger, so the logger goes after it.
    if (w->core)
        w->core_ops->destroy(w->core);
    if (w->base)
        event_base_free(w->base);
    if (w->logger)
        w->logger->destroy(w->logger);
    delete w;
}

// The entries are matched by position to the fields of screen_client_worker_ops_s. Several have
// the same signature, so a swapped pair such as View and Unview would still compile.
const screen_client_worker_ops_s kWorkerOperations = {
    workerOpOpen,          workerOpSelectDefault,
    workerOpSelectDesktop, workerOpSelectVirtualDesktop,
    workerOpSelectWindow,  workerOpShare,
    workerOpUnshare,       workerOpView,
    workerOpUnview,        workerOpSetTargetBitrate,
    workerOpSetFrameRate,  workerOpJoin,
    workerOpCancelJoin,    workerOpLeave,
    workerOpEnd,           workerOpSetGlue,
    workerOpClose,         workerOpDestroy,
};

} // namespace

void _screen_client_worker_local_event_callback(const screen_client_input_event_s* event, void* worker)
{
    auto* w = static_cast<Worker*>(worker);
    if (!w || !event)
        return;
    auto* e = new (std::nothrow) UserEvent();
    if (!e) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR,
                    "_screen_client_worker_local_event_callback - failed to allocate memory for event");
        return;
    }
    e->number = kLocalEvent;
    e->input = *event;
    post(w, e);
}

// Builds a worker that is not yet running: the thread starts with open. On failure what was made
// so far is freed and out receives null.
int screen_client_worker_init_with_logger(screen_client_worker_s** out, uint32_t profile_id, const char* display_name,
                                          const char* url, const char* token, uint32_t frame_rate,
                                          screen_client_event_callback callback, void* context, Capturer* capturer,
                                          const proxy_param_s* proxy, screen_client_worker_log_sink sink,
                                          void* sink_context)
{
    if (!out)
        return -1;
    *out = nullptr;
    // Events are activated from the caller's thread while the worker's loop runs.
    evthread_use_pthreads();
    auto* w = new (std::nothrow) Worker();
    if (!w)
        return -1;
    if (qlog_logger_create(&w->logger) != 0) {
        delete w;
        return -1;
    }
    w->logger->set_callback(w->logger, sink, sink_context);
    // Checked after the logger is made so that the bad argument can be logged. The pointers, not
    // the texts, are printed: 0 marks the missing one.
    if (!url || !display_name || !token) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR,
                    "Bad argument to screen_client_worker_init_with_logger url: %x display_name: %x token: %x",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(url)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(display_name)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(token)));
        workerOpDestroy(w);
        return -1;
    }
    // The core gets the same callback and context as the worker, so the owner hears the core's
    // events and the worker's own failures in one place.
    if (screen_client_init(&w->core, profile_id, display_name, url, token, frame_rate, callback, context, capturer,
                           w->logger, proxy)
        != 0) {
        qlog_printf(w->logger, QLOG_LOGGER_ERROR, "screen_client_worker_init_with_logger: screen_client_init failed");
        workerOpDestroy(w);
        return -1;
    }
    w->core_ops = screen_client_operations(w->core);
    w->base = event_base_new();
    // A missing base leaves both events null, so the one test below covers all three allocations.
    w->service_tick = w->base ? evtimer_new(w->base, serviceTick, w) : nullptr;
    w->stop_event = w->base ? event_new(w->base, -1, 0, stopLoop, w) : nullptr;
    if (!w->service_tick || !w->stop_event) {
        workerOpDestroy(w);
        return -1;
    }
    w->callback = callback;
    w->context = context;
    w->ops = &kWorkerOperations;
    *out = w;
    return 0;
}

const screen_client_worker_ops_s* screen_client_worker_operations(const screen_client_worker_s* w)
{
    return w ? w->ops : nullptr;
}

// The pointer stays valid until the worker is destroyed. After open the worker thread uses the
// core too.
screen_client_s* screen_client_worker_core(screen_client_worker_s* w)
{
    return w ? w->core : nullptr;
}
