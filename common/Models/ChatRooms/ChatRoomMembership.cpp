/*
 * Turns each membership change into a separate action record that carries the room, the member id,
 * any role and the caller's two callbacks, and sends it with this membership as delegate. Results
 * come back through didLoadObject, didDeleteObject and didFailWithError, which take the callbacks
 * from the action they are handed. Nothing is kept on the membership itself, so several changes
 * can be under way without mixing up their callers.
 */
#include "common/Models/ChatRooms/ChatRoomMembership.h"

#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMembershipAddAction.h"
#include "common/Models/ChatRooms/ChatRoomMembershipDeleteAction.h"
#include "common/Models/ChatRooms/ChatRoomMembershipUpdateAction.h"

namespace kivo {

namespace {

// The same string is compared in isAdmin and sent by makeAdminForChatRoom, so changing it alters
// both.
const QString kAdminRole = QStringLiteral("admin");
const QString kParticipantRole = QStringLiteral("participant");

} // namespace

ObjectMapping ChatRoomMembership::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    // Each pair gives the answer's key first and the property name second.
    mapping.addAttributeMappings({{"role", "role"}, {"member_type", "memberType"}, {"member_id", "memberId"}});
    return mapping;
}

bool ChatRoomMembership::isAdmin() const
{
    // The comparison is case-sensitive, so "Admin" or an unset role gives false.
    return role() == kAdminRole;
}

void ChatRoomMembership::addToChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                                       RoomFailureBlock failure)
{
    auto action = std::make_shared<ChatRoomMembershipAddAction>();
    // shared_from_this needs the membership to be owned by a shared_ptr already; on a stack object
    // it throws.
    action->setDelegate(std::static_pointer_cast<ChatRoomMembership>(shared_from_this()));
    action->setRoom(room);
    action->setSuccess(std::move(success));
    action->setFailure(std::move(failure));
    // Without an id the action counts as new, so save() creates with POST; changeRole sets the id
    // to get an update instead.
    action->setModelId(std::nullopt);
    action->setRole(role());
    action->setMemberId(memberId());
    action->save();
}

void ChatRoomMembership::removeFromChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                                            RoomFailureBlock failure)
{
    auto action = std::make_shared<ChatRoomMembershipDeleteAction>();
    action->setDelegate(std::static_pointer_cast<ChatRoomMembership>(shared_from_this()));
    action->setRoom(room);
    action->setSuccess(std::move(success));
    action->setFailure(std::move(failure));
    action->setMemberId(memberId());
    // Its id is the member's: without one it is new and sends nothing.
    action->setModelId(memberId());
    action->deleteModel();
}

void ChatRoomMembership::changeRole(const std::shared_ptr<ChatRoom>& room, const QString& newRole,
                                    RoomSuccessBlock success, RoomFailureBlock failure)
{
    auto action = std::make_shared<ChatRoomMembershipUpdateAction>();
    action->setDelegate(std::static_pointer_cast<ChatRoomMembership>(shared_from_this()));
    action->setRoom(room);
    action->setSuccess(std::move(success));
    action->setFailure(std::move(failure));
    action->setMemberId(memberId());
    action->setRole(newRole);
    // The id makes this an update and ends the path: member 42 in room 7 gives PUT
    // "/chat_rooms/7/profiles/42".
    action->setModelId(memberId());
    action->save();
}

void ChatRoomMembership::makeAdminForChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                                              RoomFailureBlock failure)
{
    changeRole(room, kAdminRole, std::move(success), std::move(failure));
}

void ChatRoomMembership::removeAdminForChatRoom(const std::shared_ptr<ChatRoom>& room, RoomSuccessBlock success,
                                                RoomFailureBlock failure)
{
    // Taking the role away is itself a role change, so the member stays in the room as a
    // participant.
    changeRole(room, kParticipantRole, std::move(success), std::move(failure));
}

void ChatRoomMembership::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    // The cast to the common base lets one handler serve both adding and role changes; results of
    // other models are ignored.
    const auto action = std::dynamic_pointer_cast<ChatRoomMembershipAction>(model);
    const auto room = std::dynamic_pointer_cast<ChatRoom>(object);
    if (!action || !room)
        return;
    // Calling an empty std::function throws, so a caller may pass no callback only because of this
    // test.
    if (const auto success = action->success())
        success(room);
}

void ChatRoomMembership::didDeleteObject(const ModelPtr& model, const ModelPtr& /*object*/)
{
    const auto action = std::dynamic_pointer_cast<ChatRoomMembershipDeleteAction>(model);
    if (!action)
        return;
    // A removal has no room to hand over, hence the null pointer; callbacks shared with the other
    // changes must allow for it.
    if (const auto success = action->success())
        success(nullptr);
}

void ChatRoomMembership::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    const auto action = std::dynamic_pointer_cast<ChatRoomMembershipAction>(model);
    if (!action)
        return;
    if (const auto failure = action->failure())
        failure(error);
}

} // namespace kivo
