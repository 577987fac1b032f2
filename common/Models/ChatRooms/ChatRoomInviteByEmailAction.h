#pragma once

// Invites people by e-mail address ("emails") to the room.

#include "common/Models/ChatRooms/ChatRoomAction.h"

#include <QStringList>

namespace kivo {

class ChatRoomInviteByEmailAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomInviteByEmailAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/invite_by_email"); }
    KIVO_PROPERTY(QStringList, emails, setEmails)

    // The room's keys and "emails".
    ObjectMapping requestMapping() const override
    {
        ObjectMapping mapping = ChatRoomAction::requestMapping();
        mapping.addAttributeMapping(QStringLiteral("emails"), QStringLiteral("emails"));
        return mapping;
    }
};

} // namespace kivo
