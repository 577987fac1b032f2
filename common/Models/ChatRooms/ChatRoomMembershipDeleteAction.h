#pragma once

// Removes a member: DELETE "/chat_rooms/:room.modelId/profiles/<member id>", no body. Its id is
// the member's; without a member id it is new and sends nothing.

#include "common/Models/ChatRooms/ChatRoomMembershipAction.h"

namespace kivo {

class ChatRoomMembershipDeleteAction : public ChatRoomMembershipAction {
    KIVO_MODEL(ChatRoomMembershipDeleteAction, ChatRoomMembershipAction)
};

} // namespace kivo
