// The selection half of the screen-sharing core: choosing what to share (the screen under the
// pointer, all screens, a clicked screen or window) and keeping a shared window in view.

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/screen_client_private.h"

#include <event2/event.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

using Core = screen_client_s;

const char kWindowUnavailable[] = "The shared window is unavailable.";

// Edges count as inside, so touching sources share an edge: with screens at 0..1920 and
// 1920..3840, x = 1920 is in both and hitTest takes the one listed first.
bool contains(const screen_client_source_s& s, int32_t x, int32_t y)
{
    return x >= s.left && x <= s.right && y >= s.top && y <= s.bottom;
}

// The first source of the list that holds the point (edges included): its index, or -1.
int hitTest(const Core* c, int32_t x, int32_t y)
{
    // For windows the list is front to back after readSources, so the first hit is the window seen
    // at that point.
    for (int i = 0; i < c->source_count; ++i)
        if (contains(c->sources[i], x, y))
            return i;
    return -1;
}

// Reads the sources of a kind into the list; windows front-most first.
int readSources(Core* c, int kind)
{
    if (!c->selector) {
        c->source_count = 0;
        return -1;
    }
    int count = SCREEN_CLIENT_SOURCES_MAX;
    if (c->selector->ops->get_sources(c->selector, kind, c->sources, &count) != 0) {
        c->source_count = 0;
        return -1;
    }
    // Keeps every loop over source_count inside the array, whatever the selector reports: -1
    // becomes 0.
    c->source_count = std::clamp(count, 0, int(SCREEN_CLIENT_SOURCES_MAX));
    if (kind == SCREEN_CLIENT_SOURCES_WINDOWS)
        std::stable_sort(c->sources, c->sources + c->source_count,
                         [](const screen_client_source_s& a, const screen_client_source_s& b) {
                             // A higher key is nearer the front: keys 5, 9, 7 become 9, 7, 5, and
                             // equal keys keep the selector's order. hitTest and computeOccluders
                             // rely on this.
                             return a.stacking_key > b.stacking_key;
                         });
    return 0;
}

// The parts of the source at list position n covered by the sources in front of it (a strict
// overlap only): their count, written into `out`.
int computeOccluders(Core* c, int n, screen_client_occluder_s* out)
{
    const screen_client_source_s& s = c->sources[n];
    int count = 0;
    // Entries 0 to n - 1 are in front of n. Each adds at most one record, so this bound also keeps
    // out within SCREEN_CLIENT_OCCLUDERS_MAX entries; sources beyond it are not examined.
    for (int i = 0; i < std::min(n, int(SCREEN_CLIENT_OCCLUDERS_MAX)); ++i) {
        const screen_client_source_s& f = c->sources[i];
        const int32_t top = std::max(s.top, f.top);
        const int32_t left = std::max(s.left, f.left);
        const int32_t bottom = std::min(s.bottom, f.bottom);
        const int32_t right = std::min(s.right, f.right);
        // A source covering 0..100 with one in front at 60..150 gives 60..100; one starting at 100
        // gives 100..100, which is empty and dropped. The record points into c->sources, so that
        // pointer describes the window only until the next readSources.
        if (top < bottom && left < right)
            out[count++] = {top, left, bottom, right, &f};
    }
    return count;
}

void clearMask(Core* c)
{
    if (c->selector)
        c->selector->ops->show_mask(c->selector, nullptr, nullptr, 0);
}

// A null source means the selection was cancelled. Otherwise the pointer is to a caller's local
// copy, so a receiver that keeps the source must copy it.
void callSelection(Core* c, const screen_client_source_s* source)
{
    if (c->selection_callback)
        c->selection_callback(source, c->selection_context);
}

screen_client_source_s currentCopy(Core* c)
{
    screen_client_source_s copy;
    screen_client_current_source(c, &copy);
    return copy;
}

