#pragma once

// Text measuring for views that size themselves to their text: the height a styled text takes at
// a width, and the width a one-line text takes. Main thread only (fonts need the application).

#include <QFont>
#include <QString>
#include <QTextDocument>

namespace kivo {

class KivoGeometrics {
public:
    // The height of `text` laid out (wrapped) at `width`, without the document's own margins. With
    // `autoPadding` each line keeps Qt's default document margin as padding on its left and right
    // (so it wraps sooner); without, the lines use the whole width.
    static qreal heightForWidth(const QTextDocument& text, qreal width, bool autoPadding = false);

    // The width of the widest line of `text` in `font`, laid out without wrapping, counting only the
    // lines that fit within `height` from the top, plus `lineFragmentPadding` on either side of it;
    // 0 when no line fits.
    static qreal sizeForDrawingString(const QString& text, const QFont& font, float height, float lineFragmentPadding);
};

} // namespace kivo
