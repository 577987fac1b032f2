#pragma once

// The signed-in user has read a message of a text conversation.

#include "common/Models/Conversations/TextMessage_Private_Action.h"

namespace kivo {

class TextMessage_Private_Read : public TextMessage_Private_Action {
    KIVO_MODEL(TextMessage_Private_Read, TextMessage_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/text_messages/:message.modelId/read");
    }
};

} // namespace kivo
