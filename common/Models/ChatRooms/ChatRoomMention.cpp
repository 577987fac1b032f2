/*
 * Maps a mention to and from the service's keys, keeps its position in the message text, finds a
 * mention at the end of typed text and builds the notification text. The request keys are written
 * once, in the reading direction, and inverted for a mention sent on its own. read() sends a
 * separate action with this mention as its delegate, and didLoadObject then copies the answer into
 * this record.
 */
#include "common/Models/ChatRooms/ChatRoomMention.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMentionReadAction.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "platform/Log.h"

namespace kivo {

std::shared_ptr<ChatRoomMessage> ChatRoomMention::message() const
{
    // The result is null both when no record is stored and when the stored one is of another type.
    return std::dynamic_pointer_cast<ChatRoomMessage>(messageRecord());
}

void ChatRoomMention::setMessage(const std::shared_ptr<ChatRoomMessage>& message)
{
    setMessageRecord(message);
}

std::shared_ptr<ChatRoom> ChatRoomMention::chatRoom() const
{
    return std::dynamic_pointer_cast<ChatRoom>(chatRoomRecord());
}

void ChatRoomMention::setChatRoom(const std::shared_ptr<ChatRoom>& chatRoom)
{
    setChatRoomRecord(chatRoom);
}

std::shared_ptr<Profile> ChatRoomMention::profile() const
{
    std::lock_guard lock(propertyMutex());
    return m_profile;
}

void ChatRoomMention::setProfile(const std::shared_ptr<Profile>& profile)
{
    std::lock_guard lock(propertyMutex());
    m_profile = profile;
}

void ChatRoomMention::refuseProfile(const std::shared_ptr<Profile>& profile) const
{
    // Nothing is stored here: the attempt leaves only a log entry, and a null profile is logged as
    // "(null)".
    KLOG_ERROR("Attempted to set profile:%s on an instance of %s",
               profile ? qPrintable(profile->description()) : "(null)", qPrintable(modelClass().name()));
}

std::optional<qint64> ChatRoomMention::profileId() const
{
    // The local pointer keeps the member alive while its id is read, even if another thread
    // replaces the profile.
    const std::shared_ptr<Profile> member = profile();
    return member ? member->profileId() : std::nullopt;
}

MentionRange ChatRoomMention::range() const
{
    // Unset values read as 0, so a mention without a position gives (0, 0) and not NotFound, which
    // is -1.
    return {qsizetype(offset().value_or(0)), qsizetype(length().value_or(0))};
}

void ChatRoomMention::setRange(const MentionRange& range)
{
    setOffset(range.location);
    setLength(range.length);
}

ObjectMapping ChatRoomMention::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"offset", "offset"}, {"length", "length"}});
    return mapping;
}

ObjectMapping ChatRoomMention::requestMapping() const
{
    // Inversion turns the pair "id", "modelId" into property modelId written under key "id".
    return nestedRequestMapping().inverseMapping();
}

ObjectMapping ChatRoomMention::nestedRequestMapping()
{
    ObjectMapping mapping(staticModelClass());
    mapping.addAttributeMappings({{"uuid", "uuid"},
                                  {"id", "modelId"},
                                  {"lock_version", "lockVersion"},
                                  {"offset", "offset"},
                                  {"length", "length"}});
    // profileId is worked out rather than stored, and its setter ignores values, so this key
    // matters only for sending.
    mapping.addAttributeMapping(QStringLiteral("profile_id"), QStringLiteral("profileId"));
    return mapping;
}

ObjectMapping ChatRoomMention::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"state", "state"}, {"noisy?", "isNoisy"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("chat_room"), QStringLiteral("chatRoom"),
                                   ChatRoom::staticModelClass());
    // The embedded mapping leaves out the message's mention lists, so the mappings of message and
    // mention do not contain each other.
    mapping.addRelationshipMapping(QStringLiteral("chat_room_message"), QStringLiteral("message"),
                                   ChatRoomMessage::embeddedResponseMapping());
    return mapping;
}

QString ChatRoomMention::alertBody() const
{
    const std::shared_ptr<ChatRoomMessage> mentioning = message();
    const std::shared_ptr<Profile> author = mentioning ? mentioning->profile() : nullptr;
    const std::shared_ptr<ChatRoom> room = chatRoom();
    QString text = commonString("%@ mentioned you in %@: %@");
    // The values fill the placeholders from left to right, as in "Ann mentioned you in Lobby: hi
    // @Bob"; a missing author, room or message leaves its place empty.
    for (const QString& value : {author ? author->displayName() : QString(), room ? room->name() : QString(),
                                 mentioning ? mentioning->content() : QString()}) {
        const qsizetype at = text.indexOf(QLatin1String("%@"));
        // A text with fewer than three placeholders ends the loop early, and the remaining values
        // are dropped.
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

void ChatRoomMention::read()
{
    auto action = std::make_shared<ChatRoomMentionReadAction>();
    const auto self = std::static_pointer_cast<ChatRoomMention>(shared_from_this());
    // The request path takes its id from this mention, so it must be set before save().
    action->setMention(self);
    action->setDelegate(self);
    action->save();
}

void ChatRoomMention::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    const auto loaded = std::dynamic_pointer_cast<ChatRoomMention>(object);
    if (!std::dynamic_pointer_cast<ChatRoomMentionReadAction>(model) || !loaded)
        return;
    // The answer is copied into the existing record, so whoever already holds this mention sees
    // the new state.
    updateModelPropertiesWithModel(*loaded);
}

MentionRange ChatRoomMention::rangeOfMentionInString(const QString& text)
{
    // Only the last "@" is tried: "hi @bob" gives (3, 4), while "@ann x@y" gives none because the
    // last one follows a letter.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    if (at > 0 && !text.at(at - 1).isSpace())
        return {};
    // Whitespace after the "@" does not end the range, so "@ann hello" gives (0, 10).
    return {at, text.size() - at};
}

QString ChatRoomMention::mentionStringInText(const QString& text)
{
    const MentionRange found = rangeOfMentionInString(text);
    return found.location == MentionRange::NotFound ? QString() : text.mid(found.location, found.length);
}

} // namespace kivo
