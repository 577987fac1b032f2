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
