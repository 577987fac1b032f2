#pragma once

// Which items of the menu bar are enabled. An item is named by its action (the name under which its
// handler is registered with the application delegate) and its tag; the answer depends only on the
// state given, so the menu bar asks each time a menu opens. An item whose action has no handler
// registered now is never enabled, whatever else holds. The header item of the recent rooms (action
// "showRoomsWindow", tag `RecentRoomsHeaderTag`) is never enabled; asking about it has the recent
// rooms reloaded when the main window may show them.

#include <QString>

#include <functional>

namespace kivo {

inline constexpr int RecentRoomsHeaderTag = 1000;

struct MenuState {
    bool coachMarksVisible = false;
    bool signInWindowExists = false;
    bool guestSession = false;
    bool hasCurrentProfile = false;
    bool canLogout = false;
    // Whether a handler of this action is registered now.
    std::function<bool(const QString& action)> hasHandler;
    // Asked to reload the recent rooms of the "Room" menu.
    std::function<void()> loadRecentRooms;
};

bool validateMenuItem(const QString& action, int tag, const MenuState& state);

} // namespace kivo
