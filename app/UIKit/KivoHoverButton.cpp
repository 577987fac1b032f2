/*
 * Rebuilds both styled titles from the current title, font and pointer state at each updateUI()
 * call.
 */
#include "app/UIKit/KivoHoverButton.h"

#include "app/UIKit/KivoColors.h"

namespace kivo {

KivoHoverButton::KivoHoverButton(QWidget* parent) : HoverButton(parent) { }

void KivoHoverButton::updateUI()
{
    HoverButton::updateUI();
    const QColor color = mouseInside() ? KivoColors::homeTaskTitleHoverColor() : KivoColors::homeTaskTitleColor();
    setAttributedTitle(ButtonTitle{title(), font(), color, Qt::AlignHCenter, Qt::ElideRight});
    // The alternate title takes the pressed colour whether or not the pointer is inside.
    setAttributedAlternateTitle(
        ButtonTitle{title(), font(), KivoColors::homeTaskTitlePressedColor(), Qt::AlignHCenter, Qt::ElideRight});
}

} // namespace kivo
