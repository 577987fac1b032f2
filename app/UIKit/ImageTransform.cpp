/*
 * Sizes a transparent image from the turned outline of the source, then paints the source into it
 * about the shared centre, working in device-independent units except for the pixel buffer itself.
 */
#include "app/UIKit/ImageTransform.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace kivo {

QImage ImageTransform::imageRotatedByDegrees(const QImage& source, qreal degrees)
{
    if (source.isNull() || !std::isfinite(degrees))
        return QImage();
    const QSizeF size = source.deviceIndependentSize();
    // Qt's y axis points down: a counter-clockwise turn on screen is a negative angle for it.
    QTransform rotation;
    rotation.rotate(-degrees);
    const QSizeF bounds = rotation.mapRect(QRectF(QPointF(0, 0), size)).size();
    const qreal ratio = source.devicePixelRatio();
    // A 40 by 10 image at ratio 2 turned by 90 degrees has bounds of 10 by 40, so the buffer gets
    // 20 by 80 pixels.
    QImage result(int(std::lround(bounds.width() * ratio)), int(std::lround(bounds.height() * ratio)),
                  QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    // Read back after rounding, so that the source is centred in the real image and not in the
    // unrounded bounds.
    const QSizeF rounded = result.deviceIndependentSize();
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.translate(rounded.width() / 2, rounded.height() / 2);
    painter.rotate(-degrees);
    painter.translate(-rounded.width() / 2, -rounded.height() / 2);
    painter.drawImage(
        QRectF(QPointF(rounded.width() / 2 - size.width() / 2, rounded.height() / 2 - size.height() / 2), size),
        source);
    return result;
}

} // namespace kivo
