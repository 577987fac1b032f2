/*
 * Intersects two display rectangles from the later left and top edges and the earlier right and
 * bottom ones.
 */
#include "media/screen_client/source/x11/DisplayServer.h"

#include <algorithm>

DisplayRect intersectDisplayRects(const DisplayRect& a, const DisplayRect& b)
{
    const int64_t left = std::max<int64_t>(a.x, b.x);
    const int64_t top = std::max<int64_t>(a.y, b.y);
    // Summed in 64 bits, since x + width can exceed 32.
    const int64_t right = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t bottom = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}
