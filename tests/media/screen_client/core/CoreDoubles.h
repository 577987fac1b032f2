/*
 * Lets a test stand in for the modules around the core and read back what the core asked of them.
 * The factories from recordingModules() put the same CoreRecorder pointer into the data field of
 * each object they make, and the objects' callbacks add to that recorder under its lock. Nothing
 * made here owns the recorder, so it must outlive all of them. PointerWindows also works the other
 * way: the code under test installs a handler and the test fires it with pointer().
 */
#pragma once

// Recording doubles of the screen-sharing core's neighbours: a toaster that keeps its texts, the
// two remote-control managers that keep the control messages they were given, and selection
// windows that keep the pointer handler so that a test can move and click as the user does. All
// may be called from any thread.

#include "media/screen_client/source/screen_client_modules.h"
#include "media/screen_client/source/x11/SelectionWindows.h"

#include <mutex>
#include <string>
#include <vector>

// The getters return copies made under the lock, so a test can look at them while the core goes on
// recording. toasts and toastPlaces grow together, and the same index means the same toast.
struct CoreRecorder {
    mutable std::mutex lock;
    std::vector<std::string> toasts;
    std::vector<uint32_t> presenterTypes;
    std::vector<uint32_t> viewerTypes;
    std::vector<screen_client_source_s> toastPlaces; // where each toast over a source went

    std::vector<std::string> toastTexts() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return toasts;
    }
    size_t toastCount(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const std::string& t : toasts)
            n += t == text;
        return n;
    }
    std::vector<uint32_t> presenter() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return presenterTypes;
    }
    std::vector<uint32_t> viewer() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return viewerTypes;
    }
    // A null or empty text is kept in neither list, which keeps their indexes equal. A toast that
    // is not over a source gets a zeroed place.
    void addToast(const char* text, const screen_client_source_s* where = nullptr)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (text && *text) {
            toasts.emplace_back(text);
            toastPlaces.push_back(where ? *where : screen_client_source_s{});
        }
    }
};

inline screen_client_modules_s recordingModules(CoreRecorder* r)
{
    screen_client_modules_s m;
    // Each call makes a new toaster, but all write to the one recorder, so with two cores the
    // counts are sums over both.
    m.makeToaster = [r](const screen_client_module_context_s&) {
        auto* t = new screen_client_toaster_s{};
        t->data = r;
        // The callbacks are plain function pointers and cannot capture r, so they get it back from
        // data. The position and the last number are not recorded.
        t->toast_at = [](screen_client_toaster_s* t, int32_t, int32_t, const char* text, int) {
            static_cast<CoreRecorder*>(t->data)->addToast(text);
        };
        t->toast_over = [](screen_client_toaster_s* t, const screen_client_source_s* s, const char* text, int) {
            static_cast<CoreRecorder*>(t->data)->addToast(text, s);
        };
        t->toast_main_screen = [](screen_client_toaster_s* t, const char* text, int) {
            static_cast<CoreRecorder*>(t->data)->addToast(text);
        };
        t->toast_every_screen = [](screen_client_toaster_s* t, const char* text, int) {
            static_cast<CoreRecorder*>(t->data)->addToast(text);
        };
        t->destroy = [](screen_client_toaster_s* t) { delete t; };
        return t;
    };
    m.makePresenterManager = [r](const screen_client_module_context_s&) {
        auto* p = new screen_client_presenter_manager_s{};
        p->data = r;
        p->set_glue = [](screen_client_presenter_manager_s*, const screen_client_glue_s*) {};
        // Keeps only the event's type, which is read without a check for null, and reports 0 each
        // time.
        p->handle = [](screen_client_presenter_manager_s* p, uint8_t, const screen_client_remote_control_event* e,
                       const screen_client_source_s*) {
            auto* r = static_cast<CoreRecorder*>(p->data);
            std::lock_guard<std::mutex> hold(r->lock);
            r->presenterTypes.push_back(e->event_type);
            return 0;
        };
        p->tick = [](screen_client_presenter_manager_s*, float) {};
        p->end = [](screen_client_presenter_manager_s*) { return 0; };
        p->destroy = [](screen_client_presenter_manager_s* p) { delete p; };
        return p;
    };
    m.makeViewerManager = [r](const screen_client_module_context_s&) {
        auto* v = new screen_client_viewer_manager_s{};
        v->data = r;
        v->handle = [](screen_client_viewer_manager_s* v, uint8_t, const screen_client_remote_control_event* e) {
            auto* r = static_cast<CoreRecorder*>(v->data);
            std::lock_guard<std::mutex> hold(r->lock);
            r->viewerTypes.push_back(e->event_type);
            return 0;
        };
        // Never calls the result function, so a join request stays unanswered with this double. A
        // test that needs control granted has to supply another manager.
        v->join_request = [](screen_client_viewer_manager_s*, screen_client_join_result_fn, void*) { return 0; };
        v->cancel_join = [](screen_client_viewer_manager_s*) { return 0; };
        v->leave = [](screen_client_viewer_manager_s*) { return 0; };
        v->end_control = [](screen_client_viewer_manager_s*) {};
        v->destroy = [](screen_client_viewer_manager_s* v) { delete v; };
        return v;
    };
    return m;
}

// Selection windows that keep the selector's pointer handler and the masks shown.
class PointerWindows : public SelectionWindows {
public:
    // Installing a null handler takes the old one away; hasHandler() and pointer() then return
    // false.
    void setMouseCallback(screen_client_pointer_handler_fn handler, void* context) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handler = handler;
        m_context = context;
    }
    void punchHole(const SelectionRect& hole, const std::vector<SelectionRect>& occlusions) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Adds to a history instead of replacing the last mask, so the newest one is at the end.
        m_holes.push_back({hole, occlusions});
    }
    // As the user's pointer: false when no handler is installed.
    bool pointer(int32_t x, int32_t y, int click)
    {
        screen_client_pointer_handler_fn handler;
        void* context;
        {
            // The handler is copied under the lock but called after it is released. It may then
            // call punchHole() or setMouseCallback(), which take the same non-recursive lock and
            // would otherwise hang.
            std::lock_guard<std::mutex> hold(m_lock);
            handler = m_handler;
            context = m_context;
        }
        if (!handler)
            return false;
        handler(x, y, click, context);
        return true;
    }
    bool hasHandler() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_handler != nullptr;
    }
    struct Hole {
        SelectionRect hole;
        std::vector<SelectionRect> occlusions;
    };
    std::vector<Hole> holes() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_holes;
    }

private:
    mutable std::mutex m_lock;
    screen_client_pointer_handler_fn m_handler = nullptr;
    void* m_context = nullptr;
    std::vector<Hole> m_holes;
};
