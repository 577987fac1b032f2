// Renders the remote pointers' artwork at build time, 24 by 24 pixels with the hot spot at the
// top-left corner, as PNG files into the folder given on the command line:
// "screen_control_cursor", an arrow in the launchpad's blue with a white rim, and
// "screen_control_ghostbuster", the same arrow in grey under a red no-entry sign (the pointer of a
// controller locked out of the mouse button). Everything is drawn from plain shapes.
//
//   make_sharing_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>

using kivo::KivoColors;

namespace {

constexpr QSize kSize(24, 24);

void arrow(QPainter& p, const QColor& fill)
{
    QPainterPath path;
    path.moveTo(1.5, 1.5);
    path.lineTo(1.5, 19);
    path.lineTo(6, 14.8);
    path.lineTo(9.2, 21.8);
    path.lineTo(12.4, 20.4);
    path.lineTo(9.3, 13.6);
    path.lineTo(15.2, 13.6);
    path.closeSubpath();
    p.setPen(kivo::roundPen(Qt::white, 1.5));
    p.setBrush(fill);
    p.drawPath(path);
}

void cursor(QPainter& p)
{
    arrow(p, KivoColors::kivoLaunchpadBlueForegroundColor());
}

void lockedCursor(QPainter& p)
{
    arrow(p, KivoColors::commonGrayTextColor());
    // On the arrow's tail, clear of the name label that starts 18 pixels right of the hot spot.
    const QPointF center(12, 17.5);
    p.setPen(kivo::roundPen(Qt::white, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(center, 5, 5);
    p.setPen(kivo::roundPen(KivoColors::redButtonColor(), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(center, 3.6, 3.6);
    p.drawLine(center + QPointF(-2.5, -2.5), center + QPointF(2.5, 2.5));
}

bool renderArtwork(const QString& folder)
{
    bool written = kivo::saveArtwork(folder, QStringLiteral("screen_control_cursor"), kSize, cursor);
    written &= kivo::saveArtwork(folder, QStringLiteral("screen_control_ghostbuster"), kSize, lockedCursor);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
