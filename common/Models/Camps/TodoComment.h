#pragma once

// A comment on a to-do, kept below the to-do's path.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

#include <QVariantMap>

#include <memory>

namespace kivo {

class Todo;

class TodoComment : public DravoModel {
    KIVO_MODEL(TodoComment, DravoModel)

public:
    // {"summary": text} as the comment's author wrote it.
    KIVO_PROPERTY(QVariantMap, comment, setComment)
    KIVO_PROPERTY(QString, summary, setSummary)
    // The author.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    // The to-do commented on; it fills the path.
    std::shared_ptr<Todo> todo() const;
    void setTodo(const std::shared_ptr<Todo>& todo);

private:
    // The to-do lists its comments, so the field holds it as a plain record.
    ModelPtr todoRecord() const;
    void setTodoRecord(const ModelPtr& todo);
    KIVO_PROPERTY_STORAGE(ModelPtr, todo, todoRecord, setTodoRecord)

public:
    static std::shared_ptr<TodoComment> initWithTodo(const std::shared_ptr<Todo>& todo);

    QString resourcePath() const override { return QStringLiteral("/todos/:todo.modelId/comments"); }
    // Both ways: "comment", "summary".
    ObjectMapping objectMapping() const override;
    // And the author, "profile".
    ObjectMapping responseMapping() const override;

    // The comment becomes {"summary": text}.
    void setCommentForSummary(const QString& summary);
};

} // namespace kivo
