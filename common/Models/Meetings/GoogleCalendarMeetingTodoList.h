#pragma once

// A to-do list of a web-calendar meeting.

#include "common/Models/Meetings/MeetingTodoList.h"

namespace kivo {

class GoogleCalendarMeetingTodoList : public MeetingTodoList {
    KIVO_MODEL(GoogleCalendarMeetingTodoList, MeetingTodoList)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/google_calendar_meetings/:meeting.modelId/todo_lists");
    }
};

} // namespace kivo
