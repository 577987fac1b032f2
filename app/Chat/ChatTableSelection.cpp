/*
 * Turns a press, drags and a release over table rows into one selection, and answers which part of
 * each row it covers. A press records an anchor, each drag derives the two end ranges from it, and
 * a release freezes the result in m_finished. While m_selecting is set, the readers go through
 * shown(), which derives that same result live. Ranges are clipped once more when a row is asked
 * about, since its text may have another length by then.
 */
#include "app/Chat/ChatTableSelection.h"

#include <algorithm>

namespace kivo {

TextRange clippedRange(TextRange range, qsizetype textLength)
{
    const qsizetype location = range.location;
    const qsizetype length = range.length;
    const qsizetype start = std::clamp<qsizetype>(location, 0, textLength);
    // Comparing with the room left before adding keeps start + length from overflowing. In 10
    // characters, {4, kWholeText} exceeds the 6 left and becomes {4, 6}; a negative length gives
    // an empty range.
    const qsizetype stop =
        std::clamp<qsizetype>(length > textLength - start ? textLength : start + length, start, textLength);
    return {start, stop - start};
}

void ChatTableSelection::press(int row, qsizetype index, qsizetype textLength, bool tableHasFocus)
{
    if (!tableHasFocus)
        return;
    clear();
    m_selecting = true;
    m_startRow = row;
    m_finishRow = row;
    m_startLength = std::max<qsizetype>(0, textLength);
    m_startIndex = std::clamp<qsizetype>(index, 0, m_startLength);
    m_startRange = {m_startIndex, 0};
}

void ChatTableSelection::selectClickedRange(int row, TextRange range)
{
    clear();
    m_startRow = m_finishRow = row;
    m_startRange = range;
    m_finished = {row, row, range, range};
    m_selecting = false;
}

void ChatTableSelection::dragTo(int row, qsizetype index, qsizetype textLength)
{
    if (!m_selecting)
        return;
    index = std::clamp<qsizetype>(index, 0, textLength);
    m_finishRow = row;
    if (row > m_startRow) {
        m_direction = Direction::Down;
        // With the anchor at 3 of 10 characters, dragging down selects {3, 7} here; dragging up
        // selects {0, 3}.
        m_startRange = {m_startIndex, m_startLength - m_startIndex};
        m_finishRange = {0, index};
    } else if (row < m_startRow) {
        m_direction = Direction::Up;
        m_startRange = {0, m_startIndex};
        m_finishRange = {index, textLength - index};
    } else {
        m_direction = Direction::Same;
        // The text may be shorter than at the press. Anchor 8 and index 5 give {5, 3}, whichever
        // way the pointer moved.
        const qsizetype anchor = std::min(m_startIndex, textLength);
        m_startRange = {std::min(anchor, index), std::abs(index - anchor)};
        m_finishRange = m_startRange;
    }
}

void ChatTableSelection::release()
{
    if (!m_selecting)
        return;
    m_finished = finishedFromDrag();
    m_selecting = false;
}

ChatTableSelection::Finished ChatTableSelection::finishedFromDrag() const
{
    // An upward drag ends in the upper row, so the pairs are swapped to keep firstRow above
    // lastRow.
    if (m_direction == Direction::Up)
        return {m_finishRow, m_startRow, m_finishRange, m_startRange};
    if (m_direction == Direction::Down)
        return {m_startRow, m_finishRow, m_startRange, m_finishRange};
    return {m_startRow, m_startRow, m_startRange, m_startRange};
}

void ChatTableSelection::selectAll(int rowCount)
{
    clear();
    m_finished = {0, std::max(0, rowCount - 1), {0, kWholeText}, {0, kWholeText}};
}

void ChatTableSelection::clear()
{
    *this = ChatTableSelection();
}

const ChatTableSelection::Finished& ChatTableSelection::shown() const
{
    if (!m_selecting)
        return m_finished;
    // Overwritten by each call during a drag, so the returned reference must not be kept.
    m_live = finishedFromDrag();
    return m_live;
}

int ChatTableSelection::firstSelectedRow() const
{
    return shown().firstRow;
}
int ChatTableSelection::lastSelectedRow() const
{
    return shown().lastRow;
}
TextRange ChatTableSelection::firstSelectedCellRange() const
{
    return shown().firstRange;
}
TextRange ChatTableSelection::lastSelectedCellRange() const
{
    return shown().lastRange;
}

std::optional<TextRange> ChatTableSelection::rangeForRow(int row, qsizetype textLength) const
{
    const Finished& s = shown();
    // Tested before lastRow, so a one-row selection uses firstRange.
    if (row == s.firstRow)
        return clippedRange(s.firstRange, textLength);
    if (row > s.firstRow && row < s.lastRow)
        return TextRange{0, textLength};
    if (row == s.lastRow)
        return clippedRange(s.lastRange, textLength);
    return std::nullopt;
}

bool ChatTableSelection::canCopy() const
{
    const Finished& s = shown();
    return s.firstRange.length != 0 || s.firstRow != s.lastRow;
}

TextRange ChatTableSelection::wordOrMention(TextRange word, std::optional<TextRange> mention)
{
    if (mention && word.location >= mention->location && word.end() <= mention->end())
        return *mention;
    return word;
}

} // namespace kivo
