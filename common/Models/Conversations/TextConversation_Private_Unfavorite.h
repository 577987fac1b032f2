#pragma once

// Takes a text conversation off the signed-in user's favourites.

#include "common/Models/Conversations/TextConversation_Private_Action.h"

namespace kivo {

class TextConversation_Private_Unfavorite : public TextConversation_Private_Action {
    KIVO_MODEL(TextConversation_Private_Unfavorite, TextConversation_Private_Action)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/unfavorite");
    }
    // The answer is the conversation: a new record read with the conversation's mapping.
    ObjectMapping responseMapping() const override
    {
        return TextConversation::staticModelClass().prototype().responseMapping();
    }
};

} // namespace kivo
