// Renders the chat view's artwork at build time: the header's kind icons (a person, a group, a
// room, a meeting's chat, search hits), its call, join, room-settings and favourite buttons, and
// the entry's mention and attach buttons, each button at rest, under the pointer and pressed, as
// PNG files into the folder given on the command line. Every image is drawn here from plain
// shapes in the palette's colours; nothing is read from anywhere.
//
//   make_chat_view_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <functional>
#include <numbers>

using kivo::KivoColors;

namespace {

using Draw = std::function<void(QPainter&, const QColor&)>;

using kivo::roundPen;
using kivo::saveArtwork;

// Glyphs drawn into `box` with the colour `c`.

void gear(QPainter& p, const QColor& c, const QRectF& box)
{
    // The measures are fractions of the box's width, taken from its centre. In the 18-wide box
    // used for room_settings the teeth reach 9 from the centre, the disc 6.48 and the hole 2.52.
    const double w = box.width();
    p.save();
    p.translate(box.center());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int tooth = 0; tooth < 8; ++tooth) {
        // The tooth is drawn at twelve o'clock each time while the painter turns beneath it; eight
        // turns of 45 degrees close the circle. Its inner end lies 0.2 of the width from the
        // centre: inside the disc's 0.36, so no gap shows, and outside the hole's 0.14, so the
        // hole stays open.
        p.drawRoundedRect(QRectF(-w * 0.09, -w * 0.5, w * 0.18, w * 0.3), w * 0.04, w * 0.04);
        p.rotate(45);
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(0, 0), w * 0.36, w * 0.36);
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), w * 0.14, w * 0.14);
    // The hole is cut out of the path instead of being painted over, so whatever lies behind the
    // gear shows through it.
    p.drawPath(ring.subtracted(hole));
    p.restore();
}

// A door with an arrow going in.
void joinGlyph(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.setPen(roundPen(c, w * 0.1));
    // The door and the arrow head are open paths, and a brush would fill them as if they were
    // closed.
    p.setBrush(Qt::NoBrush);
    QPainterPath door;
    door.moveTo(box.left() + w * 0.55, box.top() + w * 0.1);
    door.lineTo(box.right() - w * 0.08, box.top() + w * 0.1);
    door.lineTo(box.right() - w * 0.08, box.bottom() - w * 0.1);
    door.lineTo(box.left() + w * 0.55, box.bottom() - w * 0.1);
    // The door's left side has no stroke. The arrow enters there, with its tip at 0.66 of the
    // width, past the door's edge at 0.55.
    p.drawPath(door);
    const double y = box.center().y();
    p.drawLine(QPointF(box.left() + w * 0.08, y), QPointF(box.left() + w * 0.66, y));
    QPainterPath head;
    head.moveTo(box.left() + w * 0.46, y - w * 0.2);
    head.lineTo(box.left() + w * 0.66, y);
    head.lineTo(box.left() + w * 0.46, y + w * 0.2);
    p.drawPath(head);
}

// Builds a five-pointed star by stepping round the centre 36 degrees at a time, even steps on the
// outer radius and odd ones on the inner. For the 13-wide favourite box the radii are 6.5 and
// 2.925.
QPainterPath starPath(const QRectF& box)
{
    QPainterPath star;
    const QPointF centre = box.center();
    const double outer = box.width() / 2;
    const double inner = outer * 0.45;
    for (int point = 0; point < 10; ++point) {
        const double radius = point % 2 == 0 ? outer : inner;
        // As y grows downwards, starting at minus a quarter turn puts the first point at the top.
        const double angle = -std::numbers::pi / 2 + point * std::numbers::pi / 5;
        // The top point reaches a full radius above the centre, but the lowest ones just 0.81 of
        // it below. Moving the star down by 0.06 of the radius, 0.39 for the favourite box, evens
        // this out a little.
        const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle) + outer * 0.06);
        if (point == 0)
            star.moveTo(at);
        else
            star.lineTo(at);
    }
    star.closeSubpath();
    return star;
}

void star(QPainter& p, const QColor& outline, const QColor& fill, const QRectF& box)
{
    p.setPen(roundPen(outline, 1.3));
    // A default QColor() is invalid and means an outline without filling; the two unfilled entries
    // of the stars table rely on this.
    p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    p.drawPath(starPath(box));
}

