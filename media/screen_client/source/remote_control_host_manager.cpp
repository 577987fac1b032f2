/*
 * Presenter's side of remote control: turns viewers' control messages into dialogs, ACKs, NACKs
 * and input for the host session. An OPEN becomes a numbered entry in a process-wide table and a
 * dialog; the dialog's completion finds the entry by number and hands it to the worker, which
 * refuses it or adds the viewer as a controller. The first approval begins the session, and the
 * last controller leaving, or a call from the core, ends it. Each end raises an epoch, so answers
 * and mouse events still on their way from before it are dropped. The table alone is guarded by
 * the mutex.
 */
#include "media/screen_client/source/remote_control_host_manager.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_keymap.h"
#include "media/screen_client/source/screen_client_network_io.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>

// Named, not anonymous: the manager below holds them.
namespace remote_control_host_manager_impl {

// What the presenter knows of one viewer's asking (by its peer byte).
struct Asking {
    // The request whose dialog is up, by its number; 0 for none.
    uint64_t pending = 0;
    // A request before this (on the manager's clock) is refused without a dialog.
    int64_t quietUntil = 0;
    // That refusal has been sent once in this quiet time; further ones are dropped.
    bool toldQuiet = false;
};

// Requests dropped without a dialog, by why.
struct Dropped {
    uint64_t whilePending = 0;
    uint64_t tooSoon = 0;
    uint64_t inControl = 0;
    uint64_t total() const { return whilePending + tooSoon + inControl; }
};

} // namespace remote_control_host_manager_impl

struct remote_control_host_manager_s {
    // Borrowed, like the toaster and the context: destroy leaves them alone. The session is made
    // by create and freed by destroy.
    screen_client_network_io* io = nullptr;
    remote_control_host_session_s* session = nullptr;
    screen_client_toaster_s* toaster = nullptr;
    remote_control_core_callback begin = nullptr;
    remote_control_core_callback end = nullptr;
    void* context = nullptr;
    // All empty until the dialog callback is set. Without a join dialog each new request is
    // refused, and without run_on_worker the presenter's mouse events are not forwarded.
    screen_client_glue_s glue = {};
    // True from the first approved viewer until the end. Input messages are turned away while it
    // is false.
    bool active = false;
    std::string presenterName;
    // Refreshed from every handled message and cleared by the end. When it is false, source is
    // zeroed as well.
    bool hasSource = false;
    screen_client_source_s source = {};
    // Counts the ends: an answer to a request made before the last end is dropped.
    uint64_t epoch = 0;
    // Indexed by the peer byte; 256 entries cover every uint8_t value, so no index needs a range
    // check.
    std::array<remote_control_host_manager_impl::Asking, 256> asking = {};
    remote_control_host_manager_impl::Dropped dropped;
    // Sets and checks the quiet times. Both must use the same clock, or quietUntil means nothing.
    std::function<int64_t()> now;
    qlog_logger* logger = nullptr;
};