// Hovering at a point of an interactive selection.
void hover(Core* c, int32_t x, int32_t y)
{
    const int hit = hitTest(c, x, y);
    if (hit < 0) {
        if (screen_client_current_source(c, nullptr) != -1) {
            screen_client_set_current_source(c, nullptr, 0, nullptr);
            clearMask(c);
        }
        return;
    }
    // Moves within one source stop here, so the mask and the toast are not repeated for each of
    // them. onInvalidate clears the current source to get past this test.
    if (screen_client_current_source(c, nullptr) == c->sources[hit].id)
        return;
    screen_client_occluder_s occluders[SCREEN_CLIENT_OCCLUDERS_MAX];
    const int count = computeOccluders(c, hit, occluders);
    screen_client_set_current_source(c, &c->sources[hit], count, occluders);
    if (c->selector)
        c->selector->ops->show_mask(c->selector, &c->sources[hit], occluders, count);
    if (c->sources[hit].type == SCREEN_CLIENT_SOURCE_SCREEN)
        c->toaster->toast_over(c->toaster, &c->sources[hit], "Click anywhere on this screen to share it.",
                               1'000'000'000);
}

// Ends the selection with the source under the point. The callback runs while SELECTING is still
// set; the bit is cleared before the ended event is reported.
void click(Core* c, int32_t x, int32_t y)
{
    const int hit = hitTest(c, x, y);
    if (hit < 0) {
        // onCancel destroys the selector, so it is queued as an event of its own and runs after
        // onPointer returns, not inside its loop.
        event_active(c->cancel_event, 0, 0);
        return;
    }
    const screen_client_source_s chosen = c->sources[hit];
    screen_client_logf(c, QLOG_LOGGER_INFO, "Set selection %d %d %d %d\n", chosen.left, chosen.top, chosen.right,
                       chosen.bottom);
    screen_client_set_current_source(c, &chosen, 0, nullptr);
    if (c->selector) {
        c->selector->ops->clear_pointer_handler(c->selector);
        c->selector->ops->select_source(c->selector, &chosen);
    }
    const screen_client_source_s copy = currentCopy(c);
    callSelection(c, &copy);
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING);
    screen_client_report(c, SCREEN_CLIENT_EVENT_SELECTION_ENDED);
}

// The pointer's moves and clicks, handed over from the selector's thread.
void onPointer(evutil_socket_t, short, void* context)
{
    auto* c = static_cast<Core*>(context);
    // Several event_active calls can lead to one callback, so the whole queue is drained.
    for (;;) {
        Core::PointerInput input;
        {
            // Held for the queue only: hover and click run without it, so pointerHandler can add
            // input while a mask is drawn.
            std::lock_guard<std::mutex> hold(c->pointer_lock);
            if (c->pointer_inputs.empty())
                return;
            input = c->pointer_inputs.front();
            c->pointer_inputs.pop_front();
        }
        // Tested for each input: after a click has ended the selection, what was queued behind it
        // is dropped.
        if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING))
            continue;
        if (input.click)
            click(c, input.x, input.y);
        else
            hover(c, input.x, input.y);
    }
}

// Installed in the selector; called on its windows' thread. Moves that pile up are merged.
void pointerHandler(int32_t x, int32_t y, int click, void* context)
{
    auto* c = static_cast<Core*>(context);
    {
        std::lock_guard<std::mutex> hold(c->pointer_lock);
        // Only a move right behind another move replaces it. Moves to (1,1) and (5,5), a click and
        // a move to (9,9), queued before onPointer runs, leave (5,5), the click and (9,9), so no
        // move slips past a click.
        if (!click && !c->pointer_inputs.empty() && !c->pointer_inputs.back().click)
            c->pointer_inputs.back() = {x, y, 0};
        else
            c->pointer_inputs.push_back({x, y, click});
    }
    event_active(c->pointer_event, 0, 0);
}

void onInvalidate(evutil_socket_t, short, void* context)
{
    auto* c = static_cast<Core*>(context);
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING) || !c->window_mode)
        return;
    screen_client_logf(c, QLOG_LOGGER_INFO, "Invalidate window selection");
    readSources(c, SCREEN_CLIENT_SOURCES_WINDOWS);
    int32_t x = 0;
    int32_t y = 0;
    const bool known = c->selector && c->selector->ops->get_pointer_position(c->selector, &x, &y) == 0;
    // The same window may have moved or have new occluders under an unchanged id. Clearing the
    // current source makes hover treat it as new and draw the mask again.
    screen_client_set_current_source(c, nullptr, 0, nullptr);
    if (known)
        hover(c, x, y);
}

