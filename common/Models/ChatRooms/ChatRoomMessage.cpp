/*
 * Gives a chat-room message its mappings, its combined mention list, its outgoing and status tests
 * and its archived form. Mentions arrive under three keys and are held in three lists, one for
 * each class, but leave as the single list that mentions() builds. The embedded mapping is the
 * common base for reading; the full one adds the mention lists to it.
 */
#include "common/Models/ChatRooms/ChatRoomMessage.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"

namespace kivo {

namespace {

// The fields the keyed archive keeps after those of the base message.
std::vector<const PropertyInfo*> chatRoomMessageArchivedFields()
{
    // Encoding and decoding both use this list, so they cover the same fields. The names are
    // looked up as strings, so renaming a property means changing it here too.
    const ModelClass& cls = ChatRoomMessage::staticModelClass();
    std::vector<const PropertyInfo*> fields;
    for (const char* name :
         {"profile", "content", "individualChatRoomMentions", "allChatRoomMentions", "presentChatRoomMentions"})
        fields.push_back(cls.property(QString::fromLatin1(name)));
    return fields;
}

} // namespace

ChatRoomMessage::MentionList ChatRoomMessage::mentions() const
{
    // Works on a copy, so appending leaves the stored lists alone; the order is individual, all,
    // present.
    MentionList all = individualChatRoomMentions();
    for (const auto& mention : allChatRoomMentions())
        all.append(mention);
    for (const auto& mention : presentChatRoomMentions())
        all.append(mention);
    return all;
}

ObjectMapping ChatRoomMessage::objectMapping() const
{
    ObjectMapping mapping = AbstractTextMessage::objectMapping();
    mapping.addAttributeMappings({{"content", "content"}});
    return mapping;
}

ObjectMapping ChatRoomMessage::requestMapping() const
{
    ObjectMapping mapping = objectMapping();
    // The nested mapping goes in uninverted because the whole mapping is turned round at the end.
    mapping.addRelationshipMapping(QStringLiteral("chat_room_mentions_attributes"), QStringLiteral("mentions"),
                                   ChatRoomMention::nestedRequestMapping());
    return mapping.inverseMapping();
}

ObjectMapping ChatRoomMessage::embeddedResponseMapping()
{
    const DravoModel& prototype = staticModelClass().prototype();
    // The qualified call bypasses the override: a virtual call would reach responseMapping()
    // below, which calls this function again without end.
    ObjectMapping mapping = static_cast<const ChatRoomMessage&>(prototype).AbstractTextMessage::responseMapping();
    ObjectMapping room(ChatRoom::staticModelClass());
    // The nested room is read with just these four keys rather than the room's full mapping.
    room.addAttributeMappings({{"uuid", "uuid"}, {"id", "modelId"}, {"lock_version", "lockVersion"}, {"name", "name"}});
    mapping.addRelationshipMapping(QStringLiteral("chat_room"), QStringLiteral("conversation"), room);
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

ObjectMapping ChatRoomMessage::responseMapping() const
{
    ObjectMapping mapping = embeddedResponseMapping();
    mapping.addRelationshipMapping(QStringLiteral("chat_room_mentions"), QStringLiteral("individualChatRoomMentions"),
                                   ChatRoomMention::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("all_chat_room_mentions"), QStringLiteral("allChatRoomMentions"),
                                   AllChatRoomMention::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("present_chat_room_mentions"),
                                   QStringLiteral("presentChatRoomMentions"),
                                   PresentChatRoomMention::staticModelClass());
    return mapping;
}

bool ChatRoomMessage::isOutgoing() const
{
    // A message not yet saved was written here, so it counts as outgoing before any author is
    // compared.
    if (isNew())
        return true;
    const std::shared_ptr<Profile> author = profile();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // With no author or no signed-in profile, a saved message counts as incoming.
    return author && current && author->isSameModel(current.get());
}

QString ChatRoomMessage::stateString() const
{
    // A saved message shows no status; a new one shows either the error or that it is still being
    // sent.
    if (!isNew())
        return QStringLiteral("");
    return isError() ? commonString("Error!") : commonString("Sending\u2026");
}

void ChatRoomMessage::encodeWithCoder(KeyedArchiver& coder) const
{
    AbstractTextMessage::encodeWithCoder(coder);
    encodeProperties(coder, chatRoomMessageArchivedFields());
}

void ChatRoomMessage::initWithCoder(KeyedUnarchiver& coder)
{
    AbstractTextMessage::initWithCoder(coder);
    // If the base fields could not be read, decoding stops and this class's fields are left
    // untouched.
    if (coder.failed())
        return;
    decodeProperties(coder, chatRoomMessageArchivedFields());
}

} // namespace kivo
