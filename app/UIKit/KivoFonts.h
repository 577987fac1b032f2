#pragma once

// The application's text faces, in any size. The design's face is a neo-grotesque sans serif; on
// Linux it is Liberation Sans (same widths, so texts fit where the design measured them), named
// once here as kFaceFamily. Sizes are in device-independent pixels (the design's points), rounded
// to whole pixels. Where the face is not installed, the system font stands in: regular for the
// normal and light faces, bold for the medium and bold faces. A family without a medium weight gives
// its bold for the medium face, one without a light weight its regular for the light face. Main
// thread only (the font database needs the application).

#include <QFont>
#include <QString>

namespace kivo {

class KivoFonts {
public:
    static constexpr const char* kFaceFamily = "Liberation Sans";

    enum class Weight { Light, Normal, Medium, Bold };

    static QFont helveticaNeueNormal(double size);
    static QFont helveticaNeueMedium(double size);
    static QFont helveticaNeueBold(double size);
    static QFont helveticaNeueLight(double size);

    // The desktop's own interface font, regular and bold, at `size`.
    static QFont systemFont(double size);
    static QFont boldSystemFont(double size);

    // `family` at `weight` and `size`, or the system font as above when the family is missing.
    static QFont font(const QString& family, Weight weight, double size);
};

} // namespace kivo
