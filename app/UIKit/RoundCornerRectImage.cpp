/*
 * Makes rounded images in two ways: by filling a rounded path with a colour, or by drawing an
 * existing image through a rounded clip. Both start from a transparent canvas, so whatever lies
 * outside the corners stays clear, and both take their outline from RoundCornerBorderPath.
 */
#include "app/UIKit/RoundCornerRectImage.h"

#include "app/UIKit/RoundCornerBorderPath.h"

#include <QPainter>

#include <cmath>

namespace kivo {

QImage RoundCornerRectImage::roundCornerImageWithSize(const QSizeF& size, const QColor& color, qreal topLeftRadius,
                                                      qreal topRightRadius, qreal bottomLeftRadius,
                                                      qreal bottomRightRadius)
{
    // Below one pixel there is nothing to fill; far beyond what an image can hold, no whole pixel
    // count is taken (QImage refuses what it cannot allocate).
    constexpr qreal largest = 1 << 24;
    // Written as a negated "all in range" so that a NaN dimension, which fails every comparison,
    // is rejected too.
    if (!(size.width() >= 1 && size.height() >= 1 && size.width() < largest && size.height() < largest))
        return QImage();
    QImage image(int(size.width()), int(size.height()), QImage::Format_RGBA64_Premultiplied);
    image.fill(Qt::transparent);
    // The path keeps the fractional size: for 10.6 by 8.2 the image is 10 by 8 pixels and the
    // path's right and bottom edges fall just outside it.
    const RoundCornerBorderPath border = RoundCornerBorderPath::roundCornerBorderPath(
        QRectF(QPointF(0, 0), size), topLeftRadius, topRightRadius, bottomLeftRadius, bottomRightRadius);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(border.path, color);
    return image;
}

QImage RoundCornerRectImage::roundedCornerImageWithImage(const QImage& image, qreal cornerRadius)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return QImage();
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting so that the painter works in device-independent units: a 200 by 100
    // pixel image at ratio 2 has bounds of 100 by 50, and a corner radius of 5 covers 10 pixels.
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    const QRectF bounds(QPointF(0, 0), image.deviceIndependentSize());
    QPainterPath clip = RoundCornerBorderPath::roundCornerBorderPath(bounds, cornerRadius).path;
    clip.setFillRule(Qt::OddEvenFill);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipPath(clip);
    painter.drawImage(bounds, image);
    return result;
}

} // namespace kivo
