#pragma once

// Tells the service that the signed-in user closed the conversation's tab.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_CloseTab_Action : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_CloseTab_Action, TextConversation_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/close_tab");
    }
};

} // namespace kivo
