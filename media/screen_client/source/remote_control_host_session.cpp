/*
 * Shares one system pointer and one mouse button among a presenter and several viewers. Events
 * from both sides meet in handleSlotEvent once their positions are display coordinates: keys go
 * straight to the injector, while a pointer event first lets an overlay slot try takeOver and is
 * then acted on by the state the slot had. Slot state, the held flag and buttonOwner together
 * decide whose input moves the pointer and whose press is injected. Begin a session before adding
 * viewers, since begin sets the source that gives their starting place; end frees every slot, so
 * the same object can begin again.
 */
#include "media/screen_client/source/remote_control_host_session.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_keymap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

// Named, not anonymous: the session below holds its slots.
namespace remote_control_host_session_impl {

// A default Slot is a free one, so assigning Slot{} is how a slot is released. The presenter's
// slot keeps sessionId 0, which no viewer may use.
struct Slot {
    uint8_t sessionId = 0;
    int state = REMOTE_CONTROL_SLOT_FREE;
    bool presenter = false;
    // Set by the slot's press and cleared by its release; while the driving slot has it set,
    // takeOver leaves the pointer where it is.
    bool held = false;
    bool windows = false;
    // Where its pointer was last drawn.
    int32_t x = 0;
    int32_t y = 0;
};

} // namespace remote_control_host_session_impl

struct remote_control_host_session_s {
    qlog_logger* logger = nullptr;
    std::unique_ptr<RemoteControlInjector> injector;
    std::unique_ptr<RemoteControlPresenterInput> presenterInput;
    std::unique_ptr<RemoteControlOverlays> overlays;
    bool running = false;
    // True only when start succeeded, so that stop is called just for a reader that was started.
    bool readingPresenter = false;
    screen_client_source_s source = {};
    remote_control_local_event_fn localEvent = nullptr;
    void* localContext = nullptr;
    remote_control_host_session_impl::Slot slots[REMOTE_CONTROL_SLOTS];
    uint32_t buttonOwner = REMOTE_CONTROL_BUTTON_OWNER_NONE;
    // The presenter's own pointer in display coordinates, kept apart from the system pointer so
    // that relative moves can be added to it while a viewer drives.
    int32_t presenterX = 0;
    int32_t presenterY = 0;
    int32_t previousX = 0;
    int32_t previousY = 0;
    float captureScale = 1.0f;
    std::string presenterName;
    // One set for the whole session: a modifier held by one viewer also goes out with the keys of
    // another.
    uint64_t modifierFlags = 0;
};

