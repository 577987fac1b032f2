#pragma once

// A named task with an owner, a due date and an open or closed state. Closing or opening a to-do
// by its setter sends the matching action; a received "closed?" only changes the stored flag.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/TodoComment.h"
#include "common/Models/People/Profile.h"

#include <QDateTime>
#include <QList>
#include <QVariant>

#include <memory>
#include <optional>

namespace kivo {

class Todo : public DravoModel {
    KIVO_MODEL(Todo, DravoModel)

public:
    // A new to-do is the current session's.
    Todo();

    KIVO_PROPERTY(QString, name, setName)
    KIVO_PROPERTY(std::shared_ptr<Profile>, owner, setOwner)
    // The owner's modelId, sent; a received "owner_id" changes nothing.
    std::optional<qint64> ownerId() const;

private:
    void setOwnerId(const std::optional<qint64>&) { }
    KIVO_PROPERTY_STORAGE(std::optional<qint64>, ownerId, ownerId, setOwnerId)

public:
    KIVO_PROPERTY(QDateTime, dueAt, setDueAt)
    bool isClosed() const;
    // Stores the flag, then sends the close action (true) or the open action (false).
    void setClosed(const bool& closed);
    KIVO_PROPERTY_STORAGE(bool, closed, isClosed, setClosed)
    KIVO_PROPERTY(std::shared_ptr<Profile>, updater, setUpdater)
    KIVO_PROPERTY(std::shared_ptr<Profile>, closer, setCloser)
    KIVO_PROPERTY(QDateTime, closedAt, setClosedAt)
    // The meeting as the service sent it, sent back unchanged.
    KIVO_PROPERTY(QVariant, meeting, setMeeting)
    // The creator.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    // The place in its list.
    KIVO_PROPERTY(std::optional<qint64>, position, setPosition)
    // The place in the owner's list.
    KIVO_PROPERTY(std::optional<qint64>, ownerPosition, setOwnerPosition)
    KIVO_PROPERTY(QList<std::shared_ptr<TodoComment>>, comments, setComments)

    QString resourcePath() const override { return QStringLiteral("/todos"); }
    QString requestRootKeyPath() const override { return QStringLiteral("todo"); }
    // Both ways: "name", "due_at", "meeting", "position".
    ObjectMapping objectMapping() const override;
    // And the people, the state, the owner's place and the comments.
    ObjectMapping responseMapping() const override;
    // And "owner_id".
    ObjectMapping requestMapping() const override;

    // Seven days from now.
    static QDateTime defaultDueAtDate();

    bool isOpen() const { return !isClosed(); }
    // Closes an open to-do and opens a closed one, sending the action.
    void toggleStatus();

    // "<creator> created a todo\n\n\"<name>\"\n\n[owned by <owner> and ]due <day>".
    QString postString() const;
    // "<owner>[ #<owner's place>][ - <day>]"; each part only when known, the place never for a
    // to-do of the owner's own list.
    QString ownerDueDateString() const;

protected:
    // Whether ownerDueDateString shows the owner's place; a to-do of the owner's own list does not.
    virtual bool showsOwnerPosition() const { return true; }
};

} // namespace kivo
