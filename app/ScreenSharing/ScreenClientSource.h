#pragma once

// The selection windows' controller, one per process while a share-source selector lives: the
// share-source selector's SelectionWindows, made by the factory the application installs. It keeps
// one SelectionWindow per screen (made at the first setupMaskWindow, in the screens' order), dims
// the screens while the user chooses, punches the hole round the hovered or shared source (framed
// only on the screen that holds the source's top edge), frames the screen under the pointer,
// reports the capture windows' moves, clicks and Escape to the selector's handlers, and lets the
// mouse through once a source is chosen. While the user chooses, another application coming to the
// front brings our windows back after 0.1 s and, in window mode, asks the core to read the windows
// again (result event 1).
//
// Threads: the selector calls it on the core's worker thread; every call only queues its work to
// the main thread, in order, where the windows live. The pointer handler is called on the main
// thread under the lock that setMouseCallback takes, so a handler cleared on the worker is never
// called afterwards. The windows are deleted on the main thread when the controller goes.

#include "media/screen_client/source/x11/SelectionWindows.h"

#include <QColor>
#include <QMetaObject>
#include <QPainterPath>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo {

class SelectionWindow;

class ScreenClientSource : public SelectionWindows, public std::enable_shared_from_this<ScreenClientSource> {
public:
    static std::shared_ptr<ScreenClientSource> create();
    ~ScreenClientSource() override;

    void setSelectorObject(screen_client_source_selector_s* selector) override;
    void setupMaskWindow(screen_client_source_selector_s* selector) override;
    void startSelection() override;
    void punchHole(const SelectionRect& hole, const std::vector<SelectionRect>& occlusions) override;
    void frameScreenAtRect(const SelectionRect& rect) override;
    void showAllSelectionWindows() override;
    void windowSelectionHasBeenSet() override;
    void setMouseCallback(screen_client_pointer_handler_fn handler, void* context) override;
    void beginHostControlled() override;
    void endHostControlled() override;
    void unshare() override;
    void redraw() override;

    // Main thread: the windows (empty before the first setupMaskWindow) and whether the user is
    // choosing.
    const std::vector<SelectionWindow*>& selectionWindows() const { return m_windows; }
    bool selectionIsActive() const { return m_selectionIsActive; }

private:
    ScreenClientSource() = default;
    void onMain(std::function<void(ScreenClientSource&)> work);
    void makeWindows();
    void appSwitched();
    void pointer(int x, int y, int click);
    void cancelFromEscape();
    void result(int event);

    // Main thread only.
    std::vector<SelectionWindow*> m_windows;
    bool m_selectionIsActive = false;
    bool m_remoteControlled = false;
    QMetaObject::Connection m_restacked;

    std::mutex m_lock; // the record and the pointer handler
    screen_client_source_selector_s* m_selector = nullptr;
    screen_client_pointer_handler_fn m_handler = nullptr;
    void* m_handlerContext = nullptr;
};

} // namespace kivo