namespace {

using Session = remote_control_host_session_s;
using Slot = remote_control_host_session_impl::Slot;

// Viewer ids are bytes, 255 at most, so the presenter's 1024 cannot collide with one, and 0 stays
// free to mean nobody.
uint32_t ownerValue(const Slot& slot)
{
    return slot.presenter ? uint32_t(REMOTE_CONTROL_BUTTON_OWNER_PRESENTER) : uint32_t(slot.sessionId);
}

// The slot must be an element of s->slots and not a copy, since the index comes from its address.
// The overlays know the slot by this index.
int slotIndex(const Session* s, const Slot& slot)
{
    return int(&slot - s->slots);
}

// Null after a driving viewer was removed; the next pointer event of an overlay slot then takes
// over with nobody to displace.
Slot* drivingSlot(Session* s)
{
    for (Slot& slot : s->slots)
        if (slot.state == REMOTE_CONTROL_SLOT_DRIVING)
            return &slot;
    return nullptr;
}

// Starts at 1 to keep the presenter out, and skips free slots because their sessionId is only the
// default.
Slot* viewerSlot(Session* s, uint8_t sessionId)
{
    for (int i = 1; i < REMOTE_CONTROL_SLOTS; ++i)
        if (s->slots[i].state != REMOTE_CONTROL_SLOT_FREE && s->slots[i].sessionId == sessionId)
            return &s->slots[i];
    return nullptr;
}

void makeWindows(Session* s, Slot& slot, const std::string& name)
{
    if (slot.windows)
        return;
    s->overlays->create(slotIndex(s, slot), name, slot.presenter);
    slot.windows = true;
}

void closeWindows(Session* s, Slot& slot)
{
    if (slot.windows)
        s->overlays->close(slotIndex(s, slot));
    slot.windows = false;
}

// Records the place of a driving slot too, although its overlay is hidden: takeOver redraws a
// displaced driver from it, and the end of the session returns the pointer to slot 0's.
void moveWindows(Session* s, Slot& slot, int32_t x, int32_t y)
{
    slot.x = x;
    slot.y = y;
    s->overlays->move(slotIndex(s, slot), x, y);
}

// Refuses even the present owner, so a second button pressed while the first is down is not
// injected.
bool takeButton(Session* s, const Slot& slot)
{
    if (s->buttonOwner != REMOTE_CONTROL_BUTTON_OWNER_NONE)
        return false;
    s->buttonOwner = ownerValue(slot);
    return true;
}

void releaseButton(Session* s, const Slot& slot)
{
    if (s->buttonOwner == ownerValue(slot))
        s->buttonOwner = REMOTE_CONTROL_BUTTON_OWNER_NONE;
}

void lockOthers(Session* s, const Slot& except)
{
    for (Slot& slot : s->slots)
        if (slot.windows)
            s->overlays->setLocked(slotIndex(s, slot), &slot != &except);
}

void unlockAll(Session* s)
{
    for (Slot& slot : s->slots)
        if (slot.windows)
            s->overlays->setLocked(slotIndex(s, slot), false);
}

int buttonOf(int kind)
{
    return kind == 7 || kind == 8 ? REMOTE_CONTROL_BUTTON_RIGHT : REMOTE_CONTROL_BUTTON_LEFT;
}

// Scrolling does not ask for the button, so a viewer can scroll while another slot holds it.
void injectScroll(Session* s, const Slot& slot, int kind, int32_t delta)
{
    if (slot.presenter)
        return;
    if (kind == 5)
        s->injector->scroll(slot.sessionId, delta, 0);
    else
        s->injector->scroll(slot.sessionId, 0, delta);
}

// Several codes share one flag: 17, 162 and 163 all give REMOTE_CONTROL_FLAG_CONTROL. Zero means
// no modifier, and injectKey then leaves the flags as they are.
uint64_t modifierFlagOf(uint32_t vk)
{
    switch (vk) {
    case 91: return REMOTE_CONTROL_FLAG_COMMAND;
    case 16:
    case 160:
    case 161: return REMOTE_CONTROL_FLAG_SHIFT;
    case 20: return REMOTE_CONTROL_FLAG_ALPHA_SHIFT;
    case 18:
    case 164:
    case 165: return REMOTE_CONTROL_FLAG_ALTERNATE;
    case 17:
    case 162:
    case 163: return REMOTE_CONTROL_FLAG_CONTROL;
    case 93: return REMOTE_CONTROL_FLAG_SECONDARY_FN;
    default: return 0;
    }
}

void injectKey(Session* s, const Slot& slot, const remote_control_input_event_s& event)
{
    if (slot.presenter || (event.kind != 1 && event.kind != 2))
        return;
    const uint32_t vk = uint32_t(event.x);
    const char* name = screen_client_keymap_vk_to_name(vk);
    if (!name)
        return;
    const bool down = event.kind == 1;
    // The flags change before the key is injected, so a modifier's down already carries its flag
    // and its up no longer does. From 0, VK 16 down is sent with 0x20000, so is a letter pressed
    // next, and VK 16 up is sent with 0.
    if (const uint64_t flag = modifierFlagOf(vk))
        s->modifierFlags = down ? (s->modifierFlags | flag) : (s->modifierFlags & ~flag);
    s->injector->key(slot.sessionId, vk, name, down, s->modifierFlags);
}

// Takes the system pointer over for the slot unless the driving slot holds the button.
void takeOver(Session* s, Slot& slot, int32_t x, int32_t y)
{
    Slot* driving = drivingSlot(s);
    if (driving && (driving->held || driving == &slot))
        return;
    if (driving) {
        // At most one slot may drive, so the old driver steps down first. Its overlay reappears at
        // its own recorded place, not where the system pointer is about to go.
        driving->state = REMOTE_CONTROL_SLOT_OVERLAY;
        s->overlays->move(slotIndex(s, *driving), driving->x, driving->y);
        s->overlays->raise(slotIndex(s, *driving), true);
    }
    slot.state = REMOTE_CONTROL_SLOT_DRIVING;
    s->overlays->hide(slotIndex(s, slot));
    s->injector->warp(x, y);
    moveWindows(s, slot, x, y);
}

// Finishes an event that arrived while the slot was an overlay. takeOver has run by then: either
// the slot now drives, or the driver holds the button and a move shifts only this slot's overlay.
void actFromOverlay(Session* s, Slot& slot, int kind, int32_t x, int32_t y, int32_t delta)
{
    switch (kind) {
    case 1: moveWindows(s, slot, x, y); break;
    case 2:
    case 7:
        if (!takeButton(s, slot))
            return;
        slot.held = true;
        lockOthers(s, slot);
        // The presenter's own press reaches the desktop by itself.
        if (!slot.presenter)
            s->injector->button(slot.sessionId, buttonOf(kind), true, x, y);
        break;
    // Nothing is injected here: a press that went through has made its slot the driving one, so
    // its release goes to actFromDriving.
    case 3:
    case 8:
        slot.held = false;
        releaseButton(s, slot);
        break;
    case 4:
        s->injector->warp(x, y);
        if (!takeButton(s, slot)) {
            qlog_printf(s->logger, QLOG_LOGGER_INFO, "Locked out in dummy!\n");
            return;
        }
        if (!slot.presenter)
            s->injector->doubleClick(slot.sessionId, x, y);
        releaseButton(s, slot);
        break;
    case 5:
    case 6: injectScroll(s, slot, kind, delta); break;
    default: break;
    }
}

void actFromDriving(Session* s, Slot& slot, int kind, int32_t x, int32_t y, int32_t delta)
{
    // The system pointer goes where a driver's input lands; its label follows.
    if (kind != 1 && (slot.x != x || slot.y != y))
        moveWindows(s, slot, x, y);
    switch (kind) {
    case 1:
        // The presenter's own mouse has moved the system pointer already.
        if (!slot.presenter)
            s->injector->moveTo(slot.sessionId, x, y, slot.held);
        moveWindows(s, slot, x, y);
        break;
    case 2:
    case 7:
        // Set before the button is asked for, so takeOver leaves a pressing driver alone even if
        // the press is refused.
        slot.held = true;
        if (!takeButton(s, slot)) {
            qlog_printf(s->logger, QLOG_LOGGER_INFO, "handle_master_mouse_down_event -  Locked out on master!\n");
            return;
        }
        lockOthers(s, slot);
        if (!slot.presenter)
            s->injector->button(slot.sessionId, buttonOf(kind), true, x, y);
        break;
    case 3:
    case 8:
        slot.held = false;
        // Only the owner's release is injected and unlocks the other pointers; from any other slot
        // it just clears held.
        if (s->buttonOwner == ownerValue(slot)) {
            if (!slot.presenter)
                s->injector->button(slot.sessionId, buttonOf(kind), false, x, y);
            unlockAll(s);
            releaseButton(s, slot);
        }
        break;
    case 4:
        // A double click owns the button only for the length of this case: it is refused while a
        // press is held and leaves nothing held afterwards.
        if (!takeButton(s, slot)) {
            qlog_printf(s->logger, QLOG_LOGGER_INFO, "handle_master_mouse_doubleclick_event - Locked out on master!\n");
            return;
        }
        if (!slot.presenter)
            s->injector->doubleClick(slot.sessionId, x, y);
        releaseButton(s, slot);
        break;
    case 5:
    case 6: injectScroll(s, slot, kind, delta); break;
    default: break;
    }
}

void handleSlotEvent(Session* s, Slot& slot, const remote_control_input_event_s& event, int32_t x, int32_t y)
{
    if (event.category == REMOTE_CONTROL_CATEGORY_KEY) {
        injectKey(s, slot, event);
        return;
    }
    if (event.category != REMOTE_CONTROL_CATEGORY_POINTER)
        return;
    const int index = slotIndex(s, slot);
    if (slot.state == REMOTE_CONTROL_SLOT_OVERLAY) {
        // The raise comes before takeOver, because a takeover hides this overlay. The branch is
        // chosen before the state changes, so an event that wins the pointer is still finished by
        // actFromOverlay.
        s->overlays->raise(index, true);
        takeOver(s, slot, x, y);
        actFromOverlay(s, slot, event.kind, x, y, event.delta);
    } else {
        s->overlays->raise(index, false);
        actFromDriving(s, slot, event.kind, x, y, event.delta);
    }
}

// A viewer's image pixel in display coordinates, inside the shared rectangle.
int32_t toDisplay(uint32_t value, float scale, int32_t origin, int32_t end)
{
    // The scale is a 32-bit float: 60 / 0.6f is a hair below 100, which is meant.
    const double scaled = std::trunc(double(value) / double(scale) + 1e-3) + double(origin);
    // The 1e-3 above lifts 99.999996 just over 100, so 60 at scale 0.6f with origin 200 gives 300,
    // not 299. The end itself lies outside the rectangle, hence the minus 1. For an empty
    // rectangle the max gives the origin, as std::clamp needs a low bound no greater than the high
    // one.
    const double last = std::max(double(origin), double(end) - 1.0);
    // Clamped while still a double, since the quotient may be larger than an int32_t can hold.
    return int32_t(std::clamp(scaled, double(origin), last));
}

bool onSomeScreen(Session* s, int32_t x, int32_t y)
{
    const std::vector<remote_control_rect_s> screens = s->presenterInput->screens();
    // With no screens reported there is nothing to check against, so every position passes.
    if (screens.empty())
        return true;
    return std::any_of(screens.begin(), screens.end(), [x, y](const remote_control_rect_s& r) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
}

void freeSlot(Session* s, Slot& slot)
{
    // Must come before the reset, which clears the windows flag; after it nothing would tell that
    // overlays are still open for this index.
    closeWindows(s, slot);
    slot = Slot{};
}

} // namespace

int remote_control_host_session_create(remote_control_host_session_s** out, const remote_control_platform_s& platform,
                                       qlog_logger* logger)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!platform.makeInjector)
        return -1;
    auto* s = new (std::nothrow) Session();
    if (!s)
        return -1;
    s->logger = logger;
    s->injector = platform.makeInjector();
    s->presenterInput = platform.makePresenterInput ? platform.makePresenterInput() : nullptr;
    s->overlays = platform.makeOverlays ? platform.makeOverlays() : nullptr;
    if (!s->injector) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "remote_control_host_session_create: no injector");
        delete s;
        return -1;
    }
    // Base class objects take the place of parts the platform does not supply, so later code calls
    // both without null checks.
    if (!s->presenterInput)
        s->presenterInput = std::make_unique<RemoteControlPresenterInput>();
    if (!s->overlays)
        s->overlays = std::make_unique<RemoteControlOverlays>();
    *out = s;
    return 0;
}

