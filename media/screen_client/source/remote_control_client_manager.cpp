/*
 * Runs the viewer's side of remote control: it asks for control, takes the answer, and while
 * control is held turns local mouse and key events into network messages. The state goes from idle
 * to requested on a join request and to in control on an ACK; a NACK, a cancel, a leave or the
 * presenter's close brings it back to idle. An ACK starts the local input source, which calls back
 * with the manager as its context, and losing control stops it. The module function at the end
 * wraps a manager in a set of callbacks through which the core drives it. No lock is taken here,
 * so the caller has to serialize the calls on one manager.
 */
#include "media/screen_client/source/remote_control_client_manager.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/remote_control_host_manager.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_keymap.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"

#include <algorithm>
#include <new>
#include <string>

struct remote_control_client_manager_s {
    remote_control_client_manager_config_s config;
    // Gates everything else: answers are taken only while requested, and input is sent only while
    // in control.
    int state = REMOTE_CONTROL_CLIENT_IDLE;
    // The peer byte of the presenter, once one answered this viewer's request; -1 while unknown.
    int presenter = -1;
    // Answers and ends of control dropped: not from the presenter, or nothing asked for them.
    uint64_t dropped = 0;
    // Set by a join request and cleared by its answer, a cancel or a leave, so one request gets at
    // most one result.
    screen_client_join_result_fn result = nullptr;
    void* resultContext = nullptr;
    // The position last sent by a mouse move, after clamping; clicks and scrolls leave it
    // unchanged.
    int32_t lastX = 0;
    int32_t lastY = 0;
};

namespace {

using ClientManager = remote_control_client_manager_s;

constexpr const char* kNoLongerControlling = "You can no longer control the presenter's computer";

void toast(ClientManager* m, const std::string& text)
{
    m->config.toaster->toast_main_screen(m->config.toaster, text.c_str(), REMOTE_CONTROL_TOAST_MSEC);
}

// Asked for anew at each use instead of being kept. Null when no glue function was configured, and
// callers then skip the local input step.
const screen_client_glue_s* glueOf(ClientManager* m)
{
    return m->config.glue ? m->config.glue(m->config.context) : nullptr;
}

void stopLocalInput(ClientManager* m)
{
    const screen_client_glue_s* glue = glueOf(m);
    if (glue && glue->stop_local_input)
        glue->stop_local_input(glue->worker);
}

void inputHandler(const void* event, void* context)
{
    remote_control_client_manager_input(static_cast<ClientManager*>(context),
                                        static_cast<const screen_client_input_event_s*>(event));
}

// The input source is given the manager itself as context, so the manager has to outlive the input
// it started.
void startLocalInput(ClientManager* m)
{
    const screen_client_glue_s* glue = glueOf(m);
    if (glue && glue->start_local_input)
        glue->start_local_input(glue->worker, inputHandler, m);
}

void report(ClientManager* m, bool taken)
{
    if (m->config.report)
        m->config.report(taken, m->config.context);
}

// Ends control held now: the viewer's input stops, the toast, the core's report.
void endControl(ClientManager* m)
{
    // The state changes first, so an event still arriving while the input source is being stopped
    // is discarded by the input function.
    m->state = REMOTE_CONTROL_CLIENT_IDLE;
    stopLocalInput(m);
    toast(m, kNoLongerControlling);
    report(m, false);
}

// The stored callback is copied and cleared before it is called. A callback that starts a new join
// request therefore keeps the one it just stored; clearing afterwards would wipe it out.
void callResult(ClientManager* m, int result)
{
    screen_client_join_result_fn callback = m->result;
    void* context = m->resultContext;
    m->result = nullptr;
    m->resultContext = nullptr;
    if (callback)
        callback(result, context);
}

// Negative coordinates become 0, since a plain cast would turn -5 into 4294967291.
uint32_t pixel(int32_t value)
{
    return uint32_t(std::max(value, 0));
}

// A control message this viewer does not take: counted, and the count logged at the first and at
// every tenfold, so that a flood leaves a few lines only.
void drop(ClientManager* m)
{
    ++m->dropped;
    uint64_t mark = 1;
    // Finds the smallest power of ten not below the count: a count of 10 stops at 10 and is
    // logged, a count of 25 stops at 100 and is not. The second condition ends the loop before the
    // multiplication could overflow.
    while (mark < m->dropped && mark <= UINT64_MAX / 10)
        mark *= 10;
    if (mark == m->dropped)
        qlog_printf(m->config.logger, QLOG_LOGGER_WARNING,
                    "remote control: answers and ends of control dropped (not from the presenter, or not asked "
                    "for): %llu",
                    static_cast<unsigned long long>(m->dropped));
}

// Whether the peer may answer this viewer's request: the presenter, or any peer while none is
// known yet (the first answer names it).
bool mayAnswer(const ClientManager* m, uint8_t peer)
{
    return m->state == REMOTE_CONTROL_CLIENT_REQUESTED && (m->presenter < 0 || m->presenter == peer);
}

} // namespace

