#pragma once

// A list of to-dos with its members.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/Todo.h"
#include "common/Models/People/Profile.h"

#include <QList>

#include <memory>

namespace kivo {

class TodoList : public DravoModel {
    KIVO_MODEL(TodoList, DravoModel)

public:
    // The list's name. (It stands in for the record's description in logs, too.)
    QString description() const override;
    void setDescription(const QString& description);
    KIVO_PROPERTY_STORAGE(QString, description, description, setDescription)
    // Listed to-dos; the owner's own list holds owned to-dos.
    KIVO_PROPERTY(QList<std::shared_ptr<Todo>>, todos, setTodos)
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, members, setMembers)

    QString resourcePath() const override { return QStringLiteral("/todo_lists"); }
    QString requestRootKeyPath() const override { return QStringLiteral("todo_list"); }
    bool isPushEnabled() const override { return true; }
    // Both ways: "description".
    ObjectMapping objectMapping() const override;
    // And the to-dos, the creator and the members.
    ObjectMapping responseMapping() const override;

    virtual bool isEditable() const { return true; }

protected:
    // The class the list's "todos" are mapped to.
    virtual const ModelClass& todoClass() const;
};

} // namespace kivo
