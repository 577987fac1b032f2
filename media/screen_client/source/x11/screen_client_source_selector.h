#pragma once

// The share-source selector: knows the presenter's screens and windows, turns windows into share
// sources through the window filter, drives the selection windows, and tells our own windows to
// hide from capture (screens listed, selector destroyed) or to show (windows listed).
//
// The core makes one with screen_client_source_selector_init and calls its twelve operations on
// its worker thread; the display layer keeps the window list fresh on its own thread while the
// selector lives, and its desktop, active-window and monitor changes reach the selection-result
// callback as event 1 (on that thread). The selection windows' controller is one per process,
// made at the first init and released by destroy. Operations answer 0, or -1 without a selector
// or without the controller where it is needed. Window titles are never logged.

#include "media/screen_client/source/screen_client_source.h"
#include "media/screen_client/source/x11/SelectionWindows.h"

#include <functional>
#include <memory>

class DisplayServer;
class WindowVisibility;

// event: 1 the windows changed and must be read again, 2 cancel; then 0 and the context.
using screen_client_selection_result_fn = void (*)(int event, int zero, void* context);

enum {
    SCREEN_CLIENT_SOURCES_SCREENS = 1,
    SCREEN_CLIENT_SOURCES_WINDOWS = 2,
};

struct screen_client_source_selector_ops_s {
    int (*set_pointer_handler)(screen_client_source_selector_s* s, screen_client_pointer_handler_fn handler,
                               void* context);
    int (*clear_pointer_handler)(screen_client_source_selector_s* s);
    int (*get_pointer_position)(screen_client_source_selector_s* s, int32_t* x, int32_t* y);
    int (*begin_selection)(screen_client_source_selector_s* s);
    // kind 1 screens, 2 windows; count: capacity in, records written out.
    int (*get_sources)(screen_client_source_selector_s* s, int kind, screen_client_source_s* records, int* count);
    int (*show_mask)(screen_client_source_selector_s* s, const screen_client_source_s* source,
                     const screen_client_occluder_s* occluders, int count);
    int (*select_source)(screen_client_source_selector_s* s, const screen_client_source_s* source);
    int (*cancel)(screen_client_source_selector_s* s);
    int (*unused)(screen_client_source_selector_s* s);
    int (*remote_controlled_begin)(screen_client_source_selector_s* s);
    int (*remote_controlled_end)(screen_client_source_selector_s* s);
    int (*destroy)(screen_client_source_selector_s* s);
};

struct screen_client_source_selector_s {
    const screen_client_source_selector_ops_s* ops;
    int64_t selected_id;
    int32_t selected_type;
    uint8_t off_screen;
    uint8_t window_mode;
    uint8_t remote_controlled;
    screen_client_selection_result_fn result;
    void* result_context;
    struct Private;
    Private* p;
};

// What the selector works with, installed once by the application-facing client (tests install
// doubles). makeWindows makes the selection windows' controller (may answer nullptr).
struct screen_client_source_selector_services_s {
    std::shared_ptr<DisplayServer> display;
    std::function<std::shared_ptr<SelectionWindows>()> makeWindows;
    WindowVisibility* visibility = nullptr; // nullptr: WindowVisibility::shared()
};
void screen_client_source_selector_install(const screen_client_source_selector_services_s& services);

// -1 without installed display services.
int screen_client_source_selector_init(screen_client_source_selector_s** out, screen_client_selection_result_fn result,
                                       void* context);

// The owners whose windows the filter treats specially: what they need for a window to be offered,
// and the flags their windows get.
struct screen_client_owner_rule_s {
    const char* owner;
    enum { ALWAYS, NEEDS_TITLE, TITLE_NOT_OWNER_NAME } kept;
    bool presentation; // flags by title: slide-show prefix 0x10, another title 8, none without one
};
extern const screen_client_owner_rule_s screen_client_owner_rules[3];

struct DisplayWindow;
// The window filter: fills `record` (zeroed first) and answers whether the window is offered.
// `keyLeft` is the capacity left, which becomes the stacking key.
bool screen_client_source_selector_filter(const DisplayWindow& window, int32_t keyLeft, screen_client_source_s* record);
