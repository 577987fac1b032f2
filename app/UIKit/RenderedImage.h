#pragma once

// What the build-time programs that draw the application's artwork share: an image of a given size,
// drawn by a function on a transparent, antialiased canvas and written as a PNG file, and the round
// pen their line drawings use. A file that cannot be written is reported on standard error with the
// program's name. Any thread that may use QImage and QPainter; nothing is logged otherwise.

#include <QColor>
#include <QPen>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace kivo {

// Writes `folder`/`name`.png of `size`, drawn by `draw`; false (and a line naming `program`) when
// the file cannot be written.
bool saveRenderedImage(const QString& folder, const QString& name, const QSize& size,
                       const std::function<void(QPainter&)>& draw, const char* program);
// A pen of `color` and `width` with round caps and joins.
QPen roundStrokePen(const QColor& color, double width);

} // namespace kivo
