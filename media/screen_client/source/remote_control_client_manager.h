#pragma once

// remote_control_client_manager: the viewer's side of remote control. Idle, requested or in
// control. A join request sends OPEN (the viewer's profile id and display name) to every peer and
// waits; a second one while requested or in control does nothing. Cancel sends PARTCLOSE (only
// while requested; -1 otherwise); leave, when in control, sends PARTCLOSE, stops the viewer's
// input and toasts "You can no longer control the presenter's computer". The presenter's answer:
// ACK while requested puts the viewer in control (result 2, "You are now controlling %s's screen"
// with the presenter's name made one line, the viewer's input starts, the core reports control
// taken); NACK while requested refuses (result 1) and toasts "Your control request was denied".
// CLOSE or UNEXCLOSE while in control ends it as leave does, without sending. Toasts last 3000 ms
// on the main screen. The core also ends control when the presentation switches or ends, when
// viewing stops and when the client closes.
//
// Only the presenter answers and ends control. The relay names the sender of every control
// message (its peer byte) but not who presents, and any peer may address a viewer; so the peer
// whose ACK or NACK first answers this viewer's request is taken as the presenter, and from then
// on answers and ends of control are taken from it alone. Others, and answers nobody asked for,
// are dropped and counted (the count logged at the first and at every tenfold). What the viewer
// knows of the presenter is forgotten when the core ends control for a switched or ended
// presentation, unview or close, and when a presentation starts while the viewer does not control
// (its presenter may have reconnected under another peer byte). Until a presenter has answered
// once, a peer that answers before it is believed: the first answer in a presentation is the one
// the wire leaves unproven.
//
// While in control every input event of the viewer becomes one control message to the presenter:
// pointer moves (a move to the place last sent is skipped), buttons, double clicks and scrolls at
// the image's pixels (negative ones are sent as 0), and keys as VKs (screen_client_keymap) with
// the viewer's modifier word unchanged; a key code without a VK is logged "ignoring unmapped key
// %d" and dropped. A send that fails makes the operation answer -1; the state change stands.
//
// Threads: everything runs on the worker thread (the input events are posted there).

#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_modules.h"

#include <cstdint>

struct qlog_logger;
struct remote_control_client_manager_s;
struct screen_client_input_event_s;
struct screen_client_network_io;

enum {
    REMOTE_CONTROL_CLIENT_IDLE = 0,
    REMOTE_CONTROL_CLIENT_REQUESTED = 1,
    REMOTE_CONTROL_CLIENT_IN_CONTROL = 2,
    // Results given to the join request's callback.
    REMOTE_CONTROL_JOIN_REFUSED = 1,
    REMOTE_CONTROL_JOIN_ACCEPTED = 2,
};

// What the manager reports to the core: control taken (true) or ended (false).
using remote_control_client_report_fn = void (*)(bool taken, void* context);
// The worker's forwarding functions as they are now (none until the worker sets them).
using remote_control_client_glue_fn = const screen_client_glue_s* (*)(void* context);

struct remote_control_client_manager_config_s {
    screen_client_network_io* io = nullptr;
    screen_client_toaster_s* toaster = nullptr;
    remote_control_client_report_fn report = nullptr;
    remote_control_client_glue_fn glue = nullptr;
    void* context = nullptr;
    qlog_logger* logger = nullptr;
};

// 0, or -1 with nothing made (no connection or toaster).
int remote_control_client_manager_create(remote_control_client_manager_s** out,
                                         const remote_control_client_manager_config_s& config);
void remote_control_client_manager_destroy(remote_control_client_manager_s* m);

int remote_control_client_manager_join_request(remote_control_client_manager_s* m, screen_client_join_result_fn result,
                                               void* context);
int remote_control_client_manager_cancel_join_request(remote_control_client_manager_s* m);
int remote_control_client_manager_leave(remote_control_client_manager_s* m);
// The core's end of control (a switched or ended presentation, unview, close): leave, and forget
// the presenter.
void remote_control_client_manager_end(remote_control_client_manager_s* m);
// A presentation started (the relay's share): the presenter is forgotten unless this viewer
// controls.
void remote_control_client_manager_presentation_started(remote_control_client_manager_s* m);
// ACK, NACK, CLOSE or UNEXCLOSE from the peer: 0 when handled (taken or dropped), -1 for other
// types.
int remote_control_client_manager_handle_control_event(remote_control_client_manager_s* m, uint8_t peer,
                                                       const screen_client_remote_control_event* event);
// One input event of the viewer (screen_client_input_event_s).
void remote_control_client_manager_input(remote_control_client_manager_s* m, const screen_client_input_event_s* event);
int remote_control_client_manager_state(const remote_control_client_manager_s* m);

// The core's viewer-side module.
screen_client_viewer_manager_s* remote_control_client_manager_module(const screen_client_module_context_s& context);
