// The navigator's row numbering: row numbers to (section, item) and back over a table of section
// counts, empty sections without headers, and rows outside the table.

#include "app/Navigator/NavigatorRows.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace navigator_rows_test {

struct RowCase {
    const char* what;
    NavigatorSectionCounts counts;
    int rows;
    // Every row number from -1 to rows, with what it translates to.
    std::vector<NavigatorRowIndex> expected;
};

TEST(NavigatorRowsTest, TranslatesRowsBothWaysOverSectionCounts)
{
    const std::vector<RowCase> cases = {
        {"nothing at all", {0, 0, 0, 0, 0}, 0, {{-1, -1}, {-1, -1}}},
        {"one item: header and item", {0, 0, 1, 0, 0}, 2, {{-1, -1}, {2, -1}, {2, 0}, {-1, -1}}},
        {"gaps between sections",
         {1, 0, 2, 0, 1},
         7,
         {{-1, -1}, {0, -1}, {0, 0}, {2, -1}, {2, 0}, {2, 1}, {4, -1}, {4, 0}, {-1, -1}}},
        {"every section",
         {1, 1, 1, 1, 1},
         10,
         {{-1, -1}, {0, -1}, {0, 0}, {1, -1}, {1, 0}, {2, -1}, {2, 0}, {3, -1}, {3, 0}, {4, -1}, {4, 0}, {-1, -1}}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(navigatorRowCount(c.counts), c.rows);
        ASSERT_EQ(int(c.expected.size()), c.rows + 2);
        for (int row = -1; row <= c.rows; ++row) {
            const NavigatorRowIndex index = navigatorTranslateRow(c.counts, row);
            EXPECT_EQ(index, c.expected[row + 1]) << "row " << row;
            if (index.isValid()) {
                EXPECT_EQ(navigatorRowForSection(c.counts, index.section, index.item), row) << "row " << row;
            }
        }
    }
    // Far past the end, and reverse lookups that have no row.
    const NavigatorSectionCounts counts{1, 0, 2, 0, 1};
    EXPECT_EQ(navigatorTranslateRow(counts, 1000), NavigatorRowIndex{});
    EXPECT_EQ(navigatorRowForSection(counts, 1, -1), -1); // empty section: no header
    EXPECT_EQ(navigatorRowForSection(counts, 2, 2), -1);  // past its items
    EXPECT_EQ(navigatorRowForSection(counts, 5, 0), -1);
    EXPECT_EQ(navigatorRowForSection(counts, -1, -1), -1);
}

// Dragging rooms and favourites between rows: where a drop is refused, and where an accepted one
// puts the dragged entry. Rows of the fixture {search 1, meetings 0, rooms 3, favourites 2,
// recent 2}: 0 search header, 1 search, 2 rooms header, 3-5 rooms, 6 favourites header, 7-8
// favourites, 9 recent header, 10-11 recent, 12 below the last row.
TEST(NavigatorRowsTest, DropsLandOnlyBetweenTheirOwnSectionsRows)
{
    const NavigatorSectionCounts counts{1, 0, 3, 2, 2};
    struct DropCase {
        int dragged;
        int row;
        int from;
        int expected; // new index, -1: refused or no move
        bool accepted;
    };
    const DropCase cases[] = {
        // Favourites (section 3, two of them).
        {3, 6, 0, -1, false},  // above the "Favorites" header
        {3, 7, 1, 0, true},    // above the first favourite
        {3, 8, 0, -1, true},   // above its own successor: where it stands
        {3, 9, 0, 1, true},    // above "Recent Messages": to the end
        {3, 10, 0, -1, false}, // among the recent rows
        {3, 4, 0, -1, false},  // among the rooms
        {3, 12, 0, -1, false}, // below the last row while recent rows show
        // Rooms (section 2, three of them; favourites come next).
        {2, 2, 1, -1, false}, // above the "Chat Rooms" header
        {2, 3, 2, 0, true},
        {2, 5, 0, 1, true},   // above the third: after the second once it leaves
        {2, 6, 0, 2, true},   // above the favourites' header: to the end
        {2, 6, 2, -1, true},  // the last dropped after the last: where it stands
        {2, 7, 0, -1, false}, // onto the favourites
        {2, 1, 0, -1, false}, // into the search results
        // Nothing dragged: accepted, nothing moves.
        {-1, 4, 0, -1, true},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "section " << c.dragged << " above row " << c.row << " from " << c.from);
        EXPECT_EQ(navigatorAcceptsDrop(counts, c.dragged, c.row), c.accepted);
        const int size = c.dragged == 2 ? 3 : 2;
        EXPECT_EQ(navigatorDropIndex(counts, c.dragged, c.row, c.from, size), c.expected);
    }
    // A room is the last section shown: below the last row is after the last room.
    const NavigatorSectionCounts roomsOnly{0, 1, 2, 0, 0};
    EXPECT_TRUE(navigatorAcceptsDrop(roomsOnly, 2, navigatorRowCount(roomsOnly)));
    EXPECT_EQ(navigatorDropIndex(roomsOnly, 2, navigatorRowCount(roomsOnly), 0, 2), 1);
    // Favourites with no recent conversation shown: below the last row too.
    const NavigatorSectionCounts favoritesLast{0, 0, 1, 3, 0};
    EXPECT_TRUE(navigatorAcceptsDrop(favoritesLast, 3, navigatorRowCount(favoritesLast)));
    EXPECT_FALSE(navigatorAcceptsDrop(favoritesLast, 2, navigatorRowCount(favoritesLast)));
    EXPECT_TRUE(navigatorAcceptsDrop(favoritesLast, 2, 2)); // above the favourites' header
}

TEST(NavigatorRowsTest, SectionsHaveTheirTitles)
{
    const char* titles[] = {"Search Results", "Calls and Meetings", "Chat Rooms", "Favorites", "Recent Messages"};
    for (int section = 0; section < kNavigatorSectionCount; ++section)
        EXPECT_EQ(navigatorSectionTitle(section), QString::fromLatin1(titles[section]));
    EXPECT_TRUE(navigatorSectionTitle(5).isEmpty());
}

} // namespace navigator_rows_test
} // namespace kivo::test
