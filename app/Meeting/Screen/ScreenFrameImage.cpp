/*
 * Lets an image share a frame's bytes: a heap-held QByteArray reference keeps them alive until Qt
 * calls the cleanup function with it.
 */
#include "app/Meeting/Screen/ScreenFrameImage.h"

namespace kivo {

namespace {

void releaseFrameBytes(void* bytes)
{
    delete static_cast<QByteArray*>(bytes);
}

} // namespace

QImage screenFrameImage(int width, int height, const QByteArray& pixels)
{
    // A 2 × 2 frame needs 16 bytes.
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 > pixels.size())
        return {};
    auto* held = new QByteArray(pixels);
    return QImage(reinterpret_cast<const uchar*>(held->constData()), width, height, qsizetype(width) * 4,
                  QImage::Format_RGBX8888, releaseFrameBytes, held);
}

} // namespace kivo
