/*
 * Converts between the flat row numbers of the list and (section, item) pairs, and decides where a
 * dragged entry may land. An empty section takes no rows, not even a header, so the functions walk
 * the counts instead of using fixed offsets. A drop is first checked by row and then turned into a
 * position within the dragged entry's section.
 */
#include "app/Navigator/NavigatorRows.h"

#include "app/UIKit/Localization.h"

namespace kivo {

int navigatorRowCount(const NavigatorSectionCounts& counts)
{
    int rows = 0;
    for (const int items : counts)
        if (items > 0)
            rows += items + 1;
    return rows;
}

// With counts 0, 2, 3, 0, 1, row 5 lies past the second section's rows 0 to 2; the third starts at
// 3, so the result is section 2, item 5 - 3 - 1 = 1. Its header, row 3, gives item -1.
NavigatorRowIndex navigatorTranslateRow(const NavigatorSectionCounts& counts, int row)
{
    if (row < 0)
        return {};
    int first = 0;
    for (int section = 0; section < kNavigatorSectionCount; ++section) {
        const int items = counts[section];
        if (items <= 0)
            continue;
        if (row <= first + items)
            return {section, row - first - 1};
        first += items + 1;
    }
    return {};
}

// The reverse of navigatorTranslateRow(): item -1 asks for the header's row, and a section that is
// not shown gives -1.
int navigatorRowForSection(const NavigatorSectionCounts& counts, int section, int item)
{
    if (section < 0 || section >= kNavigatorSectionCount || counts[section] <= 0 || item < -1
        || item >= counts[section])
        return -1;
    int first = 0;
    for (int before = 0; before < section; ++before)
        if (counts[before] > 0)
            first += counts[before] + 1;
    return first + item + 1;
}

namespace {

// The section shown after the dragged entry's own, or -1 when none shows.
int nextShownSection(const NavigatorSectionCounts& counts, int draggedSection)
{
    for (int section = draggedSection + 1; section < kNavigatorSectionCount; ++section)
        if (counts[section] > 0)
            return section;
    return -1;
}

} // namespace

bool navigatorAcceptsDrop(const NavigatorSectionCounts& counts, int draggedSection, int row)
{
    // A dragged section of -1 is accepted at any row, but navigatorDropIndex() returns -1 for it.
    if (draggedSection != kNavigatorChatRooms && draggedSection != kNavigatorFavorites)
        return draggedSection == -1;
    const int next = nextShownSection(counts, draggedSection);
    // The end of the list is the end of the dragged section only when no section shows after it.
    if (row == navigatorRowCount(counts))
        return next == -1;
    const NavigatorRowIndex index = navigatorTranslateRow(counts, row);
    if (index.section == draggedSection)
        return index.item >= 0;
    // Above the next shown header means after the last entry of the dragged section.
    return index.section == next && index.item == -1;
}

int navigatorDropIndex(const NavigatorSectionCounts& counts, int draggedSection, int row, int from, int size)
{
    if (!navigatorAcceptsDrop(counts, draggedSection, row) || draggedSection == -1 || from < 0 || from >= size)
        return -1;
    const NavigatorRowIndex index = navigatorTranslateRow(counts, row);
    // Above the next section's header or below the last row: after the last entry.
    const int target = index.section == draggedSection ? index.item : -1;
    // Taking the entry out moves later ones up by one. With 4 entries and from 1, a drop above
    // item 3 gives 2, one above item 2 gives 1, which is no move, and one after the last gives 3.
    int to = target > from ? target - 1 : target;
    if (to == -1 || to >= size - 1)
        to = size - 1;
    return to == from ? -1 : to;
}

QString navigatorSectionTitle(int section)
{
    switch (section) {
    case kNavigatorSearchResults: return applicationString("Search Results");
    case kNavigatorCallsAndMeetings: return applicationString("Calls and Meetings");
    case kNavigatorChatRooms: return applicationString("Chat Rooms");
    case kNavigatorFavorites: return applicationString("Favorites");
    case kNavigatorRecentMessages: return applicationString("Recent Messages");
    default: return {};
    }
}

} // namespace kivo