int remote_control_client_manager_create(remote_control_client_manager_s** out,
                                         const remote_control_client_manager_config_s& config)
{
    if (!out)
        return -1;
    *out = nullptr;
    // These two are used later without a null check, so a manager is not made without them. The
    // glue and report functions may be missing.
    if (!config.io || !config.toaster)
        return -1;
    auto* m = new (std::nothrow) ClientManager();
    if (!m)
        return -1;
    m->config = config;
    *out = m;
    return 0;
}

// Only frees the memory: no message is sent, no input is stopped and no pending callback is
// called.
void remote_control_client_manager_destroy(remote_control_client_manager_s* m)
{
    delete m;
}

int remote_control_client_manager_join_request(remote_control_client_manager_s* m, screen_client_join_result_fn result,
                                               void* context)
{
    // With a request pending or control already held this counts as success, but nothing is sent
    // and the new callback is not stored, so it will not be called. The earlier request keeps its
    // own.
    if (m->state != REMOTE_CONTROL_CLIENT_IDLE)
        return 0;
    // Recorded before sending, because an answer is taken only in this state and goes to the
    // stored callback.
    m->state = REMOTE_CONTROL_CLIENT_REQUESTED;
    m->result = result;
    m->resultContext = context;
    screen_client_network_io* io = m->config.io;
    return screen_client_network_io_send_open(io, SCREEN_CLIENT_PACKET_TARGET_ALL,
                                              screen_client_network_io_profile_id(io),
                                              screen_client_network_io_display_name(io))
            == 0
        ? 0
        : -1;
}

int remote_control_client_manager_cancel_join_request(remote_control_client_manager_s* m)
{
    if (m->state != REMOTE_CONTROL_CLIENT_REQUESTED)
        return -1;
    // The callback is dropped without being called. An answer that arrives after this finds the
    // state idle and is counted as dropped.
    m->state = REMOTE_CONTROL_CLIENT_IDLE;
    m->result = nullptr;
    m->resultContext = nullptr;
    return screen_client_network_io_send_partclose(m->config.io, 0) == 0 ? 0 : -1;
}

int remote_control_client_manager_leave(remote_control_client_manager_s* m)
{
    int result = 0;
    // Control ends locally even if the message cannot be sent; the failure shows only in the
    // return value. A request still pending is forgotten without a message or a callback, and an
    // idle manager returns 0.
    if (m->state == REMOTE_CONTROL_CLIENT_IN_CONTROL) {
        result = screen_client_network_io_send_partclose(m->config.io, 0) == 0 ? 0 : -1;
        endControl(m);
    }
    m->state = REMOTE_CONTROL_CLIENT_IDLE;
    m->result = nullptr;
    m->resultContext = nullptr;
    return result;
}

