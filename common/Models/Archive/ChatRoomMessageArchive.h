#pragma once

// The archived messages of chat rooms, one row each, looked up by their room's id ("chatRoomId").

#include "common/Models/Archive/DravoModelArchive.h"

namespace kivo {

class ChatRoomMessageArchive : public DravoModelArchiveKind<ChatRoomMessageArchive> {
public:
    static QString entityName() { return QStringLiteral("ChatRoomMessageArchive"); }
    static QList<AttributeDescription> ownAttributes();

    std::optional<qint64> chatRoomId() const;
    void setChatRoomId(std::optional<qint64> chatRoomId);

    // Stores the message with the row's chatRoomId set to `chatRoomId`.
    static std::shared_ptr<ChatRoomMessageArchive> archiveChatRoomMessage(const ModelPtr& message, qint64 chatRoomId,
                                                                          const ContextPtr& context);

    static QList<std::shared_ptr<ChatRoomMessageArchive>> archivedMessagesWithChatRoomId(qint64 chatRoomId,
                                                                                         const ContextPtr& context);
    // In the main context.
    static QList<std::shared_ptr<ChatRoomMessageArchive>> archivedMessagesWithChatRoomId(qint64 chatRoomId);
    // The messages of the room that decode (main context), by ascending modelId.
    static ModelList chatRoomMessagesWithChatRoomId(qint64 chatRoomId);

    // Deletes the room's rows (without saving).
    static void clearMessagesWithChatRoomId(qint64 chatRoomId, const ContextPtr& context);
    // In the main context.
    static void clearMessagesWithChatRoomId(qint64 chatRoomId);
};

} // namespace kivo
