#pragma once

// Invites the profiles set on the action ("profile_ids") to the room.

#include "common/Models/ChatRooms/ChatRoomAction.h"

namespace kivo {

class ChatRoomInviteAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomInviteAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/invite"); }
};

} // namespace kivo
