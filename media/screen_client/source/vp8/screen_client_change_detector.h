#pragma once

// Which 16 × 16 blocks changed between two I420 pictures of the same size, at any width. A pixel
// pair (x, x + 1) of a row counts as changed when either luma sample or the chroma samples under
// it differ (an odd width's last column alone); each changed pair marks its block. Block rows are
// compared 8 bytes at a time and pairs only where a block row differs.

#include "media/screen_client/source/vp8/screen_client_frame.h"

#include <cstdint>
#include <vector>

struct screen_client_active_map_s {
    std::vector<uint8_t> blocks; // cols × rows, 1 changed, 0 unchanged
    uint32_t cols = 0;
    uint32_t rows = 0;
};

// Sizes `map` for a `width` × `height` picture (⌈w/16⌉ × ⌈h/16⌉), every block 0.
void screen_client_active_map_reset(screen_client_active_map_s& map, int32_t width, int32_t height);

// Fills `map` (re-sized as needed) and returns the changed ratio: changed pairs / (width × height);
// -1 when the pictures differ in size or either is empty.
double screen_client_change_detect(const screen_client_frame_s& previous, const screen_client_frame_s& current,
                                   screen_client_active_map_s& map);
