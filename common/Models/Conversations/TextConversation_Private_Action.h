#pragma once

// An action on a text conversation. Saving a new action sends POST to its path with the
// conversation's id filled in; each action names its own path.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Conversations/TextConversation.h"

#include <memory>

namespace kivo {

class TextConversation_Private_Action : public DravoModel {
    KIVO_MODEL(TextConversation_Private_Action, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<TextConversation>, conversation, setConversation)

    // Acts on `conversation`, which becomes the action's delegate.
    void initWithTextConversation(const std::shared_ptr<TextConversation>& conversation)
    {
        setConversation(conversation);
        setDelegate(conversation);
    }
};

} // namespace kivo