namespace {

using HostManager = remote_control_host_manager_s;

// A join request waiting for the presenter's answer. The dialog's completion holds only its
// number, so that an answer after the manager is gone finds nothing.
struct JoinRequest {
    HostManager* manager = nullptr;
    // Chosen when the request arrived; the answer is judged by this kind even if the share has
    // changed since.
    int kind = 0;
    std::string name;
    uint8_t peer = 0;
    uint64_t epoch = 0;
    // Copied from the glue when the request is made, because the answer may come on another thread
    // and must not read the manager's glue there.
    void (*runOnWorker)(void*, std::function<void()>) = nullptr;
    void* worker = nullptr;
};

// Guards both the table and the counter, which all managers in the process share.
std::mutex g_requestsLock;
std::map<uint64_t, JoinRequest> g_requests;
// Starts at 1 because 0 in Asking::pending means that no dialog is up.
uint64_t g_nextRequest = 1;

// A null name becomes an empty one. The result owns its bytes, so the name can be kept after the
// caller's buffer is gone.
std::string boundedName(const char* name)
{
    const std::string text = name ? name : "";
    return text.substr(0, screen_client_utf8_prefix_length(text.data(), text.size(), SCREEN_CLIENT_DISPLAY_NAME_MAX));
}

// A viewer's name as the presenter is shown it: one line, bounded.
std::string shownName(const char* name)
{
    const std::string bounded = boundedName(name);
    return screen_client_display_name_line(bounded.data(), bounded.size());
}

// Used when the platform gives no clock. A steady clock does not jump when the system time is set,
// so a quiet time is neither cut short nor stretched.
int64_t steadyMsec()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A request dropped without a dialog: counted, and the counts logged on one line at the first
// drop and at every tenfold of them, so that a flood leaves a few lines only.
void countDropped(HostManager* m, uint64_t remote_control_host_manager_impl::Dropped::*reason)
{
    ++(m->dropped.*reason);
    const uint64_t total = m->dropped.total();
    // Finds the first power of ten that is not below total. With total 10 the mark goes 1, 10 and
    // matches, so a line is logged; with total 11 it goes on to 100 and nothing is logged. The
    // bound on mark keeps the multiplication from overflowing.
    uint64_t mark = 1;
    while (mark < total && mark <= UINT64_MAX / 10)
        mark *= 10;
    if (mark != total)
        return;
    qlog_printf(m->logger, QLOG_LOGGER_WARNING,
                "remote control: requests dropped: %llu while one was waiting, %llu too soon after a refusal or "
                "withdrawal, %llu from viewers in control",
                static_cast<unsigned long long>(m->dropped.whilePending),
                static_cast<unsigned long long>(m->dropped.tooSoon),
                static_cast<unsigned long long>(m->dropped.inControl));
}

// The viewer was refused or withdrew: it may ask again once the interval has passed.
void quieten(HostManager* m, uint8_t peer)
{
    remote_control_host_manager_impl::Asking& asking = m->asking[peer];
    // Request numbers are never 0, so the answer of a dialog still open no longer matches and is
    // dropped.
    asking.pending = 0;
    // The check in joinRequest is a strict less-than: after a refusal at 1000, a request at
    // exactly 1000 plus the interval is let through.
    asking.quietUntil = m->now() + REMOTE_CONTROL_REQUEST_INTERVAL_MSEC;
    asking.toldQuiet = false;
}

void logNack(HostManager* m, int err)
{
    if (err)
        qlog_printf(m->logger, QLOG_LOGGER_ERROR, "remote control: nack failed to send err: %d\n", err);
    else
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: nack was sent successfully\n");
}

void sendNack(HostManager* m, uint8_t peer)
{
    logNack(m, screen_client_network_io_send_nack(m->io, peer, m->presenterName.c_str()));
}

// Refuses the viewer's request and starts its quiet time.
void refuse(HostManager* m, uint8_t peer)
{
    // The result of the send is only logged. The quiet time starts even when the NACK could not be
    // sent.
    sendNack(m, peer);
    quieten(m, peer);
}

// Checked again here because control may have ended between posting and running. The active flag
// alone is not enough: if control ended and began again meanwhile, active is true once more, but
// an event posted under epoch 4 meets epoch 5 and is dropped.
void presenterEventOnWorker(HostManager* m, uint64_t epoch, const remote_control_presenter_event_s& event)
{
    if (m->active && m->epoch == epoch)
        remote_control_host_session_handle_presenter_event(m->session, &event);
}

// The presenter's mouse, on its own thread: posted to the worker.
void localEvent(const remote_control_presenter_event_s* event, void* context)
{
    auto* m = static_cast<HostManager*>(context);
    // Read on the input's thread: set before the input started and kept until it stopped.
    const uint64_t epoch = m->epoch;
    // The task outlives this call, so it carries the event by value and not the caller's pointer.
    const remote_control_presenter_event_s copy = *event;
    if (m->glue.run_on_worker)
        m->glue.run_on_worker(m->glue.worker, [m, epoch, copy] { presenterEventOnWorker(m, epoch, copy); });
}

// Settles one answered request. It must still be the viewer's pending one, with something shared
// and no end in between; then the result is either refuse, with a NACK and a quiet time, or a
// controller added to the session and an ACK.
void answerOnWorker(const JoinRequest& request, int answer, uint64_t number)
{
    HostManager* m = request.manager;
    remote_control_host_manager_impl::Asking& asking = m->asking[request.peer];
    // A request withdrawn, or from before the last end, is no longer the viewer's pending one.
    if (!m->hasSource || request.epoch != m->epoch || asking.pending != number) {
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: join request answered after it ended; dropped");
        // With nothing shared the answer is dropped all the same, and the viewer may ask anew.
        if (asking.pending == number)
            asking.pending = 0;
        return;
    }
    asking.pending = 0;
    // This kind is refused whatever the presenter answered, even with ALLOWED.
    if (request.kind == REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE) {
        qlog_printf(m->logger, QLOG_LOGGER_INFO,
                    "remote control: nack join request - REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE\n");
        refuse(m, request.peer);
        return;
    }
    qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: got remote control join request response from app: %d\n",
                answer);
    if (answer != REMOTE_CONTROL_ANSWER_ALLOWED) {
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: join request was denied with a result of: %d\n",
                    answer);
        refuse(m, request.peer);
        return;
    }
    qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: join request was approved");
    // Only the first approved viewer begins the session and tells the core. Later ones are added
    // to the session already running.
    if (!m->active) {
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: attempting to begin remote control session");
        begin_remote_control_session(m->session, &m->source, m->presenterName.c_str(), localEvent, m);
        if (m->begin)
            m->begin(m->context);
        m->active = true;
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: remote control session begun");
    }
    // The viewer is added before the ACK goes out, so it is not told it has control when the
    // session did not take it.
    if (remote_control_host_session_add_controller(m->session, request.name.c_str(), request.peer) != 0) {
        qlog_printf(m->logger, QLOG_LOGGER_INFO,
                    "remote control: sending nack because begin_remote_control_session failed\n");
        refuse(m, request.peer);
        return;
    }
    // A failed ACK is logged only; the viewer stays a controller in the session.
    if (const int err = screen_client_network_io_send_ack(m->io, request.peer, m->presenterName.c_str()))
        qlog_printf(m->logger, QLOG_LOGGER_ERROR,
                    "remote control: ack of remote control begin failed to send err: %d\n", err);
    else
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "remote control: ack of remote control begin successful\n");
}

