// Renders the control bar's and the floating controls' artwork at build time, as PNG files into the
// folder given on the command line: the bar's buttons (computer audio, microphone, camera, screen,
// more, settings, end, leave full screen) at rest, under the pointer and pressed, with the muted,
// camera-on and sharing looks; the meeting's lock, record and event-mode icons; the floating
// panel's backgrounds (plain, yellow while sharing, red during remote control), its status strips
// and its stop and pause buttons. Everything is drawn from plain shapes in the palette's colours.
//
//   make_meeting_controls_images <folder>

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

constexpr QSize kButtonSize(32, 32);
constexpr QSize kIconSize(20, 20);
constexpr QSize kExitSize(24, 22);
// The floating panel (the control bar's narrow row over its status strip).
constexpr QSize kPanelSize(348, 135);
constexpr QSize kStripSize(348, 50);
constexpr QSize kStopSize(80, 34);
constexpr QSize kPauseSize(30, 34);

enum class State { Rest, Hover, Press };

const char* suffix(State state)
{
    return state == State::Hover ? "_hover" : state == State::Press ? "_press" : "";
}

QColor shade(const QColor& color, State state)
{
    return state == State::Hover ? color.darker(118) : state == State::Press ? color.darker(150) : color;
}

const QColor kYellow(247, 201, 45);
const QColor kRed(214, 55, 48);

// The glyphs, in a 32 × 32 box.

void microphone(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(12, 4, 8, 15), 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(kivo::roundPen(c, 2));
    p.drawArc(QRectF(8, 9, 16, 14), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 23), QPointF(16, 27));
    p.drawLine(QPointF(11, 27.5), QPointF(21, 27.5));
}

void camera(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(3, 9, 19, 15), 3, 3);
    QPainterPath lens;
    lens.moveTo(23, 14);
    lens.lineTo(30, 9.5);
    lens.lineTo(30, 23.5);
    lens.lineTo(23, 19);
    lens.closeSubpath();
    p.drawPath(lens);
}

void display(QPainter& p, const QColor& c, bool filled)
{
    p.setPen(kivo::roundPen(c, 2));
    p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(QRectF(4, 6, 24, 16), 2, 2);
    p.drawLine(QPointF(12, 27), QPointF(20, 27));
    p.drawLine(QPointF(16, 22), QPointF(16, 27));
    // The arrow out of the screen.
    p.setPen(kivo::roundPen(filled ? QColor(Qt::white) : c, 2));
    p.drawLine(QPointF(16, 18), QPointF(16, 10));
    p.drawLine(QPointF(12.5, 13.5), QPointF(16, 10));
    p.drawLine(QPointF(19.5, 13.5), QPointF(16, 10));
}

void dots(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (double x : {7.0, 16.0, 25.0})
        p.drawEllipse(QPointF(x, 16), 2.8, 2.8);
}

void gear(QPainter& p, const QColor& c)
{
    p.setPen(kivo::roundPen(c, 3.2));
    for (int tooth = 0; tooth < 8; ++tooth) {
        const double a = tooth * std::numbers::pi / 4;
        p.drawLine(QPointF(16 + 8 * std::cos(a), 16 + 8 * std::sin(a)),
                   QPointF(16 + 12 * std::cos(a), 16 + 12 * std::sin(a)));
    }
    p.setPen(kivo::roundPen(c, 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 8, 8);
    p.drawEllipse(QPointF(16, 16), 3, 3);
}

// A red disc holding a receiver laid down.
void hangUp(QPainter& p, const QColor& disc)
{
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.save();
    p.translate(16, 16);
    p.rotate(135);
    kivo::drawHandset(p, Qt::white, QRectF(-8, -8, 16, 16));
    p.restore();
}

void strike(QPainter& p, const QColor& c)
{
    p.setPen(kivo::roundPen(Qt::white, 5));
    p.drawLine(QPointF(5, 5), QPointF(27, 27));
    p.setPen(kivo::roundPen(c, 2.4));
    p.drawLine(QPointF(5, 5), QPointF(27, 27));
}

// The floating panel's rounded body in `fill`, with a darker rim.
void panel(QPainter& p, const QSize& size, const QColor& fill)
{
    p.setPen(QPen(fill.darker(135), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
}

// The panel while sharing or controlling: a light body for the controls inside a frame of the
// state's colour, which fills the status strip at the bottom.
void chrome(QPainter& p, const QSize& size, const QColor& colour, const QColor& body)
{
    panel(p, size, colour);
    const double strip = kStripSize.height();
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5, 5, size.width() - 10, size.height() - strip - 5), 5, 5);
}

void stopButton(QPainter& p, const QColor& fill, const QColor& mark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 3, 78, 28), 6, 6);
    p.setBrush(mark);
    p.drawRoundedRect(QRectF(32, 9, 16, 16), 2, 2);
}

