#pragma once

// The archived chat-room records, one row each.

#include "common/Models/Archive/DravoModelArchive.h"

namespace kivo {

class ChatRoomArchive : public DravoModelArchiveKind<ChatRoomArchive> {
public:
    static QString entityName() { return QStringLiteral("ChatRoomArchive"); }

    static std::shared_ptr<ChatRoomArchive> archiveChatRoom(const ModelPtr& chatRoom, const ContextPtr& context);
    // In the main context.
    static std::shared_ptr<ChatRoomArchive> archiveChatRoom(const ModelPtr& chatRoom);
    // The chat rooms of every row that decodes (main context), in store order; callers sort them.
    static ModelList allChatRooms();
};

} // namespace kivo
