#pragma once

// Tells the service that the signed-in user closed the room's tab.

#include "common/Models/ChatRooms/ChatRoomAction.h"

namespace kivo {

class ChatRoomCloseTabAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomCloseTabAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/close_tab"); }
};

} // namespace kivo