// "@" from shapes: the inner ring and an outer ring open at the lower right, with the tail joining
// the inner ring's right side.
void atSign(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    const QPointF centre = box.center();
    p.setPen(roundPen(c, w * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, w * 0.17, w * 0.17);
    const QRectF outer(centre.x() - w * 0.42, centre.y() - w * 0.42, w * 0.84, w * 0.84);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc starts 35 degrees below that point and runs 290 degrees clockwise, ending 35 degrees
    // above it.
    p.drawArc(outer, -35 * 16, -290 * 16);
    QPainterPath tail;
    tail.moveTo(centre.x() + w * 0.17, centre.y() - w * 0.2);
    tail.lineTo(centre.x() + w * 0.17, centre.y() + w * 0.08);
    tail.quadTo(centre.x() + w * 0.19, centre.y() + w * 0.26, centre.x() + w * 0.33, centre.y() + w * 0.2);
    p.drawPath(tail);
}

void paperclip(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.save();
    p.translate(box.center());
    // The clip is laid out upright round the origin and leans through this turn alone; restore()
    // undoes it, so the next drawing is not tilted.
    p.rotate(40);
    p.setPen(roundPen(c, w * 0.08));
    p.setBrush(Qt::NoBrush);
    QPainterPath clip;
    clip.moveTo(w * 0.1, -w * 0.12);
    clip.lineTo(w * 0.1, w * 0.3);
    // The arcs' boxes are chosen so that each arc starts where the line before it ended: here
    // (0.1, 0.3) is the box's right end, at angle 0. If the two differed, arcTo would bridge them
    // with a straight line. A sweep of -180 runs clockwise, round the bottom here and over the top
    // in the next arc.
    clip.arcTo(QRectF(-w * 0.2, w * 0.15, w * 0.3, w * 0.3), 0, -180);
    clip.lineTo(-w * 0.2, -w * 0.28);
    clip.arcTo(QRectF(-w * 0.2, -w * 0.46, w * 0.4, w * 0.36), 180, -180);
    clip.lineTo(w * 0.2, w * 0.2);
    p.drawPath(clip);
    p.restore();
}

void person(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(box.left() + w * 0.3, box.top(), w * 0.4, w * 0.4));
    QPainterPath shoulders;
    shoulders.moveTo(box.left() + w * 0.06, box.bottom());
    // Both control points lie 0.42 of the width below the top, and the curve rises three quarters
    // of the way to them. In the 16 x 18 box at (8, 7) it climbs from 25 towards 13.72 and peaks
    // near 16.5, about 3 below the head, which ends at 13.4.
    shoulders.cubicTo(box.left() + w * 0.06, box.top() + w * 0.42, box.right() - w * 0.06, box.top() + w * 0.42,
                      box.right() - w * 0.06, box.bottom());
    shoulders.closeSubpath();
    p.drawPath(shoulders);
}

void bubbles(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(box.left(), box.top(), w * 0.66, w * 0.48), w * 0.14, w * 0.14);
    QPainterPath tail;
    tail.moveTo(box.left() + w * 0.12, box.top() + w * 0.4);
    tail.lineTo(box.left() + w * 0.08, box.top() + w * 0.62);
    tail.lineTo(box.left() + w * 0.32, box.top() + w * 0.44);
    p.drawPath(tail);
    // setOpacity replaces the value and does not multiply it, so the 1 below gives full opacity
    // whatever the caller had set. Without that reset, later drawing would stay faint.
    p.setOpacity(0.75);
    p.drawRoundedRect(QRectF(box.left() + w * 0.36, box.top() + w * 0.44, w * 0.64, w * 0.46), w * 0.14, w * 0.14);
    p.setOpacity(1);
}

void camera(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    const double h = box.height();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(box.left(), box.top() + h * 0.2, w * 0.64, h * 0.6), w * 0.1, w * 0.1);
    QPainterPath lens;
    // The body ends at 0.64 of the width and the lens starts at 0.7, which leaves a slit of about
    // one pixel in an 18-wide box.
    lens.moveTo(box.left() + w * 0.7, box.top() + h * 0.44);
    lens.lineTo(box.right(), box.top() + h * 0.24);
    lens.lineTo(box.right(), box.top() + h * 0.76);
    lens.lineTo(box.left() + w * 0.7, box.top() + h * 0.56);
    lens.closeSubpath();
    p.drawPath(lens);
}

void magnifier(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.setPen(roundPen(c, w * 0.14));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(box.left(), box.top(), w * 0.62, w * 0.62));
    // On the diagonal the ring's line passes at about 0.53 of the width. The handle starts at
    // 0.56, within half the pen's width of it, so the two join and the handle does not poke into
    // the ring.
    p.drawLine(QPointF(box.left() + w * 0.56, box.top() + w * 0.56), QPointF(box.right(), box.bottom()));
}

// The header's kind icons: a 32 x 32 disc with a white glyph.
void kindIcon(QPainter& p, const QColor& disc, const std::function<void(QPainter&)>& glyph)
{
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // The disc goes first because the glyph is painted over it. The glyph inherits the disc's pen
    // and brush, so it has to set its own.
    p.drawEllipse(QRectF(0.5, 0.5, 31, 31));
    glyph(p);
}

