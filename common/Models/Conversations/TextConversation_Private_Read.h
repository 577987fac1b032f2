#pragma once

// Marks every message of a text conversation read for the signed-in user.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_Private_Read : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_Private_Read, TextConversation_Private_Action)

public:
    QString resourcePath() const override { return QStringLiteral("/text_conversations/:conversation.modelId/read"); }
};

} // namespace kivo
