// Renders the meeting window's artwork at build time, as PNG files into the folder given on the
// command line: the home view's big round buttons (invite, start and stop the webcam, share, stop
// sharing and view a shared screen) at rest, under the pointer and pressed; the chat's unread
// badge; the buttons that close and open the right panel; a pane's close button at rest and under
// the pointer. Everything is drawn from plain shapes in the palette's colours.
//
//   make_meeting_window_images <folder>

#include "app/UIKit/ArtworkPainting.h"
#include "app/UIKit/KivoColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>

using kivo::KivoColors;

namespace {

// The drawing code below places its shapes with literal coordinates inside these boxes, so a size
// cannot change on its own. The home disc, for example, runs from 2 to 62 in its 64 box, a margin
// of 2 on either side.
constexpr QSize kHomeSize(64, 64);
constexpr QSize kBadgeSize(32, 24);
constexpr QSize kSidebarSize(28, 24);
constexpr QSize kCloseSize(16, 16);

enum class State { Rest, Hover, Press };

// The resting state adds nothing, so a picture's base name is also its resting name:
// "home_start_video", then "home_start_video_hover" and "home_start_video_press".
const char* suffix(State state)
{
    return state == State::Hover ? "_hover" : state == State::Press ? "_press" : "";
}

// QColor::darker divides the brightness by the factor over 100. A brightness of 200 becomes about
// 179 under the pointer and about 148 when pressed.
QColor shade(const QColor& color, State state)
{
    return state == State::Hover ? color.darker(112) : state == State::Press ? color.darker(135) : color;
}

// A glyph in white on a round disc.
void homeButton(QPainter& p, const QColor& disc, State state, const std::function<void(QPainter&)>& glyph)
{
    p.setPen(Qt::NoPen);
    p.setBrush(shade(disc, state));
    p.drawEllipse(QRectF(2, 2, 60, 60));
    // Without this the disc's brush would still be set, and outlines such as the frame in screen()
    // would be filled with it.
    p.setBrush(Qt::NoBrush);
    glyph(p);
}

void person(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(20, 15, 14, 14));
    QPainterPath body;
    body.moveTo(13, 46);
    // Both control points lie at y 34, which lifts the curve to y 37 at its middle, 8 below the
    // head. Closing the path gives the shoulders their flat base at y 46.
    body.cubicTo(13, 34, 41, 34, 41, 46);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(kivo::roundPen(c, 3));
    p.drawLine(QPointF(46, 26), QPointF(46, 38));
    p.drawLine(QPointF(40, 32), QPointF(52, 32));
}

void camera(QPainter& p, const QColor& c, bool struck)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(14, 22, 26, 20), 4, 4);
    QPainterPath lens;
    // The lens starts at x 41, one unit right of the body's edge at 40, and widens from 6 high to
    // 18 high about the body's middle line, y 32.
    lens.moveTo(41, 29);
    lens.lineTo(51, 23);
    lens.lineTo(51, 41);
    lens.lineTo(41, 35);
    lens.closeSubpath();
    p.drawPath(lens);
    if (struck) {
        p.setPen(kivo::roundPen(c, 3));
        p.drawLine(QPointF(16, 16), QPointF(48, 48));
    }
}

// Leaves its round pen of width 3 set when it calls inside, and does not touch the brush. The
// glyphs passed in rely on that pen or replace it themselves.
void screen(QPainter& p, const QColor& c, const std::function<void(QPainter&)>& inside)
{
    p.setPen(kivo::roundPen(c, 3));
    p.drawRoundedRect(QRectF(13, 17, 38, 25), 3, 3);
    p.drawLine(QPointF(26, 48), QPointF(38, 48));
    p.drawLine(QPointF(32, 42), QPointF(32, 48));
    inside(p);
}

// With open true the tip is at x 7 and the tail at 12, so the arrow points left; with false they
// swap and it points right. Both fit left of the divider at x 17.
void sidebar(QPainter& p, State state, bool open)
{
    const QColor c = shade(KivoColors::kivoControlBackgroundTextColor(), state);
    p.setPen(kivo::roundPen(c, 1.6));
    p.drawRoundedRect(QRectF(3, 4, 22, 16), 2, 2);
    p.drawLine(QPointF(17, 4), QPointF(17, 20));
    // The arrow points where the panel goes.
    const double tip = open ? 7 : 12;
    const double tail = open ? 12 : 7;
    p.drawLine(QPointF(tail, 9), QPointF(tip, 12));
    p.drawLine(QPointF(tip, 12), QPointF(tail, 15));
}

