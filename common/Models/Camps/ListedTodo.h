#pragma once

// A to-do of a to-do list, kept below the list's path.

#include "common/Models/Camps/Todo.h"
#include "common/Models/Camps/TodoList.h"

#include <memory>

namespace kivo {

class ListedTodo : public Todo {
    KIVO_MODEL(ListedTodo, Todo)

public:
    // Mapped with the list's own keys only.
    KIVO_PROPERTY(std::shared_ptr<TodoList>, todoList, setTodoList)

    static std::shared_ptr<ListedTodo> initWithTodoList(const std::shared_ptr<TodoList>& todoList);

    QString resourcePath() const override { return QStringLiteral("/todo_lists/:todoList.modelId/todos"); }
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
