/*
 * Holds the colour tables of the call buttons as literal rows and converts each row list into Qt's
 * gradient stops on request. The frame colours are plain opaque values beside them.
 */
#include "app/UIKit/ButtonGradients.h"

#include <initializer_list>

namespace kivo {
namespace {

// Rows are filled by position, so the order of these fields must stay: {115, 199, 87, 0.0} is red,
// green, blue and then the location.
struct Stop {
    int red;
    int green;
    int blue;
    qreal location;
};

QGradientStops stops(std::initializer_list<Stop> list)
{
    QGradientStops result;
    // Qt's stop is the pair of location and colour, hence the swap. Locations run upwards within
    // each list.
    for (const Stop& stop : list)
        result.append({stop.location, QColor(stop.red, stop.green, stop.blue)});
    return result;
}

} // namespace

// clang-format off
QGradientStops ButtonGradients::callButtonGreen()
{
    // The close pair at 0.5 and 0.55 makes a visible step in the middle instead of an even blend.
    return stops({{115, 199, 87, 0.0}, {113, 198, 86, 0.5}, {88, 187, 71, 0.55}, {65, 179, 60, 1.0}});
}

QGradientStops ButtonGradients::callButtonGreenDown()
{
    return stops({{64, 101, 54, 0.0}, {104, 166, 83, 0.1}, {114, 181, 92, 0.5}, {78, 164, 72, 0.55},
                  {50, 110, 48, 1.0}});
}

QGradientStops ButtonGradients::callButtonRed()
{
    return stops({{208, 98, 108, 0.0}, {197, 57, 68, 0.4}, {178, 23, 27, 0.5}, {177, 21, 24, 0.52},
                  {177, 20, 25, 1.0}});
}

QGradientStops ButtonGradients::callButtonRedDown()
{
    // The short runs from 0.0 to 0.1 and from 0.9 to 1.0 darken both ends.
    return stops({{108, 56, 60, 0.0}, {170, 85, 93, 0.1}, {172, 51, 57, 0.5}, {166, 41, 45, 0.51},
                  {162, 40, 44, 0.9}, {109, 27, 30, 1.0}});
}

QGradientStops ButtonGradients::callButtonGray()
{
    return stops({{223, 224, 224, 0.0}, {203, 203, 202, 0.5}, {179, 179, 179, 0.52}, {179, 179, 179, 1.0}});
}

QGradientStops ButtonGradients::callButtonGrayDown()
{
    return stops({{113, 113, 113, 0.0}, {182, 182, 182, 0.1}, {185, 185, 184, 0.5}, {167, 167, 167, 0.52},
                  {164, 164, 164, 0.9}, {58, 57, 57, 1.0}});
}

QColor ButtonGradients::callButtonGreenFrame() { return QColor(59, 153, 52); }
QColor ButtonGradients::callButtonGreenFrameDown() { return QColor(50, 50, 50); }
QColor ButtonGradients::callButtonRedFrame() { return QColor(153, 17, 21); }
QColor ButtonGradients::callButtonRedFrameDown() { return QColor(50, 49, 49); }
QColor ButtonGradients::callButtonGrayFrame() { return QColor(153, 153, 153); }
QColor ButtonGradients::callButtonGrayFrameDown() { return QColor(50, 49, 49); }
// clang-format on

} // namespace kivo
