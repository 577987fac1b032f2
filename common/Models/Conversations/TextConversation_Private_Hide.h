#pragma once

// Hides a text conversation from the signed-in user's lists.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_Private_Hide : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_Private_Hide, TextConversation_Private_Action)

public:
    QString resourcePath() const override { return QStringLiteral("/text_conversations/:conversation.modelId/hide"); }
};

} // namespace kivo