bool renderArtwork(const QString& folder)
{
    const QColor blue = KivoColors::kivoLaunchpadBlueForegroundColor();
    const QColor red = KivoColors::redButtonColor();
    bool written = true;
    const auto save = [&](const QString& name, const QSize& size, const std::function<void(QPainter&)>& draw) {
        written &= kivo::saveArtwork(folder, name, size, draw);
    };
    for (State state : {State::Rest, State::Hover, State::Press}) {
        const QString s = QString::fromLatin1(suffix(state));
        const QColor c = shade(blue, state);
        const auto button = [&](const char* name, const std::function<void(QPainter&)>& draw) {
            save(QString::fromLatin1(name) + s, kButtonSize, draw);
        };
        button("call_control_audio", [&](QPainter& p) { speaker(p, c); });
        button("call_control_mute", [&](QPainter& p) { microphone(p, c); });
        button("call_control_video", [&](QPainter& p) { camera(p, c); });
        button("call_control_screen", [&](QPainter& p) { display(p, c, false); });
        button("call_control_more", [&](QPainter& p) { dots(p, c); });
        button("call_control_settings", [&](QPainter& p) { gear(p, c); });
        button("call_control_end", [&](QPainter& p) { hangUp(p, shade(red, state)); });
        save(QStringLiteral("sm_fullscreen_stop") + s, kExitSize, [&](QPainter& p) {
            // Two corners pointing inwards.
            p.setPen(kivo::roundPen(c, 2));
            p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(9, 8), QPointF(9, 3)}));
            p.drawPolyline(QPolygonF({QPointF(20, 14), QPointF(15, 14), QPointF(15, 19)}));
        });
        save(QStringLiteral("screen_stop_dark") + s, kStopSize,
             [&](QPainter& p) { stopButton(p, shade(QColor(40, 40, 40), state), QColor(Qt::white)); });
        save(QStringLiteral("screen_stop_light") + s, kStopSize,
             [&](QPainter& p) { stopButton(p, shade(QColor(Qt::white), state), red); });
    }
    // The looks of a state that is on: muted, camera on, the screen shared.
    save(QStringLiteral("call_control_mute_toggle"), kButtonSize, [&](QPainter& p) {
        microphone(p, red);
        strike(p, red);
    });
    save(QStringLiteral("call_control_video_toggle"), kButtonSize, [&](QPainter& p) {
        plate(p, blue);
        p.scale(0.75, 0.75);
        p.translate(5.3, 5.3);
        camera(p, Qt::white);
    });
    save(QStringLiteral("call_control_screen_toggle"), kButtonSize, [&](QPainter& p) { display(p, blue, true); });
    save(QStringLiteral("screen_pause_light_hover"), kPauseSize, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 90));
        p.drawRoundedRect(QRectF(1, 3, 28, 28), 6, 6);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(10, 10, 3, 14));
        p.drawRect(QRectF(17, 10, 3, 14));
    });

    // The meeting's state icons.
    save(QStringLiteral("meeting_lock"), kIconSize, [&](QPainter& p) {
        p.setPen(kivo::roundPen(blue, 2));
        p.drawArc(QRectF(6, 2, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(6, 7), QPointF(6, 9));
        p.drawLine(QPointF(14, 7), QPointF(14, 9));
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawRoundedRect(QRectF(3.5, 9, 13, 9.5), 2, 2);
    });
    save(QStringLiteral("meeting_record"), kIconSize, [&](QPainter& p) {
        p.setPen(kivo::roundPen(red, 1.6));
        p.drawEllipse(QRectF(2, 2, 16, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawEllipse(QRectF(6, 6, 8, 8));
    });
    save(QStringLiteral("meeting_event"), kIconSize, [&](QPainter& p) {
        // A stage: a speaker before three listeners.
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(QRectF(7.5, 1.5, 5, 5));
        p.drawRoundedRect(QRectF(6, 7, 8, 5), 2, 2);
        for (double x : {2.0, 8.5, 15.0})
            p.drawEllipse(QRectF(x, 14, 3.5, 3.5));
    });

    // The end-meeting question's icon: the hang-up disc at the alert's icon size.
    save(QStringLiteral("EndCall_Alert_Icon"), QSize(64, 64), [&](QPainter& p) {
        p.scale(2, 2);
        hangUp(p, red);
    });

    // The floating panel: its body (plain in full screen, yellow while sharing, red during
    // remote control) and the status strip under the slid-out controls.
    const QColor body(242, 244, 246, 245);
    save(QStringLiteral("fullscreen+call_bar"), kPanelSize, [&](QPainter& p) { panel(p, kPanelSize, body); });
    save(QStringLiteral("fullscreen+call_bar_yellow"), kPanelSize,
         [&](QPainter& p) { chrome(p, kPanelSize, kYellow, body); });
    save(QStringLiteral("fullscreen+call_bar_red"), kPanelSize,
         [&](QPainter& p) { chrome(p, kPanelSize, kRed, body); });
    save(QStringLiteral("screen_bar_yellow"), kStripSize, [&](QPainter& p) { panel(p, kStripSize, kYellow); });
    save(QStringLiteral("screen_bar_red"), kStripSize, [&](QPainter& p) { panel(p, kStripSize, kRed); });
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
