/*
 * Runs a group chat room: it pages messages in, merges pushed ones, sends new ones and turns the
 * user's operations into action records. Message loaders and most actions name the room as their
 * delegate, so results come back through didLoadObjects, didLoadObject and didFailWithError, which
 * bring the room up to date before its own delegates hear of a success. Loading, pushing and
 * sending share one message list, which is read with messages(), changed as a copy and written
 * back with setMessages().
 */
#include "common/Models/ChatRooms/ChatRoom.h"

#include "common/Models/Account/Session.h"
#include "common/Models/Archive/ChatRoomMessageArchive.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Models/ChatRooms/ChatRoomArrayAdditions.h"
#include "common/Models/ChatRooms/ChatRoomCloseTabAction.h"
#include "common/Models/ChatRooms/ChatRoomInviteAction.h"
#include "common/Models/ChatRooms/ChatRoomInviteByEmailAction.h"
#include "common/Models/ChatRooms/ChatRoomOpenTabAction.h"
#include "common/Models/ChatRooms/ChatRoomReadAction.h"
#include "common/Models/ChatRooms/ChatRoomSaveSettingsAction.h"
#include "common/Models/Conversations/AbstractTextMessageArrayAdditions.h"
#include "common/Models/People/AnonymousProfile.h"

namespace kivo {

ChatRoom::ChatRoom() = default;

std::shared_ptr<ChatRoom> ChatRoom::self()
{
    // The room must already be owned by a shared_ptr, so nothing that calls this may run from the
    // constructor.
    return std::static_pointer_cast<ChatRoom>(shared_from_this());
}

// Fields

std::optional<qint64> ChatRoom::mentionCount() const
{
    std::lock_guard lock(propertyMutex());
    return m_mentionCount;
}

void ChatRoom::setMentionCount(const std::optional<qint64>& count)
{
    std::lock_guard lock(propertyMutex());
    m_mentionCount = count;
}

QVariantList ChatRoom::requestProfileIds() const
{
    QVariantList ids;
    // An override of profileIds() may answer nullopt; the request then carries an empty list.
    for (const qint64 id : profileIds().value_or(QList<qint64>()))
        ids.append(id);
    return ids;
}

quint64 ChatRoom::localUnreadMessagesCount() const
{
    std::lock_guard lock(propertyMutex());
    return m_localUnreadMessagesCount;
}

void ChatRoom::setLocalUnreadMessagesCount(quint64 count)
{
    std::lock_guard lock(propertyMutex());
    m_localUnreadMessagesCount = count;
}

ChatRoom::ProfileList ChatRoom::profiles() const
{
    // The lists are joined as they are, so a profile found in both appears twice.
    return subscribers() + nonSubscribers();
}

void ChatRoom::setProfiles(const ProfileList& profiles)
{
    std::lock_guard lock(propertyMutex());
    m_requestProfiles = profiles;
}

std::optional<QList<qint64>> ChatRoom::profileIds() const
{
    // The list is copied under the lock and walked after its release, so no profile is asked for
    // its id while the room's lock is held.
    ProfileList requested;
    {
        std::lock_guard lock(propertyMutex());
        requested = m_requestProfiles;
    }
    QList<qint64> ids;
    // Profiles without an id are skipped: three profiles with the ids 5, none and 9 give [5, 9].
    for (const std::shared_ptr<Profile>& profile : requested)
        if (profile && profile->modelId())
            ids.append(*profile->modelId());
    return ids;
}

// Mappings

ObjectMapping ChatRoom::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"name", "name"}});
    return mapping;
}

ObjectMapping ChatRoom::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // A request mapping names the property first and the service's key second, the reverse of the
    // response mapping below.
    mapping.addAttributeMapping(QStringLiteral("profileIds"), QStringLiteral("profile_ids"));
    return mapping;
}

ObjectMapping ChatRoom::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"mention_counts", "mentionCounts"},
                                  {"open", "isOpen"},
                                  {"leavable", "isLeavable"},
                                  {"auto_domain", "autoDomain"},
                                  {"meeting_id", "meetingId"},
                                  {"mention_count", "mentionCount"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("subscribers"), QStringLiteral("subscribers"),
                                   Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("non_subscribers"), QStringLiteral("nonSubscribers"),
                                   Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("chat_room_memberships"), QStringLiteral("chatRoomMemberships"),
                                   ChatRoomMembership::staticModelClass());
    return mapping;
}

