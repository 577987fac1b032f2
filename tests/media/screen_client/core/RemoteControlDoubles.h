/*
 * Runs remote control against logs in memory instead of a desktop. RecordingPlatform holds the
 * logs, and platform() builds factories whose injectors, overlays and presenter inputs share them,
 * so the records remain when the session destroys those objects. In the other direction a test
 * feeds events through PresenterMouse::emit() and moves time with advance(). Each log has its own
 * lock. The toaster stands apart: it points to a ToastLog that it does not own and that must
 * outlive it.
 */
#pragma once

// Recording doubles of the remote-control platform: an injector that writes down every call and
// keeps what each owner holds down (buttons and keys) as the desktop would, pointer overlays that
// keep each slot's last place, lock and visibility, a presenter mouse the test moves by hand and a
// clock it sets by hand. A toaster that keeps where each text went. All may be called from any
// thread.

#include "media/screen_client/source/remote_control_platform.h"
#include "media/screen_client/source/screen_client_modules.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace remote_control_doubles {

struct InjectorLog {
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::map<uint8_t, std::set<std::string>> held; // per owner: "button1", "key65", ...
    int32_t pointerX = 0;
    int32_t pointerY = 0;

    // Hands over the calls so far and leaves the list empty, which lets a test check one step at a
    // time. What is held is not touched; all() reads without emptying.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    // An owner never seen gives an empty set, and looking it up adds no entry.
    std::set<std::string> heldBy(uint8_t owner) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = held.find(owner);
        return found == held.end() ? std::set<std::string>{} : found->second;
    }
    // Owners stay in the map with an empty set after their last release, so the sets are checked
    // and not the size of the map.
    bool nothingHeld() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::all_of(held.begin(), held.end(), [](const auto& entry) { return entry.second.empty(); });
    }
};

class RecordingInjector : public RemoteControlInjector {
public:
    explicit RecordingInjector(std::shared_ptr<InjectorLog> log) : m_log(std::move(log)) { }

    // Writes for example "move 1 10,20". The stored pointer place does not change here, only in
    // warp().
    void moveTo(uint8_t owner, int32_t x, int32_t y, bool dragging) override
    {
        add((dragging ? "drag " : "move ") + std::to_string(owner) + " " + point(x, y));
    }
    // Takes the lock itself because the call and the held set have to change together; add() would
    // try to lock the same mutex again. Releasing a button that is not held is written down but
    // changes nothing in the set.
    void button(uint8_t owner, int button, bool down, int32_t x, int32_t y) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        const std::string name = "button" + std::to_string(button);
        m_log->calls.push_back((down ? "down " : "up ") + std::to_string(owner) + " " + std::to_string(button) + " "
                               + point(x, y));
        if (down)
            m_log->held[owner].insert(name);
        else
            m_log->held[owner].erase(name);
    }
    // Recorded as one call that leaves nothing held, so no "down" or "up" entries appear for it.
    void doubleClick(uint8_t owner, int32_t x, int32_t y) override
    {
        add("dclick " + std::to_string(owner) + " " + point(x, y));
    }
    // The amounts use the point format: owner 1 scrolling 0 and -3 gives "scroll 1 0,-3".
    void scroll(uint8_t owner, int32_t horizontal, int32_t vertical) override
    {
        add("scroll " + std::to_string(owner) + " " + point(horizontal, vertical));
    }
    // The held entry depends on vk alone, so a key up matches its key down even if the name
    // differs. A null name is written as "?".
    void key(uint8_t owner, uint32_t vk, const char* keyName, bool down, uint64_t) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->calls.push_back(std::string(down ? "keydown " : "keyup ") + std::to_string(owner) + " "
                               + std::to_string(vk) + " " + (keyName ? keyName : "?"));
        const std::string name = "key" + std::to_string(vk);
        if (down)
            m_log->held[owner].insert(name);
        else
            m_log->held[owner].erase(name);
    }
    void warp(int32_t x, int32_t y) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->calls.push_back("warp " + point(x, y));
        m_log->pointerX = x;
        m_log->pointerY = y;
    }
    // Appears as a single "release" entry without an "up" for each button or key; only this
    // owner's set is emptied.
    void releaseAll(uint8_t owner) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->calls.push_back("release " + std::to_string(owner));
        m_log->held[owner].clear();
    }
    // Answers with the place of the last warp(), or with what a test wrote into the log, and
    // reports success each time.
    bool pointerLocation(int32_t* x, int32_t* y) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        *x = m_log->pointerX;
        *y = m_log->pointerY;
        return true;
    }

