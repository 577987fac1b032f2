/*
 * Paints a horizontal grey gradient behind a hover button's image. Each drawImage call picks one
 * of three fixed gradients from the pointer state and the pixmap it is handed, remembers it as the
 * displayed one and fills the whole button. ButtonCell then draws the image, which has to come
 * last or the fill would cover it.
 */
#include "app/UIKit/MeetingGradientHoverButtonCell.h"

#include "app/UIKit/HoverButton.h"

#include <QLinearGradient>
#include <QPainter>

namespace kivo {
namespace {

QGradientStops grey(int from, int to)
{
    return {{0.0, QColor(from, from, from)}, {1.0, QColor(to, to, to)}};
}

} // namespace

MeetingGradientHoverButtonCell::MeetingGradientHoverButtonCell()
    : m_normalGradientBackground(grey(240, 226)), m_hoverGradientBackground(grey(245, 230)),
      m_pressGradientBackground(grey(200, 220)), m_displayGradientBackground(m_normalGradientBackground)
{
}

void MeetingGradientHoverButtonCell::drawImage(QPainter& painter, const QPixmap& image, const QRectF& frame,
                                               Button* controlView)
{
    if (auto* button = qobject_cast<HoverButton*>(controlView)) {
        // With the pointer outside, the resting gradient wins even if the alternate image is being
        // drawn. The null test matters because null pixmaps share one cache key, so a button
        // without an alternate image would otherwise look pressed.
        if (!button->mouseInside())
            m_displayGradientBackground = m_normalGradientBackground;
        else if (!image.isNull() && image.cacheKey() == button->alternateImage().cacheKey())
            m_displayGradientBackground = m_pressGradientBackground;
        else
            m_displayGradientBackground = m_hoverGradientBackground;
        const QRectF bounds = button->rect();
        QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
        gradient.setStops(m_displayGradientBackground);
        painter.fillRect(bounds, gradient);
    }
    ButtonCell::drawImage(painter, image, frame, controlView);
}

} // namespace kivo
