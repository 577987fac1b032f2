/*
 * Turns a find on a blank UpcomingMeeting into a typed list and hands the outcome to one of two
 * callbacks.
 */
#include "app/Calls/Sheets/UpcomingMeetingList.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/UpcomingMeeting.h"

namespace kivo {

void findUpcomingMeetings(std::function<void(const UpcomingMeetingList& meetings)> found, std::function<void()> failed)
{
    std::make_shared<UpcomingMeeting>()->findWithSuccess(
        [found = std::move(found)](const ModelPtr&, const ModelList& objects) {
            UpcomingMeetingList meetings;
            // Objects of another type are skipped; an empty answer still calls found, with an
            // empty list.
            for (const ModelPtr& object : objects)
                if (auto meeting = std::dynamic_pointer_cast<UpcomingMeeting>(object))
                    meetings << meeting;
            found(meetings);
        },
        [failed = std::move(failed)](const DravoModelError&) { failed(); });
}

} // namespace kivo
