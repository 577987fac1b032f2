#pragma once

// A post to a calendar meeting.

#include "common/Models/Meetings/MeetingPost.h"

namespace kivo {

class CalendarMeetingPost : public MeetingPost {
    KIVO_MODEL(CalendarMeetingPost, MeetingPost)

public:
    QString resourcePath() const override { return QStringLiteral("/calendar_meetings/:meeting.modelId/posts"); }
};

} // namespace kivo
