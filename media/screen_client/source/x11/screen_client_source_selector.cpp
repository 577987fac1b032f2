/*
 * Offers screens and windows for sharing, remembers the chosen source and drives the windows that
 * mark it. Callers work through a table of functions on a selector made by init, which ties
 * together a display server, an optional shared set of selection windows and a visibility switch.
 * Each listing also records whether screens or windows were asked for last, and showMask relies on
 * that to choose how to draw. The latest selection in turn shapes the next window listing. Display
 * changes reach the caller through its result callback until destroy unhooks it.
 */
#include "media/screen_client/source/x11/screen_client_source_selector.h"

#include "media/screen_client/source/x11/DisplayServer.h"
#include "media/screen_client/source/x11/WindowVisibility.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// Read by the filter, which compares the owner name exactly. The last field tells whether the
// title decides a presentation flag.
const screen_client_owner_rule_s screen_client_owner_rules[3] = {
    {"Microsoft PowerPoint", screen_client_owner_rule_s::ALWAYS, true},
    {"Microsoft Excel", screen_client_owner_rule_s::NEEDS_TITLE, false},
    {"Microsoft Word", screen_client_owner_rule_s::TITLE_NOT_OWNER_NAME, false},
};

namespace {

const char kSlideShowPrefix[] = "PowerPoint Slide Show - ";

std::mutex g_lock; // the installed services and the process-wide controller
screen_client_source_selector_services_s g_services;
// Created by the first init that finds none and shared by later ones. destroy() drops this
// reference, and the next init then makes a new set.
std::shared_ptr<SelectionWindows> g_controller;

} // namespace

// Named, not anonymous: the selector's private part below holds one.
namespace screen_client_source_selector_impl {

// Desktop, active-window and monitor changes: the windows must be read again.
class ActiveSpaceObserver : public DisplayWatcher {
public:
    explicit ActiveSpaceObserver(screen_client_source_selector_s* s) : m_selector(s) { }
    void desktopChanged() override { tell(); }
    void activeWindowChanged() override { tell(); }
    void monitorsChanged() override { tell(); }

private:
    // Runs on whichever thread the display server calls its watcher from. A selector without a
    // callback simply ignores the change.
    void tell()
    {
        if (m_selector->result)
            m_selector->result(1, 0, m_selector->result_context);
    }
    // Not owned. destroy() takes the observer off the display before it deletes the selector.
    screen_client_source_selector_s* m_selector;
};

} // namespace screen_client_source_selector_impl

// The display and the windows are shared with others, the visibility switch is borrowed, and the
// observer belongs to this selector.
struct screen_client_source_selector_s::Private {
    std::shared_ptr<DisplayServer> display;
    std::shared_ptr<SelectionWindows> controller;
    WindowVisibility* visibility = nullptr;
    std::unique_ptr<screen_client_source_selector_impl::ActiveSpaceObserver> observer;
};

