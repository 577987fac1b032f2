#pragma once

// Tells the service that the signed-in user opened the room's tab.

#include "common/Models/ChatRooms/ChatRoomAction.h"

namespace kivo {

class ChatRoomOpenTabAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomOpenTabAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/open_tab"); }
};

} // namespace kivo
