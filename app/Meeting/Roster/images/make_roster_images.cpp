// Renders the meeting roster's artwork at build time, as PNG files into the folder given on the
// command line: the host buttons over the list (own microphone, computer audio, invite, record,
// lock, event mode) at rest, under the pointer and pressed, with the on looks of the toggles; the
// rows' indicators (presenter, video, sharing and viewing a screen); and the volume indicator in
// every state the roster shows (computer audio and telephone, levels 0 to 3, muted, no signal,
// with their hover and pressed forms). Everything is drawn from plain shapes in the palette's
// colours.
//
//   make_roster_images <folder>

#include "app/Meeting/images/MeetingArtworkGlyphs.h"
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

using kivo::meeting_glyphs::plate;
using kivo::meeting_glyphs::speaker;

// The glyph functions use fixed coordinates made for these boxes and never read the sizes, so a
// new size here needs new coordinates there.
constexpr QSize kButtonSize(32, 32);
constexpr QSize kIndicatorSize(16, 16);
constexpr QSize kVolumeSize(20, 20);

enum class State { Rest, Hover, Press };

// The ending of the file name for a state. The resting look has none, so it takes the plain name.
const char* suffix(State state)
{
    return state == State::Hover ? "_hover" : state == State::Press ? "_press" : "";
}

// QColor::darker divides the brightness by the factor over 100: a value of 180 becomes about 153
// under the pointer and 120 when pressed.
QColor shade(const QColor& color, State state)
{
    return state == State::Hover ? color.darker(118) : state == State::Press ? color.darker(150) : color;
}

// The glyphs of the host buttons, in a 32 × 32 box.

void microphone(QPainter& p, const QColor& c, double scale = 1.0)
{
    // The saved state keeps the scale away from the caller: volume goes on to draw its bars in
    // unscaled coordinates. At 0.45 the 32-unit box shrinks to 14.4 units, and the pen width
    // shrinks with it.
    p.save();
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(12, 5, 8, 14), 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(kivo::roundPen(c, 2));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 180° for 180° gives the lower half, whose lowest point, y = 9 + 14 = 23, is
    // where the stem begins.
    p.drawArc(QRectF(8, 9, 16, 14), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 23), QPointF(16, 27));
    p.drawLine(QPointF(11, 27.5), QPointF(21, 27.5));
    p.restore();
}

void person(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(7, 5, 10, 10));
    p.drawRoundedRect(QRectF(3, 17, 18, 10), 5, 5);
    // The plus sign is centred on (26, 16), to the right of the figure, which ends at x = 21.
    p.setPen(kivo::roundPen(c, 2.4));
    p.drawLine(QPointF(26, 11), QPointF(26, 21));
    p.drawLine(QPointF(21, 16), QPointF(31, 16));
}

// Ring and dot take separate colours so that the resting look can have a grey ring with a red dot,
// while the on look draws both in white over a plate.
void recordDot(QPainter& p, const QColor& ring, const QColor& dot)
{
    p.setPen(kivo::roundPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QPointF(16, 16), 5.5, 5.5);
}

void padlock(QPainter& p, const QColor& c)
{
    p.setPen(kivo::roundPen(c, 2.4));
    p.setBrush(Qt::NoBrush);
    // The upper half of an ellipse whose middle lies at y = 5 + 7 = 12. The two lines carry its
    // ends at x = 10 and x = 22 down to the body's top edge at y = 15.
    p.drawArc(QRectF(10, 5, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(10, 12), QPointF(10, 15));
    p.drawLine(QPointF(22, 12), QPointF(22, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(7, 15, 18, 13), 2.5, 2.5);
}

void broadcast(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(16, 16), 3.5, 3.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(kivo::roundPen(c, 2));
    // For each radius, one arc of 90° is centred on three o'clock (-45° to 45°) and one on nine
    // o'clock (135° to 225°), which leaves the top and bottom open.
    for (double r : {8.0, 13.0}) {
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        p.drawArc(QRectF(16 - r, 16 - r, 2 * r, 2 * r), 135 * 16, 90 * 16);
    }
}

void strike(QPainter& p, const QColor& c, double size = 32)
{
    const double a = size * 5 / 32;
    const double b = size - a;
    p.setPen(kivo::roundPen(Qt::white, size * 5 / 32));
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.setPen(kivo::roundPen(c, size * 2.4 / 32));
    p.drawLine(QPointF(a, a), QPointF(b, b));
}

// The indicators, in a 16 × 16 box.

void camera(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1, 4, 10, 8), 1.5, 1.5);
    QPainterPath lens;
    lens.moveTo(11.5, 7);
    lens.lineTo(15, 4.5);
    lens.lineTo(15, 11.5);
    lens.lineTo(11.5, 9);
    lens.closeSubpath();
    p.drawPath(lens);
}

