// The navigator's row numbering: row numbers to (section, item) and back over a table of section
// counts, empty sections without headers, and rows outside the table.

#include "app/Navigator/NavigatorRows.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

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
            if (index.isValid())
                EXPECT_EQ(navigatorRowForSection(c.counts, index.section, index.item), row) << "row " << row;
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

TEST(NavigatorRowsTest, SectionsHaveTheirTitles)
{
    const char* titles[] = {"Search Results", "Calls and Meetings", "Chat Rooms", "Favorites", "Recent Messages"};
    for (int section = 0; section < kNavigatorSectionCount; ++section)
        EXPECT_EQ(navigatorSectionTitle(section), QString::fromLatin1(titles[section]));
    EXPECT_TRUE(navigatorSectionTitle(5).isEmpty());
}

} // namespace
} // namespace kivo::test
