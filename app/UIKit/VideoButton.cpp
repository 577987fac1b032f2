/*
 * Paints a backdrop under the base class drawing, restoring the painter in between so that
 * Button::drawButton() gets its state unchanged.
 */
#include "app/UIKit/VideoButton.h"

#include "app/UIKit/KivoColors.h"

#include <QPainter>

namespace kivo {

VideoButton::VideoButton(QWidget* parent) : Button(parent) { }

void VideoButton::drawButton(QPainter& painter)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), KivoColors::blackSemiTransparentColor());
    painter.restore();
    Button::drawButton(painter);
}

} // namespace kivo
