/*
 * Sets the pointing-hand cursor that marks the button as a link.
 */
#include "app/UIKit/HyperLinkButton.h"

namespace kivo {

HyperLinkButton::HyperLinkButton(QWidget* parent) : Button(parent)
{
    setCursor(Qt::PointingHandCursor);
}

} // namespace kivo
