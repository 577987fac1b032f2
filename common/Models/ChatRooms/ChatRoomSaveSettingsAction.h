#pragma once

// Saves the room's name and open flag: PUT on the path itself with "name", "id" and "open".

#include "common/Models/ChatRooms/ChatRoomAction.h"

namespace kivo {

class ChatRoomSaveSettingsAction : public ChatRoomAction {
    KIVO_MODEL(ChatRoomSaveSettingsAction, ChatRoomAction)

public:
    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/settings"); }
    bool isServerPutAction() const override { return true; }
    // The room's keys and "open".
    ObjectMapping requestMapping() const override
    {
        ObjectMapping mapping = ChatRoomAction::requestMapping();
        mapping.addAttributeMapping(QStringLiteral("isOpen"), QStringLiteral("open"));
        return mapping;
    }
};

} // namespace kivo
