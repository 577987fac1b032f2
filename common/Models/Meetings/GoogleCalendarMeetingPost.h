#pragma once

// A post to a web-calendar meeting.

#include "common/Models/Meetings/CalendarMeetingPost.h"

namespace kivo {

class GoogleCalendarMeetingPost : public CalendarMeetingPost {
    KIVO_MODEL(GoogleCalendarMeetingPost, CalendarMeetingPost)

public:
    QString resourcePath() const override { return QStringLiteral("/google_calendar_meetings/:meeting.modelId/posts"); }
};

} // namespace kivo
