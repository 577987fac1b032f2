#pragma once

// The message of a text conversation (resource "/text_conversations/:conversation.modelId/
// text_messages", root key "text_message"). Besides the base message it carries its delivery
// state as the service reports it: one state string, or one receipt per recipient. From these it
// decides whether the signed-in user has received and read an incoming message and which status
// line an outgoing one shows, and it sends the per-message actions (delivered, read, hide).
//
// Receipts: an empty list counts as none. Without a signed-in session a message counts as
// delivered and read (logged), so nothing is marked. The actions go without callbacks; their
// conversation is their delegate and only logs a failure, and the state set locally stays.

#include "common/Models/Conversations/AbstractTextMessage.h"
#include "common/Models/Conversations/TextMessageReceipt.h"

#include <QList>

#include <memory>

namespace kivo {

class TextMessage_Private_Action;

class TextMessage : public AbstractTextMessage {
    KIVO_MODEL(TextMessage, AbstractTextMessage)

public:
    // The delivery state as the service gives it; only "delivered" and "read" are tested.
    KIVO_PROPERTY(QString, state, setState)
    // One entry per recipient; empty when the service sends none.
    KIVO_PROPERTY(QList<std::shared_ptr<TextMessageReceipt>>, textMessageReceipts, setTextMessageReceipts)
    // The service asks the client to open the conversation when this message arrives.
    KIVO_PROPERTY(bool, autoOpenTab, setAutoOpenTab)

    QString resourcePath() const override
    {
        return QStringLiteral("/text_conversations/:conversation.modelId/text_messages");
    }
    QString requestRootKeyPath() const override { return QStringLiteral("text_message"); }
    // "client_uuid", "content" and the record keys, both ways.
    ObjectMapping objectMapping() const override;
    // Also the attachment, "state", the nested "text_conversation" (the conversation's embedded
    // mapping), "text_message_receipts", the author under "profile", "noisy?" and "auto_open_tab?".
    ObjectMapping responseMapping() const override;

    // A message composed here and not yet saved; else one whose author is the signed-in user.
    bool isOutgoing() const override;
    // Whether the signed-in user has received it: outgoing messages always; else the user's own
    // receipt ("delivered" or "read"), true without one; without receipts a state that is none,
    // "delivered" or "read".
    bool isDelivered() const override;
    // As isDelivered, with "read" the only state that counts (no state counts too).
    bool isRead() const override;
    // Saved and neither delivered nor read.
    bool isSent() const override;
    // The line under the message: nothing for incoming messages, none for a typing placeholder;
    // "Read." / "Delivered." by the state, "Read by All." / "Read by %lu of %lu." / "Read." by the
    // receipts of the others, "Error!" / "Sending…" while new, else "Sent.".
    QString stateString() const override;

    // Marks the message delivered (read) for the signed-in user, locally and on the service; a
    // message that already is sends nothing.
    void deliver() override;
    void read() override;
    void hide();
    // Sends `action` for this message in its conversation, without callbacks.
    void performRestfulAction(const std::shared_ptr<TextMessage_Private_Action>& action);

    // After the keys of the base message: "profile", "content", "state" and "textMessageReceipts".
    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;

protected:
    void commonErrorHandlingDidConsumeError(const DravoModelError& error) override;

private:
    // The decision of isDelivered and isRead: whether the user's state is one of `states`.
    bool isInState(const QStringList& states, const char* notLoggedInError) const;
    // Sets `state` for the signed-in user locally, then sends `action`.
    void markState(const QString& state, const std::shared_ptr<TextMessage_Private_Action>& action);
};

} // namespace kivo