// Abandons a running selection; a cancel that comes after a click has already chosen is ignored.
// The owner gets both the ended event and a null source through the selection callback.
void onCancel(evutil_socket_t, short, void* context)
{
    auto* c = static_cast<Core*>(context);
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING))
        return;
    screen_client_logf(c, QLOG_LOGGER_INFO, "Cancel selection");
    screen_client_set_current_source(c, nullptr, 0, nullptr);
    if (c->selector) {
        c->selector->ops->clear_pointer_handler(c->selector);
        c->selector->ops->cancel(c->selector);
    }
    // Destroys the selector, so the selector's own cancel comes first. SELECTING is cleared
    // afterwards because screen_client_end_selection tests it.
    screen_client_end_selection(c);
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING);
    screen_client_report(c, SCREEN_CLIENT_EVENT_SELECTION_ENDED);
    callSelection(c, nullptr);
}

// The selector's reports (any thread): 1 the windows changed, 2 cancel.
void selectorEvent(int event, int, void* context)
{
    auto* c = static_cast<Core*>(context);
    if (event == 1)
        event_active(c->invalidate_event, 0, 0);
    else if (event == 2)
        event_active(c->cancel_event, 0, 0);
}

// The unsharing, selector making and clearing that begin select default and select virtual desktop.
int beginQuickSelection(Core* c, const char* name, screen_client_selection_callback callback, void* context)
{
    screen_client_logf(c, QLOG_LOGGER_INFO, "%s", name);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED)) {
        screen_client_logf(c, QLOG_LOGGER_INFO, "%s - SCREEN_CLIENT_PRIVATE_STATE_SHARED - unshare ", name);
        screen_client_unshare_internal(c);
        screen_client_logf(c, QLOG_LOGGER_INFO, "%s - SCREEN_CLIENT_PRIVATE_STATE_SHARED - unshare OK", name);
    }
    if (screen_client_ensure_selector(c) != 0) {
        screen_client_logf(c, QLOG_LOGGER_ERROR, "%s - screen_client_source_selector_init FAILED", name);
        return -1;
    }
    screen_client_logf(c, QLOG_LOGGER_INFO, "%s - screen_client_source_selector_init OK", name);
    c->selection_callback = callback;
    c->selection_context = context;
    screen_client_set_current_source(c, nullptr, 0, nullptr);
    c->selector->ops->begin_selection(c->selector);
    screen_client_logf(c, QLOG_LOGGER_INFO, "%s - begun_source_selection", name);
    return 0;
}

// Chooses `source` at once: current, selected, masked, handed to the selection callback.
void choose(Core* c, const screen_client_source_s& source)
{
    screen_client_set_current_source(c, &source, 0, nullptr);
    c->selector->ops->select_source(c->selector, &source);
    c->selector->ops->show_mask(c->selector, &source, nullptr, 0);
    const screen_client_source_s copy = currentCopy(c);
    callSelection(c, &copy);
}

// Starts a selection that click finishes or onCancel abandons later on the core's thread. A return
// of 0 means only that it has started; the chosen source arrives through the callback.
int selectInteractive(Core* c, bool windows, screen_client_selection_callback callback, void* context)
{
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED))
        return -1;
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED))
        screen_client_unshare_internal(c);
    if (screen_client_ensure_selector(c) != 0) {
        screen_client_logf(c, QLOG_LOGGER_ERROR, "%s - screen_client_source_selector_init FAILED",
                           windows ? "_screen_client_select_window" : "_screen_client_select_desktop");
        return -1;
    }
    screen_client_set_current_source(c, nullptr, 0, nullptr);
    c->selection_callback = callback;
    c->selection_context = context;
    c->window_mode = windows;
    if (readSources(c, windows ? SCREEN_CLIENT_SOURCES_WINDOWS : SCREEN_CLIENT_SOURCES_SCREENS) != 0)
        return -1;
    if (c->selector->ops->begin_selection(c->selector) != 0)
        return -1;
    if (c->selector->ops->set_pointer_handler(c->selector, pointerHandler, c) != 0)
        return -1;
    screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING);
    screen_client_report(c, SCREEN_CLIENT_EVENT_SELECTION_STARTED);
    int32_t x = 0;
    int32_t y = 0;
    if (c->selector->ops->get_pointer_position(c->selector, &x, &y) != 0)
        return -1;
    hover(c, x, y);
    if (windows)
        c->window_tracking = true;
    return 0;
}