bool renderArtwork(const QString& folder)
{
    const QColor white = KivoColors::meetingChatBadgeTitleColor();
    const QColor blue = KivoColors::blueHoverButtonColor();
    const QColor red = KivoColors::redButtonColor();
    bool written = true;
    for (State state : {State::Rest, State::Hover, State::Press}) {
        const QString s = QString::fromLatin1(suffix(state));
        // Captures this turn's state and suffix by reference, so it must be called within the same
        // turn of the loop. The &= still runs the save after an earlier one has failed, so one
        // failure does not stop the rest but does make the result false.
        const auto home = [&](const char* name, const QColor& disc, const std::function<void(QPainter&)>& glyph) {
            written &= kivo::saveArtwork(folder, QString::fromLatin1(name) + s, kHomeSize,
                                         [&](QPainter& p) { homeButton(p, disc, state, glyph); });
        };
        home("home_add_attendee", blue, [&](QPainter& p) { person(p, white); });
        home("home_start_video", blue, [&](QPainter& p) { camera(p, white, false); });
        home("home_stop_video", red, [&](QPainter& p) { camera(p, white, true); });
        home("home_start_screen", blue, [&](QPainter& p) {
            screen(p, white, [&](QPainter& q) {
                q.drawLine(QPointF(32, 36), QPointF(32, 24));
                q.drawLine(QPointF(27, 29), QPointF(32, 24));
                q.drawLine(QPointF(37, 29), QPointF(32, 24));
            });
        });
        home("home_stop_screen", red, [&](QPainter& p) {
            screen(p, white, [&](QPainter& q) {
                // The frame's pen has to go first: its width of 3 would grow the 10 by 10 square
                // to 13 by 13.
                q.setPen(Qt::NoPen);
                q.setBrush(white);
                q.drawRect(QRectF(27, 25, 10, 10));
            });
        });
        home("home_view_screen", blue, [&](QPainter& p) {
            screen(p, white, [&](QPainter& q) {
                // The brush is still empty here, so this ellipse is an outline. The dot after it
                // is filled and also stroked with the same pen, which makes it about 7 across
                // instead of 4.
                q.drawEllipse(QRectF(26, 25, 12, 9));
                q.setBrush(white);
                q.drawEllipse(QRectF(30, 27.5, 4, 4));
            });
        });
        written &=
            kivo::saveArtwork(folder, QStringLiteral("meeting_chat_unread_badge") + s, kBadgeSize, [&](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(shade(KivoColors::unreadCountBadgeColor(), state));
                // The radius is half the height of 20, so the ends are half circles.
                p.drawRoundedRect(QRectF(1, 2, 30, 20), 10, 10);
            });
        written &= kivo::saveArtwork(folder, QStringLiteral("close_sidebar") + s, kSidebarSize,
                                     [&](QPainter& p) { sidebar(p, state, false); });
        written &= kivo::saveArtwork(folder, QStringLiteral("open_sidebar") + s, kSidebarSize,
                                     [&](QPainter& p) { sidebar(p, state, true); });
    }
    for (State state : {State::Rest, State::Hover}) {
        written &= kivo::saveArtwork(
            folder, QStringLiteral("pane_close") + QString::fromLatin1(suffix(state)), kCloseSize, [&](QPainter& p) {
                const QColor c = state == State::Hover ? KivoColors::kivoControlForegroundTextColor()
                                                       : KivoColors::kivoControlBackgroundTextColor();
                // The disc is painted before the cross so that the cross lies on top of it.
                if (state == State::Hover) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(KivoColors::grayHighlightedCellBackgroundColor());
                    p.drawEllipse(QRectF(0, 0, 16, 16));
                }
                p.setPen(kivo::roundPen(c, 1.6));
                p.drawLine(QPointF(5, 5), QPointF(11, 11));
                p.drawLine(QPointF(11, 5), QPointF(5, 11));
            });
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    return kivo::runArtworkProgram(argc, argv, renderArtwork);
}
