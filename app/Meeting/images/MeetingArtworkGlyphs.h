#pragma once

// Glyphs that more than one of the meeting's artwork programs draw alike, in a 32 × 32 box: the
// loudspeaker with its two sound waves, and the rounded plate behind a glyph that shows a state
// that is on. Plain drawing on the painter given, in the colour given; used only by the build-time
// programs.

#include "app/UIKit/ArtworkPainting.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace kivo::meeting_glyphs {

inline void speaker(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath cone;
    cone.moveTo(5, 12);
    cone.lineTo(10, 12);
    cone.lineTo(16, 6);
    cone.lineTo(16, 26);
    cone.lineTo(10, 20);
    cone.lineTo(5, 20);
    cone.closeSubpath();
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    p.setPen(kivo::roundPen(c, 2));
    p.drawArc(QRectF(12, 10, 10, 12), -50 * 16, 100 * 16);
    p.drawArc(QRectF(10, 5, 18, 22), -50 * 16, 100 * 16);
}

// A rounded square behind a glyph: how the bar shows a state that is on.
inline void plate(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 7, 7);
}

} // namespace kivo::meeting_glyphs
