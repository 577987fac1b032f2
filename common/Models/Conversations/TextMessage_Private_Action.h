#pragma once

// An action on one message of a text conversation. Saving a new action sends POST to its path
// with the conversation's and the message's ids filled in, carrying the (empty) action record under
// "text_message". The base path is never sent; each action names its own.

#include "common/Models/Conversations/TextMessage.h"

#include <memory>

namespace kivo {

class TextMessage_Private_Action : public TextMessage {
    KIVO_MODEL(TextMessage_Private_Action, TextMessage)

public:
    // The message acted on.
    KIVO_PROPERTY(std::shared_ptr<TextMessage>, message, setMessage)

    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/text_messages/:message.modelId/dummy");
    }
};

} // namespace kivo
