#pragma once

// The navigator's rows as plain numbers: five fixed sections (search results, calls and meetings,
// chat rooms, favourites, recent conversations), each shown as one header row followed by one row
// per item, an empty section showing nothing at all, not even its header. Pure functions over the
// item counts of the sections, so the table, the tab stepping and the drag rules share one
// numbering and tests can state it as a table.
//
// No state, no threads, no logging.

#include <QString>

#include <array>

namespace kivo {

enum NavigatorSection : int {
    kNavigatorSearchResults = 0,
    kNavigatorCallsAndMeetings = 1,
    kNavigatorChatRooms = 2,
    kNavigatorFavorites = 3,
    kNavigatorRecentMessages = 4,
};
inline constexpr int kNavigatorSectionCount = 5;
// Every row, header or item, is this many points high.
inline constexpr int kNavigatorRowHeight = 24;
// The recent conversations shown at most.
inline constexpr int kNavigatorMaximumRecentRows = 25;

using NavigatorSectionCounts = std::array<int, kNavigatorSectionCount>;

// A row as (section, item): item -1 is the section's header; (-1, -1) is no row.
struct NavigatorRowIndex {
    int section = -1;
    int item = -1;
    bool isHeader() const { return section >= 0 && item == -1; }
    bool isValid() const { return section >= 0; }
    friend bool operator==(const NavigatorRowIndex&, const NavigatorRowIndex&) = default;
};

// The sum over the non-empty sections of (items + 1).
int navigatorRowCount(const NavigatorSectionCounts& counts);
// (section, item) of a row number; (-1, -1) outside the table.
NavigatorRowIndex navigatorTranslateRow(const NavigatorSectionCounts& counts, int row);
// The row number of (section, item); item -1 gives the header. -1 when the section is empty, the
// section is unknown or the item lies outside it.
int navigatorRowForSection(const NavigatorSectionCounts& counts, int section, int item);
// The section's header title (localised).
QString navigatorSectionTitle(int section);

} // namespace kivo
