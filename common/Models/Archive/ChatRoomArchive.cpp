/*
 * Stores chat-room records as archive rows and decodes them back, passing both jobs to the shared
 * row operations of the base class.
 */
#include "common/Models/Archive/ChatRoomArchive.h"

namespace kivo {

std::shared_ptr<ChatRoomArchive> ChatRoomArchive::archiveChatRoom(const ModelPtr& chatRoom, const ContextPtr& context)
{
    return archiveDravoModel(chatRoom, context);
}

std::shared_ptr<ChatRoomArchive> ChatRoomArchive::archiveChatRoom(const ModelPtr& chatRoom)
{
    return archiveDravoModel(chatRoom);
}

ModelList ChatRoomArchive::allChatRooms()
{
    return decodedRecords(allDravoModelArchives());
}

} // namespace kivo
