#pragma once

// A message of a chat room (resource "/chat_rooms/:conversation.modelId/chat_room_messages", root
// key "chat_room_message"; the room is the message's conversation). Besides the base message it
// holds its mentions in three lists (one member each, all members, members present), which a send
// writes under "chat_room_mentions_attributes" in that order. Refusals with HTTP 403 reach the
// caller as ordinary failures. Keyed archiving keeps the author, the text and the mentions after
// the base message's keys.

#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/PresentChatRoomMention.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QList>

namespace kivo {

class ChatRoomMessage : public AbstractTextMessage {
    KIVO_MODEL(ChatRoomMessage, AbstractTextMessage)

public:
    using MentionList = QList<std::shared_ptr<ChatRoomMention>>;

    KIVO_PROPERTY(MentionList, individualChatRoomMentions, setIndividualChatRoomMentions)
    KIVO_PROPERTY(QList<std::shared_ptr<AllChatRoomMention>>, allChatRoomMentions, setAllChatRoomMentions)
    KIVO_PROPERTY(QList<std::shared_ptr<PresentChatRoomMention>>, presentChatRoomMentions, setPresentChatRoomMentions)
    // Individual, then all-members, then present-members mentions. Read-only.
    MentionList mentions() const;

private:
    // Read-only: a stored value is ignored.
    void setMentionsIgnored(const MentionList&) { }

public:
    KIVO_PROPERTY_STORED_BY_SETTER(MentionList, mentions, mentions, setMentionsIgnored)

    QString resourcePath() const override
    {
        return QStringLiteral("/chat_rooms/:conversation.modelId/chat_room_messages");
    }
    QString requestRootKeyPath() const override { return QStringLiteral("chat_room_message"); }
    bool shouldExcludeFromCommonErrorHandling() const override { return true; }
    // "content" with the base keys, both ways.
    ObjectMapping objectMapping() const override;
    // Also "chat_room_mentions_attributes" from `mentions`.
    ObjectMapping requestMapping() const override;
    // The embedded mapping and the three mention lists.
    ObjectMapping responseMapping() const override;
    // The base message's response mapping, the room under "chat_room" (its record keys and name)
    // and the author under "profile"; for a message nested in a mention.
    static ObjectMapping embeddedResponseMapping();

    // Being sent, or written by the signed-in user.
    bool isOutgoing() const override;
    // "Error!" or "Sending…" while new; "" once saved.
    QString stateString() const override;

    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;
};

} // namespace kivo
