// The cross-row selection: drags down, up, out and back, past the last row, clicks, double
// clicks on mentions and Select All.

#include "app/Chat/ChatTableSelection.h"

#include <gtest/gtest.h>

#include <functional>

namespace kivo::test {
namespace chat_table_selection_test {

struct Expected {
    int first, last;
    // Each range is a location and a length. With a single row selected, both ranges describe that
    // row and are equal.
    TextRange firstRange, lastRange;
    bool canCopy;
};

void expectSelection(const ChatTableSelection& s, const Expected& e)
{
    EXPECT_EQ(s.firstSelectedRow(), e.first);
    EXPECT_EQ(s.lastSelectedRow(), e.last);
    EXPECT_EQ(s.firstSelectedCellRange(), e.firstRange);
    EXPECT_EQ(s.lastSelectedCellRange(), e.lastRange);
    EXPECT_EQ(s.canCopy(), e.canCopy);
}

TEST(ChatTableSelectionTest, DragsFinishAsTheyShouldAndShowTheSameWhileDragging)
{
    // Every row's text is 20 characters long.
    struct Case {
        const char* name;
        // Runs on a fresh selection and must not release, as the test looks at the drag before and
        // after the release.
        std::function<void(ChatTableSelection&)> steps;
        Expected expected;
    };
    const QList<Case> cases{
        {"down from row 3 to row 6",
         [](ChatTableSelection& s) {
             // The arguments are the row, the position in its text, the length of that text and
             // whether the table has focus. From 5 to the end of 20 characters makes {5, 15}; the
             // row under the pointer is taken from 0 to 7.
             s.press(3, 5, 20, true);
             s.dragTo(3, 9, 20);
             s.dragTo(4, 2, 20);
             s.dragTo(6, 7, 20);
         },
         {3, 6, {5, 15}, {0, 7}, true}},
        {"straight out of the starting row, down",
         [](ChatTableSelection& s) {
             s.press(3, 5, 20, true);
             // No event falls in rows 4 and 5, yet the result must equal that of the slow drag
             // above.
             s.dragTo(6, 7, 20);
         },
         {3, 6, {5, 15}, {0, 7}, true}},
        {"up from row 6 to row 3",
         [](ChatTableSelection& s) {
             s.press(6, 10, 20, true);
             s.dragTo(6, 4, 20);
             s.dragTo(5, 3, 20);
             // Upwards the pointer's row becomes the first: 12 to 20 makes {12, 8}, and the
             // pressed row is taken from 0 to 10.
             s.dragTo(3, 12, 20);
         },
         {3, 6, {12, 8}, {0, 10}, true}},
        {"out of row 3 and back",
         [](ChatTableSelection& s) {
             s.press(3, 5, 20, true);
             s.dragTo(5, 7, 20);
             // Back in the pressed row the selection runs from 2 to the press at 5, which is {2,
             // 3}; nothing of row 5 may remain.
             s.dragTo(3, 2, 20);
         },
         {3, 3, {2, 3}, {2, 3}, true}},
        {"a plain click", [](ChatTableSelection& s) { s.press(2, 5, 20, true); }, {2, 2, {5, 0}, {5, 0}, false}},
        {"a press past the end of the text is clamped",
         [](ChatTableSelection& s) {
             s.press(1, 3, 20, true);
             // 40 is cut to the length 20, so 3 to 20 makes {3, 17}.
             s.dragTo(1, 40, 20);
         },
         {1, 1, {3, 17}, {3, 17}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatTableSelection selection;
        c.steps(selection);
        EXPECT_TRUE(selection.isSelecting());
        expectSelection(selection, c.expected);
        selection.release();
        EXPECT_FALSE(selection.isSelecting());
        expectSelection(selection, c.expected);
    }
}

TEST(ChatTableSelectionTest, RowsShowTheirPartAndOnlyAFocusedTableStartsAnew)
{
    ChatTableSelection s;
    s.press(3, 5, 20, true);
    s.dragTo(6, 7, 20);
    // The pointer went below the last row: the release there finishes with the last row reached.
    s.release();
    EXPECT_EQ(s.rangeForRow(2, 20), std::nullopt);
    // The drag made {5, 15} from 20 characters; asked with a text of 8, the row shows only 5 to 8.
    EXPECT_EQ(s.rangeForRow(3, 8), TextRange({5, 3})) << "clipped to the text";
    EXPECT_EQ(s.rangeForRow(3, 20), TextRange({5, 15}));
    EXPECT_EQ(s.rangeForRow(4, 20), TextRange({0, 20}));
    EXPECT_EQ(s.rangeForRow(6, 20), TextRange({0, 7}));
    EXPECT_EQ(s.rangeForRow(7, 20), std::nullopt);

    s.press(1, 0, 20, false);
    EXPECT_EQ(s.firstSelectedRow(), 3) << "a press on a table without focus keeps the selection";
    // The press before was not taken, so this drag has nothing to extend and row 6 stays the last.
    s.dragTo(2, 4, 20);
    EXPECT_EQ(s.lastSelectedRow(), 6);

    // No text lengths are passed here, so kWholeText stands in the ranges, and rangeForRow answers
    // with the length it is given, 20 and 11 below.
    s.selectAll(0);
    expectSelection(s, {0, 0, {0, ChatTableSelection::kWholeText}, {0, ChatTableSelection::kWholeText}, true});
    s.selectAll(5);
    EXPECT_EQ(s.rangeForRow(2, 20), TextRange({0, 20}));
    EXPECT_EQ(s.rangeForRow(4, 11), TextRange({0, 11}));
}

TEST(ChatTableSelectionTest, DoubleClicksTakeWholeMentionsAndAreNotExtended)
{
    // The word covers 4 to 8 and the mention 3 to 13, so the whole mention is taken.
    EXPECT_EQ(ChatTableSelection::wordOrMention({4, 4}, TextRange{3, 10}), TextRange({3, 10}));
    EXPECT_EQ(ChatTableSelection::wordOrMention({1, 4}, TextRange{3, 10}), TextRange({1, 4}))
        << "a word reaching out of the mention";
    EXPECT_EQ(ChatTableSelection::wordOrMention({1, 2}, std::nullopt), TextRange({1, 2}));

    ChatTableSelection s;
    s.press(2, 5, 20, true);
    // Replaces the empty range left by the press; the drag to row 4 that follows must not extend
    // it.
    s.selectClickedRange(2, {3, 10});
    s.dragTo(4, 3, 20);
    s.release();
    expectSelection(s, {2, 2, {3, 10}, {3, 10}, true});
    EXPECT_TRUE(ChatTableSelection::isClick(2, 2));
    EXPECT_FALSE(ChatTableSelection::isClick(3, 0));
}

} // namespace chat_table_selection_test
} // namespace kivo::test
