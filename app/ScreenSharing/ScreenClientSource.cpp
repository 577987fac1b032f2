/*
 * Drives a set of per-screen overlay windows from calls made on another thread. Calls that touch
 * the windows go through onMain, which queues a closure holding a strong reference, so they run in
 * call order after the caller has returned. Input flows back from the windows through weak
 * references into pointer() and result(), which read the handlers under m_lock.
 * m_selectionIsActive, touched only by queued work, decides whether the screens are dimmed and
 * whether a restack takes the pointer back. setupMaskWindow has to come first, since the other
 * calls loop over the windows it makes.
 */
#include "app/ScreenSharing/ScreenClientSource.h"

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingCoordinates.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "platform/DispatchQueue.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace kivo {

namespace {

QRect toRect(const SelectionRect& r)
{
    return QRect(r.x, r.y, r.width, r.height);
}

} // namespace

std::shared_ptr<ScreenClientSource> ScreenClientSource::create()
{
    // The constructor is private, so make_shared can't reach it. The object must be owned by a
    // shared_ptr, because onMain calls shared_from_this.
    return std::shared_ptr<ScreenClientSource>(new ScreenClientSource);
}

ScreenClientSource::~ScreenClientSource()
{
    // The last reference may go on the worker; the windows live on the main thread.
    std::vector<SelectionWindow*> windows = std::move(m_windows);
    QMetaObject::Connection restacked = m_restacked;
    // onMain can't be used here: shared_from_this fails once the last reference is gone. The
    // closure therefore takes copies of the pointers and the connection and never touches this
    // object.
    DispatchQueue::main()->async([windows, restacked] {
        QObject::disconnect(restacked);
        for (SelectionWindow* window : windows)
            delete window;
    });
}

void ScreenClientSource::onMain(std::function<void(ScreenClientSource&)> work)
{
    // The strong reference keeps the controller alive until the work has run, even if the caller
    // drops its own in the meantime.
    DispatchQueue::main()->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void ScreenClientSource::setSelectorObject(screen_client_source_selector_s* selector)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_selector = selector;
}

void ScreenClientSource::makeWindows()
{
    const bool translucent = SharingDisplay::shared().isComposited();
    // The windows keep these callbacks and the controller owns the windows, so a strong reference
    // here would be a cycle and the destructor would never run.
    const std::weak_ptr<ScreenClientSource> weak = weak_from_this();
    int index = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* window = new SelectionWindow(
            screen, index++, translucent,
            [weak](int x, int y, int click) {
                if (auto self = weak.lock())
                    self->pointer(x, y, click);
            },
            [weak] {
                if (auto self = weak.lock())
                    self->cancelFromEscape();
            });
        m_windows.push_back(window);
    }
}

// The selector is stored at once on the calling thread, the windows follow later on the main
// thread. Windows left from an earlier selection are used again.
void ScreenClientSource::setupMaskWindow(screen_client_source_selector_s* selector)
{
    setSelectorObject(selector);
    onMain([](ScreenClientSource& self) {
        if (self.m_windows.empty())
            self.makeWindows();
        // Only the first window takes the grabs; a grab belongs to one window at a time.
        for (size_t i = 0; i < self.m_windows.size(); ++i)
            self.m_windows[i]->restoreSelectionAbility(i == 0);
        self.m_selectionIsActive = true;
    });
}

void ScreenClientSource::startSelection()
{
    onMain([](ScreenClientSource& self) {
        // One connection serves every later selection. A second one would run appSwitched twice
        // for each restack.
        if (self.m_restacked)
            return;
        const std::weak_ptr<ScreenClientSource> weak = self.weak_from_this();
        self.m_restacked = QObject::connect(&SharingDisplay::shared(), &SharingDisplay::restacked, [weak] {
            if (auto source = weak.lock())
                source->appSwitched();
        });
    });
}

void ScreenClientSource::appSwitched()
{
    // Main thread, 0.1 s after another application came over ours (SharingDisplay has raised them).
    if (!m_selectionIsActive)
        return;
    for (size_t i = 0; i < m_windows.size(); ++i)
        m_windows[i]->restoreSelectionAbility(i == 0);
    bool windowMode = false;
    {
        // The lock must be released before result(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(m_lock);
        windowMode = m_selector && m_selector->window_mode;
    }
    if (windowMode)
        result(1);
}

// Copies the callback and its context under the lock and calls it after releasing it, so the
// callback may itself call methods that take m_lock. Without a selector or a callback the event is
// dropped.
void ScreenClientSource::result(int event)
{
    screen_client_selection_result_fn callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_selector) {
            callback = m_selector->result;
            context = m_selector->result_context;
        }
    }
    if (callback)
        callback(event, 0, context);
}