// The first screen that overlaps the rectangle, for a toast; none when no screen does.
bool screenOverlapping(Core* c, const screen_client_source_s& rect, screen_client_source_s& out)
{
    // A local array leaves c->sources alone, since the stored occluders point into it.
    screen_client_source_s screens[16];
    int count = 16;
    if (!c->selector || c->selector->ops->get_sources(c->selector, SCREEN_CLIENT_SOURCES_SCREENS, screens, &count) != 0)
        return false;
    // Touching is not overlapping: a rectangle ending at 1920 misses a screen starting there. If
    // it spans two screens, the first listed is taken; out is untouched on false.
    for (int i = 0; i < count; ++i)
        if (std::max(rect.top, screens[i].top) < std::min(rect.bottom, screens[i].bottom)
            && std::max(rect.left, screens[i].left) < std::min(rect.right, screens[i].right)) {
            out = screens[i];
            return true;
        }
    return false;
}

// The screen is found from the rectangle last shown, as the window itself may be gone. With no
// such rectangle or no overlap, toast_over gets a null source.
void toastWindowUnavailable(Core* c)
{
    screen_client_source_s screen{};
    const bool found = c->has_previous && screenOverlapping(c, c->previous, screen);
    c->toaster->toast_over(c->toaster, found ? &screen : nullptr, kWindowUnavailable, SCREEN_CLIENT_TOAST_MSEC);
}

bool sameRect(const screen_client_source_s& a, const screen_client_source_s& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// One look for the shared window in a fresh list.
void lookForWindow(Core* c)
{
    if (readSources(c, SCREEN_CLIENT_SOURCES_WINDOWS) != 0)
        return;
    screen_client_source_s current;
    const int64_t currentId = screen_client_current_source(c, &current);
    // A slide show in front of a shared presentation window takes the share over.
    const bool presentation = current.flags & SCREEN_CLIENT_SOURCE_FLAG_PRESENTATION;
    int found = -1;
    // The first match from the front wins. With presentation 5 shared and slide show 7 in front,
    // the search stops at 7 and the share moves to it, while 5 stays in remembered if 7 is not
    // flagged as a presentation itself.
    for (int i = 0; i < c->source_count && found < 0; ++i)
        if (c->sources[i].id == currentId
            || (presentation && (c->sources[i].flags & SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW)))
            found = i;
    if (found < 0) {
        if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED))
            return;
        // The window may be missing only briefly, so sharing ends after several misses in a row:
        // with a limit of 3, say, three misses each arm the retry and the fourth unshares. Finding
        // the window resets the count.
        if (c->window_misses < SCREEN_CLIENT_WINDOW_MISSES_MAX) {
            ++c->window_misses;
            screen_client_logf(c, QLOG_LOGGER_INFO, "Not found count is %d %ld\n", c->window_misses,
                               static_cast<long>(currentId));
            clearMask(c);
            const timeval wait{0, SCREEN_CLIENT_WINDOW_MISS_WAIT_USEC};
            evtimer_add(c->miss_timer, &wait);
            return;
        }
        toastWindowUnavailable(c);
        screen_client_unshare_internal(c);
        return;
    }
    c->window_misses = 0;
    const screen_client_source_s source = c->sources[found];
    // The two buffers alternate: spare takes the new occluders while shown keeps those of the last
    // mask for comparison. If buffer 0 is drawn, it becomes shown and buffer 1 the next spare.
    screen_client_occluder_s* spare = c->occluder_buffers[c->spare_buffer];
    const screen_client_occluder_s* shown = c->occluder_buffers[1 - c->spare_buffer];
    const int count = source.type == SCREEN_CLIENT_SOURCE_WINDOW ? computeOccluders(c, found, spare) : 0;
    screen_client_set_current_source(c, &source, count, spare);
    if (source.flags & SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN) {
        // has_previous also limits the toast to the first off-screen look, and being false it
        // forces a redraw when the window returns. The reset follows the toast, which reads
        // previous to find the screen.
        if (c->has_previous)
            toastWindowUnavailable(c);
        c->has_previous = false;
        clearMask(c);
        return;
    }
    bool changed = !c->has_previous || !sameRect(source, c->previous) || count != c->shown_count;
    for (int i = 0; i < count && !changed; ++i)
        changed = spare[i].top != shown[i].top || spare[i].left != shown[i].left || spare[i].bottom != shown[i].bottom
            || spare[i].right != shown[i].right;
    if (changed) {
        c->selector->ops->show_mask(c->selector, &source, spare, count);
        c->shown_count = count;
        c->spare_buffer = 1 - c->spare_buffer;
    }
    c->previous = source;
    c->has_previous = true;
}

} // namespace

