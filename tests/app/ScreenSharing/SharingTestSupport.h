#pragma once

// What the tests of the sharing windows share: automation ids switched on, the windows found by
// their ids, and the colour of a window's picture at a root pixel. The test programs run on two
// screens stacked one above the other (1920 × 1080 each, the lower one from y 1080).

#include "app/ScreenSharing/SharingCoordinates.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

namespace kivo::sharing_test {

inline void enableAutomation()
{
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
}

inline QWidget* topLevel(const QString& id)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == id && w->isVisible())
            return w;
    return nullptr;
}

// The colour `window` shows at `logical` (global logical coordinates), in its own picture with
// alpha.
inline QColor colorAtLogical(QWidget* window, const QPointF& logical)
{
    const QImage picture = window->grab().toImage();
    const QPointF local = logical - QPointF(window->geometry().topLeft());
    return picture.pixelColor((local * picture.devicePixelRatio()).toPoint());
}

// The colour `window` shows at the root pixel `root`.
inline QColor colorAt(QWidget* window, const QPoint& root)
{
    return colorAtLogical(window, SharingCoordinates::rootToLogical(QPointF(root)));
}

// Whether `actual` is `expected` within `tolerance` in each component, alpha included.
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

} // namespace kivo::sharing_test
