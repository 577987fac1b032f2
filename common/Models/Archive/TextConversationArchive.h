#pragma once

// The archived conversation records, one row each.

#include "common/Models/Archive/DravoModelArchive.h"

namespace kivo {

class TextConversationArchive : public DravoModelArchiveKind<TextConversationArchive> {
public:
    static QString entityName() { return QStringLiteral("TextConversationArchive"); }

    static std::shared_ptr<TextConversationArchive> archiveTextConversation(const ModelPtr& conversation,
                                                                            const ContextPtr& context);
    // In the main context.
    static std::shared_ptr<TextConversationArchive> archiveTextConversation(const ModelPtr& conversation);
    // The conversations of every row that decodes (main context), in store order; callers sort them.
    static ModelList allTextConversations();
};

} // namespace kivo
