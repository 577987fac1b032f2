#pragma once

// Marks a mention read: POST "/chat_room_mentions/:mention.modelId/read"; the answer is the
// updated mention.

#include "common/Models/ChatRooms/ChatRoomMention.h"

namespace kivo {

class ChatRoomMentionReadAction : public ChatRoomMention {
    KIVO_MODEL(ChatRoomMentionReadAction, ChatRoomMention)

public:
    KIVO_PROPERTY(std::shared_ptr<ChatRoomMention>, mention, setMention)

    QString resourcePath() const override { return QStringLiteral("/chat_room_mentions/:mention.modelId/read"); }
};

} // namespace kivo
