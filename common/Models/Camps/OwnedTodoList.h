#pragma once

// The signed-in user's own list of the to-dos they own; always called "My Todos", never edited.

#include "common/Models/Camps/OwnedTodo.h"
#include "common/Models/Camps/TodoList.h"

namespace kivo {

class OwnedTodoList : public TodoList {
    KIVO_MODEL(OwnedTodoList, TodoList)

public:
    QString description() const override { return QStringLiteral("My Todos"); }
    QString resourcePath() const override { return QStringLiteral("/owned_todo_lists"); }
    bool isEditable() const override { return false; }

protected:
    const ModelClass& todoClass() const override { return OwnedTodo::staticModelClass(); }
};

} // namespace kivo
