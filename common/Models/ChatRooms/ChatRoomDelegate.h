#pragma once

// What a chat room's primary delegate may hear besides the record results; both optional.

#include "common/Models/Base/DravoModelDelegate.h"

#include <QList>

#include <memory>

namespace kivo {

class ChatRoom;

// What a room's primary delegate may hear besides the record results.
class ChatRoomDelegate : public DravoModelDelegate {
public:
    // An invitation by profile succeeded for these profile ids.
    virtual void didInviteProfileIds(const std::shared_ptr<ChatRoom>& chatRoom, const QList<qint64>& profileIds)
    {
        (void)chatRoom, (void)profileIds;
    }
    // The settings were saved; the room holds the new name and open flag.
    virtual void chatRoomDidSaveRoomSettings(const std::shared_ptr<ChatRoom>& chatRoom) { (void)chatRoom; }
};

} // namespace kivo
