#pragma once

// A mention of the members present in a chat room: its profile id is -2 and it has no profile.
// It is only sent inside messages and received inside message and push records; its resource
// path is never requested.

#include "common/Models/ChatRooms/ChatRoomMention.h"

namespace kivo {

class PresentChatRoomMention : public ChatRoomMention {
    KIVO_MODEL(PresentChatRoomMention, ChatRoomMention)

public:
    QString resourcePath() const override { return QStringLiteral("/all_chat_room_mentions"); }
    std::optional<qint64> profileId() const override { return -2; }
    void setProfile(const std::shared_ptr<Profile>& profile) override { refuseProfile(profile); }
};

} // namespace kivo