// The dialog's completion: any thread (the main thread).
void answer(int result, void* context)
{
    // The context is the request's number in the form of a pointer. It must never be dereferenced.
    const auto number = uint64_t(reinterpret_cast<uintptr_t>(context));
    // Held until this function returns. When there is no worker, answerOnWorker runs here with the
    // lock held, so nothing it reaches may take this lock again: std::mutex is not recursive.
    std::lock_guard<std::mutex> hold(g_requestsLock);
    const auto found = g_requests.find(number);
    if (found == g_requests.end())
        return;
    // Taken out of the table before it is handled, so each number is answered once at most; a
    // second completion finds nothing.
    const JoinRequest request = std::move(found->second);
    g_requests.erase(found);
    // Posted under the lock: the manager cannot be destroyed meanwhile (destroy takes the lock).
    if (request.runOnWorker)
        request.runOnWorker(request.worker, [request, result, number] { answerOnWorker(request, result, number); });
    else
        answerOnWorker(request, result, number);
}

// Decides whether an OPEN reaches the presenter. Viewers in control, with a dialog up or in their
// quiet time are dropped in that order, so each dropped request counts under one reason only. What
// remains gets a dialog, and its outcome arrives later through answer.
void joinRequest(HostManager* m, uint8_t peer, const screen_client_remote_control_event* event)
{
    remote_control_host_manager_impl::Asking& asking = m->asking[peer];
    if (m->active && remote_control_host_session_has_controller(m->session, peer)) {
        countDropped(m, &remote_control_host_manager_impl::Dropped::inControl);
        return;
    }
    if (asking.pending != 0) {
        countDropped(m, &remote_control_host_manager_impl::Dropped::whilePending);
        return;
    }
    // A viewer never refused or withdrawn has quietUntil 0 and is not held back here.
    if (m->now() < asking.quietUntil) {
        countDropped(m, &remote_control_host_manager_impl::Dropped::tooSoon);
        // One refusal tells an honest viewer that asked again too soon; the rest are dropped.
        if (!asking.toldQuiet)
            sendNack(m, peer);
        asking.toldQuiet = true;
        return;
    }
    // Only a whole screen or all screens can be controlled. Any other share, or none, gets the
    // second kind, which answerOnWorker never approves.
    const int kind = m->hasSource
            && (m->source.type == SCREEN_CLIENT_SOURCE_SCREEN || m->source.type == SCREEN_CLIENT_SOURCE_ALL_SCREENS)
        ? REMOTE_CONTROL_DIALOG_JOIN_REQUEST
        : REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE;
    if (!m->glue.join_dialog) {
        qlog_printf(m->logger, QLOG_LOGGER_WARNING, "remote control: nobody to ask about a join request; refused");
        refuse(m, peer);
        return;
    }
    uint64_t number;
    std::string copy;
    {
        // Held only while the entry is filled in. It must be released before the dialog is called,
        // since a dialog that answers at once on this thread would take the same lock in answer.
        std::lock_guard<std::mutex> hold(g_requestsLock);
        number = g_nextRequest++;
        JoinRequest& request = g_requests[number];
        request.manager = m;
        request.kind = kind;
        request.name = shownName(event->display_name);
        request.peer = peer;
        // An end raises the manager's epoch, after which this copy no longer matches and the
        // answer is dropped.
        request.epoch = m->epoch;
        request.runOnWorker = m->glue.run_on_worker;
        request.worker = m->glue.worker;
        // The dialog gets this copy because the entry may be answered and erased by another thread
        // as soon as the lock is released.
        copy = request.name;
    }
    // Set before the dialog is shown: an answer given during the call is compared with this number
    // and would otherwise be dropped as ended.
    asking.pending = number;
    m->glue.join_dialog(m->glue.worker, kind, event->profile_id, copy.c_str(), answer,
                        reinterpret_cast<void*>(uintptr_t(number)));
}

