#pragma once

// A rotated copy of an image: the source turned about its centre by an angle in degrees,
// counter-clockwise on screen for positive angles, in a new image just large enough for it (its
// size rounded to whole pixels; 90 degrees of 40 by 10 gives 10 by 40). Uncovered corners are
// transparent. Keeps the source's pixel ratio; a null source gives a null image. Any thread.

#include <QImage>

namespace kivo {

class ImageTransform {
public:
    static QImage imageRotatedByDegrees(const QImage& source, qreal degrees);
};

} // namespace kivo
