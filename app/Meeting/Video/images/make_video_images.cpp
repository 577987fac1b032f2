// Renders the video panel's artwork at build time, as PNG files into the folder given on the
// command line: the panel's pop-out, pop-in and minimise buttons at rest and under the pointer;
// the tiles' play and start-camera buttons at rest, under the pointer and pressed, the pause and
// stop buttons, the placeholder of a tile without video and the poor-connection symbol. Drawn
// from plain shapes in the palette's colours.
//
//   make_video_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>

using kivo::KivoColors;

namespace {

constexpr QSize kPaneButtonSize(16, 16);
constexpr QSize kTileButtonSize(48, 48);
constexpr QSize kCornerButtonSize(28, 28);
constexpr QSize kPlaceholderSize(96, 72);
constexpr QSize kSymbolSize(32, 32);

// A small camera: the body and its lens cone, in `c`.
void camera(QPainter& p, const QColor& c, const QRectF& body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(body, body.height() * 0.2, body.height() * 0.2);
    QPainterPath lens;
    const double x = body.right() + body.width() * 0.08;
    lens.moveTo(x, body.center().y());
    lens.lineTo(x + body.width() * 0.35, body.top());
    lens.lineTo(x + body.width() * 0.35, body.bottom());
    lens.closeSubpath();
    p.drawPath(lens);
}

// A round button of the tiles: a dark disc with a white glyph.
void tileDisc(QPainter& p, int state)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, state == 0 ? 140 : state == 1 ? 180 : 220));
    p.drawEllipse(QRectF(1, 1, 46, 46));
}

// A pane's title-strip button: an arrow out of (or into) a box, or a bar.
void paneButton(QPainter& p, bool hover, int glyph)
{
    const QColor c =
        hover ? KivoColors::kivoControlForegroundTextColor() : KivoColors::kivoControlBackgroundTextColor();
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(KivoColors::grayHighlightedCellBackgroundColor());
        p.drawEllipse(QRectF(0, 0, 16, 16));
    }
    p.setPen(kivo::roundPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    if (glyph == 2) { // minimise
        p.drawLine(QPointF(4.5, 11), QPointF(11.5, 11));
        return;
    }
    p.drawRect(QRectF(3.5, 5.5, 7, 7));
    if (glyph == 0) { // out to the side window
        p.drawLine(QPointF(8, 8), QPointF(13, 3));
        p.drawLine(QPointF(10, 3), QPointF(13, 3));
        p.drawLine(QPointF(13, 3), QPointF(13, 6));
    } else { // back into the meeting window
        p.drawLine(QPointF(13, 3), QPointF(8, 8));
        p.drawLine(QPointF(8, 5), QPointF(8, 8));
        p.drawLine(QPointF(8, 8), QPointF(11, 8));
    }
}

bool renderArtwork(const QString& folder)
{
    bool written = true;
    const char* paneNames[] = {"pane_undock", "pane_dock", "pane_minimize"};
    for (int glyph = 0; glyph < 3; ++glyph)
        for (bool hover : {false, true})
            written &= kivo::saveArtwork(folder, QString::fromLatin1(paneNames[glyph]) + (hover ? "_hover" : ""),
                                         kPaneButtonSize, [&](QPainter& p) { paneButton(p, hover, glyph); });
    const char* states[] = {"", "_hover", "_click"};
    for (int state = 0; state < 3; ++state) {
        written &=
            kivo::saveArtwork(folder, QStringLiteral("video_play") + states[state], kTileButtonSize, [&](QPainter& p) {
                tileDisc(p, state);
                QPainterPath triangle;
                triangle.moveTo(19, 14);
                triangle.lineTo(35, 24);
                triangle.lineTo(19, 34);
                triangle.closeSubpath();
                p.setBrush(Qt::white);
                p.drawPath(triangle);
            });
        written &=
            kivo::saveArtwork(folder, QStringLiteral("video_start") + states[state], kTileButtonSize, [&](QPainter& p) {
                tileDisc(p, state);
                camera(p, Qt::white, QRectF(12, 17, 17, 14));
            });
    }
    written &= kivo::saveArtwork(folder, QStringLiteral("video_pause"), kCornerButtonSize, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(9, 8, 3.5, 12));
        p.drawRect(QRectF(15.5, 8, 3.5, 12));
    });
    written &= kivo::saveArtwork(folder, QStringLiteral("video_stop"), kCornerButtonSize, [](QPainter& p) {
        camera(p, Qt::white, QRectF(5, 9, 12, 10));
        p.setPen(kivo::roundPen(QColor(230, 70, 60), 2.0));
        p.drawLine(QPointF(5, 6), QPointF(23, 22));
    });
    written &=
        kivo::saveArtwork(folder, QStringLiteral("video_neg_state_no_button"), kPlaceholderSize, [](QPainter& p) {
            // A person's silhouette in grey.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(120, 124, 130));
            p.drawEllipse(QRectF(36, 10, 24, 24));
            QPainterPath body;
            body.moveTo(22, 66);
            body.cubicTo(22, 40, 74, 40, 74, 66);
            body.closeSubpath();
            p.drawPath(body);
        });
    written &= kivo::saveArtwork(folder, QStringLiteral("video_poor_connection"), kSymbolSize, [](QPainter& p) {
        // Signal bars, the last two faint.
        for (int bar = 0; bar < 4; ++bar) {
            p.setPen(Qt::NoPen);
            p.setBrush(bar < 2 ? QColor(245, 190, 60) : QColor(255, 255, 255, 70));
            const double height = 7.0 + bar * 6.0;
            p.drawRoundedRect(QRectF(4 + bar * 6.5, 28 - height, 4.5, height), 1, 1);
        }
    });
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
