/*
 * A record that posts below a to-do's path; set the to-do, with its modelId, before saving, as the
 * path needs it.
 */
#pragma once

// Closes a to-do.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/Todo.h"

#include <memory>

namespace kivo {

class Todo_Private_Close : public DravoModel {
    KIVO_MODEL(Todo_Private_Close, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Todo>, todo, setTodo)

    QString resourcePath() const override { return QStringLiteral("/todos/:todo.modelId/close"); }
};

} // namespace kivo
