/*
 * Archives messages with the id of their conversation in an attribute of its own, so that a
 * conversation's messages are found by a predicate instead of by decoding every record. Archiving
 * makes the row first and then copies the id out of the message; reading and clearing both start
 * from the one query on that attribute. Reading and clearing without a context use the main one,
 * while archiving without a context runs and saves in the background.
 */
#include "common/Models/Archive/TextMessageArchive.h"

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/ModelClass.h"

namespace kivo {

namespace {

const QString kConversationId = QStringLiteral("conversationId");

// The message's conversation, when its class has that field and it holds one.
ModelPtr conversationOf(const DravoModel& message)
{
    // The field is looked up by name because the message arrives as a plain DravoModel; a class
    // without it, or with another kind of field there, gives null.
    const PropertyInfo* field = message.modelClass().property(QStringLiteral("conversation"));
    return field && field->kind == PropertyKind::Record ? field->get(message).value<ModelPtr>() : nullptr;
}

} // namespace

QList<AttributeDescription> TextMessageArchive::ownAttributes()
{
    return {{kConversationId, AttributeType::Integer64, true}};
}

std::optional<qint64> TextMessageArchive::conversationId() const
{
    return integerValue(kConversationId);
}

void TextMessageArchive::setConversationId(std::optional<qint64> conversationId)
{
    setIntegerValue(conversationId, kConversationId);
}

std::shared_ptr<TextMessageArchive> TextMessageArchive::archiveTextMessage(const ModelPtr& message,
                                                                           const ContextPtr& context)
{
    auto row = archiveDravoModel(message, context);
    if (row) {
        // Without a conversation the id is not touched; a conversation that has no modelId yet
        // passes on an empty value.
        if (const ModelPtr conversation = conversationOf(*message))
            row->setConversationId(conversation->modelId());
    }
    return row;
}

void TextMessageArchive::archiveTextMessage(const ModelPtr& message)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const ContextPtr context = manager.backgroundObjectContext();
    // The captured pointers keep message and context alive until the block runs. The save follows
    // in the same block so that it comes after the archiving.
    context->performBlock([&manager, message, context] {
        archiveTextMessage(message, context);
        manager.saveContext(context);
    });
}

QList<std::shared_ptr<TextMessageArchive>> TextMessageArchive::archivedMessagesWithConversationId(
    qint64 conversationId, const ContextPtr& context)
{
    return managedObjectsWithPredicate(Predicate(kConversationId, conversationId), context);
}

QList<std::shared_ptr<TextMessageArchive>> TextMessageArchive::archivedMessagesWithConversationId(qint64 conversationId)
{
    return archivedMessagesWithConversationId(conversationId, mainContext());
}

ModelList TextMessageArchive::textMessagesWithConversationId(qint64 conversationId)
{
    // Sorted by id, so that the result does not depend on the order in which the rows were
    // archived.
    return modelsSortedById(decodedRecords(archivedMessagesWithConversationId(conversationId)));
}

void TextMessageArchive::clearMessagesWithConversationId(qint64 conversationId, const ContextPtr& context)
{
    deleteRows(archivedMessagesWithConversationId(conversationId, context), context);
}

void TextMessageArchive::clearMessagesWithConversationId(qint64 conversationId)
{
    clearMessagesWithConversationId(conversationId, mainContext());
}

} // namespace kivo
