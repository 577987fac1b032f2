/*
 * Builds a closed outline from four lines and four corners, each corner with its own radius. The
 * radii are first limited to what the rectangle can hold, then each line stops one radius short of
 * its corner and addCorner bridges the gap. The uniform overload passes one radius four times.
 */
#include "app/UIKit/RoundCornerBorderPath.h"

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

qreal cornerRadius(qreal radius, const QRectF& rect)
{
    // A radius of 5 in a 20 by 7 rectangle becomes min(5, 10, 3.5) = 3.5, then 3. Limiting to half
    // of each side keeps neighbouring arcs from overlapping.
    return std::max(0.0, std::floor(std::min({radius, rect.width() / 2, rect.height() / 2})));
}

// A quarter circle of `radius` whose bounding square has its top-left at `squareTopLeft`, from
// `startAngle` clockwise on screen; a square corner at `corner` when the radius is 0.
void addCorner(QPainterPath& path, qreal radius, QPointF squareTopLeft, qreal startAngle, QPointF corner)
{
    // Qt measures arc angles counter-clockwise from three o'clock, so a sweep of -90 runs
    // clockwise.
    if (radius <= 0)
        path.lineTo(corner);
    else
        path.arcTo(QRectF(squareTopLeft, QSizeF(2 * radius, 2 * radius)), startAngle, -90);
}

} // namespace

QPen RoundCornerBorderPath::pen(const QColor& color) const
{
    return QPen(color, lineWidth, Qt::SolidLine, capStyle, joinStyle);
}

RoundCornerBorderPath RoundCornerBorderPath::roundCornerBorderPath(const QRectF& rect, qreal topLeftRadius,
                                                                   qreal topRightRadius, qreal bottomLeftRadius,
                                                                   qreal bottomRightRadius)
{
    const qreal tl = cornerRadius(topLeftRadius, rect);
    const qreal tr = cornerRadius(topRightRadius, rect);
    const qreal bl = cornerRadius(bottomLeftRadius, rect);
    const qreal br = cornerRadius(bottomRightRadius, rect);
    const qreal left = rect.left();
    const qreal top = rect.top();
    const qreal right = rect.left() + rect.width();
    const qreal bottom = rect.top() + rect.height();

    RoundCornerBorderPath border;
    QPainterPath& path = border.path;
    // For a 20 by 10 rectangle at the origin with radius 3, the path starts at (0, 7), rises to
    // (0, 3), curves to (3, 0) and runs on to (17, 0).
    path.moveTo(left, bottom - bl);
    path.lineTo(left, top + tl);
    addCorner(path, tl, {left, top}, 180, {left, top});
    path.lineTo(right - tr, top);
    addCorner(path, tr, {right - 2 * tr, top}, 90, {right, top});
    path.lineTo(right, bottom - br);
    addCorner(path, br, {right - 2 * br, bottom - 2 * br}, 0, {right, bottom});
    path.lineTo(left + bl, bottom);
    addCorner(path, bl, {left, bottom - 2 * bl}, 270, {left, bottom});
    path.closeSubpath();
    return border;
}

RoundCornerBorderPath RoundCornerBorderPath::roundCornerBorderPath(const QRectF& rect, qreal cornerRadius)
{
    return roundCornerBorderPath(rect, cornerRadius, cornerRadius, cornerRadius, cornerRadius);
}

} // namespace kivo