// Hooks

AbstractTextConversation::MessagePtr ChatRoom::newMessage()
{
    return std::make_shared<ChatRoomMessage>();
}

unsigned ChatRoom::unreadCount() const
{
    // A plain sum: 3 local unread messages and 2 unread mentions give 5.
    return unsigned(localUnreadMessagesCount()) + unreadMentionsCount();
}

void ChatRoom::openTab()
{
    // No delegate is set here or in closeTab(), so the room does not hear how these two actions
    // end.
    auto action = std::make_shared<ChatRoomOpenTabAction>();
    action->setRoom(self());
    action->save();
}

void ChatRoom::closeTab()
{
    auto action = std::make_shared<ChatRoomCloseTabAction>();
    action->setRoom(self());
    action->save();
}

bool ChatRoom::isFirstPageLoaded() const
{
    return AbstractTextConversation::isFirstPageLoaded();
}

// Paging

std::shared_ptr<ChatRoomMessage> ChatRoom::newLoader()
{
    // A blank message serves as the request record. With the room as its delegate, a loaded page
    // arrives in didLoadObjects and a failure in didFailWithError.
    auto loader = std::make_shared<ChatRoomMessage>();
    loader->setConversation(self());
    loader->setDelegate(self());
    return loader;
}

ModelPtr ChatRoom::loadMessagesFirstPage()
{
    return loadFirstPageWith([this] { return newLoader(); });
}

ModelPtr ChatRoom::loadMessagesNextPage()
{
    return loadNextPageWith([this] { return newLoader(); });
}

ModelPtr ChatRoom::loadMessagesPreviousPage()
{
    // Besides the loader, this hands over a way to get the id of the last message in the list. An
    // empty list, a null last entry or a message without an id gives nullopt.
    return loadPreviousPageWith([this] { return newLoader(); },
                                [this]() -> std::optional<qint64> {
                                    const MessageList shown = messages();
                                    return shown.isEmpty() || !shown.last() ? std::nullopt : shown.last()->modelId();
                                });
}

void ChatRoom::tellDelegatesDidLoadObjects(const ModelList& objects)
{
    const std::shared_ptr<ChatRoom> room = self();
    if (const auto primary = delegate())
        primary->didLoadObjects(room, objects);
    // The lambda holds its own copies of the room pointer and the objects, so it does not depend
    // on this call's local variables.
    if (const auto multicast = multicastDelegate())
        multicast->invoke([room, objects](DravoModelDelegate& each) { each.didLoadObjects(room, objects); });
}

void ChatRoom::tellDelegatesDidFail(const ModelPtr& model, const DravoModelError& error)
{
    if (const auto primary = delegate())
        primary->didFailWithError(model, error);
    if (const auto multicast = multicastDelegate())
        multicast->invoke([model, error](DravoModelDelegate& each) { each.didFailWithError(model, error); });
}

void ChatRoom::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (!model)
        return;
    const std::shared_ptr<ChatRoom> room = self();
    // The loader that made the request tells which page this is; objects from a model that is no
    // page load are ignored.
    const PageLoad kind = pageLoadOf(model);
    if (kind == PageLoad::Next || kind == PageLoad::Previous) {
        // An empty page is reported too, before the merge; below it leaves the message list
        // untouched, yet the delegates are still told.
        nextOrPreviousPageDidLoad(kind, objects.isEmpty());
        MessageList page;
        for (const ModelPtr& object : objects) {
            if (const auto message = std::dynamic_pointer_cast<ChatRoomMessage>(object)) {
                // Each loaded message is tied to this room before it enters the list; objects of
                // other classes are dropped from the page.
                message->setConversation(room);
                page.append(message);
            }
        }
        if (!page.isEmpty())
            setMessages(modelsMergedSortedById(messages(), page));
        tellDelegatesDidLoadObjects(objects);
        return;
    }
    if (kind == PageLoad::First) {
        MessageList page;
        for (const ModelPtr& object : objects) {
            if (auto message = std::dynamic_pointer_cast<ChatRoomMessage>(object)) {
                message->setConversation(room);
                page.append(std::move(message));
            }
        }
        // The page is handed over instead of being set here, and the list is then read back, as it
        // may differ from the page. Delegates therefore get the whole list after a first page, but
        // just the loaded objects after a next or previous one.
        firstPageDidLoad(page);
        ModelList shown;
        for (const MessagePtr& message : messages())
            shown.append(message);
        tellDelegatesDidLoadObjects(shown);
        // Comes after the callbacks, so a delegate that asks isFirstPageLoaded() inside one does
        // so before this call.
        setFirstPageLoaded(true);
    }
}

