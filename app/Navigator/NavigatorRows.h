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

// Dragging a room (section 2) or a favourite (section 3) between rows. A drop "above row r" (r the
// row count: below the last row) is accepted for a favourite above a favourite item, above the
// "Recent Messages" header, or below the last row when no recent conversation shows; for a room
// above a room item, above the header of the section after the rooms (favourites when there are
// any, else recent conversations), or below the last row when no such section shows. With nothing
// dragged (section -1) every drop is accepted and changes nothing. Other sections: refused.
bool navigatorAcceptsDrop(const NavigatorSectionCounts& counts, int draggedSection, int row);
// Where a drop above row r puts the dragged entry that stood at `from` in its list of `size`: the
// new index, or -1 when nothing moves. A drop past the list's last entry appends.
int navigatorDropIndex(const NavigatorSectionCounts& counts, int draggedSection, int row, int from, int size);

} // namespace kivo