void remote_control_host_session_destroy(remote_control_host_session_s* s)
{
    if (!s)
        return;
    // Ending still uses the injector, the overlays and the presenter input, so it must run before
    // delete destroys them.
    end_remote_control_session(s);
    delete s;
}

int begin_remote_control_session(remote_control_host_session_s* s, const screen_client_source_s* source,
                                 const char* presenter_name, remote_control_local_event_fn local_event, void* context)
{
    // Beginning again is a restart: the end frees the viewers' slots too, and they have to be
    // added anew.
    if (s->running)
        end_remote_control_session(s);
    s->source = source ? *source : screen_client_source_s{};
    s->localEvent = local_event;
    s->localContext = context;
    const std::string name = presenter_name ? presenter_name : "";
    s->presenterName =
        name.substr(0, screen_client_utf8_prefix_length(name.data(), name.size(), REMOTE_CONTROL_PRESENTER_NAME_MAX));
    int32_t x = 0, y = 0;
    if (s->injector->pointerLocation(&x, &y)) {
        s->presenterX = x;
        s->presenterY = y;
    } else {
        s->presenterX = s->source.left;
        s->presenterY = s->source.top;
    }
    s->previousX = s->presenterX;
    s->previousY = s->presenterY;
    s->buttonOwner = REMOTE_CONTROL_BUTTON_OWNER_NONE;
    s->modifierFlags = 0;
    Slot& presenter = s->slots[0];
    presenter = Slot{};
    presenter.state = REMOTE_CONTROL_SLOT_DRIVING;
    presenter.presenter = true;
    makeWindows(s, presenter, s->presenterName);
    moveWindows(s, presenter, s->presenterX, s->presenterY);
    s->overlays->raise(0, false);
    // Set before start, because presenter events are dropped while running is false.
    s->running = true;
    // The sink only posts: the host manager hands each event back on the worker thread.
    s->readingPresenter = s->presenterInput->start([s](const remote_control_presenter_event_s& event) {
        if (s->localEvent)
            s->localEvent(&event, s->localContext);
    });
    if (!s->readingPresenter)
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "remote control: the presenter's mouse cannot be read");
    return 0;
}