void ChatRoom::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    if (!model)
        return;
    // A single object for a message loader is not merged into the list; it just ends the page
    // load.
    if (std::dynamic_pointer_cast<ChatRoomMessage>(model)) {
        pageLoadDidEnd(model);
        return;
    }
    // Null when the primary delegate does not implement ChatRoomDelegate; the room is still
    // updated below, but nobody gets the room-specific callback.
    const auto primaryRoomDelegate = std::dynamic_pointer_cast<ChatRoomDelegate>(delegate());
    if (std::dynamic_pointer_cast<ChatRoomInviteAction>(model)) {
        // The model is the action that was sent and the object is the answer. An answer of another
        // class changes nothing and is not reported.
        const auto invited = std::dynamic_pointer_cast<ChatRoomInviteAction>(object);
        if (!invited)
            return;
        updateModelPropertiesWithModel(*invited);
        if (primaryRoomDelegate)
            primaryRoomDelegate->didInviteProfileIds(self(), invited->profileIds().value_or(QList<qint64>()));
        return;
    }
    if (std::dynamic_pointer_cast<ChatRoomSaveSettingsAction>(model)) {
        const auto saved = std::dynamic_pointer_cast<ChatRoomSaveSettingsAction>(object);
        if (!saved)
            return;
        // The values come from the answer, not from the request, so the room shows what the
        // service stored.
        setName(saved->name());
        setIsOpen(saved->isOpen());
        if (primaryRoomDelegate)
            primaryRoomDelegate->chatRoomDidSaveRoomSettings(self());
    }
}

void ChatRoom::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (!model)
        return;
    // A failed action is reported with the room as the model, so delegates see the room they know
    // and not the internal action record.
    if (std::dynamic_pointer_cast<ChatRoomAction>(model)) {
        tellDelegatesDidFail(self(), error);
        return;
    }
    if (!std::dynamic_pointer_cast<ChatRoomMessage>(model))
        return;
    // Called before the error is examined, so the page load is ended whatever the cause. A
    // negative type goes to the delegates like a 404 or 403; with type 0 and a 500, say, only the
    // retrieve-message delegate is told.
    const int type = pageLoadDidFail(model);
    if (type < 0 || error.isHTTPNotFound() || error.isHTTPForbidden()) {
        tellDelegatesDidFail(model, error);
        return;
    }
    if (const auto retrieve = retrieveMessageDelegate())
        retrieve->retrieveMessageDidFailedWithType(type);
}

// Pushes

void ChatRoom::handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type)
{
    if (const auto message = std::dynamic_pointer_cast<ChatRoomMessage>(object)) {
        message->setConversation(self());
        MessageList list = messages();
        const QString clientUUID = message->clientUUID();
        // Taken for a message that carries a client UUID and matches no record in the list. With
        // [a, local x, b], a pushed x gives [a, b, x]; without a local copy it is simply appended.
        if (!clientUUID.isEmpty() && !findMatchingDravoModel(list, object)) {
            // This client's own message coming back takes the local copy's place, at the end.
            if (const MessagePtr local = textMessageWithClientUUID(list, clientUUID))
                list.removeAll(local);
            list.append(message);
            setMessages(list);
        } else {
            // A message already listed, or one without a client UUID, is merged as a record, and
            // the list is sorted by id again.
            setMessages(modelsSortedById(modelsWithUpdatedModel(list, MessagePtr(message))));
        }
        noteFirstPageMerge(message);
    } else if (const auto room = std::dynamic_pointer_cast<ChatRoom>(object)) {
        updateModelPropertiesWithModel(*room);
    }
    // The base class runs last and for every kind of object, so it sees the list and the fields as
    // updated above.
    AbstractTextConversation::handlePushObject(object, data, type);
}

