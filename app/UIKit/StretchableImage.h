#pragma once

// Stretched images made of slices of a source: nine slices (corners kept, edges stretched along
// their edge, the centre both ways) and three slices (caps kept, the middle stretched across).
// Each slice of the source is scaled smoothly into its slice of the target; a slice that is empty
// on either side is left out. Sizes and insets are in the source's device-independent units; the
// result has the source's pixel ratio. A null source or an empty target gives a null image. Any
// thread.

#include <QImage>
#include <QMarginsF>
#include <QSizeF>

namespace kivo {

class StretchableImage {
public:
    // An image of `size` from the nine slices of `source` cut by `edgeInsets`. With all insets 0
    // the whole source is scaled to the size.
    static QImage stretchableImageWithSize(const QImage& source, const QSizeF& size, const QMarginsF& edgeInsets);

    // An image of (leftCapWidth + middleWidth + rightCapWidth, source height): the source's left
    // cap, its middle scaled to `middleWidth`, its right cap. Negative widths count as 0.
    static QImage stretchableImageWithLeftCapWidth(const QImage& source, float leftCapWidth, float middleWidth,
                                                   float rightCapWidth);
};

} // namespace kivo
