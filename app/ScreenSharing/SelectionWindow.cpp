/*
 * Covers a screen with an overlay that catches input while capturing and afterwards only shows the
 * frame. State changes go into the HoleView and end in redraw(), which shapes, shows, raises and
 * repaints the window. Mouse events pass through report(), which turns them into root pixels, and
 * m_capturing gates both these and Escape. Geometry is kept twice: logical for the widget, root
 * pixels for the hole.
 */
#include "app/ScreenSharing/SelectionWindow.h"

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/SharingCoordinates.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/AutomationIdentifier.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace kivo {

namespace {

QRect logicalFrame(QScreen* screen)
{
    if (screen)
        return screen->geometry();
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all = all.united(s->geometry());
    return all;
}

QRect rootFrameOf(QScreen* screen)
{
    if (screen)
        return SharingCoordinates::rootFrame(screen);
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all = all.united(SharingCoordinates::rootFrame(s));
    return all;
}

} // namespace

SelectionWindow::SelectionWindow(QScreen* screen, int index, bool translucent, PointerFunction pointer,
                                 CancelFunction cancel)
    : KivoWindow(nullptr,
                 Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
                     | Qt::WindowDoesNotAcceptFocus | Qt::Tool,
                 WindowCaptureRegistry::Overlay),
      m_screen(screen), m_pointer(std::move(pointer)), m_cancel(std::move(cancel))
{
    setAutomationIdentifier(this, QStringLiteral("window_selection%1_shareSourceScreen").arg(index));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Must be set before the native window exists, because Qt picks the window's pixel format when
    // it creates it.
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (screen)
        setScreen(screen);
    setGeometry(logicalFrame(screen));
    // The view works in root pixels while the widget has logical ones: at ratio 2, a 1920x1080
    // window gets a 3840x2160 frame.
    m_holeView = new HoleView(rootFrameOf(screen), translucent, this);
    m_holeView->setGeometry(rect());
    SharingDisplay::shared().addWindow(this, SharingDisplay::Selection);
}

QRect SelectionWindow::rootFrame() const
{
    return m_holeView->rootFrame();
}

void SelectionWindow::showSelection(const QRect& hole, const QColor& mat, const QPainterPath& occlusion)
{
    // Read before the setters below, since changedArea needs the old hole to compare with the new
    // one.
    const QRect before = m_holeView->hole();
    const bool matChanged = mat != m_holeView->background();
    m_holeView->setHole(hole);
    m_holeView->setBackground(mat);
    m_holeView->setOcclusion(occlusion);
    // A moved hole repaints only where the old and the new frame lie; a new mat, everything.
    redraw(matChanged ? QRect() : m_holeView->changedArea(before));
}

void SelectionWindow::restoreSelectionAbility(bool grab)
{
    m_capturing = true;
    // Comes first: it creates the native window that windowHandle() returns, and the grabs need a
    // shown window.
    show();
    if (QWindow* handle = windowHandle())
        handle->setFlag(Qt::WindowTransparentForInput, false);
    SharingDisplay::shared().raiseAll();
    // appSwitched calls this repeatedly; the flag keeps a held grab from being taken again and
    // tells hideSelection what to release.
    if (grab && !m_grabbing) {
        grabMouse();
        grabKeyboard();
        m_grabbing = true;
    }
    redraw();
}

void SelectionWindow::hideSelection()
{
    m_capturing = false;
    if (m_grabbing) {
        releaseMouse();
        releaseKeyboard();
        m_grabbing = false;
    }
    if (QWindow* handle = windowHandle())
        handle->setFlag(Qt::WindowTransparentForInput, true);
    m_holeView->setBackground(Qt::transparent);
    // This shows the window again, so a caller that wants it gone must call hide() afterwards.
    redraw();
}

void SelectionWindow::setRemoteControlled(bool remoteControlled)
{
    m_holeView->setRemoteControlled(remoteControlled);
}

void SelectionWindow::redraw(const QRect& area)
{
    if (!m_holeView->isTranslucent()) {
        // Without a compositor the window is only its frame; with no frame a single corner pixel
        // keeps it mapped (the grabs need a viewable window).
        const QRegion frame = m_holeView->frameRegion();
        setMask(frame.isEmpty() ? QRegion(0, 0, 1, 1) : frame);
    }
    if (!isVisible())
        show();
    // Raises every registered window rather than just this one, so that the order between the
    // levels is kept.
    SharingDisplay::shared().raiseAll();
    if (area.isEmpty())
        m_holeView->update();
    else
        m_holeView->update(area);
}

// The global position is used because the window with the grab also gets events from other
// screens, outside its own area. Nothing is reported after hideSelection.
void SelectionWindow::report(const QPointF& globalPosition, int click)
{
    if (!m_capturing || !m_pointer)
        return;
    const QPoint root = SharingCoordinates::logicalToRoot(globalPosition);
    m_pointer(root.x(), root.y(), click);
}

void SelectionWindow::mouseMoveEvent(QMouseEvent* event)
{
    report(event->globalPosition(), 0);
}

// Any button counts as a click, sent as 1; moves are sent as 0.
void SelectionWindow::mousePressEvent(QMouseEvent* event)
{
    report(event->globalPosition(), 1);
}

void SelectionWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed only during a selection; at other times it goes to the base class like
    // other keys.
    if (event->key() == Qt::Key_Escape && m_capturing && m_cancel) {
        m_cancel();
        return;
    }
    KivoWindow::keyPressEvent(event);
}

} // namespace kivo
