#pragma once

// One member's role in a chat room ("admin" or "participant"), as the room lists it under
// "chat_room_memberships"; the member is named by id and type ("Profile" for a person). The
// membership is also where changes of membership start: add the member, remove it, make it an
// administrator or take that role away. Each change is one action request under the room's path;
// the service answers with the room as it now is, which goes to the caller's success callback
// (nothing for a removal). The membership itself never changes. A refusal, HTTP 403 included,
// goes to the failure callback; a network failure is retried once with the very same request.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelDelegate.h"

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class ChatRoom;

class ChatRoomMembership : public DravoModel, public DravoModelDelegate {
    KIVO_MODEL(ChatRoomMembership, DravoModel)

public:
    using RoomSuccessBlock = std::function<void(const std::shared_ptr<ChatRoom>& room)>;
    using RoomFailureBlock = std::function<void(const DravoModelError& error)>;

    KIVO_PROPERTY(QString, role, setRole)
    KIVO_PROPERTY(std::optional<qint64>, memberId, setMemberId)
    KIVO_PROPERTY(QString, memberType, setMemberType)

    ObjectMapping responseMapping() const override;

    // The role is exactly "admin".
    bool isAdmin() const;

    void addToChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success, RoomFailureBlock failure);
    // The success callback receives nothing.
    void removeFromChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success, RoomFailureBlock failure);
    void makeAdminForChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                              RoomFailureBlock failure);
    void removeAdminForChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                                RoomFailureBlock failure);

    // As delegate of the actions it sends.
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didDeleteObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

private:
    void changeRole(const std::shared_ptr<ChatRoom>& room, const QString& role, RoomSuccessBlock success,
                    RoomFailureBlock failure);
};

} // namespace kivo
