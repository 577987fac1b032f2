/*
 * Turns the session's calls into tasks on the main thread, where the pointer and label windows are
 * made, changed and deleted. Each slot operation checks its slot, then queues a lambda that looks
 * the windows up when it runs, so an operation on a slot without windows does nothing. The windows
 * sit in a shared structure that the queued tasks also hold, which lets them finish after the
 * overlays are gone. The two window getters read that structure directly and see only what has
 * already run.
 */
#include "app/ScreenSharing/MouseCursorOverlays.h"

#include "app/ScreenSharing/LabelWindow.h"
#include "app/ScreenSharing/MouseCursorWindow.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QPointer>

#include <array>

namespace kivo {

// Touched by the queued tasks and the getters, on the main thread only, so it needs no lock. A
// QPointer turns null if its window is deleted elsewhere.
struct MouseCursorOverlays::Windows {
    std::array<QPointer<MouseCursorWindow>, kSlots> pointers;
    std::array<QPointer<LabelWindow>, kSlots> labels;

    void close(int slot)
    {
        for (QWidget* window : {static_cast<QWidget*>(pointers[slot]), static_cast<QWidget*>(labels[slot])})
            if (window) {
                window->close();
                // The windows are made without a parent, so this delete is what frees them. Null
                // entries are skipped, and closing a slot twice is harmless.
                delete window;
            }
        pointers[slot] = nullptr;
        labels[slot] = nullptr;
    }
};

namespace mouse_cursor_overlays {

// Slots 0 to 7 pass. The tasks index the arrays without another check, so each operation has to
// ask here first.
bool validSlot(int slot)
{
    return slot >= 0 && slot < MouseCursorOverlays::kSlots;
}

// Runs `work` with the windows on the main thread, after everything queued before it.
void onMain(const std::shared_ptr<MouseCursorOverlays::Windows>& windows,
            std::function<void(MouseCursorOverlays::Windows&)> work)
{
    // The lambda keeps its own share of the windows, not a pointer to the overlays, which may be
    // destroyed before it runs.
    DispatchQueue::main()->async([windows, work = std::move(work)] { work(*windows); });
}

void placeLabel(MouseCursorOverlays::Windows& w, int slot)
{
    if (w.pointers[slot] && w.labels[slot])
        w.labels[slot]->move(MouseCursorOverlays::labelOrigin(w.pointers[slot]->geometry(), w.labels[slot]->size()));
}

} // namespace mouse_cursor_overlays

std::unique_ptr<MouseCursorOverlays> MouseCursorOverlays::create()
{
    // Loads both pictures only to test for them; each view loads its own later.
    for (const auto& [name, image] : {std::pair{"screen_control_cursor", MouseCursorView::cursorImage()},
                                      std::pair{"screen_control_ghostbuster", MouseCursorView::cursorLockedImage()}})
        if (image.isNull()) {
            KLOG_ERROR("failed to load image %s", name);
            return nullptr;
        }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<MouseCursorOverlays>(new MouseCursorOverlays());
}

MouseCursorOverlays::MouseCursorOverlays() : m_windows(std::make_shared<Windows>()) { }

MouseCursorOverlays::~MouseCursorOverlays()
{
    // Queued behind earlier work, so windows from a create() still waiting are closed too.
    mouse_cursor_overlays::onMain(m_windows, [](Windows& w) {
        for (int slot = 0; slot < kSlots; ++slot)
            w.close(slot);
    });
}

QPoint MouseCursorOverlays::labelOrigin(const QRect& pointerFrame, const QSize& labelSize)
{
    // A pointer frame at (100, 200), 24 by 32, gives 200 + 32 - 4 = 228; a label 17 high then
    // starts at (118, 211).
    const int bottom = pointerFrame.y() + pointerFrame.height() - 4;
    return QPoint(pointerFrame.x() + 18, bottom - labelSize.height());
}

void MouseCursorOverlays::create(int slot, const std::string& name, bool presenter)
{
    (void)presenter;
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    // The name is converted before queueing, so the task owns its text and the caller's string may
    // go.
    mouse_cursor_overlays::onMain(m_windows, [slot, name = QString::fromStdString(name)](Windows& w) {
        // Existing windows are kept: a second create() for an open slot does not change the name.
        // Close the slot first for that.
        if (!w.pointers[slot]) {
            w.pointers[slot] = new MouseCursorWindow();
            setAutomationIdentifier(w.pointers[slot],
                                    QStringLiteral("window_mouseCursor%1_shareSourceScreen").arg(slot));
        }
        if (!w.labels[slot]) {
            w.labels[slot] = new LabelWindow(name, QImage(), QPointF(0, 0), LabelWindow::pointerLabelStyle(),
                                             SharingDisplay::Pointers);
            setAutomationIdentifier(w.labels[slot],
                                    QStringLiteral("window_mouseCursorLabel%1_shareSourceScreen").arg(slot));
        }
        mouse_cursor_overlays::placeLabel(w, slot);
    });
}

void MouseCursorOverlays::raise(int slot, bool pointer)
{
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    mouse_cursor_overlays::onMain(m_windows, [slot, pointer](Windows& w) {
        // The label goes up first, so the pointer ends above it. With `pointer` false the pointer
        // window is left as it was.
        if (w.labels[slot]) {
            w.labels[slot]->show();
            w.labels[slot]->raise();
        }
        if (pointer && w.pointers[slot]) {
            w.pointers[slot]->show();
            w.pointers[slot]->raise();
        }
    });
}

void MouseCursorOverlays::hide(int slot)
{
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    mouse_cursor_overlays::onMain(m_windows, [slot](Windows& w) {
        if (w.pointers[slot])
            w.pointers[slot]->hide();
        if (w.labels[slot])
            w.labels[slot]->hide();
    });
}

void MouseCursorOverlays::move(int slot, int32_t x, int32_t y)
{
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    mouse_cursor_overlays::onMain(m_windows, [slot, x, y](Windows& w) {
        if (w.pointers[slot])
            w.pointers[slot]->setMouseLocation(QPoint(x, y));
        // Must follow the pointer's move, because the label's place is worked out from the pointer
        // window's new geometry.
        mouse_cursor_overlays::placeLabel(w, slot);
    });
}

void MouseCursorOverlays::setLocked(int slot, bool locked)
{
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    // The flag is not remembered for a slot without a window; one made later starts unlocked.
    mouse_cursor_overlays::onMain(m_windows, [slot, locked](Windows& w) {
        if (w.pointers[slot])
            w.pointers[slot]->mouseCursorView()->setLocked(locked);
    });
}

void MouseCursorOverlays::close(int slot)
{
    if (!mouse_cursor_overlays::validSlot(slot))
        return;
    mouse_cursor_overlays::onMain(m_windows, [slot](Windows& w) { w.close(slot); });
}

MouseCursorWindow* MouseCursorOverlays::pointerWindow(int slot) const
{
    return mouse_cursor_overlays::validSlot(slot) ? m_windows->pointers[slot].data() : nullptr;
}

LabelWindow* MouseCursorOverlays::labelWindow(int slot) const
{
    return mouse_cursor_overlays::validSlot(slot) ? m_windows->labels[slot].data() : nullptr;
}

} // namespace kivo
