#pragma once

// The cell of hover buttons whose image sits on a grey gradient (the meeting controls): before the
// image it paints the whole button with a horizontal grey gradient, 240 to 226 at rest, 245 to 230
// while the pointer is over the button, and 200 to 220 while the button is pressed (drawing its
// alternate image). On a button that is not a hover button it only draws the image. Main thread
// only.

#include "app/UIKit/Button.h"

#include <QGradientStops>

namespace kivo {

class MeetingGradientHoverButtonCell : public ButtonCell {
public:
    MeetingGradientHoverButtonCell();

    QGradientStops normalGradientBackground() const { return m_normalGradientBackground; }
    QGradientStops hoverGradientBackground() const { return m_hoverGradientBackground; }
    QGradientStops pressGradientBackground() const { return m_pressGradientBackground; }
    // The gradient painted last.
    QGradientStops displayGradientBackground() const { return m_displayGradientBackground; }

    void drawImage(QPainter& painter, const QPixmap& image, const QRectF& frame, Button* controlView) override;

private:
    QGradientStops m_normalGradientBackground;
    QGradientStops m_hoverGradientBackground;
    QGradientStops m_pressGradientBackground;
    QGradientStops m_displayGradientBackground;
};

} // namespace kivo
