// Where the chat table's rows lie: tops, totals and the row at a height against plain sums, through
// many changes of single heights (zero heights and negative ones included), at sizes around the
// tree's powers of two, and through rows inserted and removed anywhere.

#include "app/Chat/ChatTableRowOffsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kivo::test {
namespace chat_table_row_offsets_test {

// Checks every top and every height from -1 to past the end against the plain sums of `heights`.
void expectMatches(const ChatTableRowOffsets& offsets, const std::vector<int>& heights)
{
    ASSERT_EQ(offsets.count(), static_cast<int>(heights.size()));
    int top = 0;
    for (int row = 0; row < offsets.count(); ++row) {
        ASSERT_EQ(offsets.top(row), top) << "row " << row;
        ASSERT_EQ(offsets.height(row), heights[row]) << "row " << row;
        top += heights[row];
    }
    ASSERT_EQ(offsets.totalHeight(), top);
    int row = 0;
    for (int y = -1; y <= top + 1; ++y) {
        while (row < offsets.count() && (y >= offsets.top(row) + heights[row]))
            ++row;
        const int expected = y < 0 || y >= top ? -1 : row;
        ASSERT_EQ(offsets.rowAt(y), expected) << "y " << y;
    }
}

TEST(ChatTableRowOffsetsTest, TopsAndRowsAtHeightsFollowEveryChangeOfOneHeight)
{
    std::mt19937 random(7);
    // One object throughout: each reset forgets the rows before.
    ChatTableRowOffsets offsets;
    for (const int count : {0, 1, 2, 3, 7, 8, 9, 16, 31, 100}) {
        SCOPED_TRACE(count);
        std::vector<int> heights(static_cast<size_t>(count));
        for (int& h : heights)
            h = static_cast<int>(random() % 4 == 0 ? 0 : random() % 40);
        offsets.reset(heights);
        expectMatches(offsets, heights);
        for (int change = 0; change < 40 && count > 0; ++change) {
            const int row = static_cast<int>(random() % count);
            const int height = static_cast<int>(random() % 50) - 5;
            offsets.setHeight(row, height);
            heights[row] = std::max(0, height);
            expectMatches(offsets, heights);
        }
        // Rows outside are left alone.
        offsets.setHeight(-1, 10);
        offsets.setHeight(count, 10);
        expectMatches(offsets, heights);
        EXPECT_EQ(offsets.height(count), 0);
        EXPECT_EQ(offsets.top(count + 5), offsets.totalHeight());
    }
}

TEST(ChatTableRowOffsetsTest, RowsInsertedAndRemovedAnywhereKeepTheSumsOfTheRest)
{
    std::mt19937 random(11);
    ChatTableRowOffsets offsets;
    std::vector<int> heights;
    for (int change = 0; change < 60; ++change) {
        SCOPED_TRACE(change);
        const int count = static_cast<int>(heights.size());
        // Now and then a span reaching past either end, which only the rows there count for.
        const int row = static_cast<int>(random() % (count + 3)) - 1;
        const int span = static_cast<int>(random() % 9);
        if (change % 3 == 2) {
            offsets.removeRows(row, span);
            const int first = std::clamp(row, 0, count);
            heights.erase(heights.begin() + first, heights.begin() + std::clamp(row + span, first, count));
        } else {
            std::vector<int> added(static_cast<size_t>(span));
            for (int& h : added)
                h = static_cast<int>(random() % 50) - 5;
            offsets.insertRows(row, added);
            for (int& h : added)
                h = std::max(0, h);
            heights.insert(heights.begin() + std::clamp(row, 0, count), added.begin(), added.end());
        }
        expectMatches(offsets, heights);
        if (!heights.empty()) {
            // Single changes still hold after the rebuild.
            const int changed = static_cast<int>(random() % heights.size());
            offsets.setHeight(changed, 33);
            heights[changed] = 33;
            expectMatches(offsets, heights);
        }
    }
}

} // namespace chat_table_row_offsets_test
} // namespace kivo::test
