#pragma once

// The archived messages of chat rooms, one row each, looked up by their room's id ("chatRoomId");
// MessageArchiveKind has the operations.

#include "common/Models/Archive/MessageArchive.h"

namespace kivo {

class ChatRoomMessageArchive : public MessageArchiveKind<ChatRoomMessageArchive> {
public:
    static QString entityName() { return QStringLiteral("ChatRoomMessageArchive"); }
    static QString conversationKey() { return QStringLiteral("chatRoomId"); }
};

} // namespace kivo
