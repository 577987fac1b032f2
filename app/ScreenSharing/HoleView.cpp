#include "app/ScreenSharing/HoleView.h"

#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPathStroker>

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
    if (!m_hole.isEmpty())
        path.addRoundedRect(QRectF(m_hole), kFrameRadius, kFrameRadius);
    return path;
}

QBitmap HoleView::frameMask() const
{
    QBitmap mask(size());
    mask.fill(Qt::color0);
    const QPainterPath frame = framePath();
    if (frame.isEmpty())
        return mask;
    QPainter painter(&mask);
    const qreal scale = qreal(width()) / qMax(1, m_rootFrame.width());
    painter.scale(scale, scale);
    painter.translate(-m_rootFrame.topLeft());
    QPainterPathStroker stroker;
    stroker.setWidth(kFrameWidth);
    painter.fillPath(stroker.createStroke(frame), Qt::color1);
    return mask;
}

void HoleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Root pixels onto the view: the view covers its screen's root frame.
    const qreal scale = qreal(width()) / qMax(1, m_rootFrame.width());
    painter.scale(scale, scale);
    painter.translate(-m_rootFrame.topLeft());

    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(m_rootFrame, m_translucent ? m_background : QColor(Qt::transparent));
    if (!m_hole.isEmpty())
        painter.fillRect(m_hole, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const QPainterPath frame = framePath();
    if (frame.isEmpty())
        return;
    const QColor color = m_translucent ? frameColor() : opaque(frameColor());
    painter.strokePath(frame, QPen(color, kFrameWidth));
    if (!m_occlusion.isEmpty() && m_translucent) {
        // Without a compositor the covered parts cannot be tinted: an opaque tint would hide them.
        painter.setClipPath(frame);
        painter.fillPath(m_occlusion, KivoColors::shareSourceCoveredColor());
    }
}

} // namespace kivo