int remote_control_host_session_add_controller(remote_control_host_session_s* s, const char* name, uint8_t session_id)
{
    if (session_id == 0)
        return -1;
    // One slot per viewer: a viewer that holds one already keeps it (and its label).
    if (viewerSlot(s, session_id))
        return 0;
    // Takes the lowest free slot: with 1 to 3 in use and 2 freed, the next viewer gets 2.
    for (int i = 1; i < REMOTE_CONTROL_SLOTS; ++i) {
        Slot& slot = s->slots[i];
        if (slot.state != REMOTE_CONTROL_SLOT_FREE)
            continue;
        slot = Slot{};
        slot.state = REMOTE_CONTROL_SLOT_OVERLAY;
        slot.sessionId = session_id;
        slot.x = s->source.left;
        slot.y = s->source.top;
        makeWindows(s, slot, name ? name : "");
        return 0;
    }
    return -1;
}

int remote_control_host_session_remove_controller(remote_control_host_session_s* s, uint8_t session_id)
{
    Slot* slot = session_id == 0 ? nullptr : viewerSlot(s, session_id);
    if (slot) {
        // The other pointers are locked on behalf of the button's owner, so they are unlocked only
        // if that is the viewer leaving.
        if (s->buttonOwner == session_id) {
            s->buttonOwner = REMOTE_CONTROL_BUTTON_OWNER_NONE;
            unlockAll(s);
        }
        s->injector->releaseAll(session_id);
        // If this viewer was driving, no slot drives until an overlay slot's next pointer event.
        freeSlot(s, *slot);
    }
    // Counted for an unknown id too. With the presenter and two viewers, removing one gives 2;
    // during a session, 1 means the presenter is alone.
    int count = 0;
    for (const Slot& each : s->slots)
        count += each.state != REMOTE_CONTROL_SLOT_FREE;
    return count;
}

