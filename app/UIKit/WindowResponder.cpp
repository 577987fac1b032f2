/*
 * Asks for the focus, then reads the window's focus widget back instead of assuming success.
 */
#include "app/UIKit/WindowResponder.h"

#include <QWidget>

namespace kivo {

bool makeFirstResponderIfPossible(QWidget* view)
{
    if (!view || view->focusPolicy() == Qt::NoFocus || !view->isEnabled())
        return false;
    view->setFocus(Qt::OtherFocusReason);
    return view->window()->focusWidget() == view;
}

} // namespace kivo
