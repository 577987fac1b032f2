#pragma once

// A room as listed among the rooms the signed-in user has open as tabs ("/open_chat_rooms"). The
// list gives a single unread-mention count instead of the per-member counts; an absent count in an
// answer keeps the one before. The full room is loaded by the entry's id.

#include "common/Models/ChatRooms/ChatRoom.h"

#include <functional>

namespace kivo {

class OpenChatRoom : public ChatRoom {
    KIVO_MODEL(OpenChatRoom, ChatRoom)

public:
    using RoomSuccessBlock = std::function<void(const std::shared_ptr<ChatRoom>& room)>;

    QString resourcePath() const override { return QStringLiteral("/open_chat_rooms"); }

    bool hasUnreadMentions() const override { return mentionCount().value_or(0) > 0; }
    void setMentionCount(const std::optional<qint64>& count) override
    {
        if (count)
            ChatRoom::setMentionCount(count);
    }

    // Finds the room of this entry's id; the success callback receives the loaded room.
    void loadChatRoom(RoomSuccessBlock success, FailureBlock failure);
};

} // namespace kivo