int remote_control_client_manager_handle_control_event(remote_control_client_manager_s* m, uint8_t peer,
                                                       const screen_client_remote_control_event* event)
{
    if (!event)
        return -1;
    qlog_logger* logger = m->config.logger;
    switch (event->event_type) {
    case SCREEN_CLIENT_REMOTE_CONTROL_CLOSE:
    case SCREEN_CLIENT_REMOTE_CONTROL_UNEXCLOSE:
        // The presenter's CLOSE reaches every viewer, controlling or not; others' are dropped.
        if (m->state != REMOTE_CONTROL_CLIENT_IN_CONTROL)
            return 0;
        // An ACK recorded the presenter before control began, and it is not forgotten while
        // control is held, so it is known here.
        if (m->presenter != peer) {
            drop(m);
            return 0;
        }
        qlog_printf(logger, QLOG_LOGGER_INFO, "Remote control session ended by host\n");
        endControl(m);
        return 0;
    case SCREEN_CLIENT_REMOTE_CONTROL_NACK:
        if (!mayAnswer(m, peer)) {
            drop(m);
            return 0;
        }
        qlog_printf(logger, QLOG_LOGGER_INFO, "Rejected request\n");
        // A refusal names the presenter too. If peer 7 refuses, an ACK from peer 9 to the next
        // request is dropped, until the presenter is forgotten.
        m->presenter = peer;
        toast(m, "Your control request was denied");
        // Idle before the callback runs, so that the callback can ask again at once.
        m->state = REMOTE_CONTROL_CLIENT_IDLE;
        callResult(m, REMOTE_CONTROL_JOIN_REFUSED);
        return 0;
    case SCREEN_CLIENT_REMOTE_CONTROL_ACK: {
        if (!mayAnswer(m, peer)) {
            drop(m);
            return 0;
        }
        // Logged before the callback is taken, which clears the context printed here.
        qlog_printf(logger, QLOG_LOGGER_INFO, "Accepted request participant: %p self: %p ctx: %p\n",
                    reinterpret_cast<void*>(uintptr_t(peer)), static_cast<void*>(m), m->resultContext);
        m->presenter = peer;
        // Has to precede the start of local input, as events are discarded in any other state. The
        // join callback hears the result before the input source starts.
        m->state = REMOTE_CONTROL_CLIENT_IN_CONTROL;
        callResult(m, REMOTE_CONTROL_JOIN_ACCEPTED);
        startLocalInput(m);
        // A missing name becomes an empty one. The name comes from the peer, so its length is
        // limited before it goes into the toast.
        const std::string raw = event->display_name ? event->display_name : "";
        const size_t kept = screen_client_utf8_prefix_length(raw.data(), raw.size(), SCREEN_CLIENT_DISPLAY_NAME_MAX);
        toast(m, "You are now controlling " + screen_client_display_name_line(raw.data(), kept) + "'s screen");
        report(m, true);
        return 0;
    }
    default: return -1;
    }
}

void remote_control_client_manager_input(remote_control_client_manager_s* m, const screen_client_input_event_s* event)
{
    if (!event || m->state != REMOTE_CONTROL_CLIENT_IN_CONTROL)
        return;
    screen_client_network_io* io = m->config.io;
    // A key event: value1 is the X key, translated before sending, and value2 the modifiers.
    // Action 1 is down and 2 is up; others send nothing.
    if (event->kind == 2) {
        uint32_t vk = 0;
        if (screen_client_keymap_x_to_vk(uint32_t(event->value1), &vk) != SCREEN_CLIENT_KEYMAP_MAPPED) {
            qlog_printf(m->config.logger, QLOG_LOGGER_INFO, "ignoring unmapped key %d", event->value1);
            return;
        }
        const auto modifiers = uint32_t(event->value2);
        if (event->action == 1)
            screen_client_network_io_send_keydown(io, 0, vk, modifiers);
        else if (event->action == 2)
            screen_client_network_io_send_keyup(io, 0, vk, modifiers);
        return;
    }
    if (event->kind != 1)
        return;
    const uint32_t x = pixel(event->value1);
    const uint32_t y = pixel(event->value2);
    switch (event->action) {
    case 1:
        // Compared after clamping, so moves to (-3, 10) and then (-8, 10) both become (0, 10) and
        // only the first is sent.
        if (int32_t(x) == m->lastX && int32_t(y) == m->lastY)
            return;
        m->lastX = int32_t(x);
        m->lastY = int32_t(y);
        screen_client_network_io_send_mousemove(io, 0, x, y);
        break;
    case 2: screen_client_network_io_send_mousedown(io, 0, x, y, 0); break;
    case 3: screen_client_network_io_send_mouseup(io, 0, x, y, 0); break;
    case 4: screen_client_network_io_send_mousedclick(io, 0, x, y); break;
    case 5: screen_client_network_io_send_hscroll(io, 0, x, y, event->extra); break;
    case 6: screen_client_network_io_send_vscroll(io, 0, x, y, event->extra); break;
    case 7: screen_client_network_io_send_right_mousedown(io, 0, x, y, 0); break;
    case 8: screen_client_network_io_send_right_mouseup(io, 0, x, y, 0); break;
    default: break;
    }
}

