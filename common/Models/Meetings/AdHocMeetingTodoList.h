#pragma once

// A to-do list of an ad-hoc meeting.

#include "common/Models/Meetings/MeetingTodoList.h"

namespace kivo {

class AdHocMeetingTodoList : public MeetingTodoList {
    KIVO_MODEL(AdHocMeetingTodoList, MeetingTodoList)

public:
    QString resourcePath() const override { return QStringLiteral("/ad_hoc_meetings/:meeting.modelId/todo_lists"); }
};

} // namespace kivo