// Works through three tables: five buttons in three states, six stars and five header icons, 26
// images in all. The result is false if at least one save reported failure.
bool renderArtwork(const QString& folder)
{

    // The &= used below evaluates its right side even when ok is already false, so one failed
    // image does not keep the later ones from being drawn.
    bool ok = true;
    // Buttons: grey at rest, blue under the pointer, dark blue pressed.
    const QColor rest = KivoColors::kivoControlBackgroundTextColor();
    const QColor hover = KivoColors::kivoLaunchpadBlueForegroundColor();
    const QColor press = KivoColors::vanityUrlButtonPressedForegroundColor();
    const struct {
        const char* name;
        int size;
        Draw draw;
    } buttons[] = {
        {"message_room_call", 28, [](QPainter& p, const QColor& c) { kivo::drawHandset(p, c, QRectF(3, 3, 22, 22)); }},
        {"room_settings", 28, [](QPainter& p, const QColor& c) { gear(p, c, QRectF(5, 5, 18, 18)); }},
        {"sm_join_meeting", 28, [](QPainter& p, const QColor& c) { joinGlyph(p, c, QRectF(4, 4, 20, 20)); }},
        {"message_at_mention", 24, [](QPainter& p, const QColor& c) { atSign(p, c, QRectF(2, 2, 20, 20)); }},
        {"message_attach", 24, [](QPainter& p, const QColor& c) { paperclip(p, c, QRectF(2, 2, 20, 20)); }},
    };
    // A button's three images differ in colour alone: message_attach also yields
    // message_attach_hover and message_attach_press. The lambdas refer to this loop's variables,
    // so they must not be kept beyond the iteration.
    for (const auto& button : buttons) {
        const QString name = QString::fromLatin1(button.name);
        const QSize size(button.size, button.size);
        ok &= saveArtwork(folder, name, size, [&](QPainter& p) { button.draw(p, rest); });
        ok &= saveArtwork(folder, name + QLatin1String("_hover"), size, [&](QPainter& p) { button.draw(p, hover); });
        ok &= saveArtwork(folder, name + QLatin1String("_press"), size, [&](QPainter& p) { button.draw(p, press); });
    }

    // The favourite star, 16 x 16: an outline when off, yellow when on.
    const QRectF starBox(1.5, 1, 13, 13);
    // The table shades this colour by percentages: darker(115) divides its brightness by 1.15, so
    // a larger number is darker, while lighter(110) multiplies it by 1.1.
    const QColor yellow = KivoColors::yellowButtonColor();
    const struct {
        const char* name;
        QColor outline;
        QColor fill;
    } stars[] = {
        {"favorite_off", rest, QColor()},
        {"favorite_off_hover", yellow.darker(115), QColor()},
        {"favorite_off_press", yellow.darker(130), yellow},
        {"favorite_on", yellow.darker(115), yellow},
        {"favorite_on_hover", yellow.darker(130), yellow.lighter(110)},
        {"favorite_on_press", yellow.darker(145), yellow.darker(115)},
    };
    for (const auto& each : stars) {
        ok &= saveArtwork(folder, QString::fromLatin1(each.name), {16, 16},
                          [&](QPainter& p) { star(p, each.outline, each.fill, starBox); });
    }

    // The header's kind icons.
    const QColor disc = KivoColors::blueHoverButtonColor();
    const QColor white(Qt::white);
    const struct {
        const char* name;
        std::function<void(QPainter&)> glyph;
    } kinds[] = {
        {"person_header_icon", [&](QPainter& p) { person(p, white, QRectF(8, 7, 16, 18)); }},
        {"group_header_icon",
         [&](QPainter& p) {
             // The rear person comes first and fainter, so that the front one, back at full
             // opacity, covers it where they overlap.
             p.setOpacity(0.7);
             person(p, white, QRectF(14, 8, 12, 14));
             p.setOpacity(1);
             person(p, white, QRectF(6, 10, 14, 15));
         }},
        {"room_header", [&](QPainter& p) { bubbles(p, white, QRectF(7, 8, 18, 18)); }},
        {"meeting_chat_header_icon", [&](QPainter& p) { camera(p, white, QRectF(7, 8, 18, 16)); }},
        {"search_header_icon", [&](QPainter& p) { magnifier(p, white, QRectF(8, 8, 16, 16)); }},
    };
    for (const auto& kind : kinds) {
        ok &= saveArtwork(folder, QString::fromLatin1(kind.name), {32, 32},
                          [&](QPainter& p) { kindIcon(p, disc, kind.glyph); });
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // What this call returns becomes the process's exit status.
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
