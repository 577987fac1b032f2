#pragma once

// The fake camera's frame number read back from a picture the video client delivered: its RGBA
// bytes turned into luma as the kit's BT.601 conversion makes it, the pattern's code read from the
// top row (a mirrored picture, as the local preview is, read from the right). -1 when the code
// cannot be read. Plain functions, any thread.

#include "media/media_client/video_client/client/VideoClient.h"
#include "media/rtc_kit/test_pattern.h"

#include <cstdint>
#include <vector>

namespace kivo::test {

inline std::vector<uint8_t> lumaOf(const video::VideoClientImage& image, bool mirrored = false)
{
    std::vector<uint8_t> luma(size_t(image.width) * size_t(image.height));
    for (int row = 0; row < image.height; ++row) {
        const auto* rgba = reinterpret_cast<const uint8_t*>(image.pixels.constData()) + size_t(row) * image.bytesPerRow;
        uint8_t* line = luma.data() + size_t(row) * size_t(image.width);
        for (int x = 0; x < image.width; ++x, rgba += 4)
            line[mirrored ? image.width - 1 - x : x] =
                static_cast<uint8_t>((66 * rgba[0] + 129 * rgba[1] + 25 * rgba[2] + 0x1080) >> 8);
    }
    return luma;
}

inline int64_t patternNumberOf(const video::VideoClientImage& image, bool mirrored = false)
{
    if (image.isNull())
        return -1;
    const std::vector<uint8_t> luma = lumaOf(image, mirrored);
    return cricket::ReadTestPatternNumber(luma.data(), image.width, image.width, image.height);
}

} // namespace kivo::test