// Sending

void ChatRoom::sendMessage(const QString& text)
{
    sendMessage(text, MentionList());
}

void ChatRoom::sendMessage(const QString& text, const std::shared_ptr<Attachment>& attachment,
                           const AttributedString& rawAttributedString)
{
    sendMessage(text, MentionList(), attachment, rawAttributedString);
}

void ChatRoom::sendMessage(const QString& text, const MentionList& mentions)
{
    sendMessage(text, mentions, nullptr, AttributedString());
}

void ChatRoom::sendMessage(const QString& text, const MentionList& mentions,
                           const std::shared_ptr<Attachment>& attachment, const AttributedString& rawAttributedString)
{
    auto message = std::make_shared<ChatRoomMessage>();
    // The UUID must be set before the message is listed and sent: handlePushObject uses it to find
    // this local copy when the service pushes the message back.
    message->initWithClientUUID();
    message->setContent(text);
    message->setRawContentAttributedString(rawAttributedString);
    // The message is listed at once, without waiting for the service; the remaining fields are
    // filled in before it is queued.
    setMessages(messages() << message);
    message->setConversation(self());
    message->setAttachment(attachment);

    // By exact class: a kind of mention is not its base.
    ChatRoomMessage::MentionList individual;
    QList<std::shared_ptr<AllChatRoomMention>> all;
    QList<std::shared_ptr<PresentChatRoomMention>> present;
    for (const std::shared_ptr<ChatRoomMention>& mention : mentions) {
        if (!mention)
            continue;
        // The addresses of the class objects are compared. A mention of any further kind matches
        // no branch and is left out of the message.
        const ModelClass& kind = mention->modelClass();
        if (&kind == &AllChatRoomMention::staticModelClass())
            all.append(std::static_pointer_cast<AllChatRoomMention>(mention));
        else if (&kind == &PresentChatRoomMention::staticModelClass())
            present.append(std::static_pointer_cast<PresentChatRoomMention>(mention));
        else if (&kind == &ChatRoomMention::staticModelClass())
            individual.append(mention);
    }
    // Each kind has its own property, and a kind without mentions leaves its property unset.
    if (!individual.isEmpty())
        message->setIndividualChatRoomMentions(individual);
    if (!all.isEmpty())
        message->setAllChatRoomMentions(all);
    if (!present.isEmpty())
        message->setPresentChatRoomMentions(present);

    // The lock guards the sending queue and is taken only once the message is complete, so the
    // queue never receives a half-filled one.
    std::lock_guard lock(conversationLock());
    enqueueMessage(message);
}

// Archive

std::optional<AbstractTextConversation::MessageList> ChatRoom::archivedMessages()
{
    const std::optional<qint64> id = modelId();
    // Archived messages are found by room id. A room without one answers nullopt, which callers
    // can tell from an empty archive.
    if (!id)
        return std::nullopt;
    return adoptArchivedMessages<ChatRoomMessage>(ChatRoomMessageArchive::messagesWithConversationId(*id));
}

// The two callbacks supply the storage calls, one to clear the room's messages and one to write a
// single message; replaceArchivedMessages passes both the room id and the context to work in.
void ChatRoom::archiveMessages()
{
    // A copy of the list as it is now; messages no longer in it leave the archive too.
    replaceArchivedMessages(
        messages(),
        [](qint64 roomId, const ArchiveContext& context) {
            ChatRoomMessageArchive::clearMessagesWithConversationId(roomId, context);
        },
        [](const MessagePtr& message, qint64 roomId, const ArchiveContext& context) {
            ChatRoomMessageArchive::archiveMessage(message, roomId, context);
        });
}

// Actions

void ChatRoom::invite(const ProfileList& profiles)
{
    // The answer comes back to didLoadObject, which updates the room and then tells the primary
    // delegate which ids were invited.
    auto action = std::make_shared<ChatRoomInviteAction>();
    action->setRoom(self());
    action->setDelegate(self());
    action->setProfiles(profiles);
    action->save();
}