void remote_control_client_manager_end(remote_control_client_manager_s* m)
{
    remote_control_client_manager_leave(m);
    // Forgotten so that the first answer to a later request can name a new presenter.
    m->presenter = -1;
}

void remote_control_client_manager_presentation_started(remote_control_client_manager_s* m)
{
    // While control is held the presenter is kept, because its close is recognised by this number.
    if (m->state != REMOTE_CONTROL_CLIENT_IN_CONTROL)
        m->presenter = -1;
}

int remote_control_client_manager_state(const remote_control_client_manager_s* m)
{
    return m ? m->state : REMOTE_CONTROL_CLIENT_IDLE;
}

namespace {

ClientManager* clientManagerOf(screen_client_viewer_manager_s* v)
{
    return static_cast<ClientManager*>(v->data);
}

} // namespace

screen_client_viewer_manager_s* remote_control_client_manager_module(const screen_client_module_context_s& context)
{
    if (!context.core)
        return nullptr;
    remote_control_client_manager_config_s config;
    config.io = screen_client_connection(context.core);
    config.toaster = context.toaster;
    // The lambdas capture nothing; the core reaches them as the context set below.
    config.report = [](bool taken, void* core) {
        screen_client_set_state_viewer_control(static_cast<screen_client_s*>(core), taken);
    };
    config.glue = [](void* core) { return screen_client_get_glue(static_cast<screen_client_s*>(core)); };
    config.context = context.core;
    config.logger = context.logger;
    ClientManager* m = nullptr;
    if (remote_control_client_manager_create(&m, config) != 0)
        return nullptr;
    auto* module = new (std::nothrow) screen_client_viewer_manager_s{};
    if (!module) {
        // The module would have owned the manager, so it is freed here when the module cannot be
        // made.
        remote_control_client_manager_destroy(m);
        return nullptr;
    }
    module->data = m;
    module->handle = [](screen_client_viewer_manager_s* v, uint8_t peer, const screen_client_remote_control_event* e) {
        return remote_control_client_manager_handle_control_event(clientManagerOf(v), peer, e);
    };
    module->join_request = [](screen_client_viewer_manager_s* v, screen_client_join_result_fn result, void* context) {
        return remote_control_client_manager_join_request(clientManagerOf(v), result, context);
    };
    module->cancel_join = [](screen_client_viewer_manager_s* v) {
        return remote_control_client_manager_cancel_join_request(clientManagerOf(v));
    };
    module->leave = [](screen_client_viewer_manager_s* v) {
        return remote_control_client_manager_leave(clientManagerOf(v));
    };
    module->end_control = [](screen_client_viewer_manager_s* v) {
        remote_control_client_manager_end(clientManagerOf(v));
    };
    module->presentation_started = [](screen_client_viewer_manager_s* v) {
        remote_control_client_manager_presentation_started(clientManagerOf(v));
    };
    // The manager is freed first, since it is reached through the module that is deleted next.
    module->destroy = [](screen_client_viewer_manager_s* v) {
        remote_control_client_manager_destroy(clientManagerOf(v));
        delete v;
    };
    return module;
}
