#pragma once

// Marks a text conversation as a favourite of the signed-in user.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_Private_Favorite : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_Private_Favorite, TextConversation_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/favorite");
    }
    // The answer is the conversation: a new record read with the conversation's mapping.
    ObjectMapping responseMapping() const override
    {
        return TextConversation::staticModelClass().prototype().responseMapping();
    }
};

} // namespace kivo
