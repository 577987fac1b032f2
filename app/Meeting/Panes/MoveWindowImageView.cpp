/*
 * Starts a system window move from a left press and emits the answer.
 */
#include "app/Meeting/Panes/MoveWindowImageView.h"

#include <QMouseEvent>
#include <QWindow>

namespace kivo {

MoveWindowImageView::MoveWindowImageView(QWidget* parent) : QLabel(parent) { }

void MoveWindowImageView::mousePressEvent(QMouseEvent* event)
{
    // The handle is null until the window has a native one; such presses go to QLabel.
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (event->button() != Qt::LeftButton || !handle) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    emit windowMoveStarted(handle->startSystemMove());
}

} // namespace kivo