namespace {

// Null for a null selector and also when the installed services make no windows, so callers must
// check the result.
SelectionWindows* controllerOf(screen_client_source_selector_s* s)
{
    return s && s->p ? s->p->controller.get() : nullptr;
}

int setPointerHandler(screen_client_source_selector_s* s, screen_client_pointer_handler_fn handler, void* context)
{
    SelectionWindows* windows = controllerOf(s);
    if (!windows)
        return -1;
    windows->setMouseCallback(handler, context);
    return 0;
}

int clearPointerHandler(screen_client_source_selector_s* s)
{
    return setPointerHandler(s, nullptr, nullptr);
}

int getPointerPosition(screen_client_source_selector_s* s, int32_t* x, int32_t* y)
{
    if (!s || !x || !y)
        return -1;
    // A pointer on no screen of ours has no position to give.
    return s->p->display->pointer(*x, *y) ? 0 : -1;
}

int beginSelection(screen_client_source_selector_s* s)
{
    SelectionWindows* windows = controllerOf(s);
    if (!windows)
        return -1;
    // The mask window gets its selector before the selection starts.
    windows->setupMaskWindow(s);
    windows->startSelection();
    return 0;
}

// The windows as the list gives them: none with a screen selected; with a window selected, the
// ones in front of it and itself.
std::vector<DisplayWindow> windowList(screen_client_source_selector_s* s)
{
    // The answer depends on the last selectSource() call, not on the kind of list being asked for.
    if (s->selected_type == SCREEN_CLIENT_SOURCE_SCREEN || s->selected_type == SCREEN_CLIENT_SOURCE_ALL_SCREENS)
        return {};
    std::vector<DisplayWindow> list = s->p->display->windows();
    if (s->selected_type == SCREEN_CLIENT_SOURCE_WINDOW && s->selected_id != -1) {
        // The list runs from front to back, so cutting after the match drops what lies behind it:
        // with A, B, C and B selected, A and B remain. If the selected window is not in the list,
        // the list stays whole.
        auto selected = std::find_if(list.begin(), list.end(),
                                     [&](const DisplayWindow& w) { return int64_t(w.id) == s->selected_id; });
        if (selected != list.end())
            list.erase(selected + 1, list.end());
    }
    return list;
}

// Turns a position and size into edges, with bottom and right just past the end: y 100 and height
// 50 give bottom 150.
void fillRect(screen_client_source_s* record, const DisplayRect& r)
{
    record->top = r.y;
    record->left = r.x;
    record->bottom = r.y + r.height;
    record->right = r.x + r.width;
}

// On entry count is the capacity of records, on return the number written; monitors beyond the
// capacity are left out.
int readScreens(screen_client_source_selector_s* s, screen_client_source_s* records, int* count)
{
    s->p->visibility->hide();
    const std::vector<DisplayMonitor> monitors = s->p->display->monitors();
    int written = 0;
    for (size_t i = 0; i < monitors.size() && written < *count; ++i) {
        screen_client_source_s& r = records[written++];
        memset(&r, 0, sizeof r);
        // The id is the monitor's place in the current list, so it names a monitor only as long as
        // that order holds.
        r.id = static_cast<int64_t>(i);
        fillRect(&r, monitors[i].bounds);
        r.type = SCREEN_CLIENT_SOURCE_SCREEN;
    }
    *count = written;
    // Makes showMask() frame whole screens from now on.
    s->window_mode = 0;
    return 0;
}

int readWindows(screen_client_source_selector_s* s, screen_client_source_s* records, int* count)
{
    s->p->visibility->reveal();
    const std::vector<DisplayWindow> list = windowList(s);
    const int capacity = *count;
    int kept = 0;
    // The key falls as windows go further back: with a capacity of 10 the first three get 10, 9
    // and 8. The filter writes into the next free slot even when it rejects a window, and the
    // following window then overwrites that slot.
    for (const DisplayWindow& w : list)
        if (kept < capacity && screen_client_source_selector_filter(w, capacity - kept, &records[kept]))
            ++kept;
    *count = kept;
    const bool selectedWindow = s->selected_type == SCREEN_CLIENT_SOURCE_WINDOW && s->selected_id != -1;
    const bool selectedKept =
        std::any_of(records, records + kept, [&](const screen_client_source_s& r) { return r.id == s->selected_id; });
    if (selectedWindow) {
        // A selected window that is there but not on screen (minimised, on another desktop) comes
        // back as one extra record, so that the core keeps sharing it. The flag follows it both
        // ways, so that every flip redraws the frame.
        bool appended = false;
        for (const DisplayWindow& w : list) {
            // Needs a free slot, and a window that is on screen is never added this way, even if
            // the filter rejected it for another reason.
            if (selectedKept || int64_t(w.id) != s->selected_id || w.onScreen || kept >= capacity)
                continue;
            screen_client_source_s& r = records[kept];
            memset(&r, 0, sizeof r);
            r.id = w.id;
            fillRect(&r, w.bounds);
            // The lowest key in the result. A slot is still free here, so each window kept above
            // has a key of at least 2.
            r.stacking_key = 1;
            r.type = SCREEN_CLIENT_SOURCE_WINDOW;
            r.flags = SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN;
            *count = ++kept;
            appended = true;
            break;
        }
        // Redraws only on a change, not on each listing. Without a selected window the flag is
        // left as it was.
        if (uint8_t(appended) != s->off_screen) {
            s->off_screen = appended;
            if (SelectionWindows* windows = controllerOf(s))
                windows->redraw();
        }
    }
    s->window_mode = 1;
    return 0;
}

// A kind that is neither screens nor windows succeeds and leaves count untouched. Null records are
// accepted only with a count of zero or less.
int getSources(screen_client_source_selector_s* s, int kind, screen_client_source_s* records, int* count)
{
    if (!s || !count)
        return -1;
    if (kind != SCREEN_CLIENT_SOURCES_SCREENS && kind != SCREEN_CLIENT_SOURCES_WINDOWS)
        return 0;
    if (*count > 0 && !records)
        return -1;
    if (kind == SCREEN_CLIENT_SOURCES_SCREENS)
        return readScreens(s, records, count);
    return readWindows(s, records, count);
}

// Takes edges in the order top, left, bottom, right and returns x, y, width, height: 100, 50, 400,
// 650 becomes 50, 100, 600, 300.
SelectionRect rectOf(int32_t top, int32_t left, int32_t bottom, int32_t right)
{
    return {left, top, right - left, bottom - top};
}

int showMask(screen_client_source_selector_s* s, const screen_client_source_s* source,
             const screen_client_occluder_s* occluders, int count)
{
    SelectionWindows* windows = controllerOf(s);
    if (!windows)
        return -1;
    // With no source the rectangle is empty. Window mode still passes it on together with the
    // occluders, while screen mode then draws nothing.
    const SelectionRect rect =
        source ? rectOf(source->top, source->left, source->bottom, source->right) : SelectionRect{};
    std::vector<SelectionRect> covered;
    for (int i = 0; occluders && i < count; ++i)
        covered.push_back(rectOf(occluders[i].top, occluders[i].left, occluders[i].bottom, occluders[i].right));
    // Set by the last getSources() call, so the drawing follows the kind of list read last and not
    // the type of the source given.
    if (s->window_mode)
        windows->punchHole(rect, covered);
    else if (source && source->type == SCREEN_CLIENT_SOURCE_ALL_SCREENS)
        windows->showAllSelectionWindows();
    else if (source && source->type == SCREEN_CLIENT_SOURCE_SCREEN)
        windows->frameScreenAtRect(rect);
    return 0;
}

// A null source clears the selection, with id -1 standing for none. The selection windows are told
// first; without them the choice is still stored.
int selectSource(screen_client_source_selector_s* s, const screen_client_source_s* source)
{
    if (!s)
        return -1;
    if (SelectionWindows* windows = controllerOf(s))
        windows->windowSelectionHasBeenSet();
    s->selected_id = source ? source->id : -1;
    s->selected_type = source ? source->type : 0;
    return 0;
}

int cancel(screen_client_source_selector_s* s)
{
    return selectSource(s, nullptr);
}

// Fills a slot in the table, so that calling it gives an error instead of going through a null
// pointer.
int unused(screen_client_source_selector_s*)
{
    return -1;
}

int remoteControlled(screen_client_source_selector_s* s, bool begin)
{
    if (!s)
        return -1;
    // Kept on the selector even when there are no windows to show it.
    s->remote_controlled = begin;
    if (SelectionWindows* windows = controllerOf(s)) {
        if (begin)
            windows->beginHostControlled();
        else
            windows->endHostControlled();
    }
    return 0;
}

int remoteControlledBegin(screen_client_source_selector_s* s)
{
    return remoteControlled(s, true);
}
int remoteControlledEnd(screen_client_source_selector_s* s)
{
    return remoteControlled(s, false);
}

// Undoes init. The order matters at the end: the watcher is removed before the observer is deleted
// along with the private part, since a change reported later would reach freed memory. Stopping
// the tracking pairs with the start in init.
int destroy(screen_client_source_selector_s* s)
{
    if (!s)
        return -1;
    s->p->visibility->hide();
    if (SelectionWindows* windows = controllerOf(s))
        windows->unshare();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Only the set this selector uses is dropped, so a newer one made since stays. Other
        // selectors holding the same set keep it alive through their own reference.
        if (g_controller == s->p->controller)
            g_controller.reset();
    }
    s->p->display->setWatcher(nullptr);
    s->p->display->stopTracking();
    delete s->p;
    delete s;
    return 0;
}

