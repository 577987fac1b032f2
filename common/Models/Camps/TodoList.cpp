/*
 * Keeps a to-do list's description under the property lock and maps the list's fields and related
 * records. The response mapping asks a virtual method for the class of the to-dos, so a subclass
 * can change that class without repeating the mapping.
 */
#include "common/Models/Camps/TodoList.h"

#include "common/Models/Camps/ListedTodo.h"

namespace kivo {

QString TodoList::description() const
{
    std::lock_guard lock(propertyMutex());
    return m_description;
}

void TodoList::setDescription(const QString& description)
{
    std::lock_guard lock(propertyMutex());
    m_description = description;
}

ObjectMapping TodoList::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("description"), QStringLiteral("description"));
    return mapping;
}

ObjectMapping TodoList::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("todos"), QStringLiteral("todos"), todoClass());
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("members"), QStringLiteral("members"), Profile::staticModelClass());
    return mapping;
}

const ModelClass& TodoList::todoClass() const
{
    return ListedTodo::staticModelClass();
}

} // namespace kivo
