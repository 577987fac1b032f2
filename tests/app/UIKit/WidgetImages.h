#pragma once

// What the widget tests read pixels from: a widget drawn with its children on a transparent image,
// and colours compared within a few steps of antialiasing and alpha blending.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace kivo::test {

inline QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Every channel, alpha too, within `tolerance` of `expected`.
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

} // namespace kivo::test
