/*
 * Builds a rounded background image during the first paint event and hands it to the label, if one
 * is set by then.
 */
#include "app/UIKit/RoundCornerBackgrounView.h"

#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/RoundCornerRectImage.h"

#include <QLabel>
#include <QPaintEvent>

namespace kivo {

RoundCornerBackgrounView::RoundCornerBackgrounView(QWidget* parent) : QWidget(parent) { }

void RoundCornerBackgrounView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The stored image doubles as the "already done" mark; a null result leaves it unset, so the
    // next painting tries again.
    if (!m_backgroundImage.isNull())
        return;
    constexpr qreal radius = 5.0;
    m_backgroundImage = RoundCornerRectImage::roundCornerImageWithSize(
        event->rect().size(), CustomStickyNotificationController::backgroundColor(), radius, radius, radius, radius);
    if (m_backgroundImageView && !m_backgroundImage.isNull())
        m_backgroundImageView->setPixmap(QPixmap::fromImage(m_backgroundImage));
}

} // namespace kivo