private:
    static std::string point(int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); }
    // For calls that change nothing but the list. It must not be called with the lock already
    // held.
    void add(std::string call)
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->calls.push_back(std::move(call));
    }
    std::shared_ptr<InjectorLog> m_log;
};

// The defaults describe a slot that is not there, and OverlayLog::slot() returns them for an
// unknown index.
struct OverlaySlot {
    bool exists = false;
    std::string name;
    bool hidden = false;
    bool locked = false;
    int32_t x = 0;
    int32_t y = 0;
};

struct OverlayLog {
    mutable std::mutex lock;
    std::map<int, OverlaySlot> slots;
    int closes = 0;

    OverlaySlot slot(int index) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = slots.find(index);
        return found == slots.end() ? OverlaySlot{} : found->second;
    }
};

class RecordingOverlays : public RemoteControlOverlays {
public:
    explicit RecordingOverlays(std::shared_ptr<OverlayLog> log) : m_log(std::move(log)) { }
    void create(int slot, const std::string& name, bool) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        // Replaces whatever the slot held before, so it starts visible, unlocked and at 0,0 again.
        m_log->slots[slot] = OverlaySlot{true, name, false, false, 0, 0};
    }
    void raise(int slot, bool pointer) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        // Raising without the pointer flag leaves a hidden slot hidden.
        if (pointer)
            m_log->slots[slot].hidden = false;
    }
    void hide(int slot) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->slots[slot].hidden = true;
    }
    // A slot that was never created gets an entry here too, but its exists stays false, so a test
    // can tell that create() was missing.
    void move(int slot, int32_t x, int32_t y) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->slots[slot].x = x;
        m_log->slots[slot].y = y;
    }
    void setLocked(int slot, bool locked) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->slots[slot].locked = locked;
    }
    void close(int slot) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->slots.erase(slot);
        // Counts each call, even for a slot that is not in the map.
        ++m_log->closes;
    }

private:
    std::shared_ptr<OverlayLog> m_log;
};

// The presenter's mouse, moved by the test (from any thread) while the session reads it.
struct PresenterMouse {
    mutable std::mutex lock;
    RemoteControlPresenterInput::Sink sink;
    std::vector<remote_control_rect_s> screens;
    int starts = 0;
    int stops = 0;

    bool reading() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return sink != nullptr;
    }
    // Hands the event to the session's sink: false when it is not reading.
    bool emit(const remote_control_presenter_event_s& event)
    {
        // The sink is called on a copy and without the lock, so it may itself lead to stop() or
        // screens(), which take that lock. An event already on its way can therefore still reach
        // the sink just after stop().
        RemoteControlPresenterInput::Sink copy;
        {
            std::lock_guard<std::mutex> hold(lock);
            copy = sink;
        }
        if (!copy)
            return false;
        copy(event);
        return true;
    }
};

