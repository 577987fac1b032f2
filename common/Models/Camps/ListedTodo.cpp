/*
 * Makes to-dos tied to a list and reads that list from responses. The list must be set before a
 * request, since its modelId is part of the resource path.
 */
#include "common/Models/Camps/ListedTodo.h"

namespace kivo {

std::shared_ptr<ListedTodo> ListedTodo::initWithTodoList(const std::shared_ptr<TodoList>& todoList)
{
    auto todo = std::make_shared<ListedTodo>();
    todo->setTodoList(todoList);
    return todo;
}

ObjectMapping ListedTodo::responseMapping() const
{
    ObjectMapping mapping = Todo::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("todo_list"), QStringLiteral("todoList"),
                                   TodoList::staticModelClass().prototype().objectMapping());
    return mapping;
}

} // namespace kivo
