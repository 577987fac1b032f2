/*
 * Writes one text to two properties of the widget; a null control is ignored.
 */
#include "app/UIKit/TooltipAndAccessibility.h"

#include <QWidget>

namespace kivo {

void setToolTipAndAccessibility(QWidget* control, const QString& text)
{
    if (!control)
        return;
    control->setToolTip(text);
    control->setAccessibleDescription(text);
}

} // namespace kivo