// The viewer withdraws its request or leaves control (control ends with the last controller);
// either starts its quiet time. A viewer that had neither changes nothing.
void leave(HostManager* m, uint8_t peer)
{
    remote_control_host_manager_impl::Asking& asking = m->asking[peer];
    const bool controls = m->active && remote_control_host_session_has_controller(m->session, peer);
    if (asking.pending == 0 && !controls)
        return;
    // The quiet time outlasts the end below, which clears only the pending numbers. A sole
    // controller that leaves therefore cannot ask again at once.
    quieten(m, peer);
    if (controls && remote_control_host_session_remove_controller(m->session, peer) <= 1)
        remote_control_host_manager_end(m);
}

// Gives the kind number the session takes for a pointer event. 0 is kept for types that are not
// pointer events, which the caller answers with -1.
int pointerKindOf(uint32_t type)
{
    switch (type) {
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEUP: return 3;
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDOWN: return 2;
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE: return 1;
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDCLICK: return 4;
    case SCREEN_CLIENT_REMOTE_CONTROL_HSCROLL: return 5;
    case SCREEN_CLIENT_REMOTE_CONTROL_VSCROLL: return 6;
    case SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEUP: return 8;
    case SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEDOWN: return 7;
    default: return 0;
    }
}

} // namespace

// Returns 0 with the manager in out, or -1. Apart from a null out, failure leaves out null, so the
// caller has nothing to free. The io and the toaster are required and must outlive the manager;
// the presenter's name is copied.
int remote_control_host_manager_create(remote_control_host_manager_s** out, screen_client_network_io* io,
                                       const char* presenter_name, screen_client_toaster_s* toaster,
                                       remote_control_core_callback remote_controlled_begin,
                                       remote_control_core_callback remote_controlled_end, void* context,
                                       const remote_control_platform_s& platform, qlog_logger* logger)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!toaster || !io)
        return -1;
    auto* m = new (std::nothrow) HostManager();
    if (!m)
        return -1;
    // Made before the other fields are filled in, so on failure only the bare manager has to be
    // freed.
    if (remote_control_host_session_create(&m->session, platform, logger) != 0) {
        delete m;
        return -1;
    }
    m->io = io;
    m->toaster = toaster;
    m->begin = remote_controlled_begin;
    m->end = remote_controlled_end;
    m->context = context;
    m->presenterName = boundedName(presenter_name);
    m->now = platform.monotonicMsec ? platform.monotonicMsec : std::function<int64_t()>(steadyMsec);
    m->logger = logger;
    *out = m;
    return 0;
}