// The arguments are turned into values here because the queued work runs after the caller's
// references may have gone. Occlusions stay in root pixels, like the hole.
void ScreenClientSource::punchHole(const SelectionRect& hole, const std::vector<SelectionRect>& occlusions)
{
    const QRect rect = toRect(hole);
    QPainterPath covered;
    for (const SelectionRect& r : occlusions)
        covered.addRect(QRectF(toRect(r)));
    onMain([rect, covered](ScreenClientSource& self) {
        // Read when the work runs, not when it was queued: dimmed while the user chooses, clear
        // once a source is set.
        const QColor mat = self.m_selectionIsActive ? KivoColors::shareSourceMatColor() : QColor(Qt::transparent);
        for (SelectionWindow* window : self.m_windows) {
            // With two 1920x1080 screens side by side, a hole at x 1800, 400 wide, has its top row
            // on both: the left window gets 120 columns and the right one 280. With the screens
            // stacked, a hole at y 1000, 300 high, is framed only on the upper one, cut to 80
            // rows. An empty hole leaves just the mat.
            const QRect frame = window->rootFrame();
            QRect windowHole;
            // The frame is drawn only on the screen that holds the rectangle's top edge.
            if (!rect.isEmpty() && frame.intersects(QRect(rect.x(), rect.y(), rect.width(), 1)))
                windowHole = rect.intersected(frame);
            window->showSelection(windowHole, mat, covered);
        }
    });
}

// The rectangle is ignored: the screen is chosen by where the pointer is when the work runs. The
// other screens get an empty hole and the dimming mat.
void ScreenClientSource::frameScreenAtRect(const SelectionRect&)
{
    onMain([](ScreenClientSource& self) {
        const QPoint pointer = SharingCoordinates::logicalToRoot(QCursor::pos());
        for (SelectionWindow* window : self.m_windows) {
            const QRect frame = window->rootFrame();
            if (frame.contains(pointer))
                window->showSelection(frame, Qt::transparent, {});
            else
                window->showSelection({}, KivoColors::shareSourceMatColor(), {});
        }
    });
}

void ScreenClientSource::showAllSelectionWindows()
{
    onMain([](ScreenClientSource& self) {
        for (SelectionWindow* window : self.m_windows)
            window->showSelection(window->rootFrame(), Qt::transparent, {});
    });
}

void ScreenClientSource::windowSelectionHasBeenSet()
{
    onMain([](ScreenClientSource& self) {
        if (!self.m_selectionIsActive)
            return;
        // Cleared before the windows are told, so later punchHole work draws no mat and a restack
        // no longer takes the grabs back. A repeated call stops at the check above.
        self.m_selectionIsActive = false;
        for (SelectionWindow* window : self.m_windows)
            window->hideSelection();
    });
}

void ScreenClientSource::setMouseCallback(screen_client_pointer_handler_fn handler, void* context)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_handler = handler;
    m_handlerContext = context;
}

void ScreenClientSource::pointer(int x, int y, int click)
{
    // The lock is held during the call, so the handler must not call setMouseCallback,
    // setSelectorObject or unshare on this thread: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_handler)
        m_handler(x, y, click, m_handlerContext);
}

void ScreenClientSource::cancelFromEscape()
{
    result(2);
}

// redraw() also shows a window that was hidden, so the frame appears even if no selection came
// before.
void ScreenClientSource::beginHostControlled()
{
    onMain([](ScreenClientSource& self) {
        self.m_remoteControlled = true;
        for (SelectionWindow* window : self.m_windows) {
            KivoAppearanceUtility::makeWindowVisible(window);
            window->setRemoteControlled(true);
            window->redraw();
        }
    });
}

void ScreenClientSource::endHostControlled()
{
    onMain([](ScreenClientSource& self) {
        self.m_remoteControlled = false;
        for (SelectionWindow* window : self.m_windows) {
            KivoAppearanceUtility::makeWindowHidden(window);
            window->setRemoteControlled(false);
            window->redraw();
        }
    });
}

void ScreenClientSource::unshare()
{
    {
        // Cleared on the calling thread, ahead of the queued work, so a result() that starts after
        // this finds no selector.
        std::lock_guard<std::mutex> hold(m_lock);
        m_selector = nullptr;
    }
    onMain([](ScreenClientSource& self) {
        self.m_selectionIsActive = false;
        for (SelectionWindow* window : self.m_windows) {
            // hideSelection ends in a redraw that shows the window, so hide() has to come after
            // it. The windows are kept for the next setupMaskWindow.
            window->hideSelection();
            window->hide();
        }
    });
}

void ScreenClientSource::redraw()
{
    onMain([](ScreenClientSource& self) {
        for (SelectionWindow* window : self.m_windows)
            window->redraw();
    });
}

} // namespace kivo
