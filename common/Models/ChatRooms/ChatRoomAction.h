#pragma once

// An action on a chat room: a room record itself (so it sends and receives the room's own
// attributes) whose only job is one request under the room's path, ":room.modelId" filled from
// `room`. Its answer, a room, is read into the action. Each action names its own path; the base
// path is never requested.

#include "common/Models/ChatRooms/ChatRoom.h"

namespace kivo {

class ChatRoomAction : public ChatRoom {
    KIVO_MODEL(ChatRoomAction, ChatRoom)

public:
    KIVO_PROPERTY(std::shared_ptr<ChatRoom>, room, setRoom)

    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/dummy"); }
    QString requestRootKeyPath() const override { return QStringLiteral("chat_room"); }
};

} // namespace kivo
