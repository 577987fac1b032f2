/*
 * Keeps unsent drafts as rows found by conversation id and kind. Saving a draft looks up, changes
 * and saves its row in one block on the background context; loading and clearing use the main
 * context and queue their deletions there. Lookup and saving derive the kind through the same
 * function, so a draft is found again under the kind it was stored with.
 */
#include "common/Models/Archive/DraftMessageArchive.h"

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/ModelClass.h"
#include "platform/Log.h"

#include <QSet>

namespace kivo {

namespace {

const QString kConversationId = QStringLiteral("conversationId");
const QString kConversationClass = QStringLiteral("conversationClass");

// The id alone is not enough: a text conversation 7 and a chat room 7 each have their own draft,
// told apart by the class.
Predicate draftOf(qint64 conversationId, const QString& conversationClass)
{
    return Predicate(kConversationId, conversationId).andEqual(kConversationClass, conversationClass);
}

} // namespace

QList<AttributeDescription> DraftMessageArchive::ownAttributes()
{
    return {{kConversationId, AttributeType::Integer64, true}, {kConversationClass, AttributeType::String, false}};
}

std::optional<qint64> DraftMessageArchive::conversationId() const
{
    return integerValue(kConversationId);
}

void DraftMessageArchive::setConversationId(std::optional<qint64> conversationId)
{
    setIntegerValue(conversationId, kConversationId);
}

QString DraftMessageArchive::conversationClass() const
{
    return valueForKey(kConversationClass).toString();
}

void DraftMessageArchive::setConversationClass(const QString& conversationClass)
{
    // A null string is stored as no value, while an empty one that is not null stays a string.
    setValue(conversationClass.isNull() ? QVariant() : QVariant(conversationClass), kConversationClass);
}

QString DraftMessageArchive::conversationClassOfConversation(const DravoModel& conversation)
{
    // Climbs from the record's own class to its superclasses, so a class derived from
    // TextConversation still counts as one. Any other record falls through to ChatRoom.
    for (const ModelClass* modelClass = &conversation.modelClass(); modelClass; modelClass = modelClass->superclass())
        if (modelClass->name() == QLatin1String("TextConversation"))
            return QStringLiteral("TextConversation");
    return QStringLiteral("ChatRoom");
}

void DraftMessageArchive::saveDraftMessageWithMessage(const ModelPtr& message, const ModelPtr& conversation)
{
    if (!conversation || !conversation->modelId())
        return;
    // Id and kind are copied out here, on the caller's thread, so the queued block does not need
    // to read the conversation record.
    const qint64 conversationId = *conversation->modelId();
    const QString conversationClass = conversationClassOfConversation(*conversation);
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const ContextPtr context = manager.backgroundObjectContext();
    context->performBlock([&manager, context, message, conversationId, conversationClass] {
        const auto rows = managedObjectsWithPredicate(draftOf(conversationId, conversationClass), context);
        std::shared_ptr<DraftMessageArchive> row = rows.isEmpty() ? nullptr : rows.first();
        // With a row and no message the draft is deleted; with neither, nothing changes; with a
        // message the existing row is reused or a new one inserted.
        if (row && !message) {
            context->deleteObject(row);
        } else if (message) {
            // Remembered for the failure case below: a row inserted just now is taken out again so
            // that no draft without a message is left, whereas a row that existed before is not
            // deleted.
            const bool inserted = !row;
            if (inserted) {
                row = std::dynamic_pointer_cast<DraftMessageArchive>(
                    context->insertNewObjectForEntityForName(entityName()));
                if (row) {
                    row->setConversationId(conversationId);
                    row->setConversationClass(conversationClass);
                }
            }
            QString error;
            if (row && !row->setDravoModel(message, &error)) {
                KLOG_ERROR("draft of %s %lld cannot be archived: %s", qUtf8Printable(conversationClass),
                           static_cast<long long>(conversationId), qUtf8Printable(error));
                if (inserted)
                    context->deleteObject(row);
            }
        }
        manager.saveContext(context);
    });
}

ModelPtr DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(const ModelPtr& conversation)
{
    const ContextPtr context = mainContext();
    const std::shared_ptr<DraftMessageArchive> row = archivedDraftMessageWithConversation(conversation, context);
    if (!row)
        return nullptr;
    // Decoded before the deletion is queued. The row goes even when this gives null, so a draft
    // that cannot be decoded is not met again.
    const ModelPtr message = row->dravoModel();
    context->performBlock([context, row] {
        context->deleteObject(row);
        DravoCoreDataManager::sharedManager().saveContext(context);
    });
    return message;
}

std::shared_ptr<DraftMessageArchive> DraftMessageArchive::archivedDraftMessageWithConversation(
    const ModelPtr& conversation, const ContextPtr& context)
{
    if (!conversation || !conversation->modelId())
        return nullptr;
    const auto rows = managedObjectsWithPredicate(
        draftOf(*conversation->modelId(), conversationClassOfConversation(*conversation)), context);
    return rows.isEmpty() ? nullptr : rows.first();
}

void DraftMessageArchive::clearDraftMessageNotInConversationsArray(const ModelList& conversations,
                                                                   const QString& conversationClass)
{
    // Null conversations and those without an id add nothing here. An empty list therefore removes
    // each draft of the given kind.
    QSet<qint64> kept;
    for (const ModelPtr& conversation : conversations)
        if (conversation && conversation->modelId())
            kept.insert(*conversation->modelId());
    const ContextPtr context = mainContext();
    context->performBlock([context, kept, conversationClass] {
        for (const auto& row : managedObjectsWithPredicate(Predicate(kConversationClass, conversationClass), context)) {
            const std::optional<qint64> conversationId = row->conversationId();
            // With conversations 3 and 5 kept, a row for 8 is deleted and a row for 5 stays. A row
            // without an id belongs to no conversation and goes too.
            if (!conversationId || !kept.contains(*conversationId))
                context->deleteObject(row);
        }
        DravoCoreDataManager::sharedManager().saveContext(context);
    });
}

void DraftMessageArchive::clearAllDraftMessages()
{
    const ContextPtr context = mainContext();
    // Fetched at the call, while the deletion waits for the queued task; call this on the main
    // thread.
    const auto rows = allDravoModelArchives();
    context->performBlock([context, rows] {
        deleteRows(rows, context);
        DravoCoreDataManager::sharedManager().saveContext(context);
    });
}

} // namespace kivo
