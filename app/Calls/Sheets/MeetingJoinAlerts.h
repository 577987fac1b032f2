#pragma once

// The alerts of a join by meeting ID that the join-meeting and start-meeting sheets share: the
// refusals the service explains (not started yet, locked by the host, an unknown meeting ID, the ID
// of another attendee), each an application-modal alert of its own with one "OK"; any other failure
// goes to the alert queue as the error's own alert. And "Meeting Ended" for a meeting that was found
// but can no longer be joined.
//
// Each alert is shown on its own, application-modal, without waiting for it, and deletes itself
// once dismissed. Main thread only. Nothing here logs.

#include <functional>

namespace kivo {

class DravoModelError;

// The alert for a failed join by meeting ID.
void showMeetingJoinFailure(const DravoModelError& error);
// "Meeting Ended"; `dismissed` (may be empty) runs once the user has acknowledged it.
void showMeetingEndedAlert(std::function<void()> dismissed = {});

} // namespace kivo
