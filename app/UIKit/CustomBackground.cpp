/*
 * Fills the widget with one stored colour and keeps its opaque-paint attribute in step with that
 * colour's alpha.
 */
#include "app/UIKit/CustomBackground.h"

#include <QPainter>

namespace kivo {

CustomBackground::CustomBackground(QWidget* parent) : QWidget(parent) { }

void CustomBackground::setBackground(const QColor& background)
{
    // The stored colour starts out invalid, so clearing a view that has none ends here.
    if (background == m_background)
        return;
    m_background = background;
    // An opaque colour covers every pixel, so nothing beneath needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent, m_background.isValid() && m_background.alpha() == 255);
    update();
}

void CustomBackground::paintEvent(QPaintEvent* event)
{
    if (!m_background.isValid()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

} // namespace kivo
