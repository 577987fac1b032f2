/*
 * Converts points and rectangles between X root pixels and Qt's logical coordinates. Each
 * conversion first finds the screen that holds the point, or the nearest one, then scales the
 * offset from that screen's origin. The origin is the same in both systems; only distances from it
 * change.
 */
#include "app/ScreenSharing/SharingCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

#include <climits>
#include <cmath>

namespace kivo {

namespace {

// Squared distance from `p` to `r` (0 inside).
qint64 distanceTo(const QRect& r, const QPoint& p)
{
    // QRect's right() and bottom() are the last pixels inside. For a 1920x1080 rectangle at the
    // origin and the point (1930, 1100), dx is 11, dy is 21 and the result 562. The squares are
    // taken in 64 bits, as an int overflows from 46341 up.
    const qint64 dx = p.x() < r.left() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
    const qint64 dy = p.y() < r.top() ? r.top() - p.y() : (p.y() > r.bottom() ? p.y() - r.bottom() : 0);
    return dx * dx + dy * dy;
}

QScreen* screenAtLogical(const QPointF& logical)
{
    QScreen* best = nullptr;
    qint64 bestDistance = LLONG_MAX;
    const QPoint p = logical.toPoint();
    for (QScreen* screen : QGuiApplication::screens()) {
        const qint64 d = distanceTo(screen->geometry(), p);
        // Strictly less, so on a tie the earlier screen in Qt's list wins.
        if (d < bestDistance) {
            best = screen;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

QRect SharingCoordinates::rootFrame(const QScreen* screen)
{
    if (!screen)
        return {};
    const QRect g = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    // Only the size is scaled: 1280x720 at (1920, 0) with ratio 1.5 becomes 1920x1080, still at
    // (1920, 0).
    return QRect(g.topLeft(), QSize(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio))));
}

QScreen* SharingCoordinates::screenAtRoot(const QPoint& root)
{
    QScreen* best = nullptr;
    qint64 bestDistance = LLONG_MAX;
    for (QScreen* screen : QGuiApplication::screens()) {
        const qint64 d = distanceTo(rootFrame(screen), root);
        if (d < bestDistance) {
            best = screen;
            bestDistance = d;
        }
    }
    return best;
}

QPointF SharingCoordinates::rootToLogical(const QPointF& root)
{
    const QScreen* screen = screenAtRoot(root.toPoint());
    if (!screen)
        return root;
    const QPointF origin = screen->geometry().topLeft();
    // With origin (1920, 0) and ratio 2, root (2120, 100) becomes (2020, 50).
    return origin + (root - origin) / screen->devicePixelRatio();
}

QRectF SharingCoordinates::rootToLogical(const QRect& root)
{
    // The top left corner picks the ratio for the whole rectangle, even if it reaches onto another
    // screen.
    const QScreen* screen = screenAtRoot(root.topLeft());
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return QRectF(rootToLogical(QPointF(root.topLeft())), QSizeF(root.size()) / ratio);
}

QPoint SharingCoordinates::logicalToRoot(const QPointF& logical)
{
    const QScreen* screen = screenAtLogical(logical);
    if (!screen)
        return logical.toPoint();
    const QPointF origin = screen->geometry().topLeft();
    const QPointF root = origin + (logical - origin) * screen->devicePixelRatio();
    // Rounds down to the pixel that holds the point: from origin 0 at ratio 1.5, 33.5 gives 50.25
    // and so 50. Below zero, floor still goes down where a cast would go towards zero.
    return QPoint(int(std::floor(root.x())), int(std::floor(root.y())));
}

} // namespace kivo
