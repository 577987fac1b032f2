/*
 * Loads the full room behind a tab entry by running a find on a fresh room that carries only the
 * entry's id.
 */
#include "common/Models/ChatRooms/OpenChatRoom.h"

#include "common/Models/Base/DravoModelError.h"

namespace kivo {

void OpenChatRoom::loadChatRoom(RoomSuccessBlock success, FailureBlock failure)
{
    // An entry without an id stops here, and neither callback runs.
    const std::optional<qint64> id = modelId();
    if (!id)
        return;
    const std::shared_ptr<ChatRoom> room = ChatRoom::initWithId(quint32(*id));
    room->findWithSuccess(
        [success](const ModelPtr& object, const ModelList&) {
            if (success)
                success(std::dynamic_pointer_cast<ChatRoom>(object));
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

} // namespace kivo
