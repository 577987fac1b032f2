#pragma once

// Changes a member's role: PUT "/chat_rooms/:room.modelId/profiles/<member id>" with "role",
// "profile_id" and "id" under "member"; the action's id is the member's.

#include "common/Models/ChatRooms/ChatRoomMembershipAction.h"

namespace kivo {

class ChatRoomMembershipUpdateAction : public ChatRoomMembershipAction {
    KIVO_MODEL(ChatRoomMembershipUpdateAction, ChatRoomMembershipAction)

public:
    QString requestRootKeyPath() const override { return QStringLiteral("member"); }
    ObjectMapping requestMapping() const override
    {
        ObjectMapping mapping = ChatRoomMembershipAction::requestMapping();
        mapping.addAttributeMapping(QStringLiteral("memberId"), QStringLiteral("profile_id"));
        return mapping;
    }
};

} // namespace kivo