void star(QPainter& p, const QColor& c)
{
    QPainterPath path;
    // Ten corners, 36° apart, alternate between the outer radius 7.5 and the inner 3.2. The first
    // angle is -90°, which points up because y grows downwards, so the path starts at (8, 1).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 7.5 : 3.2;
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF point(8 + r * std::cos(a), 8.5 + r * std::sin(a));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

void screen(QPainter& p, const QColor& c)
{
    p.setPen(kivo::roundPen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
    p.drawLine(QPointF(5.5, 14), QPointF(10.5, 14));
    p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
    // An arrow pointing up inside the frame: the shaft, then two strokes that meet at its tip.
    p.drawLine(QPointF(8, 9.5), QPointF(8, 5));
    p.drawLine(QPointF(6, 7), QPointF(8, 5));
    p.drawLine(QPointF(10, 7), QPointF(8, 5));
}

void eye(QPainter& p, const QColor& c)
{
    QPainterPath lid;
    lid.moveTo(1, 8);
    // A quadratic curve gets only halfway to its control point, so the lids peak at y = 4.5 and y
    // = 11.5 rather than 1 and 15. The pupil, from 5.4 to 10.6, fits between them.
    lid.quadTo(8, 1, 15, 8);
    lid.quadTo(8, 15, 1, 8);
    p.setPen(kivo::roundPen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(lid);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(8, 8), 2.6, 2.6);
}

// The volume indicator, in a 20 × 20 box: a microphone (or a receiver for a telephone) and three
// level bars, the first `level` of them lit.
enum class Look { Level, Muted, NoSignal, NoSignalMuted, OfferMute, OfferUnmute };

// Draws the glyph at the left, then the bars, then any mark that goes over them, so the order
// matters. `level` counts only for Look::Level. `darken` is 1.0 for no change, and 1.5 becomes
// darker(150).
void volume(QPainter& p, bool telephone, Look look, int level, double darken)
{
    const QColor grey = KivoColors::commonGrayTextColor().darker(int(100 * darken));
    const QColor red = KivoColors::redButtonColor().darker(int(100 * darken));
    const QColor lit = KivoColors::kivoLaunchpadBlueForegroundColor().darker(int(100 * darken));
    // Not darkened, so unlit bars look the same at rest, under the pointer and pressed.
    const QColor unlit = KivoColors::grayCellSeparatorColor();
    // The handset turns red for Look::Muted alone, because the table in renderArtwork pairs no
    // telephone with NoSignalMuted. A new entry that does so would need the test widened.
    if (telephone)
        kivo::drawHandset(p, look == Look::Muted ? red : grey, QRectF(1, 3, 11, 13));
    else
        microphone(p, look == Look::Muted || look == Look::NoSignalMuted ? red : grey, 0.45);
    const bool weak = look == Look::NoSignal || look == Look::NoSignalMuted;
    for (int bar = 0; bar < 3; ++bar) {
        // The bars are 4, 7 and 10 high and share a foot at y = 16. They start at x = 12, 14.7 and
        // 17.4, so the last ends at 19.3, inside the box.
        const double height = 4 + bar * 3;
        // Level 2 lights bars 0 and 1, and level 0 lights none. In the other looks all three stay
        // unlit.
        const QColor colour = weak ? unlit : (look == Look::Level && bar < level) ? lit : unlit;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(12 + bar * 2.7, 16 - height, 1.9, height));
    }
    // Painted after the bars, so the triangle covers part of them.
    if (weak) {
        // The signal's warning mark.
        p.setPen(Qt::NoPen);
        p.setBrush(KivoColors::yellowButtonColor().darker(int(100 * darken)));
        QPainterPath mark;
        mark.moveTo(15, 9);
        mark.lineTo(19.5, 17.5);
        mark.lineTo(10.5, 17.5);
        mark.closeSubpath();
        p.drawPath(mark);
    }
    // Size 14 roughly matches the microphone's scaled box of 14.4, which keeps the stroke on the
    // glyph instead of running it across the bars.
    if (look == Look::Muted || look == Look::NoSignalMuted)
        strike(p, red, 14);
    if (look == Look::OfferMute)
        strike(p, grey, 14);
    if (look == Look::OfferUnmute) {
        p.setPen(kivo::roundPen(lit, 1.6));
        // The ring runs from 30° to 330°, leaving a gap of 60° on the right, towards the bars.
        p.drawArc(QRectF(1, 1, 12, 12), 30 * 16, 300 * 16);
    }
}

bool renderArtwork(const QString& folder)
{
    const QColor blue = KivoColors::kivoLaunchpadBlueForegroundColor();
    const QColor grey = KivoColors::commonGrayTextColor();
    const QColor red = KivoColors::redButtonColor();
    bool written = true;
    // The drawings capture locals by reference, some of which last for a single loop pass, so
    // saveArtwork has to run `draw` before it returns and must not keep it.
    const auto save = [&](const QString& name, const QSize& size, const std::function<void(QPainter&)>& draw) {
        // &= does not short-circuit: after one failed file the rest are still attempted, and the
        // result stays false.
        written &= kivo::saveArtwork(folder, name, size, draw);
    };

    // Six glyphs in three states make 18 files. Only the audio glyph and the record dot depart
    // from grey.
    for (State state : {State::Rest, State::Hover, State::Press}) {
        const QString s = QString::fromLatin1(suffix(state));
        const QColor c = shade(grey, state);
        save("sm_call_control_mute" + s, kButtonSize, [&](QPainter& p) { microphone(p, c); });
        save("sm_call_control_audio" + s, kButtonSize, [&](QPainter& p) { speaker(p, shade(blue, state)); });
        save("call_control_add" + s, kButtonSize, [&](QPainter& p) { person(p, c); });
        save("call_control_record" + s, kButtonSize, [&](QPainter& p) { recordDot(p, c, shade(red, state)); });
        save("call_control_lock" + s, kButtonSize, [&](QPainter& p) { padlock(p, c); });
        save("call_control_event" + s, kButtonSize, [&](QPainter& p) { broadcast(p, c); });
    }
    // The on looks exist in a single form, without hover or pressed files. The muted microphone is
    // struck through in red, while the three after it become white glyphs on a coloured plate.
    save("sm_call_control_mute_toggle", kButtonSize, [&](QPainter& p) {
        microphone(p, red);
        strike(p, red);
    });
    save("call_control_record_toggle", kButtonSize, [&](QPainter& p) {
        plate(p, red);
        recordDot(p, Qt::white, Qt::white);
    });
    save("call_control_lock_toggle", kButtonSize, [&](QPainter& p) {
        plate(p, blue);
        padlock(p, Qt::white);
    });
    save("call_control_event_toggle", kButtonSize, [&](QPainter& p) {
        plate(p, blue);
        broadcast(p, Qt::white);
    });

    save("video_indicator", kIndicatorSize, [&](QPainter& p) { camera(p, grey); });
    save("presenter_indicator", kIndicatorSize, [&](QPainter& p) { star(p, KivoColors::yellowButtonColor()); });
    save("screen_share_indicator", kIndicatorSize, [&](QPainter& p) { screen(p, blue); });
    save("view_share_indicator", kIndicatorSize, [&](QPainter& p) { eye(p, grey); });

    // Both ends are included, so each of the two kinds gets four files, from no bar lit to all
    // three.
    for (int level = 0; level <= 3; ++level) {
        save(QStringLiteral("volume-%1").arg(level), kVolumeSize,
             [&](QPainter& p) { volume(p, false, Look::Level, level, 1.0); });
        save(QStringLiteral("dial-in-%1").arg(level), kVolumeSize,
             [&](QPainter& p) { volume(p, true, Look::Level, level, 1.0); });
    }
    struct Volume {
        const char* name;
        bool telephone;
        Look look;
        double darken;
    };
    // An entry is one file. Hover and pressed forms differ through `darken`, through the look, or
    // both: "volume-mute-down" is "volume-mute-hover" darkened by 1.5. Two names may share one
    // picture, as "volume-muted" and "volume-muted-button" do, so a change to such a look belongs
    // in both entries.
    const Volume looks[] = {
        {"volume-muted", false, Look::Muted, 1.0},
        {"volume-muted-button", false, Look::Muted, 1.0},
        {"volume-mute-hover", false, Look::OfferMute, 1.0},
        {"volume-mute-down", false, Look::OfferMute, 1.5},
        {"volume-unmute-hover", false, Look::OfferUnmute, 1.0},
        {"volume-unmute-down", false, Look::OfferUnmute, 1.5},
        {"volume-no-signal", false, Look::NoSignal, 1.0},
        {"volume-no-signal-button", false, Look::NoSignal, 1.0},
        {"volume-no-signal-hover", false, Look::NoSignal, 1.2},
        {"volume-no-signal-down", false, Look::NoSignal, 1.5},
        {"volume-no-signal-muted", false, Look::NoSignalMuted, 1.0},
        {"volume-no-signal-muted-hover", false, Look::NoSignalMuted, 1.2},
        {"volume-no-signal-muted-down", false, Look::NoSignalMuted, 1.5},
        {"dial-in-muted", true, Look::Muted, 1.0},
        {"dial-in-mute-hover", true, Look::OfferMute, 1.0},
        {"dial-in-mute-down", true, Look::OfferMute, 1.5},
    };
    // The level passed is 0 because none of these looks reads it.
    for (const Volume& look : looks)
        save(QString::fromLatin1(look.name), kVolumeSize,
             [&](QPainter& p) { volume(p, look.telephone, look.look, 0, look.darken); });
    return written;
}

} // namespace

// The drawing is handed over as a callback that receives the folder, and the value
// runArtworkProgram returns becomes the exit code.
int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
