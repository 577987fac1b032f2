#pragma once

// The chat table's text selection across rows, as a state machine without widgets: a first and a
// last row, a character range in each, every row between them wholly selected. The table feeds it
// the mouse events of its own viewport already turned into rows and character indexes (press,
// drag, release, double and triple clicks) and Select All; the rows ask it which range each row
// shows. While a drag is in progress the shown selection is the one a release there would leave.
//
// Plain value type; main thread only, as its table. Logs nothing.

#include "app/UIKit/TokenText.h"

#include <QtGlobal>

#include <optional>

namespace kivo {

// The part of `range` inside a text of `textLength` characters.
TextRange clippedRange(TextRange range, qsizetype textLength);

class ChatTableSelection {
public:
    // Select All's range in every row: the rows clip it to their text.
    static constexpr qsizetype kWholeText = 4294967295;

    enum class Direction { Same, Down, Up };

    // A press in `row` at character `index` of its text of `textLength` characters: on a focused
    // table it starts a new selection; on one that is not focused it starts nothing and keeps the
    // selection. Once the pointer is below the starting row, that row is selected from the press
    // to its end; above it, from its start to the press.
    void press(int row, qsizetype index, qsizetype textLength, bool tableHasFocus);
    // A double or triple click: `range` (the word, the paragraph, or for a double click inside a
    // mention the whole mention) becomes the selection; a drag after it extends nothing.
    void selectClickedRange(int row, TextRange range);
    // The pointer dragged over `row` at character `index` of its text of `textLength` characters.
    void dragTo(int row, qsizetype index, qsizetype textLength);
    // The button went up; the selection is finished (outside the rows too).
    void release();
    void selectAll(int rowCount);
    void clear();

    bool isSelecting() const { return m_selecting; }
    int firstSelectedRow() const;
    int lastSelectedRow() const;
    TextRange firstSelectedCellRange() const;
    TextRange lastSelectedCellRange() const;
    // The range row `row` shows of its text of `textLength` characters, or nothing.
    std::optional<TextRange> rangeForRow(int row, qsizetype textLength) const;
    // Copy is enabled when something is selected.
    bool canCopy() const;
    // Whether a press and a release this far apart (in points) make a click (under 3 points).
    static bool isClick(double dx, double dy) { return dx * dx + dy * dy < 9; }
    // A double click's word inside a mention selects the whole mention.
    static TextRange wordOrMention(TextRange word, std::optional<TextRange> mention);

private:
    struct Finished {
        int firstRow = 0;
        int lastRow = 0;
        TextRange firstRange;
        TextRange lastRange;
    };
    Finished finishedFromDrag() const;
    const Finished& shown() const;

    bool m_selecting = false;
    Direction m_direction = Direction::Same;
    int m_startRow = 0;
    qsizetype m_startIndex = 0;
    qsizetype m_startLength = 0;
    int m_finishRow = 0;
    TextRange m_startRange;
    TextRange m_finishRange;
    Finished m_finished;
    mutable Finished m_live;
};

} // namespace kivo
