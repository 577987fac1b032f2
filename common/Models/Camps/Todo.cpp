/*
 * Maps a to-do, keeps its closed state and words it for posts and lists. Closing or reopening is
 * more than a field change: setClosed() stores the flag and then saves a matching action, and
 * toggleStatus() goes through it. Subclasses can extend the response mapping and decide through
 * showsOwnerPosition() whether the owner's position is displayed.
 */
#include "common/Models/Camps/Todo.h"

#include "common/Categories/DateUtilityMethods.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Camps/Todo_Private_Close.h"
#include "common/Models/Camps/Todo_Private_Open.h"

namespace kivo {

namespace {

// Seven days: 7 * 24 * 60 * 60 = 604800.
constexpr qint64 kDefaultDueInSeconds = 604800;

} // namespace

Todo::Todo()
{
    // The creator starts as the current session, which is used as a profile here; postString()
    // names it unless another profile is set.
    m_profile = Session::currentSession();
}

std::optional<qint64> Todo::ownerId() const
{
    const std::shared_ptr<Profile> ownedBy = owner();
    return ownedBy ? ownedBy->modelId() : std::nullopt;
}

bool Todo::isClosed() const
{
    std::lock_guard lock(propertyMutex());
    return m_closed;
}

void Todo::setClosed(const bool& closed)
{
    {
        // The inner block releases the lock before the action is made and saved, so the property
        // mutex isn't held during the request.
        std::lock_guard lock(propertyMutex());
        m_closed = closed;
    }
    // Needs a to-do owned by a shared_ptr; otherwise this is null and the action has no to-do.
    const auto todo = std::static_pointer_cast<Todo>(weak_from_this().lock());
    // There is no comparison with the old value: setting true twice saves two close actions. The
    // local flag has already changed when the action is saved.
    if (closed) {
        auto action = std::make_shared<Todo_Private_Close>();
        action->setTodo(todo);
        action->save();
    } else {
        auto action = std::make_shared<Todo_Private_Open>();
        action->setTodo(todo);
        action->save();
    }
}

ObjectMapping Todo::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings(
        {{"name", "name"}, {"due_at", "dueAt"}, {"meeting", "meeting"}, {"position", "position"}});
    return mapping;
}

ObjectMapping Todo::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings(
        {{"closed?", "closed"}, {"closed_at", "closedAt"}, {"owner_position", "ownerPosition"}});
    const ModelClass& profileClass = Profile::staticModelClass();
    // These keys have the same name as their properties, so one string serves as source and
    // target.
    for (const char* key : {"owner", "updater", "closer", "profile"})
        mapping.addRelationshipMapping(QString::fromLatin1(key), QString::fromLatin1(key), profileClass);
    mapping.addRelationshipMapping(QStringLiteral("comments"), QStringLiteral("comments"),
                                   TodoComment::staticModelClass());
    return mapping;
}

ObjectMapping Todo::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // The owner is read as a profile but sent as an id; ownerId() is empty when there is no owner.
    mapping.addAttributeMapping(QStringLiteral("ownerId"), QStringLiteral("owner_id"));
    return mapping;
}

QDateTime Todo::defaultDueAtDate()
{
    // Adds elapsed seconds to the current local time, so the clock time can shift when daylight
    // saving changes within the week.
    return QDateTime::currentDateTime().addSecs(kDefaultDueInSeconds);
}

void Todo::toggleStatus()
{
    setClosed(!isClosed());
}

QString Todo::postString() const
{
    const std::shared_ptr<Profile> creator = profile();
    const std::shared_ptr<Profile> ownedBy = owner();
    const QString ownerName = ownedBy ? ownedBy->fullName() : QString();
    // The trailing "and " joins this part to the due date: with owner Ann the last line starts
    // "owned by Ann and due", without an owner or name just "due".
    const QString ownerPart =
        ownerName.isEmpty() ? QString() : stringWithFormat(QStringLiteral("owned by %@ and "), {ownerName});
    return stringWithFormat(
        QStringLiteral("%@ created a todo\n\n\"%@\"\n\n%@due %@"),
        {creator ? creator->fullName() : QString(), name(), ownerPart, dayOfWeekDateString(dueAt())});
}

QString Todo::ownerDueDateString() const
{
    QString text;
    if (const std::shared_ptr<Profile> ownedBy = owner())
        text += ownedBy->fullName();
    // A position is shown only if it is set and the class allows it; OwnedTodo turns it off.
    if (const std::optional<qint64> place = ownerPosition(); place && showsOwnerPosition())
        text += QStringLiteral(" #%1").arg(int(*place));
    if (const QDateTime due = dueAt(); due.isValid()) {
        // The separator is added only after earlier text: owner Ann at position 2 gives "Ann #2 -
        // " and the date, while a to-do with neither gives the date alone.
        if (!text.isEmpty())
            text += QStringLiteral(" - ");
        text += dayOfWeekDateString(due);
    }
    return text;
}

} // namespace kivo
