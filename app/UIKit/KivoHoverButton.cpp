#include "app/UIKit/KivoHoverButton.h"

namespace kivo {

KivoHoverButton::KivoHoverButton(QWidget* parent) : HoverButton(parent) { }

void KivoHoverButton::updateUI()
{
    HoverButton::updateUI();
    const QColor color = mouseInside() ? QColor(51, 138, 184) : QColor(83, 172, 218);
    setAttributedTitle(ButtonTitle{title(), font(), color, Qt::AlignHCenter, Qt::ElideRight});
}

} // namespace kivo
