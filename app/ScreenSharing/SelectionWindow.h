#pragma once

// One screen's selection window: a frameless window over the whole screen that bypasses the window
// manager, stays on top and never takes the focus, holding a HoleView. It is also the screen's
// capture window: while the user chooses, it follows the pointer (the first screen's window holds
// the pointer and keyboard grabs, so that every move and click of every screen, and Escape, reach
// it) and reports moves and clicks in root pixels to its pointer function and Escape to its cancel
// function; after a choice the mouse passes through it (Qt::WindowTransparentForInput) and only
// the frame stays. With a compositor the window is translucent and shows the mat; without one it
// shapes itself to the frame. Registered with the capture registry as an overlay, hidden from
// capture until beginHostControlled makes it visible. Main thread only.

#include "app/UIKit/KivoWindow.h"

#include <QPainterPath>

#include <functional>

class QScreen;

namespace kivo {

class HoleView;

class SelectionWindow : public KivoWindow {
    Q_OBJECT

public:
    using PointerFunction = std::function<void(int x, int y, int click)>;
    using CancelFunction = std::function<void()>;

    // A window over `screen` (the union of every screen without one); `index` names it
    // ("window_selection<index>_shareSourceScreen").
    SelectionWindow(QScreen* screen, int index, bool translucent, PointerFunction pointer, CancelFunction cancel);

    HoleView* holeView() const { return m_holeView; }
    QScreen* sharedScreen() const { return m_screen; }
    // The covered screen's frame in root pixels.
    QRect rootFrame() const;
    bool isCapturing() const { return m_capturing; }

    // The hole (root pixels), the mat and the covered parts; then redraw.
    void showSelection(const QRect& hole, const QColor& mat, const QPainterPath& occlusion);
    // Shown on top and catching the pointer again; `grab` takes the pointer and keyboard grabs.
    void restoreSelectionAbility(bool grab);
    // The pointer passes through, the grabs go, the mat clears; then redraw.
    void hideSelection();
    void setRemoteControlled(bool remoteControlled);
    // Shown on top and repainted (only `area`, in the window's coordinates, when given).
    void redraw(const QRect& area = QRect());

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void report(const QPointF& globalPosition, int click);

    QScreen* m_screen;
    HoleView* m_holeView;
    PointerFunction m_pointer;
    CancelFunction m_cancel;
    bool m_capturing = false;
    bool m_grabbing = false;
};

} // namespace kivo
