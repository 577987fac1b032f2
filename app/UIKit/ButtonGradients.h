#pragma once

// The gradients and frame colours of the large call buttons: a resting and a pressed ("Down")
// look in green, red and grey. A gradient is a list of stops (location 0.0 to 1.0, colour) that
// the button draws linearly across itself (a QLinearGradient with these stops). Every call makes
// new values.

#include <QColor>
#include <QGradientStops>

namespace kivo {

class ButtonGradients {
public:
    static QGradientStops callButtonGreen();
    static QGradientStops callButtonGreenDown();
    static QGradientStops callButtonRed();
    static QGradientStops callButtonRedDown();
    static QGradientStops callButtonGray();
    static QGradientStops callButtonGrayDown();

    static QColor callButtonGreenFrame();
    static QColor callButtonGreenFrameDown();
    static QColor callButtonRedFrame();
    static QColor callButtonRedFrameDown();
    static QColor callButtonGrayFrame();
    static QColor callButtonGrayFrameDown();
};

} // namespace kivo
