#include "media/screen_client/source/vp8/screen_client_change_detector.h"

#include <cstring>

namespace {

uint64_t load64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Whether the block row of `n` columns starting at the given samples is the same in both pictures.
bool sameBlockRow(const uint8_t* a, const uint8_t* b, const uint8_t* au, const uint8_t* bu, const uint8_t* av,
                  const uint8_t* bv, int32_t n)
{
    if (n == 16)
        return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8)) | (load64(au) ^ load64(bu))
                | (load64(av) ^ load64(bv)))
            == 0;
    const auto chroma = static_cast<size_t>((n + 1) / 2);
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0 && std::memcmp(au, bu, chroma) == 0
        && std::memcmp(av, bv, chroma) == 0;
}

} // namespace

void screen_client_active_map_reset(screen_client_active_map_s& map, int32_t width, int32_t height)
{
    map.cols = static_cast<uint32_t>((width + 15) / 16);
    map.rows = static_cast<uint32_t>((height + 15) / 16);
    map.blocks.assign(static_cast<size_t>(map.cols) * map.rows, 0);
}

double screen_client_change_detect(const screen_client_frame_s& previous, const screen_client_frame_s& current,
                                   screen_client_active_map_s& map)
{
    const int32_t width = current.width;
    const int32_t height = current.height;
    if (width < 1 || height < 1 || previous.width != width || previous.height != height || !previous.y || !current.y)
        return -1.0;
    screen_client_active_map_reset(map, width, height);
    uint64_t changed = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = previous.y + static_cast<size_t>(y) * previous.stride_y;
        const uint8_t* b = current.y + static_cast<size_t>(y) * current.stride_y;
        const size_t chromaRow = static_cast<size_t>(y / 2);
        const uint8_t* au = previous.u + chromaRow * previous.stride_uv;
        const uint8_t* bu = current.u + chromaRow * current.stride_uv;
        const uint8_t* av = previous.v + chromaRow * previous.stride_uv;
        const uint8_t* bv = current.v + chromaRow * current.stride_uv;
        uint8_t* mapRow = map.blocks.data() + static_cast<size_t>(y / 16) * map.cols;
        for (int32_t x0 = 0; x0 < width; x0 += 16) {
            const int32_t n = width - x0 < 16 ? width - x0 : 16;
            const int32_t c0 = x0 / 2;
            if (sameBlockRow(a + x0, b + x0, au + c0, bu + c0, av + c0, bv + c0, n))
                continue;
            for (int32_t x = x0; x < x0 + n; x += 2) {
                const int32_t c = x / 2;
                const bool pair =
                    a[x] != b[x] || (x + 1 < width && a[x + 1] != b[x + 1]) || au[c] != bu[c] || av[c] != bv[c];
                if (pair) {
                    ++changed;
                    mapRow[x0 / 16] = 1;
                }
            }
        }
    }
    return static_cast<double>(changed) / (static_cast<double>(width) * static_cast<double>(height));
}
