/*
 * Draws an optional rounded outline under a hover button's normal content. The setters store a
 * value and schedule a repaint, and drawButton reads both values together with the pointer state.
 */
#include "app/UIKit/MeetingPinButton.h"

#include "app/UIKit/RoundCornerBorderPath.h"

#include <QPainter>

namespace kivo {

MeetingPinButton::MeetingPinButton(QWidget* parent) : HoverButton(parent) { }

void MeetingPinButton::setShouldShowBorder(bool show)
{
    m_shouldShowBorder = show;
    update();
}

void MeetingPinButton::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void MeetingPinButton::updateUI()
{
    update();
}

void MeetingPinButton::drawButton(QPainter& painter)
{
    if (m_shouldShowBorder && mouseInside()) {
        // The shift moves the inset frame down: a 100 by 30 button gets a border from x 1.5 to
        // 98.5 and y 4.8 to 28.8.
        const QRectF frame = QRectF(rect()).adjusted(1.5, 3.0, -1.5, -3.0).translated(0, 1.8);
        const RoundCornerBorderPath border = RoundCornerBorderPath::roundCornerBorderPath(frame, 5.0);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen = border.pen(m_borderColor.isValid() ? m_borderColor : QColor(Qt::black));
        // Replaces the path's own hairline width of 0.25.
        pen.setWidthF(1.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border.path);
        painter.restore();
    }
    HoverButton::drawButton(painter);
}

} // namespace kivo
