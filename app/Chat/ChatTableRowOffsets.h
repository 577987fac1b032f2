#pragma once

// Where the chat table's rows lie: each row's height and top, kept as partial sums in a tree
// indexed by row, so that changing one row's height, finding a row's top and finding the row at a
// height each take time in the logarithm of the row count; inserting or removing rows rebuilds
// the sums in time linear in the row count. The table lays all rows out once when they change
// wholesale and then, as rows are measured, changes only the measured rows' heights.
//
// Plain value type; main thread only, as its table. Heights below 0 count as 0. Logs nothing.

#include <vector>

namespace kivo {

class ChatTableRowOffsets {
public:
    // Every row anew, in order.
    void reset(const std::vector<int>& heights);
    // `heights` as new rows before `row` (clamped to the rows), and `count` rows from `row` taken
    // out (as far as there are rows).
    void insertRows(int row, const std::vector<int>& heights);
    void removeRows(int row, int count);
    int count() const { return static_cast<int>(m_heights.size()); }
    // 0 outside the rows.
    int height(int row) const;
    void setHeight(int row, int height);
    // The sum of the heights of the rows before `row` (the total for `row` = count()).
    int top(int row) const;
    int totalHeight() const { return top(count()); }
    // The row whose span [top, top + height) holds `y`; -1 above the first row or below the last.
    int rowAt(int y) const;

private:
    // The sums and the search step from m_heights.
    void rebuild();

    std::vector<int> m_heights;
    // Index i + 1 holds the sum of the heights of the rows (i + 1 - lowest bit of (i + 1)) to i.
    std::vector<long long> m_tree;
    int m_highestBit = 0;
};

} // namespace kivo
