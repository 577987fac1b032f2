#pragma once

// Rounded-rectangle images (badge and banner backgrounds) and copies of images with rounded
// corners. A rounded-rectangle image of a fractional size has whole pixels only (each dimension
// truncated) and is filled by the rounded path of the full fractional size, 16 bits per channel
// with alpha; the caller draws it into the size it asked for. A size below one pixel gives a null
// image. Any thread (QImage and QPainter on an image need no application).

#include <QColor>
#include <QImage>
#include <QSizeF>

namespace kivo {

class RoundCornerRectImage {
public:
    static QImage roundCornerImageWithSize(const QSizeF& size, const QColor& color, qreal topLeftRadius,
                                           qreal topRightRadius, qreal bottomLeftRadius, qreal bottomRightRadius);

    // A copy of `image` of the same size and pixel ratio, drawn smoothly inside the rounded
    // rectangle of its bounds (all corners at `cornerRadius`) and transparent outside it. An image
    // without size gives a null image.
    static QImage roundedCornerImageWithImage(const QImage& image, qreal cornerRadius);
};

} // namespace kivo
