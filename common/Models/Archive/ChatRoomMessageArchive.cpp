/*
 * Adds a chat room's id to each archived message row and uses it to find, decode and delete the
 * messages of one room. The forms without a context work in the main context.
 */
#include "common/Models/Archive/ChatRoomMessageArchive.h"

#include "common/Models/Base/DravoModelArrayAdditions.h"

namespace kivo {

namespace {

const QString kChatRoomId = QStringLiteral("chatRoomId");

} // namespace

QList<AttributeDescription> ChatRoomMessageArchive::ownAttributes()
{
    return {{kChatRoomId, AttributeType::Integer64, true}};
}

std::optional<qint64> ChatRoomMessageArchive::chatRoomId() const
{
    return integerValue(kChatRoomId);
}

void ChatRoomMessageArchive::setChatRoomId(std::optional<qint64> chatRoomId)
{
    // An absent id is passed on as absent, so a row can exist without a room.
    setIntegerValue(chatRoomId, kChatRoomId);
}

std::shared_ptr<ChatRoomMessageArchive> ChatRoomMessageArchive::archiveChatRoomMessage(const ModelPtr& message,
                                                                                       qint64 chatRoomId,
                                                                                       const ContextPtr& context)
{
    auto row = archiveDravoModel(message, context);
    // The base class archives the message without knowing its room. A null row, when archiving
    // gives none, is handed back to the caller as it is.
    if (row)
        row->setChatRoomId(chatRoomId);
    return row;
}

QList<std::shared_ptr<ChatRoomMessageArchive>> ChatRoomMessageArchive::archivedMessagesWithChatRoomId(
    qint64 chatRoomId, const ContextPtr& context)
{
    return managedObjectsWithPredicate(Predicate(kChatRoomId, chatRoomId), context);
}

QList<std::shared_ptr<ChatRoomMessageArchive>> ChatRoomMessageArchive::archivedMessagesWithChatRoomId(qint64 chatRoomId)
{
    return archivedMessagesWithChatRoomId(chatRoomId, mainContext());
}

ModelList ChatRoomMessageArchive::chatRoomMessagesWithChatRoomId(qint64 chatRoomId)
{
    // Rows are decoded first and sorted afterwards, because the order is by the messages' ids and
    // not by the rows.
    return modelsSortedById(decodedRecords(archivedMessagesWithChatRoomId(chatRoomId)));
}

void ChatRoomMessageArchive::clearMessagesWithChatRoomId(qint64 chatRoomId, const ContextPtr& context)
{
    // The rows are looked up in the same context that deletes them.
    deleteRows(archivedMessagesWithChatRoomId(chatRoomId, context), context);
}

void ChatRoomMessageArchive::clearMessagesWithChatRoomId(qint64 chatRoomId)
{
    clearMessagesWithChatRoomId(chatRoomId, mainContext());
}

} // namespace kivo
