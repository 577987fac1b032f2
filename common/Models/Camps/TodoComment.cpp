/*
 * Links a comment to its to-do and maps its fields to the service's keys. The to-do is held as a
 * plain ModelPtr under the property lock, and the typed accessors convert it on the way in and
 * out.
 */
#include "common/Models/Camps/TodoComment.h"

#include "common/Models/Camps/Todo.h"

namespace kivo {

std::shared_ptr<Todo> TodoComment::todo() const
{
    // Null comes back both when no to-do is set and when the stored record is of another class.
    return std::dynamic_pointer_cast<Todo>(todoRecord());
}

void TodoComment::setTodo(const std::shared_ptr<Todo>& todo)
{
    setTodoRecord(todo);
}

ModelPtr TodoComment::todoRecord() const
{
    std::lock_guard lock(propertyMutex());
    return m_todo;
}

void TodoComment::setTodoRecord(const ModelPtr& todo)
{
    std::lock_guard lock(propertyMutex());
    m_todo = todo;
}

std::shared_ptr<TodoComment> TodoComment::initWithTodo(const std::shared_ptr<Todo>& todo)
{
    auto comment = std::make_shared<TodoComment>();
    comment->setTodo(todo);
    return comment;
}

ObjectMapping TodoComment::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"comment", "comment"}, {"summary", "summary"}});
    return mapping;
}

ObjectMapping TodoComment::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

void TodoComment::setCommentForSummary(const QString& summary)
{
    // Replaces the whole map, so any other key it held is gone; the separate summary property
    // stays as it was.
    setComment({{QStringLiteral("summary"), summary}});
}

} // namespace kivo
