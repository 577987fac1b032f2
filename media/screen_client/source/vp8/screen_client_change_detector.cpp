/*
 * Compares two I420 pictures two luma rows at a time, since such a pair shares one chroma row, in
 * spans of 16 columns. Each span is first tested for equality as a whole, and only a span that
 * differs is counted pixel pair by pixel pair. The same pass adds those pairs to the returned
 * ratio and marks the span's block in the map.
 */
#include "media/screen_client/source/vp8/screen_client_change_detector.h"

#include <cstring>

namespace {

// Copying through memcpy allows p to have any alignment. Byte order does not matter because the
// values are only tested for equality.
uint64_t load64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

bool same(const uint8_t* a, const uint8_t* b, int32_t n)
{
    // A full span is two 8-byte words whose differences are ORed together. The narrower span at
    // the right edge goes to memcmp with its exact length, so stride padding is not compared.
    if (n == 16)
        return ((load64(a) ^ load64(b)) | (load64(a + 8) ^ load64(b + 8))) == 0;
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

bool sameChroma(const uint8_t* a, const uint8_t* b, int32_t n)
{
    // Eight samples are the chroma of a luma span of 16 or 15 columns.
    if (n == 8)
        return load64(a) == load64(b);
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// Counts the changed pairs of one luma row of a block (`n` columns from x0).
uint64_t changedPairs(const uint8_t* a, const uint8_t* b, const uint8_t* au, const uint8_t* bu, const uint8_t* av,
                      const uint8_t* bv, int32_t x0, int32_t n, int32_t width)
{
    uint64_t changed = 0;
    for (int32_t x = x0; x < x0 + n; x += 2) {
        const int32_t c = x / 2;
        // The x + 1 test keeps an odd width inside the row: at width 5, the pair at x = 4 compares
        // one luma sample. A changed chroma sample counts once in each luma row above it.
        changed +=
            (a[x] != b[x] || (x + 1 < width && a[x + 1] != b[x + 1]) || au[c] != bu[c] || av[c] != bv[c]) ? 1 : 0;
    }
    return changed;
}

} // namespace

void screen_client_active_map_reset(screen_client_active_map_s& map, int32_t width, int32_t height)
{
    // Rounds up so partial blocks at the edges get an entry: 1920 × 1080 gives 120 × 68, the last
    // row covering 8 lines.
    map.cols = static_cast<uint32_t>((width + 15) / 16);
    map.rows = static_cast<uint32_t>((height + 15) / 16);
    map.blocks.assign(static_cast<size_t>(map.cols) * map.rows, 0);
}

double screen_client_change_detect(const screen_client_frame_s& previous, const screen_client_frame_s& current,
                                   screen_client_active_map_s& map)
{
    const int32_t width = current.width;
    const int32_t height = current.height;
    // This return comes before the reset, so a refused comparison leaves the map as it was.
    if (width < 1 || height < 1 || previous.width != width || previous.height != height || !previous.y || !current.y)
        return -1.0;
    screen_client_active_map_reset(map, width, height);
    uint64_t changed = 0;
    // Two luma rows share a chroma row: each block's chroma is compared once for both.
    for (int32_t y = 0; y < height; y += 2) {
        const int32_t rows = y + 1 < height ? 2 : 1;
        const uint8_t* a0 = previous.y + static_cast<size_t>(y) * previous.stride_y;
        const uint8_t* b0 = current.y + static_cast<size_t>(y) * current.stride_y;
        // At an odd height the last row has no partner; a1 then equals a0 and rows == 1 keeps it
        // from being compared.
        const uint8_t* a1 = a0 + (rows == 2 ? previous.stride_y : 0);
        const uint8_t* b1 = b0 + (rows == 2 ? current.stride_y : 0);
        const size_t chromaRow = static_cast<size_t>(y / 2);
        const uint8_t* au = previous.u + chromaRow * previous.stride_uv;
        const uint8_t* bu = current.u + chromaRow * current.stride_uv;
        const uint8_t* av = previous.v + chromaRow * previous.stride_uv;
        const uint8_t* bv = current.v + chromaRow * current.stride_uv;
        uint8_t* mapRow = map.blocks.data() + static_cast<size_t>(y / 16) * map.cols;
        for (int32_t x0 = 0; x0 < width; x0 += 16) {
            const int32_t n = width - x0 < 16 ? width - x0 : 16;
            const int32_t c0 = x0 / 2;
            const int32_t cn = (n + 1) / 2;
            const bool chroma = sameChroma(au + c0, bu + c0, cn) && sameChroma(av + c0, bv + c0, cn);
            const bool row0 = same(a0 + x0, b0 + x0, n);
            const bool row1 = rows == 1 || same(a1 + x0, b1 + x0, n);
            if (chroma && row0 && row1)
                continue;
            uint64_t pairs = changedPairs(a0, b0, au, bu, av, bv, x0, n, width);
            if (rows == 2)
                pairs += changedPairs(a1, b1, au, bu, av, bv, x0, n, width);
            if (pairs > 0) {
                changed += pairs;
                mapRow[x0 / 16] = 1;
            }
        }
    }
    // Pairs are divided by pixels, so a fully changed 16 × 16 picture gives 128 / 256 = 0.5, not
    // 1.
    return static_cast<double>(changed) / (static_cast<double>(width) * static_cast<double>(height));
}
