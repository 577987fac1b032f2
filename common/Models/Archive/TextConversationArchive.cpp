/*
 * Archives conversation records through the calls inherited from DravoModelArchiveKind and reads
 * them back by decoding the rows that allDravoModelArchives returns; the overload without a
 * context leaves that choice to archiveDravoModel.
 */
#include "common/Models/Archive/TextConversationArchive.h"

namespace kivo {

std::shared_ptr<TextConversationArchive> TextConversationArchive::archiveTextConversation(const ModelPtr& conversation,
                                                                                          const ContextPtr& context)
{
    return archiveDravoModel(conversation, context);
}

std::shared_ptr<TextConversationArchive> TextConversationArchive::archiveTextConversation(const ModelPtr& conversation)
{
    return archiveDravoModel(conversation);
}

ModelList TextConversationArchive::allTextConversations()
{
    return decodedRecords(allDravoModelArchives());
}

} // namespace kivo
