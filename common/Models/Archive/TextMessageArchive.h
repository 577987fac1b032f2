#pragma once

// The archived messages of conversations, one row each, looked up by their conversation's id
// ("conversationId").

#include "common/Models/Archive/DravoModelArchive.h"

namespace kivo {

class TextMessageArchive : public DravoModelArchiveKind<TextMessageArchive> {
public:
    static QString entityName() { return QStringLiteral("TextMessageArchive"); }
    static QList<AttributeDescription> ownAttributes();

    std::optional<qint64> conversationId() const;
    void setConversationId(std::optional<qint64> conversationId);

    // Stores the message; when it has a conversation (its "conversation" field), the row's
    // conversationId becomes that conversation's modelId.
    static std::shared_ptr<TextMessageArchive> archiveTextMessage(const ModelPtr& message, const ContextPtr& context);
    // Stores the message and saves, on the background context's queue; returns at once.
    static void archiveTextMessage(const ModelPtr& message);

    static QList<std::shared_ptr<TextMessageArchive>> archivedMessagesWithConversationId(qint64 conversationId,
                                                                                         const ContextPtr& context);
    // In the main context.
    static QList<std::shared_ptr<TextMessageArchive>> archivedMessagesWithConversationId(qint64 conversationId);
    // The messages of the conversation that decode (main context), by ascending modelId.
    static ModelList textMessagesWithConversationId(qint64 conversationId);

    // Deletes the conversation's rows (without saving).
    static void clearMessagesWithConversationId(qint64 conversationId, const ContextPtr& context);
    // In the main context.
    static void clearMessagesWithConversationId(qint64 conversationId);
};

} // namespace kivo
