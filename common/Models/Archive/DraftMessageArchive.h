#pragma once

// The unsent draft of a conversation or chat room, one row each: a message record (its text and
// attachment) with the id of its conversation ("conversationId") and the conversation's kind
// ("conversationClass": "TextConversation" or "ChatRoom"). Drafts are saved on the background
// context; they are loaded and cleared on the main context, on the main thread.

#include "common/Models/Archive/DravoModelArchive.h"

namespace kivo {

class DraftMessageArchive : public DravoModelArchiveKind<DraftMessageArchive> {
public:
    static QString entityName() { return QStringLiteral("DraftMessageArchive"); }
    static QList<AttributeDescription> ownAttributes();

    std::optional<qint64> conversationId() const;
    void setConversationId(std::optional<qint64> conversationId);
    QString conversationClass() const;
    void setConversationClass(const QString& conversationClass);

    // "TextConversation" for a conversation of that class or one derived from it, else "ChatRoom".
    static QString conversationClassOfConversation(const DravoModel& conversation);

    // Keeps `message` as the draft of `conversation`, or removes its draft when there is no
    // message; on the background context's queue, which saves. Nothing for a conversation
    // without id. Returns at once.
    static void saveDraftMessageWithMessage(const ModelPtr& message, const ModelPtr& conversation);
    // The conversation's draft, or null; the stored draft is removed by a task queued on the main
    // context, which saves.
    static ModelPtr loadAndRemoveArchivedDraftMessageWithConversation(const ModelPtr& conversation);
    // The first draft row of the conversation in `context`, or null (also for a conversation
    // without id).
    static std::shared_ptr<DraftMessageArchive> archivedDraftMessageWithConversation(const ModelPtr& conversation,
                                                                                     const ContextPtr& context);
    // Removes the drafts of the kind `conversationClass` whose conversation is not among
    // `conversations`, in a task queued on the main context, which saves.
    static void clearDraftMessageNotInConversationsArray(const ModelList& conversations,
                                                         const QString& conversationClass);
    // Removes every draft, in a task queued on the main context, which saves.
    static void clearAllDraftMessages();
};

} // namespace kivo