// Filled by position, so the order must match the struct. It has static lifetime, which lets each
// selector keep a plain pointer to it.
const screen_client_source_selector_ops_s kOperations = {
    setPointerHandler,
    clearPointerHandler,
    getPointerPosition,
    beginSelection,
    getSources,
    showMask,
    selectSource,
    cancel,
    unused,
    remoteControlledBegin,
    remoteControlledEnd,
    destroy,
};

} // namespace

// Decides whether a window is offered and fills its record. The record is cleared first, so a
// rejected window may leave a cleared or partly filled one; only the result tells whether to use
// it. Layers 0 to 6 pass, and the key must be above zero.
bool screen_client_source_selector_filter(const DisplayWindow& window, int32_t keyLeft, screen_client_source_s* record)
{
    memset(record, 0, sizeof *record);
    if (!window.onScreen || window.ownHidden || window.layer < 0 || window.layer > 6 || keyLeft <= 0)
        return false;
    record->id = window.id;
    fillRect(record, window.bounds);
    record->stacking_key = keyLeft;
    record->type = SCREEN_CLIENT_SOURCE_WINDOW;
    for (const screen_client_owner_rule_s& rule : screen_client_owner_rules) {
        if (window.owner != rule.owner)
            continue;
        // An Excel window without a title is dropped.
        if (rule.kept == screen_client_owner_rule_s::NEEDS_TITLE && window.title.empty())
            return false;
        // A window titled exactly "Microsoft Word" is dropped, while one with an empty title is
        // kept.
        if (rule.kept == screen_client_owner_rule_s::TITLE_NOT_OWNER_NAME && window.title == rule.owner)
            return false;
        if (rule.presentation && !window.title.empty())
            record->flags = window.title.rfind(kSlideShowPrefix, 0) == 0 ? SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW
                                                                         : SCREEN_CLIENT_SOURCE_FLAG_PRESENTATION;
    }
    return true;
}

