#pragma once

// The signed-in user's upcoming meetings, as the meeting sheets ask for them: GET
// "/upcoming_meetings", answered in the service's order. Main thread only; the callbacks run on it.

#include <QList>

#include <functional>
#include <memory>

namespace kivo {

class UpcomingMeeting;

using UpcomingMeetingList = QList<std::shared_ptr<UpcomingMeeting>>;

// Asks for the list; `found` gets it, `failed` runs when the request fails.
void findUpcomingMeetings(std::function<void(const UpcomingMeetingList& meetings)> found, std::function<void()> failed);

} // namespace kivo
