/*
 * Composes a stretched image by cutting source and target into matching slices and drawing each
 * source slice into its counterpart. Both methods first make a transparent canvas at the source's
 * pixel ratio, and a null canvas ends the work early. Geometry stays in device-independent units
 * until drawSlice converts the source part to pixels.
 */
#include "app/UIKit/StretchableImage.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace kivo {
namespace {

// Top-left, top, top-right, left, centre, right, bottom-left, bottom, bottom-right.
std::array<QRectF, 9> nineSlices(const QSizeF& size, const QMarginsF& insets)
{
    // With insets of 10 all round, a 30 by 30 source has a 10 by 10 centre, and a 100 by 50 target
    // has an 80 by 30 one. Insets larger than the size make the middle negative.
    const qreal w = size.width(), h = size.height();
    const qreal l = insets.left(), t = insets.top(), r = insets.right(), b = insets.bottom();
    const qreal middleWidth = w - l - r, middleHeight = h - t - b;
    return {QRectF(0, 0, l, t),
            QRectF(l, 0, middleWidth, t),
            QRectF(w - r, 0, r, t),
            QRectF(0, t, l, middleHeight),
            QRectF(l, t, middleWidth, middleHeight),
            QRectF(w - r, t, r, middleHeight),
            QRectF(0, h - b, l, b),
            QRectF(l, h - b, middleWidth, b),
            QRectF(w - r, h - b, r, b)};
}

bool hasArea(const QRectF& rect)
{
    // Negative sizes count as empty, which drops the middle slices when the insets or caps take up
    // the whole size.
    return rect.width() > 0 && rect.height() > 0;
}

// A transparent image of `size` device-independent units at `ratio`; null when the size is empty
// or not finite.
QImage blankImage(const QSizeF& size, qreal ratio)
{
    const QSizeF pixels = size * ratio;
    // From 0.5 up, rounding gives at least one pixel. NaN fails the comparisons and is rejected,
    // and the upper bound keeps the conversion to int in range.
    if (!(pixels.width() >= 0.5 && pixels.height() >= 0.5 && pixels.width() < 1 << 24 && pixels.height() < 1 << 24))
        return QImage();
    QImage image(int(std::lround(pixels.width())), int(std::lround(pixels.height())),
                 QImage::Format_ARGB32_Premultiplied);
    // The image can still be null here if its memory could not be allocated.
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// Draws the part `from` (device-independent units of the source) into `to`, when both have area.
void drawSlice(QPainter& painter, const QImage& source, const QRectF& from, const QRectF& to)
{
    if (!hasArea(from) || !hasArea(to))
        return;
    const qreal ratio = source.devicePixelRatio();
    // QPainter takes the target in the painter's units but the source part in image pixels. At
    // ratio 2, a slice at (10, 0) of 5 by 8 units is read from (20, 0) as 10 by 16 pixels.
    painter.drawImage(to, source, QRectF(from.topLeft() * ratio, from.size() * ratio));
}

} // namespace

QImage StretchableImage::stretchableImageWithSize(const QImage& source, const QSizeF& size, const QMarginsF& edgeInsets)
{
    if (source.isNull())
        return QImage();
    QImage result = blankImage(size, source.devicePixelRatio());
    if (result.isNull())
        return result;
    const std::array<QRectF, 9> from = nineSlices(source.deviceIndependentSize(), edgeInsets);
    // The same insets cut both sides, so corners keep their size and only the edges and the centre
    // are scaled.
    const std::array<QRectF, 9> to = nineSlices(size, edgeInsets);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (size_t i = 0; i < from.size(); ++i)
        drawSlice(painter, source, from[i], to[i]);
    return result;
}

QImage StretchableImage::stretchableImageWithLeftCapWidth(const QImage& source, float leftCapWidth, float middleWidth,
                                                          float rightCapWidth)
{
    if (source.isNull())
        return QImage();
    const qreal l = std::max(0.0f, leftCapWidth), m = std::max(0.0f, middleWidth), r = std::max(0.0f, rightCapWidth);
    const QSizeF sourceSize = source.deviceIndependentSize();
    const qreal h = sourceSize.height();
    QImage result = blankImage(QSizeF(l + m + r, h), source.devicePixelRatio());
    if (result.isNull())
        return result;
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawSlice(painter, source, QRectF(0, 0, l, h), QRectF(0, 0, l, h));
    // For a 30 wide source with caps 10 and 12 and middle 50, the 8 units from x = 10 are
    // stretched over 10 to 60, and the right cap moves from x = 18 to 60 in a result 72 wide.
    drawSlice(painter, source, QRectF(l, 0, sourceSize.width() - r - l, h), QRectF(l, 0, m, h));
    drawSlice(painter, source, QRectF(sourceSize.width() - r, 0, r, h), QRectF(l + m, 0, r, h));
    return result;
}

} // namespace kivo
