// Renders the preferences window's toolbar artwork at build time: a gear (General), a person
// (Account), a calendar page (Meetings), a speaker with sound waves (Audio) and a video camera
// (Video), 32 by 32 pixels in the palette's grey, as PNG files into the folder given on the command
// line. Everything is drawn from plain shapes.
//
//   make_preferences_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

using kivo::KivoColors;

namespace {

// The drawing functions below use fixed coordinates written for this size, with the centre at (16,
// 16); another size needs new numbers in each of them.
constexpr QSize kSize(32, 32);

QColor ink()
{
    return KivoColors::commonGrayTextColor();
}

void gear(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink());
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4;
        // The transform's last operation acts first on a point: the tooth is turned about the
        // origin, where it is drawn, and only then moved to the centre. Swapping the two calls
        // would swing the teeth round the image's corner.
        QTransform turn;
        turn.translate(16, 16);
        turn.rotateRadians(angle);
        QPainterPath tooth;
        // The tooth reaches from 14 to 8 units out, so against the ring's radius of 10 it sticks
        // out by 4 and overlaps by 2, which leaves no gap at its foot.
        tooth.addRoundedRect(QRectF(-2.5, -14, 5, 6), 1, 1);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(16, 16), 10, 10);
    QPainterPath hole;
    hole.addEllipse(QPointF(16, 16), 4, 4);
    // United, not just added: under the path's default odd-even fill the overlaps of teeth and
    // ring would come out empty. Subtracting the hole last leaves the middle unpainted.
    p.drawPath(teeth.united(ring).subtracted(hole));
}

void person(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink());
    p.drawEllipse(QPointF(16, 10), 6, 6);
    QPainterPath body;
    body.moveTo(4, 29);
    body.cubicTo(4, 19, 28, 19, 28, 29);
    body.closeSubpath();
    p.drawPath(body);
}

void calendar(QPainter& p)
{
    p.setPen(kivo::roundPen(ink(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 6, 24, 22), 3, 3);
    p.setBrush(ink());
    p.drawRect(QRectF(4, 6, 24, 6));
    p.drawLine(QPointF(10, 3), QPointF(10, 8));
    p.drawLine(QPointF(22, 3), QPointF(22, 8));
    // Without a pen each cell stays 4 by 3; a 2 wide outline would close the 2 unit gaps between
    // columns.
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            p.drawRect(QRectF(8 + column * 6, 15 + row * 6, 4, 3));
}

void speaker(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink());
    QPainterPath cone;
    cone.moveTo(3, 12);
    cone.lineTo(9, 12);
    cone.lineTo(17, 5);
    cone.lineTo(17, 27);
    cone.lineTo(9, 20);
    cone.lineTo(3, 20);
    cone.closeSubpath();
    p.drawPath(cone);
    p.setPen(kivo::roundPen(ink(), 2));
    p.setBrush(Qt::NoBrush);
    // Arc angles are sixteenths of a degree, counterclockwise from three o'clock, so this one runs
    // from -50 to +50 degrees, opening to the right.
    p.drawArc(QRectF(14, 10, 8, 12), -50 * 16, 100 * 16);
    p.drawArc(QRectF(14, 5, 14, 22), -55 * 16, 110 * 16);
}

void camera(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink());
    p.drawRoundedRect(QRectF(2, 9, 20, 15), 3, 3);
    QPainterPath lens;
    lens.moveTo(23, 14);
    lens.lineTo(30, 10);
    lens.lineTo(30, 23);
    lens.lineTo(23, 19);
    lens.closeSubpath();
    p.drawPath(lens);
}

bool renderArtwork(const QString& folder)
{
    bool written = kivo::saveArtwork(folder, QStringLiteral("pref_general"), kSize, gear);
    // The &= does not short-circuit, so a failed picture does not stop the later ones, yet the
    // result stays false.
    written &= kivo::saveArtwork(folder, QStringLiteral("pref_accounts"), kSize, person);
    written &= kivo::saveArtwork(folder, QStringLiteral("pref_meeting"), kSize, calendar);
    written &= kivo::saveArtwork(folder, QStringLiteral("pref_audio"), kSize, speaker);
    written &= kivo::saveArtwork(folder, QStringLiteral("pref_video"), kSize, camera);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
