#include "common/Models/Conversations/OpenTextConversation.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/ModelValue.h"

namespace kivo {

ObjectMapping OpenTextConversation::responseMapping() const
{
    ObjectMapping mapping = TextConversation::responseMapping();
    mapping.addAttributeMappings({{"display_name", "displayName"},
                                  {"group?", "isGroup"},
                                  {"profile_ids", "profileIds"},
                                  {"unread_count", "unreadCount"},
                                  {"unread_missed_call_count", "unreadMissedCallCount"}});
    return mapping;
}

QString OpenTextConversation::title() const
{
    return hasProfiles() ? TextConversation::title() : storedDisplayName();
}

unsigned OpenTextConversation::unreadCount() const
{
    if (hasProfiles())
        return TextConversation::unreadCount();
    const qint64 count = storedUnreadCount();
    return count > 0 ? unsigned(count) : 0;
}

unsigned OpenTextConversation::unreadMissedCallCount() const
{
    if (hasProfiles())
        return TextConversation::unreadMissedCallCount();
    const qint64 count = storedUnreadMissedCallCount();
    return count > 0 ? unsigned(count) : 0;
}

bool OpenTextConversation::isGroupConversation() const
{
    return hasProfiles() ? TextConversation::isGroupConversation() : storedIsGroup();
}

std::optional<QList<qint64>> OpenTextConversation::profileIds() const
{
    QList<qint64> ids;
    for (const QVariant& value : storedProfileIds())
        if (const std::optional<qint64> id = modelvalue::toInteger(value))
            ids.append(*id);
    return ids;
}

void OpenTextConversation::loadTextConversation(ConversationSuccessBlock success, FailureBlock failure)
{
    const std::optional<qint64> id = modelId();
    if (!id)
        return;
    const auto conversation = std::make_shared<TextConversation>();
    conversation->setModelId(*id);
    conversation->findWithSuccess(
        [conversation, success](const ModelPtr& object, const ModelList&) {
            auto loaded = std::dynamic_pointer_cast<TextConversation>(object);
            if (success)
                success(loaded ? loaded : conversation);
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

} // namespace kivo
