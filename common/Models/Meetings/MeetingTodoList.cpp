#include "common/Models/Meetings/MeetingTodoList.h"

namespace kivo {

MeetingTodoList::MeetingTodoList()
{
    setDescription(QStringLiteral("Todos"));
}

} // namespace kivo
