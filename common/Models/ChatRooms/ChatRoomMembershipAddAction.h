/*
 * Describes the request that puts a member into a room, adding one attribute to the base action's
 * mapping; ChatRoomMembership::addToChatRoom fills and sends it.
 */
#pragma once

// Adds a member: POST "/chat_rooms/:room.modelId/memberships" with "role" and "profile_id" under
// "member".

#include "common/Models/ChatRooms/ChatRoomMembershipAction.h"

namespace kivo {

class ChatRoomMembershipAddAction : public ChatRoomMembershipAction {
    KIVO_MODEL(ChatRoomMembershipAddAction, ChatRoomMembershipAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/memberships"); }
    QString requestRootKeyPath() const override { return QStringLiteral("member"); }
    ObjectMapping requestMapping() const override
    {
        ObjectMapping mapping = ChatRoomMembershipAction::requestMapping();
        // Request mappings name the property first and the key second, so member id 42 leaves as
        // "profile_id": 42.
        mapping.addAttributeMapping(QStringLiteral("memberId"), QStringLiteral("profile_id"));
        return mapping;
    }
};

} // namespace kivo
