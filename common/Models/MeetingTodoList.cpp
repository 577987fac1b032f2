#include "MeetingTodoList.h"

namespace kivo {

MeetingTodoList::MeetingTodoList()
{
    setDescription(QStringLiteral("Todos"));
}

} // namespace kivo