void ChatRoom::inviteByEmail(const QStringList& emails)
{
    auto action = std::make_shared<ChatRoomInviteByEmailAction>();
    action->setRoom(self());
    action->setDelegate(self());
    action->setEmails(emails);
    action->save();
}

// The room's own name and open flag stay unchanged until the answer reaches didLoadObject, so a
// refused save leaves nothing to undo.
void ChatRoom::saveRoomName(const QString& name, bool isOpenRoom)
{
    auto action = std::make_shared<ChatRoomSaveSettingsAction>();
    action->setRoom(self());
    action->setDelegate(self());
    action->setModelId(modelId());
    action->setName(name);
    action->setIsOpen(isOpenRoom);
    action->save();
}

void ChatRoom::readAllChatRoomMentions()
{
    if (!hasUnreadMentions())
        return;
    auto action = std::make_shared<ChatRoomReadAction>();
    action->setRoom(self());
    action->setDelegate(self());
    action->save();
    // From here on the local counts are cleared without waiting for the answer. Without a session
    // id there is no entry to clear, though the action has already been saved.
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!session || !session->modelId())
        return;
    // Only the user's own entry is reset, as the map holds the other members' counts too: for user
    // 7, {"7": 3, "9": 1} becomes {"7": 0, "9": 1}.
    QVariantMap counts = mentionCounts().value_or(QVariantMap());
    counts.insert(QString::number(*session->modelId()), 0);
    setMentionCounts(counts);
    // The separate single count must be cleared as well, or the two would disagree; the setter is
    // virtual, so a subclass can react.
    setMentionCount(0);
}

// Queries

unsigned ChatRoom::unreadMentionsCount() const
{
    const std::optional<QVariantMap> counts = mentionCounts();
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!counts || !session || !session->modelId())
        return 0;
    // Keys are decimal ids, so user 7 is looked up as "7". A value that is no integer, or is zero
    // or negative, counts as 0, which keeps the conversion to unsigned from wrapping.
    const std::optional<qint64> count = modelvalue::toInteger(counts->value(QString::number(*session->modelId())));
    return count && *count > 0 ? unsigned(*count) : 0;
}

std::shared_ptr<ChatRoomMembership> ChatRoom::membershipWithMemberId(std::optional<qint64> memberId,
                                                                     const QString& membershipType) const
{
    // Without this check an absent id would equal the absent id of a membership that has none, and
    // a wrong record would be returned.
    if (!memberId || membershipType.isNull())
        return nullptr;
    // Id and type must both match, as the id alone does not say what kind of member it belongs to;
    // the first match wins.
    for (const std::shared_ptr<ChatRoomMembership>& membership : chatRoomMemberships())
        if (membership && membership->memberId() == memberId && membership->memberType() == membershipType)
            return membership;
    return nullptr;
}

std::shared_ptr<ChatRoomMembership> ChatRoom::getMembershipByProfile(const std::shared_ptr<Profile>& profile) const
{
    if (!profile || std::dynamic_pointer_cast<AnonymousProfile>(profile))
        return nullptr;
    // The type is always the name of the Profile class, even when the object passed in is of a
    // subclass.
    return membershipWithMemberId(profile->profileId(), Profile::staticModelClass().name());
}

bool ChatRoom::isOnlyAdmin() const
{
    // Null entries count as no administrator. No administrators or two both give false, and a true
    // answer does not say that the one is the current user.
    int admins = 0;
    for (const std::shared_ptr<ChatRoomMembership>& membership : chatRoomMemberships())
        admins += membership && membership->isAdmin() ? 1 : 0;
    return admins == 1;
}

bool ChatRoom::isOwnedBySessionUser() const
{
    const std::shared_ptr<Profile> owner = profile();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // False when either the room's creator or the current profile is unknown.
    return owner && current && owner->isSameModel(current.get());
}

void ChatRoom::sortSubscribersArray()
{
    // The sorted copy goes back through the setter; the order is not kept up, so call this again
    // after the members change.
    setSubscribers(membersSortedByFullName(subscribers()));
}

void ChatRoom::sortNonSubscribersArray()
{
    setNonSubscribers(membersSortedByFullName(nonSubscribers()));
}

} // namespace kivo