// A null glue takes the dialog away: new requests are then refused without asking. Requests whose
// dialog is already up keep the worker function they were made with.
void remote_control_host_manager_set_dialog_callback(remote_control_host_manager_s* m, const screen_client_glue_s* glue)
{
    m->glue = glue ? *glue : screen_client_glue_s{};
}

// Takes one control message from a peer, together with what is shared now. Returns 0 when the
// message was dealt with, which includes dropped requests and unmapped keys, and -1 when there is
// no event, no control to apply input to, or an unknown type.
int remote_control_host_manager_handle_message(remote_control_host_manager_s* m, uint8_t session_id,
                                               const screen_client_source_s* source,
                                               const screen_client_remote_control_event* event)
{
    // Done ahead of everything else, even with a null event, so that requests and answers are
    // judged by the current share. A source of type 0 counts as nothing shared.
    m->hasSource = source && source->type != 0;
    m->source = m->hasSource ? *source : screen_client_source_s{};
    if (!event)
        return -1;
    // The running session learns of the source before the event of the same message reaches it.
    if (m->active && m->hasSource)
        remote_control_host_session_set_source(m->session, &m->source);
    const uint32_t type = event->event_type;
    if (type == SCREEN_CLIENT_REMOTE_CONTROL_OPEN) {
        joinRequest(m, session_id, event);
        return 0;
    }
    if (type == SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE || type == SCREEN_CLIENT_REMOTE_CONTROL_UNEXPARTCLOSE) {
        leave(m, session_id);
        return 0;
    }
    // Requests and withdrawals were handled above because they need no running session. Input
    // does.
    if (!m->active)
        return -1;
    remote_control_input_event_s input;
    if (type == SCREEN_CLIENT_REMOTE_CONTROL_KEYUP || type == SCREEN_CLIENT_REMOTE_CONTROL_KEYDOWN) {
        if (!screen_client_keymap_vk_to_name(event->keycode)) {
            qlog_printf(m->logger, QLOG_LOGGER_INFO, "ignoring unmapped key %d", int(event->keycode));
            return 0;
        }
        input.category = REMOTE_CONTROL_CATEGORY_KEY;
        input.kind = type == SCREEN_CLIENT_REMOTE_CONTROL_KEYUP ? 2 : 1;
        // Key events reuse the pointer fields: x carries the VK and y the modifier word. Kind 1 is
        // down and 2 is up.
        input.x = int32_t(event->keycode);
        input.y = int32_t(event->key_modifier);
    } else {
        input.kind = pointerKindOf(type);
        if (input.kind == 0)
            return -1;
        input.category = REMOTE_CONTROL_CATEGORY_POINTER;
        input.x = int32_t(event->x);
        input.y = int32_t(event->y);
        input.delta = event->scroll_delta;
    }
    // The peer byte goes along because the session tells its controllers apart by it.
    remote_control_host_session_handle_event(m->session, session_id, &input);
    return 0;
}

void remote_control_host_manager_set_capture_scale(remote_control_host_manager_s* m, float scale)
{
    remote_control_host_session_set_capture_scale(m->session, scale);
}

// Ends control for all viewers and forgets the share. Returns 0 if control was active and -1 if
// not, but the source, the epoch and the pending requests are reset either way, so a share that
// ends with only dialogs up also voids their answers.
int remote_control_host_manager_end(remote_control_host_manager_s* m)
{
    const bool wasActive = m->active;
    if (m->active) {
        if (const int err = screen_client_network_io_send_close(m->io, SCREEN_CLIENT_PACKET_TARGET_ALL))
            qlog_printf(m->logger, QLOG_LOGGER_ERROR, "remote control: close failed to send err: %d", err);
        qlog_printf(m->logger, QLOG_LOGGER_INFO, "end remote control session");
        end_remote_control_session(m->session);
        m->active = false;
        // Must come before the source is cleared below, since its type picks the toast: every
        // screen when all are shared, over the shared screen when it is one, and none for other
        // types.
        const char* text = "Control is no longer shared";
        if (m->source.type == SCREEN_CLIENT_SOURCE_ALL_SCREENS)
            m->toaster->toast_every_screen(m->toaster, text, REMOTE_CONTROL_TOAST_MSEC);
        else if (m->source.type == SCREEN_CLIENT_SOURCE_SCREEN)
            m->toaster->toast_over(m->toaster, &m->source, text, REMOTE_CONTROL_TOAST_MSEC);
        if (m->end)
            m->end(m->context);
    }
    m->hasSource = false;
    m->source = {};
    // Voids what is still under way: mouse events posted to the worker and dialog answers both
    // carry the epoch they started in.
    ++m->epoch;
    // The dialogs still up answer nothing now: their viewers may ask anew.
    for (remote_control_host_manager_impl::Asking& asking : m->asking)
        asking.pending = 0;
    return wasActive ? 0 : -1;
}

