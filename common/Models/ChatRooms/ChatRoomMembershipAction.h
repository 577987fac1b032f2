#pragma once

// A change of a chat room's membership, one request under "/chat_rooms/:room.modelId/...": the
// base of the update (PUT ".../profiles/<member id>"), delete (DELETE ".../profiles/<member id>")
// and add (POST ".../memberships") actions. The answer is read with the room's mapping, so the
// loaded object is a new room record as the service now has it. HTTP 403 is an ordinary failure.
// The callbacks are kept with the action; its delegate turns the results into them.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/ChatRooms/ChatRoom.h"

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class ChatRoomMembershipAction : public DravoModel {
    KIVO_MODEL(ChatRoomMembershipAction, DravoModel)

public:
    using RoomSuccessBlock = std::function<void(const std::shared_ptr<ChatRoom>& room)>;
    using RoomFailureBlock = std::function<void(const DravoModelError& error)>;

    KIVO_PROPERTY(std::shared_ptr<ChatRoom>, room, setRoom)
    KIVO_PROPERTY(std::optional<qint64>, memberId, setMemberId)
    KIVO_PROPERTY(QString, role, setRole)

    RoomSuccessBlock success() const;
    void setSuccess(RoomSuccessBlock success);
    RoomFailureBlock failure() const;
    void setFailure(RoomFailureBlock failure);

    QString resourcePath() const override { return QStringLiteral("/chat_rooms/:room.modelId/profiles"); }
    bool shouldExcludeFromCommonErrorHandling() const override { return true; }
    // The record keys and "role".
    ObjectMapping requestMapping() const override;
    // That of a room.
    ObjectMapping responseMapping() const override;

private:
    RoomSuccessBlock m_success;
    RoomFailureBlock m_failure;
};

} // namespace kivo
