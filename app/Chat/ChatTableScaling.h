#pragma once

// The chat's text size: the six zoom steps, the sizes every part of the chat table derives from
// the one body size (ChatFontMetrics), and the size remembered across launches under
// "com.kivo.prefs.SavedFontSize". Main thread only (the label heights are measured with the
// application's fonts). A saved value that is not a positive finite number reads as absent (12).
// Logs one info line per metrics computation, with the sizes only.

#include <array>

namespace kivo {

struct ChatFontMetrics {
    double bodyFontSize = 12;
    double dateTimeLabelFontSize = 11;
    double dateTimeLabelHeight = 0;
    double separatorFontSize = 13;
    double separatorLabelHeight = 0;
    double searchSeparatorFontSize = 14;
    double searchSeparatorLabelHeight = 0;
};

class ChatTableScaling {
public:
    static constexpr std::array<double, 6> kSteps{9, 10, 12, 16, 18, 24};
    static constexpr double kActualSize = 12;
    static constexpr double kMinimumSize = 9;
    static constexpr double kMaximumSize = 24;
    static constexpr const char* kSavedFontSizeKey = "com.kivo.prefs.SavedFontSize";

    // The metrics of body size `size`: label fonts derived in the 9 … 24 range, fixed (11, 13, 14)
    // outside it; label heights are the fitted heights of a one-line "Test" in each label's face.
    static ChatFontMetrics fontMetricsFromSize(double size);
    // The label font sizes only (no fonts involved).
    static ChatFontMetrics labelFontSizesFromSize(double size);

    static double zoomedIn(double size);
    static double zoomedOut(double size);
    static bool canZoomIn(double size) { return size < kMaximumSize; }
    static bool canZoomOut(double size) { return size > kMinimumSize; }
    static bool canResetToActualSize(double size) { return size != kActualSize; }

    // The saved size, or 12 when none (or an unusable one) is saved.
    static double savedFontSize();
    static void saveFontSize(double size);
};

} // namespace kivo