// Frees the manager and its session; null is allowed. It does not itself send CLOSE, show a toast
// or call the end callback, so a caller that wants those must call end first.
void remote_control_host_manager_destroy(remote_control_host_manager_s* m)
{
    if (!m)
        return;
    {
        // The manager's requests go before the manager does. A dialog answered later finds no
        // entry and so never reaches the freed pointer; requests of other managers stay.
        std::lock_guard<std::mutex> hold(g_requestsLock);
        for (auto it = g_requests.begin(); it != g_requests.end();)
            it = it->second.manager == m ? g_requests.erase(it) : std::next(it);
    }
    remote_control_host_session_destroy(m->session);
    delete m;
}

bool remote_control_host_manager_is_active(const remote_control_host_manager_s* m)
{
    return m && m->active;
}

// The session stays owned by the manager and is gone once the manager is destroyed.
remote_control_host_session_s* remote_control_host_manager_session(remote_control_host_manager_s* m)
{
    return m ? m->session : nullptr;
}

namespace {

HostManager* hostManagerOf(screen_client_presenter_manager_s* p)
{
    return static_cast<HostManager*>(p->data);
}

// The core was given to the manager as its callback context and comes back here as a void pointer.
void beginOnCore(void* core)
{
    screen_client_set_state_remote_controlled_begin(static_cast<screen_client_s*>(core));
}

void endOnCore(void* core)
{
    screen_client_set_state_remote_controlled_end(static_cast<screen_client_s*>(core));
}

} // namespace

// Wraps a manager in the table of functions the core calls. Returns null when the platform has no
// injector, the core is missing or something cannot be made; whatever was made by then is freed.
// The caller ends the module through its destroy function.
screen_client_presenter_manager_s* remote_control_host_manager_module(const screen_client_module_context_s& context)
{
    const remote_control_platform_s platform = remote_control_platform_installed();
    if (!platform.makeInjector || !context.core)
        return nullptr;
    screen_client_network_io* io = screen_client_connection(context.core);
    HostManager* m = nullptr;
    if (remote_control_host_manager_create(&m, io, screen_client_network_io_display_name(io), context.toaster,
                                           beginOnCore, endOnCore, context.core, platform, context.logger)
        != 0)
        return nullptr;
    auto* module = new (std::nothrow) screen_client_presenter_manager_s{};
    if (!module) {
        remote_control_host_manager_destroy(m);
        return nullptr;
    }
    // The functions below capture nothing and reach the manager through this pointer alone.
    module->data = m;
    module->set_glue = [](screen_client_presenter_manager_s* p, const screen_client_glue_s* glue) {
        remote_control_host_manager_set_dialog_callback(hostManagerOf(p), glue);
    };
    // The argument order changes here: the module passes the event before the source, the manager
    // takes the source first.
    module->handle = [](screen_client_presenter_manager_s* p, uint8_t peer, const screen_client_remote_control_event* e,
                        const screen_client_source_s* source) {
        return remote_control_host_manager_handle_message(hostManagerOf(p), peer, source, e);
    };
    module->tick = [](screen_client_presenter_manager_s* p, float scale) {
        remote_control_host_manager_set_capture_scale(hostManagerOf(p), scale);
    };
    module->end = [](screen_client_presenter_manager_s* p) {
        return remote_control_host_manager_end(hostManagerOf(p));
    };
    // The manager goes first, because its pointer is read from the module.
    module->destroy = [](screen_client_presenter_manager_s* p) {
        remote_control_host_manager_destroy(hostManagerOf(p));
        delete p;
    };
    return module;
}
