#pragma once

// A to-do of the owner's own list.

#include "common/Models/Camps/Todo.h"

namespace kivo {

class OwnedTodo : public Todo {
    KIVO_MODEL(OwnedTodo, Todo)

public:
    QString resourcePath() const override { return QStringLiteral("/owned_todos"); }
    bool isPushEnabled() const override { return true; }

protected:
    bool showsOwnerPosition() const override { return false; }
};

} // namespace kivo
