#pragma once

// What the conversations manager tells its delegate; every method is optional. For one pushed
// message the calls come in the order declared here.

#include <QList>

#include <memory>

namespace kivo {

class TextConversation;
class TextConversationsManager;
class TextMessage;

class TextConversationsManagerDelegate {
public:
    virtual ~TextConversationsManagerDelegate() = default;

    virtual void didUpdateConversations(TextConversationsManager& manager,
                                        const QList<std::shared_ptr<TextConversation>>& conversations)
    {
        (void)manager, (void)conversations;
    }
    virtual void didUpdateConversation(TextConversationsManager& manager,
                                       const std::shared_ptr<TextConversation>& conversation)
    {
        (void)manager, (void)conversation;
    }
    // A new incoming message, or one the service asks to open the conversation for.
    virtual void didRecieveMessage(TextConversationsManager& manager, const std::shared_ptr<TextMessage>& message,
                                   const std::shared_ptr<TextConversation>& conversation)
    {
        (void)manager, (void)message, (void)conversation;
    }
    virtual void didLoadConversation(TextConversationsManager& manager,
                                     const std::shared_ptr<TextConversation>& conversation)
    {
        (void)manager, (void)conversation;
    }
};

} // namespace kivo
