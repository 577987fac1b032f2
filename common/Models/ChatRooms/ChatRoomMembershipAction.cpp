/*
 * Guards the two callbacks an action carries with the record's property mutex, and sets what a
 * membership change sends and how its answer is read.
 */
#include "common/Models/ChatRooms/ChatRoomMembershipAction.h"

namespace kivo {

ChatRoomMembershipAction::RoomSuccessBlock ChatRoomMembershipAction::success() const
{
    // The getter returns a copy made under the lock, so the callback itself later runs without
    // this lock held.
    std::lock_guard lock(propertyMutex());
    return m_success;
}

void ChatRoomMembershipAction::setSuccess(RoomSuccessBlock success)
{
    std::lock_guard lock(propertyMutex());
    m_success = std::move(success);
}

ChatRoomMembershipAction::RoomFailureBlock ChatRoomMembershipAction::failure() const
{
    std::lock_guard lock(propertyMutex());
    return m_failure;
}

void ChatRoomMembershipAction::setFailure(RoomFailureBlock failure)
{
    std::lock_guard lock(propertyMutex());
    m_failure = std::move(failure);
}

ObjectMapping ChatRoomMembershipAction::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("role"), QStringLiteral("role"));
    return mapping;
}

ObjectMapping ChatRoomMembershipAction::responseMapping() const
{
    // Taken from the room class's prototype, so a key added to the room's mapping is read here
    // too.
    return ChatRoom::staticModelClass().prototype().responseMapping();
}

} // namespace kivo
