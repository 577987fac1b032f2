// Renders the main window's artwork at build time: the launchpad icons, the home pane's task icons,
// the return-to-meeting button, the search field's magnifier, the tour's buttons and its three panels, the
// profile item's copy, edit and delete buttons of the personal link, as PNG files into the
// folder given on the command line. Every image is drawn here from plain shapes in the palette's
// colours; nothing is read from anywhere.
//
//   make_main_window_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <functional>

using kivo::KivoColors;

namespace {

using Draw = std::function<void(QPainter&, const QColor&)>;

using kivo::drawHandset;
using kivo::roundPen;
using kivo::saveArtwork;

// Launchpad glyphs in a 32 x 32 box.
void home(QPainter& p, const QColor& c)
{
    p.setPen(roundPen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(5, 16);
    path.lineTo(16, 6);
    path.lineTo(27, 16);
    p.drawPath(path);
    p.drawRect(QRectF(9, 15, 14, 12));
    // The brush is set only now, so the walls stay an outline and the door is solid. Both stand on
    // the same line: 15 + 12 and 20 + 7 are 27.
    p.setBrush(c);
    p.drawRect(QRectF(14, 20, 4, 7));
}

// Draws the box and its tail as one united path, so no line crosses the place where they join. The
// tail reaches 6 units below r, so callers leave room for it: the message glyph's box ends at 22
// and its tail at 28, inside the 32 unit square.
void bubble(QPainter& p, const QColor& c, const QRectF& r, bool filled)
{
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    QPainterPath tail;
    // The tail's base lies 1 unit above the box's bottom edge, so the two shapes overlap and the
    // union has no seam.
    tail.moveTo(r.left() + r.width() * 0.25, r.bottom() - 1);
    tail.lineTo(r.left() + r.width() * 0.18, r.bottom() + 6);
    tail.lineTo(r.left() + r.width() * 0.45, r.bottom() - 1);
    tail.closeSubpath();
    path = path.united(tail);
    p.setPen(roundPen(c, 2.2));
    p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
    p.drawPath(path);
}

void message(QPainter& p, const QColor& c)
{
    bubble(p, c, QRectF(4, 6, 24, 16), false);
    p.setPen(roundPen(c, 2));
    p.drawLine(QPointF(10, 12), QPointF(22, 12));
    p.drawLine(QPointF(10, 16.5), QPointF(18, 16.5));
}

void call(QPainter& p, const QColor& c)
{
    drawHandset(p, c, QRectF(3, 3, 26, 26));
}

void rooms(QPainter& p, const QColor& c)
{
    bubble(p, c, QRectF(3, 5, 18, 13), false);
    p.setPen(roundPen(c, 2.2));
    p.setBrush(Qt::NoBrush);
    // With no brush, both outlines show where the boxes overlap. The first bubble's tail ends at x
    // = 3 + 18 * 0.45 = 11.1, just left of this box's edge at 12. This one's tail is a single
    // stroke.
    QPainterPath second;
    second.addRoundedRect(QRectF(12, 13, 17, 12), 5, 5);
    p.drawPath(second);
    p.drawLine(QPointF(23, 25), QPointF(25, 29));
}

// Every measure is a fraction of the box, the pen included, so one drawing serves both sizes: the
// pen is 26 * 0.08 = 2.08 wide on the launchpad and 3.84 in the 48 wide task glyph. Body and lens
// are both symmetric about the box's middle height.
void camera(QPainter& p, const QColor& c, const QRectF& box, bool filled)
{
    const double w = box.width();
    const double h = box.height();
    p.setPen(roundPen(c, w * 0.08));
    p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(QRectF(box.left(), box.top() + h * 0.22, w * 0.64, h * 0.56), w * 0.08, w * 0.08);
    QPainterPath lens;
    // The lens starts at 0.7 of the width and the body ends at 0.64. That gap is narrower than the
    // pen (0.08), so the two strokes meet.
    lens.moveTo(box.left() + w * 0.7, box.top() + h * 0.44);
    lens.lineTo(box.right(), box.top() + h * 0.26);
    lens.lineTo(box.right(), box.top() + h * 0.74);
    lens.lineTo(box.left() + w * 0.7, box.top() + h * 0.56);
    lens.closeSubpath();
    p.drawPath(lens);
}

void meetings(QPainter& p, const QColor& c)
{
    camera(p, c, QRectF(3, 4, 26, 24), false);
}

// Head and pen scale with the box's width alone; the height only sets where the shoulders end. A
// much flatter box would push the shoulders into the head.
void person(QPainter& p, const QColor& c, const QRectF& box)
{
    const double w = box.width();
    p.setPen(roundPen(c, w * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(box.left() + w * 0.3, box.top(), w * 0.4, w * 0.4));
    QPainterPath shoulders;
    shoulders.moveTo(box.left() + w * 0.08, box.bottom());
    // The curve stays below its control points. For the add-contact box they lie at y = 15.5 and
    // the ends at 27, so the top is at 0.75 * 15.5 + 0.25 * 27, about 18.4, clear of the head,
    // which ends at 13.4.
    shoulders.cubicTo(box.left() + w * 0.08, box.top() + w * 0.5, box.right() - w * 0.08, box.top() + w * 0.5,
                      box.right() - w * 0.08, box.bottom());
    p.drawPath(shoulders);
}

void addContact(QPainter& p, const QColor& c)
{
    person(p, c, QRectF(2, 5, 21, 22));
    p.setPen(roundPen(c, 2.2));
    // The plus is centred on (26, 14) with arms of 5. Its left arm enters the person's box, but at
    // that height there is only the head, which ends near x = 16.7.
    p.drawLine(QPointF(26, 9), QPointF(26, 19));
    p.drawLine(QPointF(21, 14), QPointF(31, 14));
}

// Home pane task icons: a 96 x 96 disc with a white glyph.
void taskIcon(QPainter& p, const QColor& disc, const std::function<void(QPainter&)>& glyph)
{
    // The disc has no outline, and the pen is still off when the glyph runs, so each glyph has to
    // set its own pen and brush.
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(2, 2, 92, 92));
    glyph(p);
}

void joinGlyph(QPainter& p)
{
    // An arrow entering an open door.
    const QColor white(Qt::white);
    p.setPen(roundPen(white, 5));
    // An open path would still be filled as if it were closed, so the brush must be off for the
    // door and the arrow head.
    p.setBrush(Qt::NoBrush);
    QPainterPath door;
    // The door frame has three sides and is open on the left. The shaft runs in at y = 48, halfway
    // between 28 and 68, and its tip at x = 54 ends 4 units inside the opening.
    door.moveTo(50, 28);
    door.lineTo(66, 28);
    door.lineTo(66, 68);
    door.lineTo(50, 68);
    p.drawPath(door);
    p.drawLine(QPointF(26, 48), QPointF(54, 48));
    QPainterPath head;
    head.moveTo(44, 38);
    head.lineTo(54, 48);
    head.lineTo(44, 58);
    p.drawPath(head);
}

void startGlyph(QPainter& p)
{
    // The box is centred on the disc: 24 + 48 / 2 and 26 + 44 / 2 are both 48.
    camera(p, Qt::white, QRectF(24, 26, 48, 44), true);
}

void messageGlyph(QPainter& p)
{
    const QColor white(Qt::white);
    // The box sits a little high to make up for the tail: together they run from y = 28 to 66,
    // about the disc's centre at 48.
    bubble(p, white, QRectF(24, 28, 48, 32), true);
}

// A button face with rounded ends: `fill` inside a `border` line.
void face(QPainter& p, const QSize& size, const QColor& fill, const QColor& border)
{
    // An invalid colour, such as a default QColor(), means that part is not drawn. The tour
    // buttons at rest use this to get a rim with nothing inside.
    p.setPen(border.isValid() ? roundPen(border, 2) : QPen(Qt::NoPen));
    p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    // The inset of 1 is half the pen's width, so the rim fits inside the image instead of being
    // cut at its edge. The radius is half the height, which makes the ends half circles: 21 for a
    // face 44 high.
    const QRectF r(1, 1, size.width() - 2, size.height() - 2);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// A tour panel: a sketch of the main window with one of its areas lit.
enum class Lit { Launchpad, Navigator, Tasks };

// Works out three areas from the size, then draws the contents of each in the glow or the faint
// colour depending on lit. At 560 x 320 the window is 520 x 280 from (20, 20), the toolbar ends at
// y = 76 and the navigator at x = 176.
void panel(QPainter& p, const QSize& size, Lit lit)
{
    const QColor line(255, 255, 255, 230);
    const QColor faint(255, 255, 255, 70);
    const QColor glow = KivoColors::yellowButtonColor();
    const QRectF window(20, 20, size.width() - 40, size.height() - 40);
    p.setPen(roundPen(line, 3));
    p.setBrush(QColor(255, 255, 255, 25));
    p.drawRoundedRect(window, 10, 10);
    const QRectF toolbar(window.left(), window.top(), window.width(), 56);
    const QRectF navigator(window.left(), toolbar.bottom(), window.width() * 0.3, window.height() - toolbar.height());
    const QRectF content(navigator.right(), toolbar.bottom(), window.right() - navigator.right(),
                         window.height() - toolbar.height());
    p.drawLine(toolbar.bottomLeft(), toolbar.bottomRight());
    p.drawLine(navigator.topRight(), navigator.bottomRight());

    // Launchpad: six glyph boxes, then the search field.
    for (int i = 0; i < 6; ++i) {
        // Offsets are fixed, not scaled: the sixth box ends 270 from the window's left edge, and
        // the search field starts 150 from its right edge. A window under 420 wide would make them
        // overlap.
        const QRectF box(toolbar.left() + 18 + i * 44, toolbar.top() + 12, 32, 32);
        p.setPen(Qt::NoPen);
        p.setBrush(lit == Lit::Launchpad ? glow : faint);
        p.drawRoundedRect(box, 6, 6);
    }
    // The search field stays faint even when the launchpad is lit.
    p.setPen(roundPen(faint, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(toolbar.right() - 150, toolbar.top() + 18, 130, 22), 11, 11);

    // Navigator: rows of conversations.
    for (int i = 0; i < 5; ++i) {
        const double y = navigator.top() + 18 + i * 34;
        // Stops before a row that would leave the window. At 320 high all five fit: they start at
        // 94, 128, 162, 196 and 230, and the last ends at 250, above the bottom at 300.
        if (y + 20 > navigator.bottom())
            break;
        p.setPen(Qt::NoPen);
        p.setBrush(lit == Lit::Navigator ? glow : faint);
        p.drawEllipse(QRectF(navigator.left() + 14, y, 20, 20));
        p.drawRoundedRect(QRectF(navigator.left() + 42, y + 5, navigator.width() - 58, 10), 5, 5);
    }

    // Content: three task discs.
    const double disc = 46;
    const double gap = 26;
    // Centres the row: three discs and two gaps take 3 * 46 + 2 * 26 = 190, so with the content's
    // centre at x = 358 the first disc starts at 263.
    const double left = content.center().x() - (3 * disc + 2 * gap) / 2;
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(lit == Lit::Tasks ? glow : faint);
        p.drawEllipse(QRectF(left + i * (disc + gap), content.center().y() - disc / 2, disc, disc));
    }
}

// The personal link's small buttons (16 by 16): copy, edit, delete.
void copyGlyph(QPainter& p, const QColor& c)
{
    p.setPen(roundPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4.5, 8, 9), 1.5, 1.5);
    // The front sheet is filled with white to hide the part of the back sheet under it, so it must
    // be drawn second.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(5.5, 2.5, 8, 9), 1.5, 1.5);
}

void editGlyph(QPainter& p, const QColor& c)
{
    p.setPen(roundPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    const QPolygonF pencil({QPointF(3, 13), QPointF(3.5, 10.5), QPointF(11, 3), QPointF(13, 5), QPointF(5.5, 12.5)});
    p.drawPolygon(pencil);
    // This stroke marks off the pencil's blunt end. Both its points lie on the long sides, where x
    // + y is 14 and 18, so it has to move with the polygon.
    p.drawLine(QPointF(9.5, 4.5), QPointF(11.5, 6.5));
}

void deleteGlyph(QPainter& p, const QColor& c)
{
    p.setPen(roundPen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(2.5, 4.5), QPointF(13.5, 4.5));
    p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 2.5));
    p.drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
    p.drawLine(QPointF(9.5, 2.5), QPointF(9.5, 4.5));
    // The bin's top edge lies on the lid line at y = 4.5, and the lid sticks out 1.5 on each side.
    p.drawRoundedRect(QRectF(4, 4.5, 8, 9), 1.2, 1.2);
    p.drawLine(QPointF(6.8, 7), QPointF(6.8, 11));
    p.drawLine(QPointF(9.2, 7), QPointF(9.2, 11));
}

// Draws and saves every image, and returns true only if all the saves succeeded. The &= operator
// does not short-circuit, so one failed save does not stop the later ones.
bool renderArtwork(const QString& folder)
{

    bool ok = true;
    // Launchpad: at rest, under the pointer, pressed.
    const QColor rest = KivoColors::kivoLaunchpadBlueForegroundColor();
    const QColor hover = KivoColors::blueHoverButtonColor();
    const QColor press = KivoColors::vanityUrlButtonPressedForegroundColor();
    const struct {
        const char* name;
        Draw draw;
    } launchers[] = {{"launcher_home", home},  {"launcher_message", message},  {"launcher_call", call},
                     {"launcher_room", rooms}, {"launcher_meeting", meetings}, {"launcher_add_contact", addContact}};
    // Each launcher gives three files: the plain name, then _hover and _press. The lambdas refer
    // to loop variables, so they are good only while the save call runs.
    for (const auto& launcher : launchers) {
        const QString name = QString::fromLatin1(launcher.name);
        ok &= saveArtwork(folder, name, {32, 32}, [&](QPainter& p) { launcher.draw(p, rest); });
        ok &= saveArtwork(folder, name + QLatin1String("_hover"), {32, 32},
                          [&](QPainter& p) { launcher.draw(p, hover); });
        ok &= saveArtwork(folder, name + QLatin1String("_press"), {32, 32},
                          [&](QPainter& p) { launcher.draw(p, press); });
    }

    // Home pane tasks: at rest and under the pointer.
    const QColor taskRest = KivoColors::blueHoverButtonColor();
    // The launchpad's two colours change places here: its hover colour is the task's resting one.
    // Tasks get no pressed image.
    const QColor taskHover = KivoColors::kivoLaunchpadBlueForegroundColor();
    const struct {
        const char* name;
        void (*glyph)(QPainter&);
    } tasks[] = {{"home_join_meeting", joinGlyph}, {"home_start_meeting", startGlyph}, {"home_message", messageGlyph}};
    for (const auto& task : tasks) {
        const QString name = QString::fromLatin1(task.name);
        ok &= saveArtwork(folder, name, {96, 96}, [&](QPainter& p) { taskIcon(p, taskRest, task.glyph); });
        ok &= saveArtwork(folder, name + QLatin1String("_hover"), {96, 96},
                          [&](QPainter& p) { taskIcon(p, taskHover, task.glyph); });
    }

    // Return to Meeting: a light face with a blue rim; the title is the button's own.
    const QSize returnSize(220, 44);
    const QColor white(Qt::white);
    // The pane asks for these three names as strings, so a rename here must be made there too.
    ok &= saveArtwork(folder, QStringLiteral("home_meeting_return"), returnSize,
                      [&](QPainter& p) { face(p, returnSize, white, hover); });
    ok &= saveArtwork(folder, QStringLiteral("home_meeting_return_hover"), returnSize,
                      [&](QPainter& p) { face(p, returnSize, KivoColors::kivoChatOutgoing(), hover); });
    ok &= saveArtwork(folder, QStringLiteral("home_meeting_return_press"), returnSize,
                      [&](QPainter& p) { face(p, returnSize, KivoColors::blueHeaderColor(), rest); });

    // Tour buttons: a white rim on the dark overlay, filling as the pointer comes over them.
    const QSize tourSize(120, 36);
    for (const char* name : {"tour_next", "tour_done"}) {
        const QString base = QString::fromLatin1(name);
        // The fill goes from none to white at alpha 60 and then 110 of 255, so what lies behind
        // the button still shows through in all three states.
        ok &= saveArtwork(folder, base, tourSize, [&](QPainter& p) { face(p, tourSize, QColor(), white); });
        ok &= saveArtwork(folder, base + QLatin1String("_hover"), tourSize,
                          [&](QPainter& p) { face(p, tourSize, QColor(255, 255, 255, 60), white); });
        ok &= saveArtwork(folder, base + QLatin1String("_press"), tourSize,
                          [&](QPainter& p) { face(p, tourSize, QColor(255, 255, 255, 110), white); });
    }

    // The search field's magnifier.
    ok &= saveArtwork(folder, QStringLiteral("search_field"), {16, 16}, [&](QPainter& p) {
        p.setPen(roundPen(KivoColors::commonGrayTextColor(), 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 2, 9, 9));
        // The circle's edge towards the handle is near (9.7, 9.7), so a handle starting at (10,
        // 10) joins it under the pen's width.
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
    });

    // The personal link's copy, edit and delete buttons: grey at rest, blue under the pointer,
    // dark blue pressed.
    const struct {
        const char* name;
        Draw draw;
    } linkButtons[] = {{"pLink_copy", copyGlyph}, {"pLink_edit", editGlyph}, {"pLink_delete", deleteGlyph}};
    for (const auto& button : linkButtons) {
        const QString name = QString::fromLatin1(button.name);
        ok &= saveArtwork(folder, name, {16, 16},
                          [&](QPainter& p) { button.draw(p, KivoColors::kivoControlBackgroundTextColor()); });
        // The launchpad's resting colour serves as the hover colour here; the pressed colour is
        // the same in both sets.
        ok &= saveArtwork(folder, name + QLatin1String("_hover"), {16, 16}, [&](QPainter& p) { button.draw(p, rest); });
        ok &=
            saveArtwork(folder, name + QLatin1String("_press"), {16, 16}, [&](QPainter& p) { button.draw(p, press); });
    }

    // Tour panels.
    const QSize panelSize(560, 320);
    // The same size goes to the image and to panel(), which lays everything out from it; the two
    // must agree or the sketch will not fit its image.
    ok &= saveArtwork(folder, QStringLiteral("panel_01"), panelSize,
                      [&](QPainter& p) { panel(p, panelSize, Lit::Launchpad); });
    ok &= saveArtwork(folder, QStringLiteral("panel_02"), panelSize,
                      [&](QPainter& p) { panel(p, panelSize, Lit::Navigator); });
    ok &= saveArtwork(folder, QStringLiteral("panel_03"), panelSize,
                      [&](QPainter& p) { panel(p, panelSize, Lit::Tasks); });
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
