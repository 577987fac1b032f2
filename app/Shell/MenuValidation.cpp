/*
 * Decides whether one menu item is enabled by going through ordered rules, where the first that
 * applies gives the answer. Visible coach marks come before everything else and disable each item.
 */
#include "app/Shell/MenuValidation.h"

#include <QSet>

namespace kivo {

namespace {

bool needsMainWindow(const QString& action)
{
    static const QSet<QString> actions = {
        "createChatRoom",
        "openChatRoom",
        "openRecentRoom",
        "showMessageWindowMenuItemTouched",
        "showCallWindowMenuItemTouched",
        "newContactMenuItemTouched",
        "newGroupMessageMenuItemTouched",
        "showMeetingWindowMenuItemTouched",
        "showScheduleWindowMenuItemTouched",
        "showJoinMeetingWindowMenuItemTouched",
    };
    return actions.contains(action);
}

} // namespace

bool validateMenuItem(const QString& action, int tag, const MenuState& state)
{
    // A missing hasHandler counts as no handler, so nothing is enabled then.
    const bool handled = state.hasHandler && state.hasHandler(action);
    if (state.coachMarksVisible)
        return false;
    const bool userWindowsAllowed = !state.signInWindowExists && !state.guestSession;
    if (needsMainWindow(action))
        return userWindowsAllowed && handled;
    // Items of this action with another tag skip this branch and depend on their handler alone.
    // While coach marks show, the return above also prevents the reload.
    if (action == "showRoomsWindow" && tag == RecentRoomsHeaderTag) {
        if (userWindowsAllowed && state.loadRecentRooms)
            state.loadRecentRooms();
        return false;
    }
    if (action == "userSelectedPreferences" && (!state.hasCurrentProfile || state.guestSession))
        return false;
    if (action == "userSelectedSignOut")
        return state.canLogout && handled;
    if (action == "runNetworkDiagnostic")
        return state.hasCurrentProfile && handled;
    return handled;
}

} // namespace kivo
