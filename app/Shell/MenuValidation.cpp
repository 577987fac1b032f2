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
    if (state.coachMarksVisible)
        return false;
    const bool userWindowsAllowed = !state.signInWindowExists && !state.guestSession;
    if (needsMainWindow(action))
        return userWindowsAllowed;
    if (action == "showRoomsWindow" && tag == RecentRoomsHeaderTag) {
        if (userWindowsAllowed && state.loadRecentRooms)
            state.loadRecentRooms();
        return false;
    }
    if (action == "userSelectedPreferences" && (!state.hasCurrentProfile || state.guestSession))
        return false;
    if (action == "userSelectedSignOut")
        return state.canLogout;
    if (action == "runNetworkDiagnostic")
        return state.hasCurrentProfile;
    if (action == "checkForUpdateMenuItemClicked")
        return !state.appUpdatesDisabled;
    return state.respondsToAction && state.respondsToAction(action);
}

} // namespace kivo
