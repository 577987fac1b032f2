#pragma once

// screenFrameImage: a decoded frame of the screen-sharing client (width × height pixels of 4 bytes,
// red, green, blue and an unused byte, rows of 4 × width bytes) as an image over the same bytes,
// without copying them: the image holds its own reference to the shared byte array. A frame whose
// sizes are not positive or whose bytes are fewer than its sizes need gives a null image.
//
// Any thread; the image is read-only (painting it never detaches it).

#include <QByteArray>
#include <QImage>

namespace kivo {

QImage screenFrameImage(int width, int height, const QByteArray& pixels);

} // namespace kivo
