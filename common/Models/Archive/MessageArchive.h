#pragma once

// The archived messages of one kind of conversation (one-to-one and group conversations, chat
// rooms), one row each, looked up by their conversation's id. A kind derives from
// MessageArchiveKind<Kind>, names its entity with a static entityName() and the attribute that
// holds the conversation's id with a static conversationKey(); it then has the operations below,
// all working on its own entity.
//
// As for every archive kind: operations that take a context run on that context's queue, those
// without one use the main context on the main thread, and nothing saves unless said so.

#include "common/Models/Archive/DravoModelArchive.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"

#include <functional>

namespace kivo {

// The id of the message's conversation (its "conversation" field), when its class has that field
// and it holds one; `found` says whether it does.
std::optional<qint64> conversationIdOfMessage(const DravoModel& message, bool* found);
// Runs `work` on the background context's queue, then saves that context; returns at once.
void archiveOnBackgroundContext(std::function<void(const DravoModelArchive::ContextPtr& context)> work);

template <class Self>
class MessageArchiveKind : public DravoModelArchiveKind<Self> {
public:
    using ContextPtr = DravoModelArchive::ContextPtr;

    static QList<AttributeDescription> ownAttributes()
    {
        return {{Self::conversationKey(), AttributeType::Integer64, true}};
    }

    std::optional<qint64> conversationId() const { return this->integerValue(Self::conversationKey()); }
    void setConversationId(std::optional<qint64> conversationId)
    {
        this->setIntegerValue(conversationId, Self::conversationKey());
    }

    // Stores the message with the row's conversation id set to `conversationId`.
    static std::shared_ptr<Self> archiveMessage(const ModelPtr& message, std::optional<qint64> conversationId,
                                                const ContextPtr& context)
    {
        auto row = Self::archiveDravoModel(message, context);
        if (row)
            row->setConversationId(conversationId);
        return row;
    }
    // Stores the message; when it has a conversation (its "conversation" field), the row's
    // conversation id becomes that conversation's modelId.
    static std::shared_ptr<Self> archiveMessage(const ModelPtr& message, const ContextPtr& context)
    {
        auto row = Self::archiveDravoModel(message, context);
        bool found = false;
        const std::optional<qint64> conversationId = row ? conversationIdOfMessage(*message, &found) : std::nullopt;
        if (found)
            row->setConversationId(conversationId);
        return row;
    }
    // Stores the message as above and saves, on the background context's queue; returns at once.
    static void archiveMessage(const ModelPtr& message)
    {
        archiveOnBackgroundContext([message](const ContextPtr& context) { archiveMessage(message, context); });
    }

    static QList<std::shared_ptr<Self>> archivedMessagesWithConversationId(qint64 conversationId,
                                                                           const ContextPtr& context)
    {
        return Self::managedObjectsWithPredicate(Predicate(Self::conversationKey(), conversationId), context);
    }
    // In the main context.
    static QList<std::shared_ptr<Self>> archivedMessagesWithConversationId(qint64 conversationId)
    {
        return archivedMessagesWithConversationId(conversationId, DravoModelArchive::mainContext());
    }
    // The messages of the conversation that decode (main context), by ascending modelId.
    static ModelList messagesWithConversationId(qint64 conversationId)
    {
        return modelsSortedById(Self::decodedRecords(archivedMessagesWithConversationId(conversationId)));
    }

    // Deletes the conversation's rows (without saving).
    static void clearMessagesWithConversationId(qint64 conversationId, const ContextPtr& context)
    {
        Self::deleteRows(archivedMessagesWithConversationId(conversationId, context), context);
    }
    // In the main context.
    static void clearMessagesWithConversationId(qint64 conversationId)
    {
        clearMessagesWithConversationId(conversationId, DravoModelArchive::mainContext());
    }
};

} // namespace kivo
