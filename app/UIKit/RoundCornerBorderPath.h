#pragma once

// Rounded border paths with a radius per corner, for backgrounds, badges and frames. Each radius
// is cut to half the rectangle's width and height, then to a whole number (and never below 0); a
// radius of 0 gives a square corner. Coordinates are Qt's, y growing downwards: the corners named
// top are the ones at the rectangle's top edge on screen. The path goes round the rectangle
// clockwise on screen, starting on the left edge just above the bottom-left corner. A border is
// stroked with the path's own pen: line width 0.25, round joins and caps.

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

namespace kivo {

struct RoundCornerBorderPath {
    QPainterPath path;
    qreal lineWidth = 0.25;
    Qt::PenJoinStyle joinStyle = Qt::RoundJoin;
    Qt::PenCapStyle capStyle = Qt::RoundCap;

    // The pen that strokes the border in `color`.
    QPen pen(const QColor& color) const;

    static RoundCornerBorderPath roundCornerBorderPath(const QRectF& rect, qreal topLeftRadius, qreal topRightRadius,
                                                       qreal bottomLeftRadius, qreal bottomRightRadius);
    static RoundCornerBorderPath roundCornerBorderPath(const QRectF& rect, qreal cornerRadius);
};

} // namespace kivo