class ScriptedPresenterInput : public RemoteControlPresenterInput {
public:
    explicit ScriptedPresenterInput(std::shared_ptr<PresenterMouse> mouse) : m_mouse(std::move(mouse)) { }
    bool start(Sink sink) override
    {
        std::lock_guard<std::mutex> hold(m_mouse->lock);
        // A second start replaces the earlier sink. The starts and stops counters let a test check
        // that the session pairs them.
        m_mouse->sink = std::move(sink);
        ++m_mouse->starts;
        return true;
    }
    void stop() override
    {
        std::lock_guard<std::mutex> hold(m_mouse->lock);
        m_mouse->sink = nullptr;
        ++m_mouse->stops;
    }
    std::vector<remote_control_rect_s> screens() override
    {
        std::lock_guard<std::mutex> hold(m_mouse->lock);
        return m_mouse->screens;
    }

private:
    std::shared_ptr<PresenterMouse> m_mouse;
};

// A copy of this struct shares the same logs and clock, since its members are shared pointers.
struct RecordingPlatform {
    std::shared_ptr<InjectorLog> injector = std::make_shared<InjectorLog>();
    std::shared_ptr<OverlayLog> overlays = std::make_shared<OverlayLog>();
    std::shared_ptr<PresenterMouse> mouse = std::make_shared<PresenterMouse>();
    // Milliseconds; only the test moves it.
    std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1'000'000);

    remote_control_platform_s platform() const
    {
        remote_control_platform_s p;
        // The factory holds its own reference to the log and can outlive this struct. Each call
        // makes a new injector that continues the same log.
        p.makeInjector = [log = injector] { return std::make_unique<RecordingInjector>(log); };
        p.makeOverlays = [log = overlays] { return std::make_unique<RecordingOverlays>(log); };
        p.makePresenterInput = [mouse = mouse] { return std::make_unique<ScriptedPresenterInput>(mouse); };
        p.monotonicMsec = [clock = clock] { return clock->load(); };
        return p;
    }
    // Can be const because it changes the number pointed to: from the start value, advance(500)
    // gives 1'000'500 to each platform made here.
    void advance(int64_t msec) const { *clock += msec; }
};

// A toaster that keeps "<where>: <text>" (where: main, over, every, at) per core.
struct ToastLog {
    mutable std::mutex lock;
    std::map<const void*, std::vector<std::string>> toasts;

    // The core's address serves only as a key and is never followed, so a test can still ask for
    // the toasts of a core that is gone.
    std::vector<std::string> of(const void* core) const
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = toasts.find(core);
        return found == toasts.end() ? std::vector<std::string>{} : found->second;
    }
    void add(const void* core, const std::string& where, const char* text)
    {
        std::lock_guard<std::mutex> hold(lock);
        // A null text is kept as an empty one, so the toast still counts: "over: ".
        toasts[core].push_back(where + ": " + (text ? text : ""));
    }
};

// Owned by its toaster and deleted in destroy; the log it points to is not.
struct ToasterData {
    ToastLog* log;
    const void* core;
};

inline screen_client_toaster_s* makeRecordingToaster(ToastLog* log, const void* core)
{
    auto* t = new screen_client_toaster_s{};
    t->data = new ToasterData{log, core};
    t->toast_at = [](screen_client_toaster_s* t, int32_t, int32_t, const char* text, int) {
        auto* d = static_cast<ToasterData*>(t->data);
        d->log->add(d->core, "at", text);
    };
    t->toast_over = [](screen_client_toaster_s* t, const screen_client_source_s*, const char* text, int) {
        auto* d = static_cast<ToasterData*>(t->data);
        d->log->add(d->core, "over", text);
    };
    t->toast_main_screen = [](screen_client_toaster_s* t, const char* text, int) {
        auto* d = static_cast<ToasterData*>(t->data);
        d->log->add(d->core, "main", text);
    };
    t->toast_every_screen = [](screen_client_toaster_s* t, const char* text, int) {
        auto* d = static_cast<ToasterData*>(t->data);
        d->log->add(d->core, "every", text);
    };
    t->destroy = [](screen_client_toaster_s* t) {
        // Goes first, since the pointer to it is read from the toaster deleted next.
        delete static_cast<ToasterData*>(t->data);
        delete t;
    };
    return t;
}

} // namespace remote_control_doubles
