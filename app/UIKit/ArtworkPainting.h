#pragma once

// What the build-time artwork programs share: their command line (the one folder to write into),
// saving one drawn picture as a PNG file, the round pen their glyphs are stroked with, and the
// telephone receiver several buttons show. Nothing is read from anywhere; a file that cannot be
// written is reported on stderr and answered false.
// Any thread with a QGuiApplication-free QImage (no widgets, no screen).

#include <QColor>
#include <QPen>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace kivo {

// A build-time artwork program's main: takes the folder from the command line (its only
// argument), makes it if missing and calls `render` with it. Answers the exit status: 0 when
// `render` wrote every picture, 64 for a wrong command line, 1 otherwise.
int runArtworkProgram(int argc, char** argv, const std::function<bool(const QString& folder)>& render);
// Draws `draw` on a transparent, antialiased picture of `size` and saves it as
// "<folder>/<name>.png".
bool saveArtwork(const QString& folder, const QString& name, const QSize& size,
                 const std::function<void(QPainter&)>& draw);
// A pen of `width` with round caps and joins.
QPen roundPen(const QColor& color, double width);
// A tilted receiver filling `box`.
void drawHandset(QPainter& painter, const QColor& color, const QRectF& box);

} // namespace kivo
