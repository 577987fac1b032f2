#pragma once

// A to-do list of a calendar meeting.

#include "common/Models/Meetings/MeetingTodoList.h"

namespace kivo {

class CalendarMeetingTodoList : public MeetingTodoList {
    KIVO_MODEL(CalendarMeetingTodoList, MeetingTodoList)

public:
    QString resourcePath() const override { return QStringLiteral("/calendar_meetings/:meeting.modelId/todo_lists"); }
};

} // namespace kivo
