/*
 * Paints the current frame fitted into the widget and turns Qt input events into calls on the
 * controller. scaledSize and scaledPosition together give the target rectangle, which paintEvent
 * works out afresh on each paint, so a resize needs no stored geometry. Presses update the click
 * count that the next left release hands over. The controller may be null: mouse input is then
 * dropped, while wheel and key events are left to Qt's default handling.
 */
#include "app/Meeting/Screen/ScreenView.h"

#include "app/Meeting/Screen/ScreenViewController.h"
#include "platform/Clock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>

namespace kivo {

ScreenView::ScreenView(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt reports moves only while a button is held, and the controller's
    // mouseMoved would not be called.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ScreenView::setImage(const QImage& image)
{
    m_image = image;
    if (!image.isNull())
        update();
}

QSizeF ScreenView::scaledSize(const QSizeF& imageSize, const QSizeF& frame)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return {};
    const double aspect = imageSize.width() / imageSize.height();
    // The longer side is fitted first, and the other side takes over if the result overflows. A
    // 1600 × 900 image in an 800 × 800 frame gives 800 × 450, which scaledPosition starts at (0,
    // 175).
    if (imageSize.width() > imageSize.height()) {
        QSizeF size(frame.width(), frame.width() / aspect);
        if (size.height() > frame.height())
            size = QSizeF(frame.height() * aspect, frame.height());
        return size;
    }
    QSizeF size(frame.height() * aspect, frame.height());
    if (size.width() > frame.width())
        size = QSizeF(frame.width(), frame.width() / aspect);
    return size;
}

QPointF ScreenView::scaledPosition(const QSizeF& imageSize, const QSizeF& frame)
{
    const QSizeF size = scaledSize(imageSize, frame);
    return {size.width() < frame.width() ? (frame.width() - size.width()) * 0.5 : 0.0,
            size.height() < frame.height() ? (frame.height() - size.height()) * 0.5 : 0.0};
}

void ScreenView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Smoothing is used only when the picture is shrunk; enlarged pixels keep hard edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, width() < m_image.width());
    const QSizeF frame = size();
    const QSizeF imageSize = m_image.size();
    painter.drawImage(QRectF(scaledPosition(imageSize, frame), scaledSize(imageSize, frame)), m_image);
}

void ScreenView::press(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (m_controller)
            m_controller->rightMouseDown(event->position());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const auto now = m_controller ? m_controller->clock()->now() : std::chrono::steady_clock::now();
    const std::chrono::milliseconds interval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // With an interval of 400 ms, left presses at 0, 300 and 900 ms count 1, 2 and 1. Right
    // presses have returned above and leave the count alone.
    m_clickCount = m_clickCount > 0 && now - m_lastPress <= interval ? m_clickCount + 1 : 1;
    m_lastPress = now;
    if (m_controller)
        m_controller->mouseDown(event->position());
}

void ScreenView::mousePressEvent(QMouseEvent* event)
{
    press(event);
}

// Qt delivers the second press of a quick pair here instead of to mousePressEvent, so both must
// share press for the count to reach 2.
void ScreenView::mouseDoubleClickEvent(QMouseEvent* event)
{
    press(event);
}

void ScreenView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_controller)
        return;
    if (event->button() == Qt::RightButton)
        m_controller->rightMouseUp(event->position());
    else if (event->button() == Qt::LeftButton)
        m_controller->mouseUp(event->position(), m_clickCount);
}

void ScreenView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_controller)
        return;
    if (event->buttons() & Qt::LeftButton)
        m_controller->mouseDragged(event->position());
    else
        m_controller->mouseMoved(event->position());
}

void ScreenView::wheelEvent(QWheelEvent* event)
{
    if (m_controller)
        m_controller->scrollWheel(event);
    else
        event->ignore();
}

void ScreenView::keyPressEvent(QKeyEvent* event)
{
    if (m_controller)
        m_controller->keyDown(event);
    else
        QWidget::keyPressEvent(event);
}

void ScreenView::keyReleaseEvent(QKeyEvent* event)
{
    if (m_controller)
        m_controller->keyUp(event);
    else
        QWidget::keyReleaseEvent(event);
}

} // namespace kivo
