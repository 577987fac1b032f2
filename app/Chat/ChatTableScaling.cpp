/*
 * Derives the chat's label sizes and heights from one body size, steps that size through the zoom
 * levels and stores it in the user defaults. fontMetricsFromSize builds on labelFontSizesFromSize
 * and adds the measured heights. Nothing here holds the current size; callers pass it in.
 */
#include "app/Chat/ChatTableScaling.h"

#include "app/UIKit/KivoFonts.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QFontMetricsF>
#include <QLabel>

#include <cmath>

namespace kivo {
namespace {

// The fitted height of a one-line label showing "Test" in `font`.
double labelHeight(const QFont& font)
{
    // Measured on a real widget, so the application object must exist first.
    QLabel label(QStringLiteral("Test"));
    label.setFont(font);
    label.adjustSize();
    return label.height();
}

} // namespace

ChatFontMetrics ChatTableScaling::labelFontSizesFromSize(double size)
{
    ChatFontMetrics metrics;
    metrics.bodyFontSize = size;
    // Size 12 gives 11, 13 and 14; size 18 gives 16, 20 and 20. Outside the range only the label
    // sizes are fixed, while the body size stays as passed.
    if (size >= kMinimumSize && size <= kMaximumSize) {
        metrics.dateTimeLabelFontSize = size < 16 ? size - 1 : size - 2;
        metrics.separatorFontSize = size < 16 ? size + 1 : size + 2;
        metrics.searchSeparatorFontSize = size < 21 ? size + 2 : size + 4;
    } else {
        metrics.dateTimeLabelFontSize = 11;
        metrics.separatorFontSize = 13;
        metrics.searchSeparatorFontSize = 14;
    }
    return metrics;
}

ChatFontMetrics ChatTableScaling::fontMetricsFromSize(double size)
{
    ChatFontMetrics metrics = labelFontSizesFromSize(size);
    metrics.dateTimeLabelHeight = labelHeight(KivoFonts::helveticaNeueMedium(metrics.dateTimeLabelFontSize));
    metrics.separatorLabelHeight = labelHeight(KivoFonts::helveticaNeueBold(metrics.separatorFontSize));
    metrics.searchSeparatorLabelHeight = labelHeight(KivoFonts::helveticaNeueMedium(metrics.searchSeparatorFontSize));
    KLOG_INFO("%s body %f dateTime %f separator %f searchSeparator %f", "FontMetricsFromSize", metrics.bodyFontSize,
              metrics.dateTimeLabelFontSize, metrics.separatorFontSize, metrics.searchSeparatorFontSize);
    return metrics;
}

// Sizes between steps work too: 11 goes to 12, as 10 does. From 24 upwards the answer is 24.
double ChatTableScaling::zoomedIn(double size)
{
    for (double step : kSteps) {
        if (size < step)
            return step;
    }
    return kMaximumSize;
}

// Searches from the largest step down, so 13 goes to 12 and 12 to 10; 9 or less gives 9.
double ChatTableScaling::zoomedOut(double size)
{
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
        if (size > *it)
            return *it;
    }
    return kMinimumSize;
}

double ChatTableScaling::savedFontSize()
{
    bool ok = false;
    const double saved = UserDefaults::standardUserDefaults().objectForKey(kSavedFontSizeKey).toDouble(&ok);
    // Only unusable values fall back. A positive size outside the zoom range, such as 40, is
    // returned unchanged.
    if (!ok || !std::isfinite(saved) || saved <= 0)
        return kActualSize;
    return saved;
}

void ChatTableScaling::saveFontSize(double size)
{
    // The zoom steps are whole numbers and survive the narrowing to float exactly; a size such as
    // 13.1 would come back slightly different.
    UserDefaults::standardUserDefaults().setDouble(static_cast<float>(size), kSavedFontSizeKey);
}

} // namespace kivo
