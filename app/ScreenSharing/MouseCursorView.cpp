/*
 * Loads both pointer pictures once and paints the one the locked flag selects. The view never
 * sizes itself; its owner does.
 */
#include "app/ScreenSharing/MouseCursorView.h"

#include <QPainter>

namespace kivo {

QImage MouseCursorView::cursorImage()
{
    return QImage(QStringLiteral(":/images/screen_control_cursor.png"));
}

QImage MouseCursorView::cursorLockedImage()
{
    return QImage(QStringLiteral(":/images/screen_control_ghostbuster.png"));
}

MouseCursorView::MouseCursorView(QWidget* parent)
    : QWidget(parent), m_cursorImage(cursorImage()), m_cursorLockedImage(cursorLockedImage())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MouseCursorView::setLocked(bool locked)
{
    const bool changed = m_locked != locked;
    m_locked = locked;
    update();
    // Emitted after the flag is stored, so a listener that asks for currentImage() gets the new
    // picture.
    if (changed)
        emit lockedChanged(locked);
}

void MouseCursorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage image = currentImage();
    // Pixels over the device ratio: 48 pixels at ratio 2 cover 24 points.
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()), image);
}

} // namespace kivo
