/*
 * Returns a picture for an image name, preferring the application's stored image and otherwise
 * painting one on a transparent canvas. The drawing code works in logical points while the canvas
 * holds the scaled number of pixels, so shapes stay sharp on dense screens. Nothing is cached
 * here: a drawn picture is painted again at each request.
 */
#include "app/Navigator/RoomImages.h"

#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace kivo {
namespace {

QPixmap roomImageCanvas(int side, qreal ratio)
{
    // A side of 12 at ratio 2 gives 24 by 24 pixels, still painted in coordinates 0 to 12. The
    // fill is needed because a new pixmap starts with undefined contents.
    QPixmap image(QSize(side, side) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

QPixmap adminStarImage(qreal ratio)
{
    constexpr int kSide = 12;
    QPixmap image = roomImageCanvas(kSide, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, alternate between the two radii and make five tips. The
        // first points straight up, at y = 6 + 0.4 - 5.8 = 0.6.
        const double radius = i % 2 == 0 ? 5.8 : 2.5;
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        points << QPointF(kSide / 2.0 + radius * std::cos(angle), kSide / 2.0 + 0.4 + radius * std::sin(angle));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(KivoColors::yellowButtonColor());
    painter.drawPolygon(points);
    return image;
}

QPixmap presentMembersImage(bool enabled, qreal ratio)
{
    constexpr int kSide = 14;
    QPixmap image = roomImageCanvas(kSide, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? KivoColors::roomsViewGrayTextColor() : KivoColors::roomsViewGrayDisabledTextColor());
    painter.drawEllipse(QRectF(4, 1, 6, 6));
    QPainterPath shoulders;
    shoulders.moveTo(1.5, 13.5);
    shoulders.cubicTo(1.5, 9, 4, 8, 7, 8);
    shoulders.cubicTo(10, 8, 12.5, 9, 12.5, 13.5);
    shoulders.closeSubpath();
    painter.drawPath(shoulders);
    return image;
}

} // namespace

QPixmap roomImage(const QString& name, qreal devicePixelRatio)
{
    const QPixmap stored = applicationImage(name);
    if (!stored.isNull())
        return stored;
    if (name == QLatin1String("room_admin_star"))
        return adminStarImage(devicePixelRatio);
    if (name == QLatin1String("icon-user"))
        return presentMembersImage(true, devicePixelRatio);
    if (name == QLatin1String("icon-user-disabled"))
        return presentMembersImage(false, devicePixelRatio);
    return QPixmap();
}

} // namespace kivo
