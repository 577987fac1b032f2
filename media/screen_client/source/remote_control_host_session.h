#pragma once

// remote_control_host_session: the presenter's side of one remote-control session. Slot 0 is the
// presenter, slots 1 to 7 hold the viewers in control (by their session ids, the relay's peer
// bytes), one slot per viewer. Each slot is free, driving (it moves the system pointer; at most
// one slot drives) or overlay (its pointer is drawn by the overlays). The mouse button belongs to
// one controller at a time: the button owner is 0 (nobody), 1024 (the presenter) or the session
// id of the viewer that holds it; while someone holds it the other pointers are drawn locked.
//
// Viewers' input arrives as pixels of the shared image and becomes display coordinates:
// x' = trunc(x / capture scale) + the source's left (y likewise with its top), held inside the
// shared rectangle. A controller that is not driving takes over the system pointer with its next
// event, unless the driving one holds the button. Viewers' buttons, double clicks, scrolls and
// keys are injected; the presenter's never are, since the desktop delivers the presenter's own
// input itself (the session only keeps the presenter's pointer, overlay and button ownership). The
// physical mouse cannot be detached from the system pointer: while a driving viewer holds the
// button, a move of the presenter's is undone by moving the system pointer back to the viewer's
// pointer, and only the presenter's overlay follows the mouse. A presenter position outside every
// screen is dropped.
//
// A removed controller's button and keys are released (and the button freed for the others); at
// the end everyone's are, and the system pointer returns to the presenter's own pointer.
//
// Threads: every function runs on the screen-sharing client's worker thread; the presenter's
// events are posted there by the host manager. Texts given to it are copied.

#include "media/screen_client/source/remote_control_platform.h"
#include "media/screen_client/source/screen_client_source.h"

#include <cstdint>

struct qlog_logger;
struct remote_control_host_session_s;

enum {
    REMOTE_CONTROL_SLOTS = 8,
    REMOTE_CONTROL_BUTTON_OWNER_NONE = 0,
    REMOTE_CONTROL_BUTTON_OWNER_PRESENTER = 1024,
    // The presenter's display name is kept to this many bytes (cut where a character begins).
    REMOTE_CONTROL_PRESENTER_NAME_MAX = 40,
    REMOTE_CONTROL_SLOT_FREE = 0,
    REMOTE_CONTROL_SLOT_DRIVING = 1,
    REMOTE_CONTROL_SLOT_OVERLAY = 2,
};

// An input event of the session: category 1 pointer (kinds 1 move, 2 left down, 3 left up,
// 4 double click, 5 horizontal and 6 vertical scroll of `delta`, 7 right down, 8 right up;
// x and y) or 2 key (kinds 1 down, 2 up; x the VK, y the viewer's modifier word).
struct remote_control_input_event_s {
    int32_t category = 0;
    int32_t kind = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t delta = 0;
};

enum {
    REMOTE_CONTROL_CATEGORY_POINTER = 1,
    REMOTE_CONTROL_CATEGORY_KEY = 2,
};

// The modifier flags kept for the keys controllers hold (by VK).
enum : uint64_t {
    REMOTE_CONTROL_FLAG_ALPHA_SHIFT = 0x10000,
    REMOTE_CONTROL_FLAG_SHIFT = 0x20000,
    REMOTE_CONTROL_FLAG_CONTROL = 0x40000,
    REMOTE_CONTROL_FLAG_ALTERNATE = 0x80000,
    REMOTE_CONTROL_FLAG_COMMAND = 0x100000,
    REMOTE_CONTROL_FLAG_SECONDARY_FN = 0x800000,
};

// Called with each presenter event on the presenter input's thread (the host manager posts it on).
using remote_control_local_event_fn = void (*)(const remote_control_presenter_event_s* event, void* context);

// Makes the session and its platform parts (the injector is required): 0, or -1 with nothing made.
int remote_control_host_session_create(remote_control_host_session_s** out, const remote_control_platform_s& platform,
                                       qlog_logger* logger);
void remote_control_host_session_destroy(remote_control_host_session_s* s);

// Begins with the shared source (copied), the presenter's display name and the sink of the
// presenter's events: the presenter drives from the system pointer's place. Always 0.
int begin_remote_control_session(remote_control_host_session_s* s, const screen_client_source_s* source,
                                 const char* presenter_name, remote_control_local_event_fn local_event, void* context);
// A viewer takes the first free slot (overlay): 0, or -1 when none is free or the id is 0. A viewer
// holds one slot at most: adding one that holds a slot already changes nothing and answers 0.
int remote_control_host_session_add_controller(remote_control_host_session_s* s, const char* name, uint8_t session_id);
// Frees the viewer's slot and releases what it holds: the slots in use afterwards, the
// presenter's included (unchanged for id 0, which is never a viewer's).
int remote_control_host_session_remove_controller(remote_control_host_session_s* s, uint8_t session_id);
// A viewer's input event.
void remote_control_host_session_handle_event(remote_control_host_session_s* s, uint8_t session_id,
                                              const remote_control_input_event_s* event);
// An event of the presenter's own mouse.
void remote_control_host_session_handle_presenter_event(remote_control_host_session_s* s,
                                                        const remote_control_presenter_event_s* event);
// The scale of the frame last captured (the image's size over the source's); others than a
// positive finite number are ignored.
void remote_control_host_session_set_capture_scale(remote_control_host_session_s* s, float scale);
// The shared source as it is now (copied).
void remote_control_host_session_set_source(remote_control_host_session_s* s, const screen_client_source_s* source);
void end_remote_control_session(remote_control_host_session_s* s);

// For tests and logs.
bool remote_control_host_session_is_running(const remote_control_host_session_s* s);
// Whether the viewer holds a slot.
bool remote_control_host_session_has_controller(const remote_control_host_session_s* s, uint8_t session_id);
int remote_control_host_session_slot_state(const remote_control_host_session_s* s, int slot);
uint32_t remote_control_host_session_button_owner(const remote_control_host_session_s* s);
uint64_t remote_control_host_session_modifier_flags(const remote_control_host_session_s* s);
