/*
 * Sets the window flags and attributes, at construction, that keep the banner floating without
 * activation or keyboard focus.
 */
#include "app/UIKit/CustomStickyNotificationPanel.h"

namespace kivo {

CustomStickyNotificationPanel::CustomStickyNotificationPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

} // namespace kivo
