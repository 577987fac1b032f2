#pragma once

// remote_control_host_manager: the presenter's side of remote control. A viewer's OPEN becomes a
// dialog for the presenter (through the worker's glue to the application, with the profile id the
// OPEN names and the viewer's name made one clean line): "allow" when one screen or all screens
// are shared, the refusal notice when a window is (the viewer's NACK follows its dismissal). A
// viewer has one request at most: its OPENs while its dialog is up, or while it controls, raise
// nothing. A viewer refused (by the presenter, for want of a slot or of anyone to ask) or that
// withdrew its request or left control may ask again only REMOTE_CONTROL_REQUEST_INTERVAL_MSEC
// later: its first OPEN before then is answered NACK at once and the others are dropped. Dropped
// requests are counted and the counts logged on one line at the first and at every tenfold. The
// presenter's answer comes back on any thread and is posted to the worker, where it is carried
// out: the first allow begins a remote-control session (the presenter is reported
// remote-controlled) and an allow adds the viewer as a controller (one slot per viewer) and
// answers ACK; a refusal, or no free slot (seven viewers control already), answers NACK. An
// answer is dropped, and nothing sent, when control ended since the request, the share stopped,
// or the viewer withdrew (PARTCLOSE). While a session runs, the controllers' control messages
// become input of the session (keys by VK, unmapped ones logged "ignoring unmapped key %d" and
// dropped); a controller's PARTCLOSE or UNEXPARTCLOSE removes it, and when only the presenter is
// left control ends: CLOSE to every viewer, "Control is no longer shared" for 3000 ms (on every
// screen when all screens are shared, over the screen when one is, none for a window) and the
// presenter is reported no longer remote-controlled. The core ends control too when the presenter
// ends it, stops sharing or closes.
//
// The interval is ten seconds: long enough that a viewer looping on its requests raises at most
// six dialogs a minute, short enough that a person who cancelled by mistake, or read the refusal's
// three-second toast and asks once more, is barely held up.
//
// Threads: everything runs on the worker thread, answers and the presenter's mouse included (both
// are posted there), so that viewer and presenter events are handled one at a time. Names from
// peers are data, kept to SCREEN_CLIENT_DISPLAY_NAME_MAX bytes cut where a character begins and
// shown only as one line (screen_client_display_name_line); they are never logged.

#include "media/screen_client/source/remote_control_host_session.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_modules.h"

#include <cstdint>

struct qlog_logger;
struct remote_control_host_manager_s;
struct screen_client_network_io;

enum {
    REMOTE_CONTROL_TOAST_MSEC = 3000,
    // Dialog kinds and answers.
    REMOTE_CONTROL_DIALOG_JOIN_REQUEST = 1,
    REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE = 2,
    REMOTE_CONTROL_ANSWER_ACKNOWLEDGED = 0,
    REMOTE_CONTROL_ANSWER_REFUSED = 1,
    REMOTE_CONTROL_ANSWER_ALLOWED = 2,
    // A viewer refused, or that withdrew, may ask again only this long after.
    REMOTE_CONTROL_REQUEST_INTERVAL_MSEC = 10000,
};

using remote_control_core_callback = void (*)(void* context);

// Makes the manager and its session on the installed platform: 0, or -1 with nothing made (no
// toaster, no connection, or no injector).
int remote_control_host_manager_create(remote_control_host_manager_s** out, screen_client_network_io* io,
                                       const char* presenter_name, screen_client_toaster_s* toaster,
                                       remote_control_core_callback remote_controlled_begin,
                                       remote_control_core_callback remote_controlled_end, void* context,
                                       const remote_control_platform_s& platform, qlog_logger* logger);
// The worker's forwarding functions: the dialog requester and the poster to the worker.
void remote_control_host_manager_set_dialog_callback(remote_control_host_manager_s* m,
                                                     const screen_client_glue_s* glue);
// A control message from the peer, with the core's current source: 0 when taken, else -1.
int remote_control_host_manager_handle_message(remote_control_host_manager_s* m, uint8_t session_id,
                                               const screen_client_source_s* source,
                                               const screen_client_remote_control_event* event);
void remote_control_host_manager_set_capture_scale(remote_control_host_manager_s* m, float scale);
// Ends control: 0, or -1 when no session ran.
int remote_control_host_manager_end(remote_control_host_manager_s* m);
void remote_control_host_manager_destroy(remote_control_host_manager_s* m);

bool remote_control_host_manager_is_active(const remote_control_host_manager_s* m);
remote_control_host_session_s* remote_control_host_manager_session(remote_control_host_manager_s* m);

// The core's presenter-side module on the installed platform: none when no injector is installed
// or the manager cannot be made.
screen_client_presenter_manager_s* remote_control_host_manager_module(const screen_client_module_context_s& context);
