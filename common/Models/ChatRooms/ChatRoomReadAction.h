#pragma once

// Marks the signed-in user's mentions in the room read.

#include "common/Models/ChatRooms/ChatRoomAction.h"

namespace kivo {

class ChatRoomReadAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomReadAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/read"); }
};

} // namespace kivo
