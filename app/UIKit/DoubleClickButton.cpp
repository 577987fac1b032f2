/*
 * Counts clicks from raw press events and picks the block to run on release. Both press handlers
 * feed mouseDown(), which updates the count that mouseReleaseEvent() then reads. A first click
 * only starts a timer, so the release of a second click can still cancel it.
 */
#include "app/UIKit/DoubleClickButton.h"

#include "platform/Log.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

namespace kivo {

DoubleClickButton::DoubleClickButton(QWidget* parent) : HoverButton(parent) { }

void DoubleClickButton::sigleClicked()
{
    if (m_singleClickedBlock)
        m_singleClickedBlock();
}

void DoubleClickButton::doubleClicked()
{
    if (m_doubleClickedBlock)
        m_doubleClickedBlock();
}

void DoubleClickButton::mousePressEvent(QMouseEvent* event)
{
    mouseDown(event);
}

// Qt delivers the second press of a double click here instead of to mousePressEvent(), so without
// this forwarding the count would miss it.
void DoubleClickButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    mouseDown(event);
}

void DoubleClickButton::mouseDown(QMouseEvent* event)
{
    KLOG_INFO("Mouse Down");
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Presses within the double-click interval of the one before, and close to it, continue the
    // sequence.
    const QStyleHints* hints = QGuiApplication::styleHints();
    const quint64 now = event->timestamp();
    const QPoint position = event->position().toPoint();
    const bool continues = m_clickCount > 0 && now >= m_lastPressTime
        && now - m_lastPressTime <= quint64(hints->mouseDoubleClickInterval())
        && (position - m_lastPressPosition).manhattanLength() <= hints->mouseDoubleClickDistance();
    // Each press is measured from the one before, not from the first: with a 400 ms interval,
    // presses at 1000, 1300 and 1650 on one spot count 1, 2, 3.
    m_clickCount = continues ? m_clickCount + 1 : 1;
    m_lastPressTime = now;
    m_lastPressPosition = position;
}

void DoubleClickButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (m_clickCount <= 1) {
        if (!m_singleClickedBlock)
            return;
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            // Taken off the list before the block runs, and deleted later because the timer is
            // still emitting its signal.
            m_pendingSingleClicks.removeAll(timer);
            timer->deleteLater();
            sigleClicked();
        });
        m_pendingSingleClicks.append(timer);
        timer->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    } else if (m_clickCount == 2) {
        if (!m_doubleClickedBlock)
            return;
        // Cancelled first, so a block that runs its own event loop cannot let the held-back single
        // click fire.
        cancelPendingSingleClicks();
        doubleClicked();
    }
}

void DoubleClickButton::cancelPendingSingleClicks()
{
    for (const QPointer<QTimer>& timer : std::as_const(m_pendingSingleClicks))
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    m_pendingSingleClicks.clear();
}

} // namespace kivo
