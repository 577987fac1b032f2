/*
 * Paints the step indicator into a new transparent pixmap on each call, with no state kept between
 * calls.
 */
#include "app/SignIn/SignUpProgressImage.h"

#include <QPainter>

namespace kivo {

QPixmap signUpProgressImage(int step)
{
    QPixmap image(QSize(76, 12) * 2);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grey(190, 190, 190);
    painter.setPen(QPen(grey, 2));
    painter.drawLine(QPointF(8, 6), QPointF(68, 6));
    // Centres fall at x = 8, 38 and 68, so the outer dots cover the line's ends; a step outside 0
    // to 2 leaves all three grey.
    for (int dot = 0; dot < 3; ++dot) {
        painter.setBrush(dot == step ? QColor(0, 122, 204) : grey);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(8 + dot * 30, 6), 5, 5);
    }
    return image;
}

} // namespace kivo