void remote_control_host_session_handle_event(remote_control_host_session_s* s, uint8_t session_id,
                                              const remote_control_input_event_s* event)
{
    if (!event)
        return;
    Slot* slot = session_id == 0 ? nullptr : viewerSlot(s, session_id);
    if (!slot) {
        qlog_printf(s->logger, QLOG_LOGGER_INFO, "NO SESSION CURSOR for %p\n",
                    reinterpret_cast<void*>(uintptr_t(session_id)));
        return;
    }
    // Key events are converted too, but injectKey reads the raw event instead. A negative
    // coordinate becomes a huge unsigned value: at scale 1, -1 turns into 4294967295 and lands on
    // the rectangle's last column.
    const int32_t x = toDisplay(uint32_t(event->x), s->captureScale, s->source.left, s->source.right);
    const int32_t y = toDisplay(uint32_t(event->y), s->captureScale, s->source.top, s->source.bottom);
    handleSlotEvent(s, *slot, *event, x, y);
}

void remote_control_host_session_handle_presenter_event(remote_control_host_session_s* s,
                                                        const remote_control_presenter_event_s* event)
{
    if (!event || !s->running)
        return;
    Slot& presenter = s->slots[0];
    // While it drives, the presenter's pointer is the system pointer; else it follows the mouse.
    const bool drives = presenter.state == REMOTE_CONTROL_SLOT_DRIVING;
    // While the presenter is not driving, only the event's movement counts: from 300 with dx 5 the
    // presenter's pointer goes to 305, wherever the system pointer is.
    const int32_t x = drives ? event->x : s->presenterX + event->dx;
    const int32_t y = drives ? event->y : s->presenterY + event->dy;
    // Returning here leaves presenterX and presenterY at the last accepted place, and the next
    // movement is added to that.
    if (!onSomeScreen(s, x, y))
        return;
    // Without a held button no warp back is needed: handleSlotEvent below lets the presenter take
    // over.
    if (event->kind == 1 && !drives) {
        const Slot* driving = drivingSlot(s);
        if (driving && driving->held)
            s->injector->warp(driving->x, driving->y);
    }
    s->previousX = s->presenterX;
    s->previousY = s->presenterY;
    s->presenterX = x;
    s->presenterY = y;
    remote_control_input_event_s input;
    input.category = REMOTE_CONTROL_CATEGORY_POINTER;
    input.kind = event->kind;
    input.x = x;
    input.y = y;
    input.delta = event->delta;
    handleSlotEvent(s, presenter, input, x, y);
}

