#pragma once

// Tells the service that the signed-in user opened the conversation's tab.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_OpenTab_Action : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_OpenTab_Action, TextConversation_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/open_tab");
    }
};

} // namespace kivo
