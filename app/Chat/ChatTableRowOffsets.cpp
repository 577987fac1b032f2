/*
 * Keeps row heights beside a binary indexed tree of their sums, so that positions can be looked up
 * without adding up every row. Whole-list changes edit m_heights and then rebuild the tree, while
 * setHeight adjusts only the affected sums. Heights are raised to at least 0 on every way in,
 * which the search in rowAt relies on.
 */
#include "app/Chat/ChatTableRowOffsets.h"

#include <algorithm>
#include <climits>

namespace kivo {

void ChatTableRowOffsets::reset(const std::vector<int>& heights)
{
    m_heights.resize(heights.size());
    for (size_t i = 0; i < heights.size(); ++i)
        m_heights[i] = std::max(0, heights[i]);
    rebuild();
}

void ChatTableRowOffsets::insertRows(int row, const std::vector<int>& heights)
{
    const auto at = m_heights.begin() + std::clamp(row, 0, count());
    const auto inserted = m_heights.insert(at, heights.begin(), heights.end());
    // Works through the iterator that insert returned, because the insertion may have moved the
    // storage.
    for (auto it = inserted; it != inserted + static_cast<std::ptrdiff_t>(heights.size()); ++it)
        *it = std::max(0, *it);
    rebuild();
}

void ChatTableRowOffsets::removeRows(int row, int count)
{
    const int first = std::clamp(row, 0, this->count());
    const int last = std::clamp(row + std::max(0, count), first, this->count());
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last);
    rebuild();
}

// Heights 10, 20, 30, 40 give sums 10, 30, 30, 100 at indexes 1 to 4, and a highest bit of 4.
// Index 0 stays unused.
void ChatTableRowOffsets::rebuild()
{
    const size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        m_tree[i + 1] += m_heights[i];
        // Each node passes its sum on to the node that covers it.
        const size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            m_tree[parent] += m_tree[i + 1];
    }
    m_highestBit = 1;
    while (static_cast<size_t>(m_highestBit) * 2 <= n)
        m_highestBit *= 2;
}

int ChatTableRowOffsets::height(int row) const
{
    return row >= 0 && row < count() ? m_heights[static_cast<size_t>(row)] : 0;
}

void ChatTableRowOffsets::setHeight(int row, int height)
{
    if (row < 0 || row >= count())
        return;
    height = std::max(0, height);
    const long long delta = height - m_heights[static_cast<size_t>(row)];
    if (delta == 0)
        return;
    m_heights[static_cast<size_t>(row)] = height;
    // Adding the lowest set bit leads to the next sum that includes this row: for row 2 of four,
    // indexes 3 and 4.
    for (size_t i = static_cast<size_t>(row) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

// Dropping the lowest set bit walks back over adjoining blocks: for heights 10, 20, 30, 40, top(3)
// adds index 3 (30) and index 2 (30) to get 60. Totals beyond int are capped.
int ChatTableRowOffsets::top(int row) const
{
    long long sum = 0;
    for (size_t i = static_cast<size_t>(std::clamp(row, 0, count())); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

int ChatTableRowOffsets::rowAt(int y) const
{
    if (y < 0 || count() == 0)
        return -1;
    // Down the tree: the most rows whose heights together stay at or below y; the next row holds y.
    size_t rows = 0;
    long long remaining = y;
    for (size_t step = static_cast<size_t>(m_highestBit); step > 0; step /= 2) {
        const size_t next = rows + step;
        // With those heights and y = 35, step 4 fails (100), step 2 is taken (30, leaving 5) and
        // step 1 fails (30), giving row 2. Equality advances, so a row's bottom edge belongs to
        // the next row and rows of height 0 are passed over.
        if (next < m_tree.size() && m_tree[next] <= remaining) {
            rows = next;
            remaining -= m_tree[next];
        }
    }
    return rows < m_heights.size() ? static_cast<int>(rows) : -1;
}

} // namespace kivo
