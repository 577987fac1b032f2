#pragma once

// Hides a message of a text conversation for the signed-in user.

#include "common/Models/Conversations/TextMessage_Private_Action.h"

namespace kivo {

class TextMessage_Private_Hide : public TextMessage_Private_Action {
    KIVO_MODEL(TextMessage_Private_Hide, TextMessage_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/text_messages/:message.modelId/hide");
    }
};

} // namespace kivo
