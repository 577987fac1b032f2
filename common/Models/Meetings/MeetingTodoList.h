#pragma once

// A to-do list of a meeting. Each kind of meeting keeps its lists below its own path; the meeting
// fills it.

#include "common/Models/Camps/TodoList.h"
#include "common/Models/Meetings/Meeting.h"

#include <memory>

namespace kivo {

class MeetingTodoList : public TodoList {
    KIVO_MODEL(MeetingTodoList, TodoList)

public:
    // A new list is called "Todos".
    MeetingTodoList();

    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    // A new, unsaved list of the kind `Kind` for `meeting`, called after the meeting's summary
    // when it has one.
    template <class Kind>
    static std::shared_ptr<Kind> todoListForMeeting(const std::shared_ptr<Meeting>& meeting)
    {
        auto todoList = std::make_shared<Kind>();
        todoList->setMeeting(meeting);
        if (meeting && !meeting->summary().isEmpty())
            todoList->setDescription(meeting->summary());
        return todoList;
    }
};

} // namespace kivo
