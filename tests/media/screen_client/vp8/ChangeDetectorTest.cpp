/*
 * Checks the comparison of two frames that marks changed blocks in a map and returns how much
 * changed. Flat frames are filled alike and one block is altered, in brightness or in colour
 * alone. The map is then reduced to the indexes of its marked blocks, so a stray mark fails the
 * test as surely as a missing one.
 */
#include "media/screen_client/source/vp8/screen_client_change_detector.h"

#include <gtest/gtest.h>

#include <cstring>

namespace change_detector_test {

// Fills whole strides, padding included. A failed ASSERT in here leaves only this helper; the
// calling test goes on.
void fill(screen_client_frame_s& frame, int32_t width, int32_t height, uint8_t luma)
{
    ASSERT_EQ(screen_client_frame_alloc(frame, width, height), 0);
    for (int32_t y = 0; y < height; ++y)
        std::memset(frame.y + static_cast<size_t>(y) * frame.stride_y, luma, static_cast<size_t>(frame.stride_y));
    for (int32_t y = 0; y < frame.chromaHeight(); ++y) {
        std::memset(frame.u + static_cast<size_t>(y) * frame.stride_uv, 128, static_cast<size_t>(frame.stride_uv));
        std::memset(frame.v + static_cast<size_t>(y) * frame.stride_uv, 128, static_cast<size_t>(frame.stride_uv));
    }
    frame.valid = true;
}

std::vector<size_t> marked(const screen_client_active_map_s& map)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < map.blocks.size(); ++i)
        if (map.blocks[i] != 0)
            out.push_back(i);
    return out;
}

// One changed 16 × 16 block (or what of it lies inside the picture) marks exactly that block, at
// widths that are and are not multiples of 16; the ratio counts changed pixel pairs.
TEST(ChangeDetector, MarksExactlyTheChangedBlockAtAnyWidth)
{
    struct Case {
        int32_t width;
        int32_t blockX;
        bool chromaOnly;
        double pairs; // changed pairs in the block's 16 rows
    };
    const Case cases[] = {
        {1920, 7, false, 8 * 16},  {1366, 40, false, 8 * 16}, {1366, 85, false, 3 * 16}, // 6 columns: 3 pairs
        {1365, 40, false, 8 * 16}, {1365, 85, false, 3 * 16},                            // 5 columns: 2 pairs + 1
        {1365, 12, true, 8 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " block " << c.blockX << (c.chromaOnly ? " chroma" : ""));
        const int32_t height = 40;
        screen_client_frame_s before;
        screen_client_frame_s after;
        fill(before, c.width, height, 200);
        fill(after, c.width, height, 200);
        const int32_t x0 = c.blockX * 16;
        // At width 1365, block 85 starts at column 1360 and has 5 columns left.
        const int32_t columns = std::min(16, c.width - x0);
        for (int32_t y = 16; y < 32; ++y) {
            // Two picture rows share one chroma row, so each is written twice with the same value.
            if (c.chromaOnly)
                std::memset(after.v + static_cast<size_t>(y / 2) * after.stride_uv + x0 / 2, 30,
                            static_cast<size_t>((columns + 1) / 2));
            else
                std::memset(after.y + static_cast<size_t>(y) * after.stride_y + x0, 10, static_cast<size_t>(columns));
        }
        screen_client_active_map_s map;
        const double ratio = screen_client_change_detect(before, after, map);
        // Pairs are divided by the number of pixels: 128 / (1920 * 40) for the first case.
        EXPECT_DOUBLE_EQ(ratio, c.pairs / (c.width * height));
        ASSERT_EQ(map.cols, static_cast<uint32_t>((c.width + 15) / 16));
        ASSERT_EQ(map.rows, 3u);
        // The altered rows 16 to 31 are the second row of blocks, so the index is one full row
        // plus blockX: 86 + 85 = 171 for the last block at width 1365.
        EXPECT_EQ(marked(map), std::vector<size_t>{map.cols + static_cast<size_t>(c.blockX)});
    }
}

TEST(ChangeDetector, SamePicturesMarkNothingAndSizesMustMatch)
{
    screen_client_frame_s a;
    screen_client_frame_s b;
    fill(a, 1365, 767, 90);
    fill(b, 1365, 767, 90);
    screen_client_active_map_s map;
    EXPECT_EQ(screen_client_change_detect(a, b, map), 0.0);
    EXPECT_TRUE(marked(map).empty());
    // Both widths give 86 block columns, yet one pixel of difference is refused with -1, which
    // stays distinct from 0 for no change.
    fill(b, 1366, 767, 90);
    EXPECT_EQ(screen_client_change_detect(a, b, map), -1.0);
}

} // namespace change_detector_test
