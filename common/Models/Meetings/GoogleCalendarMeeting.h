#pragma once

// A meeting from a web calendar.

#include "common/Models/Meetings/Meeting.h"

namespace kivo {

class GoogleCalendarMeeting : public Meeting {
    KIVO_MODEL(GoogleCalendarMeeting, Meeting)

public:
    QString resourcePath() const override { return QStringLiteral("/google_calendar_meetings"); }
    // The meeting's keys and its posts.
    ObjectMapping responseMapping() const override;

    ModelPtr createMeetingPost() override;
    ModelPtr createMeetingTodoList() override;
};

} // namespace kivo
