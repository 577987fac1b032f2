#pragma once

// What the share-source selector asks of the selection windows (the mat over every screen, the
// hole and frame around the hovered or shared source, the pointer catchers). The application's
// Qt windows implement it; the selector calls it on the core's worker thread, and an
// implementation moves its window work to the GUI thread itself. Rectangles are root pixels,
// origin top-left, y down.

#include <cstdint>
#include <vector>

struct screen_client_source_selector_s;

// The selector's pointer handler: the pointer's root position, click 1 for a press and 0 for a
// move, and the handler's context.
using screen_client_pointer_handler_fn = void (*)(int32_t x, int32_t y, int click, void* context);

struct SelectionRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const SelectionRect&) const = default;
};

class SelectionWindows {
public:
    virtual ~SelectionWindows() = default;
    virtual void setSelectorObject(screen_client_source_selector_s* selector) { (void)selector; }
    virtual void setupMaskWindow(screen_client_source_selector_s* selector) { (void)selector; }
    virtual void startSelection() { }
    virtual void punchHole(const SelectionRect& hole, const std::vector<SelectionRect>& occlusions)
    {
        (void)hole;
        (void)occlusions;
    }
    virtual void frameScreenAtRect(const SelectionRect& rect) { (void)rect; }
    virtual void showAllSelectionWindows() { }
    virtual void windowSelectionHasBeenSet() { }
    virtual void setMouseCallback(screen_client_pointer_handler_fn handler, void* context)
    {
        (void)handler;
        (void)context;
    }
    virtual void beginHostControlled() { }
    virtual void endHostControlled() { }
    virtual void unshare() { }
    virtual void redraw() { }
};
