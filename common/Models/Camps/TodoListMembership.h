#pragma once

// A person's membership of a to-do list, kept below the list's path.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/TodoList.h"

#include <memory>
#include <optional>

namespace kivo {

class TodoListMembership : public DravoModel {
    KIVO_MODEL(TodoListMembership, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<TodoList>, todoList, setTodoList)
    KIVO_PROPERTY(std::optional<qint64>, profileId, setProfileId)

    QString resourcePath() const override
    {
        return QStringLiteral("/todo_lists/:todoList.modelId/todo_list_memberships");
    }
    // Both ways: "profile_id".
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMapping(QStringLiteral("profile_id"), QStringLiteral("profileId"));
        return mapping;
    }
};

} // namespace kivo
