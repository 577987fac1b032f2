#pragma once

// The one place where the screen-sharing side's root pixels (the X root window's pixels, origin at
// its top left, y down: what the core, the selector and the display layer speak) meet Qt's logical
// coordinates. A point belongs to the screen whose native frame holds it (the nearest screen when
// none does); on that screen, logical = screen origin + (root − screen origin) / devicePixelRatio,
// and back. Main thread only (the screens belong to the application).

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

class QScreen;

namespace kivo {

struct SharingCoordinates {
    // The screen's frame in root pixels.
    static QRect rootFrame(const QScreen* screen);
    // The screen holding the root point (the nearest one when none holds it; null without screens).
    static QScreen* screenAtRoot(const QPoint& root);
    static QPointF rootToLogical(const QPointF& root);
    // The rectangle's top left as rootToLogical, its size divided by that screen's ratio.
    static QRectF rootToLogical(const QRect& root);
    static QPoint logicalToRoot(const QPointF& logical);
};

} // namespace kivo
