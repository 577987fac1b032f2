/*
 * Wraps a MouseCursorView in a window that is placed by root pixel. Without a compositor, a change
 * of the view's locked state comes back as a signal and reshape() cuts the window to the new
 * picture; with one, reshape() does nothing.
 */
#include "app/ScreenSharing/MouseCursorWindow.h"

#include "app/ScreenSharing/SharingCoordinates.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/WindowCaptureVisibility.h"

#include <QBitmap>

namespace kivo {

MouseCursorWindow::MouseCursorWindow()
    : KivoWindow(nullptr,
                 Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
                     | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::Tool)
{
    captureVisibility()->setFollowsSetting(false);
    captureVisibility()->setSharingType(1);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const bool translucent = SharingDisplay::shared().isComposited();
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    m_shaped = !translucent;
    m_mouseCursorView = new MouseCursorView(this);
    const QImage image = MouseCursorView::cursorImage();
    // The size comes from the unlocked picture and is kept when the locked one is shown.
    const QSize size = (QSizeF(image.size()) / (image.isNull() ? 1.0 : image.devicePixelRatio())).toSize();
    resize(size);
    m_mouseCursorView->setGeometry(QRect(QPoint(0, 0), size));
    m_mouseCursorView->setLocked(false);
    // The signal comes only when the state changes, so the first mask needs the direct reshape()
    // call that follows.
    connect(m_mouseCursorView, &MouseCursorView::lockedChanged, this, [this] { reshape(); });
    reshape();
    SharingDisplay::shared().addWindow(this, SharingDisplay::Pointers);
}

void MouseCursorWindow::setMouseLocation(const QPoint& root)
{
    // The root pixel is kept as given, since the logical position is rounded and could not give it
    // back.
    m_mouseLocation = root;
    move(SharingCoordinates::rootToLogical(QPointF(root)).toPoint());
}

void MouseCursorWindow::reshape()
{
    if (!m_shaped)
        return;
    const QImage image = m_mouseCursorView->currentImage();
    // A missing picture leaves the current shape alone.
    if (image.isNull())
        return;
    // Without a compositor nothing shows through: the window takes the image's outline.
    setMask(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
}

} // namespace kivo