// Affects selectors made afterwards; existing ones keep the services they took at their own init.
void screen_client_source_selector_install(const screen_client_source_selector_services_s& services)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_services = services;
}

// Fails, leaving out untouched, when out is null or no display has been installed. Selection
// windows are optional: without them the listing and selecting still work, but the calls that need
// windows return -1.
int screen_client_source_selector_init(screen_client_source_selector_s** out, screen_client_selection_result_fn result,
                                       void* context)
{
    if (!out)
        return -1;
    screen_client_source_selector_services_s services;
    std::shared_ptr<SelectionWindows> controller;
    {
        // Held while the windows are looked up and made, so that two inits at once end up with the
        // same set.
        std::lock_guard<std::mutex> hold(g_lock);
        services = g_services;
        if (!services.display)
            return -1;
        if (!g_controller && services.makeWindows)
            g_controller = services.makeWindows();
        controller = g_controller;
    }
    auto* s = new screen_client_source_selector_s{};
    s->ops = &kOperations;
    s->selected_id = -1;
    s->result = result;
    s->result_context = context;
    s->p = new screen_client_source_selector_s::Private;
    s->p->display = services.display;
    s->p->controller = controller;
    // The process-wide switch stands in when the services bring none.
    s->p->visibility = services.visibility ? services.visibility : &WindowVisibility::shared();
    s->p->observer = std::make_unique<screen_client_source_selector_impl::ActiveSpaceObserver>(s);
    // The windows are shared, so each init points them at its own selector.
    if (controller)
        controller->setSelectorObject(s);
    // Set once the selector is filled in, because the watcher may be called from another thread,
    // and before tracking starts, so that the first changes find it in place.
    s->p->display->setWatcher(s->p->observer.get());
    s->p->display->startTracking();
    *out = s;
    return 0;
}
