// Renders the choose-meeting-audio window's artwork at build time: the two tab headers' backgrounds
// (selected, unselected and unselected under the pointer) and their icons (a microphone with a
// speaker, a telephone handset) in the selected and unselected title colours, as PNG files into the
// folder given on the command line. Everything is drawn from plain shapes in the palette's colours.
//
//   make_call_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>

using kivo::KivoColors;

namespace {

// One tab header: half of the window's 460-pixel width, 56 pixels high.
constexpr QSize kTabSize(230, 56);
constexpr QSize kIconSize(24, 24);

bool save(const QString& folder, const QString& name, const QSize& size, const std::function<void(QPainter&)>& draw)
{
    return kivo::saveArtwork(folder, name, size, draw);
}

QColor mix(const QColor& a, const QColor& b, double share)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * share, a.greenF() + (b.greenF() - a.greenF()) * share,
                            a.blueF() + (b.blueF() - a.blueF()) * share);
}

// The selected tab is the window's own background; an unselected one is darker, with a line under it
// where it meets the page.
void tab(QPainter& p, bool selected, bool hover)
{
    const QColor page = KivoColors::chooseMeetingAudioBackgroundColor();
    const QColor behind = KivoColors::kivoLightGrayColor();
    const QRectF bounds(QPointF(0, 0), QSizeF(kTabSize));
    p.fillRect(bounds, selected ? page : hover ? mix(behind, page, 0.5) : behind);
    if (!selected) {
        p.setPen(QPen(KivoColors::grayCellSeparatorColor(), 1));
        p.drawLine(QPointF(0, bounds.bottom() - 0.5), QPointF(bounds.right(), bounds.bottom() - 0.5));
    }
}

QPen strokePen(const QColor& color, double width)
{
    return kivo::roundPen(color, width);
}

// A microphone on the left, a speaker with two sound waves on the right.
void micAndSpeaker(QPainter& p, const QColor& c)
{
    p.setPen(strokePen(c, 1.6));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(3, 3, 5, 10), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    QPainterPath cup;
    cup.moveTo(1.5, 10);
    cup.cubicTo(1.5, 16.5, 9.5, 16.5, 9.5, 10);
    p.drawPath(cup);
    p.drawLine(QPointF(5.5, 15.5), QPointF(5.5, 20));
    p.drawLine(QPointF(3, 20.5), QPointF(8, 20.5));
    QPainterPath speaker;
    speaker.moveTo(12, 10);
    speaker.lineTo(14.5, 10);
    speaker.lineTo(18, 6.5);
    speaker.lineTo(18, 17.5);
    speaker.lineTo(14.5, 14);
    speaker.lineTo(12, 14);
    speaker.closeSubpath();
    p.setBrush(c);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(16, 8.5, 5, 7), -60 * 16, 120 * 16);
    p.drawArc(QRectF(15.5, 5.5, 8, 13), -60 * 16, 120 * 16);
}

// A telephone handset.
void handset(QPainter& p, const QColor& c)
{
    p.setPen(strokePen(c, 1.2));
    p.setBrush(c);
    QPainterPath path;
    path.moveTo(5, 3);
    path.lineTo(9, 3);
    path.lineTo(10.5, 8);
    path.lineTo(8, 10);
    path.cubicTo(9.5, 13, 11, 14.5, 14, 16);
    path.lineTo(16, 13.5);
    path.lineTo(21, 15);
    path.lineTo(21, 19);
    path.cubicTo(21, 20.5, 19.5, 21.5, 18, 21.5);
    path.cubicTo(10, 21, 3, 14, 2.5, 6);
    path.cubicTo(2.5, 4.5, 3.5, 3, 5, 3);
    path.closeSubpath();
    p.drawPath(path);
}

bool renderArtwork(const QString& folder)
{
    bool written = true;
    for (const char* kind : {"voip", "pots"}) {
        const QString prefix = QLatin1String(kind);
        written &=
            save(folder, prefix + QLatin1String("_tab_forground"), kTabSize, [](QPainter& p) { tab(p, true, false); });
        written &= save(folder, prefix + QLatin1String("_tab_background"), kTabSize,
                        [](QPainter& p) { tab(p, false, false); });
        written &= save(folder, prefix + QLatin1String("_tab_background_hover"), kTabSize,
                        [](QPainter& p) { tab(p, false, true); });
        const auto glyph = prefix == QLatin1String("voip") ? micAndSpeaker : handset;
        written &= save(folder, prefix + QLatin1String("_icon_forground"), kIconSize,
                        [glyph](QPainter& p) { glyph(p, KivoColors::kivoControlForegroundTextColor()); });
        written &= save(folder, prefix + QLatin1String("_icon_background"), kIconSize,
                        [glyph](QPainter& p) { glyph(p, KivoColors::kivoControlBackgroundTextColor()); });
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