void remote_control_host_session_set_capture_scale(remote_control_host_session_s* s, float scale)
{
    // Otherwise the former scale stays in force, so toDisplay never divides by zero or NaN.
    if (std::isfinite(scale) && scale > 0.0f)
        s->captureScale = scale;
}

void remote_control_host_session_set_source(remote_control_host_session_s* s, const screen_client_source_s* source)
{
    // Recorded slot positions stay as they are; the new rectangle applies from the next viewer
    // event.
    if (source)
        s->source = *source;
}

void end_remote_control_session(remote_control_host_session_s* s)
{
    // Makes a second end do nothing, which destroy relies on after an explicit end.
    if (!s->running)
        return;
    if (s->readingPresenter)
        s->presenterInput->stop();
    s->readingPresenter = false;
    s->running = false;
    // The system pointer returns to where the presenter's own pointer was drawn.
    s->injector->warp(s->slots[0].x, s->slots[0].y);
    // Must follow the warp, which reads slot 0 before freeSlot resets it. Slot 0 needs no
    // releaseAll, since no button or key is injected for the presenter.
    for (int i = 0; i < REMOTE_CONTROL_SLOTS; ++i) {
        Slot& slot = s->slots[i];
        if (i > 0 && slot.state != REMOTE_CONTROL_SLOT_FREE)
            s->injector->releaseAll(slot.sessionId);
        freeSlot(s, slot);
    }
    s->buttonOwner = REMOTE_CONTROL_BUTTON_OWNER_NONE;
    s->modifierFlags = 0;
    // Cleared only after the reader was told to stop, because its sink reads both.
    s->localEvent = nullptr;
    s->localContext = nullptr;
}

bool remote_control_host_session_is_running(const remote_control_host_session_s* s)
{
    return s && s->running;
}

bool remote_control_host_session_has_controller(const remote_control_host_session_s* s, uint8_t session_id)
{
    if (!s || session_id == 0)
        return false;
    for (int i = 1; i < REMOTE_CONTROL_SLOTS; ++i)
        if (s->slots[i].state != REMOTE_CONTROL_SLOT_FREE && s->slots[i].sessionId == session_id)
            return true;
    return false;
}

int remote_control_host_session_slot_state(const remote_control_host_session_s* s, int slot)
{
    // An index outside 0 to 7 reads as free, like a null session.
    return s && slot >= 0 && slot < REMOTE_CONTROL_SLOTS ? s->slots[slot].state : REMOTE_CONTROL_SLOT_FREE;
}

uint32_t remote_control_host_session_button_owner(const remote_control_host_session_s* s)
{
    return s ? s->buttonOwner : 0;
}

uint64_t remote_control_host_session_modifier_flags(const remote_control_host_session_s* s)
{
    return s ? s->modifierFlags : 0;
}
