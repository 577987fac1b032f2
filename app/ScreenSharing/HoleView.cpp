/*
 * Paints the mat, hole, frame and tint of a selection window, and works out the same frame as a
 * region for a window that must be shaped. Geometry is stored in root pixels, and viewScale() ties
 * it to the widget: paintEvent() puts the scale on the painter, while frameRegion() and
 * changedArea() map their results themselves. The setters only store their values, so the caller
 * has to ask for the repaint. changedArea() takes the previous hole and is meant to be called once
 * the new one is set.
 */
#include "app/ScreenSharing/HoleView.h"

#include "app/UIKit/KivoColors.h"

#include <QPainter>

#include <cmath>

namespace kivo {

namespace {

constexpr qreal kFrameRadius = 5;
constexpr qreal kFrameWidth = 10;

QColor opaque(QColor color)
{
    color.setAlphaF(1.0f);
    return color;
}

} // namespace

HoleView::HoleView(const QRect& rootFrame, bool translucent, QWidget* parent)
    : QWidget(parent), m_rootFrame(rootFrame), m_translucent(translucent),
      m_background(KivoColors::shareSourceMatColor())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setAutoFillBackground(false);
}

QColor HoleView::frameColor() const
{
    return m_remoteControlled ? KivoColors::shareSourceRemoteControlledFrameColor()
                              : KivoColors::shareSourceFrameColor();
}

QPainterPath HoleView::framePath() const
{
    QPainterPath path;
    const qreal radius = kFrameRadius / viewScale();
    if (!m_hole.isEmpty())
        path.addRoundedRect(QRectF(m_hole), radius, radius);
    return path;
}

qreal HoleView::viewScale() const
{
    // A view 960 wide over a root frame 1920 wide gives 0.5. Callers divide by the result, so a
    // view without width yields 1 instead of 0.
    const qreal scale = qreal(width()) / qMax(1, m_rootFrame.width());
    return scale > 0 ? scale : 1.0;
}

QRect HoleView::toView(const QRect& root) const
{
    const qreal scale = viewScale();
    const QRectF r(QPointF(root.topLeft() - m_rootFrame.topLeft()) * scale, QSizeF(root.size()) * scale);
    // Rounds outwards, so a repaint area never loses a partly covered pixel at its edge.
    return r.toAlignedRect();
}

QRegion HoleView::frameRegion() const
{
    if (m_hole.isEmpty())
        return {};
    const qreal scale = viewScale();
    const QPointF origin = m_rootFrame.topLeft();
    // The stroke's outer edge (rounded) less its inner edge, in the view's coordinates; the frame's
    // sizes are points, so in root pixels they grow with the screen's scale.
    const qreal half = kFrameWidth / 2 / scale;
    const qreal radius = kFrameRadius / scale;
    QPainterPath outer;
    // The stroke is centred on the hole's edge, so its outer corners have radius 5 + 5 = 10 points
    // and its inner ones 5 - 5 = 0, which is why the inner edge is a plain rectangle.
    outer.addRoundedRect(QRectF(m_hole).adjusted(-half, -half, half, half), radius + half, radius + half);
    const QRectF inner = QRectF(m_hole).adjusted(half, half, -half, -half);
    QTransform toView;
    toView.scale(scale, scale);
    toView.translate(-origin.x(), -origin.y());
    QRegion region(toView.map(outer).toFillPolygon().toPolygon());
    // A hole no wider or no higher than the frame's stroke has no inside left, and the region
    // stays solid.
    if (!inner.isEmpty())
        region -= QRegion(toView.mapRect(inner).toRect());
    return region;
}

QRect HoleView::changedArea(const QRect& hole) const
{
    const int margin = int(std::ceil(kFrameWidth / viewScale()));
    QRect area;
    for (const QRect& r : {hole, m_hole})
        if (!r.isEmpty())
            area |= toView(r.adjusted(-margin, -margin, margin, margin));
    return area;
}

void HoleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Root pixels onto the view: the view covers its screen's root frame.
    const qreal scale = viewScale();
    painter.scale(scale, scale);
    painter.translate(-m_rootFrame.topLeft());

    // Source mode replaces pixels, so the transparent fill really clears the hole; blended over
    // the mat it would change nothing. The frame and tint need blending, hence the switch back
    // afterwards.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(m_rootFrame, m_translucent ? m_background : QColor(Qt::transparent));
    if (!m_hole.isEmpty())
        painter.fillRect(m_hole, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const QPainterPath frame = framePath();
    if (frame.isEmpty())
        return;
    const QColor color = m_translucent ? frameColor() : opaque(frameColor());
    painter.strokePath(frame, QPen(color, kFrameWidth / scale));
    if (!m_occlusion.isEmpty() && m_translucent) {
        // Without a compositor the covered parts cannot be tinted: an opaque tint would hide them.
        painter.setClipPath(frame);
        // The clip follows the middle of the stroke, so the tint also covers the frame's inner
        // half but nothing outside the hole.
        painter.fillPath(m_occlusion, KivoColors::shareSourceCoveredColor());
    }
}

} // namespace kivo
