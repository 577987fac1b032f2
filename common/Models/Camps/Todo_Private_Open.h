/*
 * The counterpart of the close record: its path also takes the to-do's modelId, so the to-do must
 * be set before saving.
 */
#pragma once

// Opens a to-do again.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/Todo.h"

#include <memory>

namespace kivo {

class Todo_Private_Open : public DravoModel {
    KIVO_MODEL(Todo_Private_Open, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Todo>, todo, setTodo)

    QString resourcePath() const override { return QStringLiteral("/todos/:todo.modelId/open"); }
};

} // namespace kivo
