#pragma once

// A control's tooltip that assistive technology reads too. Main thread only.

#include <QString>

class QWidget;

namespace kivo {

// Sets the tooltip of `control` to `text` and its accessible description to the same text.
void setToolTipAndAccessibility(QWidget* control, const QString& text);

} // namespace kivo