int screen_client_selection_init(screen_client_s* c)
{
    // With no descriptor and no timeout, these events run only through event_active. After a
    // partial failure the ones made stay in the record for screen_client_selection_destroy.
    c->invalidate_event = event_new(c->base, -1, 0, onInvalidate, c);
    c->cancel_event = event_new(c->base, -1, 0, onCancel, c);
    c->pointer_event = event_new(c->base, -1, 0, onPointer, c);
    return c->invalidate_event && c->cancel_event && c->pointer_event ? 0 : -1;
}

// Skips null events and resets the pointers, so it copes with a partly failed init or a second
// call. The selector should be gone by then, since its reports activate these events.
void screen_client_selection_destroy(screen_client_s* c)
{
    for (event* e : {c->invalidate_event, c->cancel_event, c->pointer_event})
        if (e)
            event_free(e);
    c->invalidate_event = c->cancel_event = c->pointer_event = nullptr;
}

// After a return of 0 c->selector is not null, because a new selector counts as made only if init
// also fills in the pointer.
int screen_client_ensure_selector(screen_client_s* c)
{
    if (c->selector)
        return 0;
    return screen_client_source_selector_init(&c->selector, selectorEvent, c) == 0 && c->selector ? 0 : -1;
}

void screen_client_set_current_source(screen_client_s* c, const screen_client_source_s* source, int occluder_count,
                                      const screen_client_occluder_s* occluders)
{
    std::lock_guard<std::recursive_mutex> hold(c->source_lock);
    if (source) {
        // Copied first, so source may point into the record itself.
        const screen_client_source_s copy = *source;
        c->current_id = copy.id;
        c->current = copy;
        // A presentation window is kept so that the share can return to it after a slide show. A
        // later source without the flag leaves it in place; clearing the source forgets it.
        if (copy.flags & SCREEN_CLIENT_SOURCE_FLAG_PRESENTATION) {
            c->remembered = copy;
            c->has_remembered = true;
        }
    } else {
        c->current_id = -1;
        c->current = {};
        c->remembered = {};
        c->has_remembered = false;
    }
    c->occluder_count = std::clamp(occluders ? occluder_count : 0, 0, int(SCREEN_CLIENT_OCCLUDERS_MAX));
    if (c->occluder_count > 0)
        std::memmove(c->occluders, occluders, sizeof(screen_client_occluder_s) * size_t(c->occluder_count));
}

void screen_client_end_selection(screen_client_s* c)
{
    c->window_tracking = false;
    c->window_misses = 0;
    if (c->miss_timer)
        evtimer_del(c->miss_timer);
    c->has_previous = false;
    if (c->selector) {
        c->selector->ops->clear_pointer_handler(c->selector);
        clearMask(c);
        c->selector->ops->destroy(c->selector);
        c->selector = nullptr;
    }
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SELECTING))
        c->toaster->toast_at(c->toaster, 0, 0, "", 0);
}

// Shares the screen under the pointer at once, without SELECTING or a pointer handler. If the
// pointer is outside every screen it returns -1 and the callback is not called.
int screen_client_select_default(screen_client_s* c, screen_client_selection_callback callback, void* context)
{
    static const char kName[] = "_screen_client_select_default";
    if (beginQuickSelection(c, kName, callback, context) != 0)
        return -1;
    int32_t x = 0;
    int32_t y = 0;
    if (const int err = c->selector->ops->get_pointer_position(c->selector, &x, &y)) {
        screen_client_logf(c, QLOG_LOGGER_ERROR, "%s - get_mouse_position FAILED err: %x", kName,
                           static_cast<unsigned>(err));
        return -1;
    }
    screen_client_logf(c, QLOG_LOGGER_INFO, "%s - get_mouse_position OK", kName);
    c->window_mode = false;
    if (const int err = readSources(c, SCREEN_CLIENT_SOURCES_SCREENS)) {
        screen_client_logf(c, QLOG_LOGGER_ERROR, "%s - set_selection_sources FAILED err: %x", kName,
                           static_cast<unsigned>(err));
        return -1;
    }
    screen_client_logf(c, QLOG_LOGGER_INFO, "%s - set_selection_sources OK", kName);
    const int hit = hitTest(c, x, y);
    if (hit < 0)
        return -1;
    const screen_client_source_s screen = c->sources[hit];
    screen_client_logf(c, QLOG_LOGGER_INFO, "Sharing default desktop rect: %d %d %d %d\n", screen.left, screen.top,
                       screen.right, screen.bottom);
    choose(c, screen);
    return 0;
}

// Builds one source that covers all screens. It is not in the list, and its id is 0, so it still
// differs from the -1 that means no source.
int screen_client_select_virtual_desktop(screen_client_s* c, screen_client_selection_callback callback, void* context)
{
    static const char kName[] = "_screen_client_select_virtual_desktop";
    if (beginQuickSelection(c, kName, callback, context) != 0)
        return -1;
    if (readSources(c, SCREEN_CLIENT_SOURCES_SCREENS) != 0)
        return -1;
    // The union starts from zeros and so takes in the origin. Screens at 0..1920 and 1920..3840
    // across, both 0..1080 down, give top 0, left 0, bottom 1080, right 3840.
    screen_client_source_s all{};
    all.type = SCREEN_CLIENT_SOURCE_ALL_SCREENS;
    all.capture_scale = 1.0f;
    for (int i = 0; i < c->source_count; ++i) {
        const screen_client_source_s& s = c->sources[i];
        all.top = std::min(all.top, s.top);
        all.left = std::min(all.left, s.left);
        all.bottom = std::max(all.bottom, s.bottom);
        all.right = std::max(all.right, s.right);
        // One scale stands for the whole desktop: that of the last listed screen whose left edge
        // is 0, or 1.0 when there is none.
        if (s.left == 0)
            all.capture_scale = s.capture_scale;
    }
    screen_client_logf(c, QLOG_LOGGER_INFO, "Sharing virtual desktop rect: %d %d %d %d  capture scale: %f\n", all.left,
                       all.top, all.right, all.bottom, static_cast<double>(all.capture_scale));
    choose(c, all);
    return 0;
}

int screen_client_select_desktop(screen_client_s* c, screen_client_selection_callback callback, void* context)
{
    return selectInteractive(c, false, callback, context);
}

int screen_client_select_window(screen_client_s* c, screen_client_selection_callback callback, void* context)
{
    return selectInteractive(c, true, callback, context);
}

// While a retry is pending, regular looks are skipped; they would add misses between retries and
// reach the limit early.
void screen_client_track_window(screen_client_s* c)
{
    if (!c->window_tracking || !c->selector || evtimer_pending(c->miss_timer, nullptr))
        return;
    lookForWindow(c);
}

void screen_client_retry_missing_window(screen_client_s* c)
{
    if (!c->window_tracking || !c->selector)
        return;
    screen_client_source_s current;
    screen_client_current_source(c, &current);
    // If slide show 7 is missing and 5 is remembered, 5 becomes current and the look below
    // searches for it. A slide show still in the list is found too, since 5 carries the
    // presentation flag.
    if ((current.flags & SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW) && c->has_remembered) {
        const screen_client_source_s remembered = c->remembered;
        screen_client_set_current_source(c, &remembered, 0, nullptr);
    }
    lookForWindow(c);
}
