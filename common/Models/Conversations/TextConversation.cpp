#include "common/Models/Conversations/TextConversation.h"

#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Models/Conversations/AbstractTextConversationArrayAdditions.h"
#include "common/Models/Conversations/AbstractTextMessageArrayAdditions.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/TextConversation_CloseTab_Action.h"
#include "common/Models/Conversations/TextConversation_OpenTab_Action.h"
#include "common/Models/Conversations/TextConversation_Private_Favorite.h"
#include "common/Models/Conversations/TextConversation_Private_Hide.h"
#include "common/Models/Conversations/TextConversation_Private_Read.h"
#include "common/Models/Conversations/TextConversation_Private_Unfavorite.h"
#include "common/Models/Conversations/TypingIndicatorOff.h"
#include "common/Models/Conversations/TypingIndicatorOn.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/Rest/MultipartFormData.h"
#include "common/Utilities/RunOnMainQueue.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include <chrono>

namespace kivo {

namespace {

constexpr auto kTypingIndicatorSendInterval = std::chrono::seconds(30);
constexpr auto kTypingIndicatorRecvInterval = std::chrono::seconds(60);

std::shared_ptr<Clock> typingTimerClock()
{
    return DravoModelObjectManager::sharedManager()->clock();
}

std::optional<qint64> signedInProfileId()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return current ? current->profileId() : std::nullopt;
}

// The archived fields of the record base and of the conversation, in the archive's order.
std::vector<const PropertyInfo*> conversationArchivedFields()
{
    std::vector<const PropertyInfo*> fields = DravoModel::staticModelClass().properties();
    fields.push_back(TextConversation::staticModelClass().property(QStringLiteral("profiles")));
    return fields;
}

const QString kConversationLastMessageKey = QStringLiteral("lastMessage");
const QString kConversationPresenceChannelKey = QStringLiteral("presenceChannel");

} // namespace

TextConversation::TextConversation() = default;

TextConversation::~TextConversation()
{
    if (m_typingIndicatorSendTimer)
        m_typingIndicatorSendTimer->cancel();
    for (const std::shared_ptr<Timer>& timer : std::as_const(m_typingIndicatorRecvTimers))
        timer->cancel();
}

std::shared_ptr<TextConversation> TextConversation::self()
{
    return std::static_pointer_cast<TextConversation>(shared_from_this());
}

// Mappings

ObjectMapping TextConversation::embeddedResponseMapping()
{
    ObjectMapping mapping(staticModelClass());
    mapping.addAttributeMappings({{"uuid", "uuid"},
                                  {"id", "modelId"},
                                  {"lock_version", "lockVersion"},
                                  {"channel", "channel"},
                                  {"created_at", "createdAt"},
                                  {"updated_at", "updatedAt"},
                                  {"unread_counts", "unreadCounts"},
                                  {"unread_missed_call_counts", "unreadMissedCallCounts"},
                                  {"presence_channel", "presenceChannel"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("profiles"), QStringLiteral("profiles"), Profile::staticModelClass());
    return mapping;
}

ObjectMapping TextConversation::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"unread_counts", "unreadCounts"},
                                  {"unread_missed_call_counts", "unreadMissedCallCounts"},
                                  {"presence_channel", "presenceChannel"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("profiles"), QStringLiteral("profiles"), Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("last_message"), QStringLiteral("lastMessage"),
                                   TextMessage::staticModelClass());
    return mapping;
}

ObjectMapping TextConversation::requestMapping() const
{
    ObjectMapping participant(Profile::staticModelClass());
    participant.addAttributeMapping(QStringLiteral("profile_id"), QStringLiteral("modelId"));
    ObjectMapping firstMessage(TextMessage::staticModelClass());
    firstMessage.addAttributeMapping(QStringLiteral("content"), QStringLiteral("content"));

    ObjectMapping mapping = objectMapping();
    mapping.addRelationshipMapping(QStringLiteral("profiles_text_conversations_attributes"), QStringLiteral("profiles"),
                                   participant);
    mapping.addRelationshipMapping(QStringLiteral("text_messages_attributes"), QStringLiteral("initialMessages"),
                                   firstMessage);
    return mapping.inverseMapping();
}

// Creation

void TextConversation::saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure)
{
    if (isNew())
        setProfiles(profilesNotCurrentUser(profiles()));
    AbstractTextConversation::saveWithRetries(retries, timeout, std::move(success), std::move(failure));
}

bool TextConversation::hasInitialMessagesAttachment() const
{
    if (!isNew())
        return false;
    for (const TextMessagePtr& message : initialMessages())
        if (message && message->attachment())
            return true;
    return false;
}

DravoModel::AppendFileDataBlock TextConversation::appendFileDataBlock() const
{
    if (!hasInitialMessagesAttachment())
        return {};
    QList<std::shared_ptr<Attachment>> files;
    for (const TextMessagePtr& message : initialMessages())
        if (message && message->attachment())
            files.append(message->attachment());
    return [files](MultipartFormData& formData) {
        for (const std::shared_ptr<Attachment>& file : files)
            formData.appendPartWithFileData(file->fileData(),
                                            QStringLiteral("text_conversation[text_messages_attributes][][attachment]"),
                                            file->fileName(), file->contentType());
    };
}

void TextConversation::findConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles,
                                                   ConversationSuccessBlock success, FailureBlock failure)
{
    QVariantList ids;
    for (const std::shared_ptr<Profile>& profile : profiles)
        if (profile && profile->modelId())
            ids.append(*profile->modelId());
    const auto finder = std::make_shared<TextConversation>();
    finder->findWithParams(
        {{QStringLiteral("profile_ids"), ids}},
        [profiles, success](const ModelPtr&, const ModelList& objects) {
            QList<std::shared_ptr<TextConversation>> found;
            for (const ModelPtr& object : objects)
                if (auto conversation = std::dynamic_pointer_cast<TextConversation>(object))
                    found.append(std::move(conversation));
            if (success)
                success(textConversationWithProfiles(found, profilesNotCurrentUser(profiles)));
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

// Messages

AbstractTextConversation::MessageList TextConversation::messages()
{
    MessageList shown;
    if (isNew()) {
        for (const TextMessagePtr& message : initialMessages())
            shown.append(message);
    } else {
        if (!textMessages()) {
            loadMessagesFirstPage();
            // The archived copy is shown until the first page arrives; the page may have come
            // already (it replaces the list then).
            if (!textMessages())
                setMessages(archivedMessages().value_or(MessageList()));
        }
        std::lock_guard lock(propertyMutex());
        shown = m_textMessagesShown;
    }
    for (const TextMessagePtr& placeholder : typingIndicatorMessages())
        shown.append(placeholder);
    return shown;
}

void TextConversation::setMessages(const MessageList& messages)
{
    TextMessageList loaded;
    for (const MessagePtr& message : messages) {
        auto textMessage = std::dynamic_pointer_cast<TextMessage>(message);
        if (textMessage && !textMessage->isTyping())
            loaded.append(std::move(textMessage));
    }
    setTextMessages(loaded);
}

std::optional<TextConversation::TextMessageList> TextConversation::textMessages() const
{
    std::lock_guard lock(propertyMutex());
    return m_textMessages;
}

void TextConversation::setTextMessages(const std::optional<TextMessageList>& messages)
{
    MessageList shown;
    if (messages) {
        shown.reserve(messages->size());
        for (const TextMessagePtr& message : *messages)
            shown.append(message);
    }
    std::lock_guard lock(propertyMutex());
    m_textMessages = messages;
    m_textMessagesShown = std::move(shown);
}

std::shared_ptr<TextMessage> TextConversation::newFindRecord()
{
    auto find = std::make_shared<TextMessage>();
    find->setConversation(self());
    find->setDelegate(self());
    return find;
}

ModelPtr TextConversation::loadMessagesFirstPage()
{
    if (isNew()) {
        clearStopLoadingPreviousPage();
        return nullptr;
    }
    return loadFirstPageWith([this] { return newFindRecord(); });
}

ModelPtr TextConversation::loadMessagesNextPage()
{
    if (isNew())
        return nullptr;
    return loadNextPageWith([this] { return newFindRecord(); });
}

ModelPtr TextConversation::loadMessagesPreviousPage()
{
    if (isNew())
        return nullptr;
    return loadPreviousPageWith([this] { return newFindRecord(); },
                                [this]() -> std::optional<qint64> {
                                    const MessagePtr newest = lastMessage();
                                    return newest ? newest->modelId() : std::nullopt;
                                });
}

std::optional<AbstractTextConversation::MessageList> TextConversation::archivedMessages()
{
    const std::optional<qint64> id = modelId();
    if (!id)
        return std::nullopt;
    return adoptArchivedMessages<TextMessage>(TextMessageArchive::messagesWithConversationId(*id));
}

void TextConversation::archiveMessages()
{
    // A copy of the list as it is now; the background context works on it alone.
    MessageList snapshot;
    for (const TextMessagePtr& message : textMessages().value_or(TextMessageList()))
        snapshot.append(message);
    replaceArchivedMessages(
        snapshot,
        [](qint64 conversationId, const ArchiveContext& context) {
            TextMessageArchive::clearMessagesWithConversationId(conversationId, context);
        },
        [](const MessagePtr& message, qint64, const ArchiveContext& context) {
            TextMessageArchive::archiveMessage(message, context);
        });
}

// Sending

void TextConversation::sendMessage(const QString& text)
{
    sendMessage(text, nullptr, AttributedString());
}

void TextConversation::sendMessage(const QString& text, const std::shared_ptr<Attachment>& attachment,
                                   const AttributedString& rawAttributedString)
{
    stopTypingIndicatorLocally();
    const std::shared_ptr<TextConversation> conversation = self();
    auto message = std::make_shared<TextMessage>();
    message->initWithClientUUID();
    message->setContent(text);
    message->setRawContentAttributedString(rawAttributedString);
    // The list the message joins: a conversation never shown first starts its first page.
    if (!textMessages())
        messages();
    setTextMessages(textMessages().value_or(TextMessageList()) << message);
    message->setConversation(conversation);
    message->setAttachment(attachment);
    message->setDelegate(conversation);
    enqueueMessage(message);
}

// Receipts and counts

void TextConversation::markAllMessagesDelivered()
{
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!session || !session->modelId()) {
        KLOG_ERROR("We attempted to mark messages delivered, while not logged in.");
        return;
    }
    for (const TextMessagePtr& message :
         textMessagesUndelivered(textMessagesIncoming(textMessages().value_or(TextMessageList()))))
        message->deliver();
}

void TextConversation::markAllMessagesRead()
{
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!session || !session->modelId()) {
        KLOG_ERROR("We attempted to mark messages read, while not logged in.");
        return;
    }
    if (unreadCount() != 0) {
        auto action = std::make_shared<TextConversation_Private_Read>();
        action->initWithTextConversation(self());
        action->save();
    }
    const std::optional<QVariantMap> counts = unreadCounts();
    if (!counts)
        return;
    setLastMessageMarkedReadLocally(std::dynamic_pointer_cast<TextMessage>(lastMessage()));
    const QString key = QString::number(*session->modelId());
    QVariantMap unread = *counts;
    unread.insert(key, 0);
    setUnreadCounts(unread);
    QVariantMap missed = unreadMissedCallCounts().value_or(QVariantMap());
    missed.insert(key, 0);
    setUnreadMissedCallCounts(missed);
}

unsigned TextConversation::currentUserCount(const std::optional<QVariantMap>& counts)
{
    const std::optional<qint64> id = signedInProfileId();
    if (!counts || !id)
        return 0;
    const std::optional<qint64> count = modelvalue::toInteger(counts->value(QString::number(*id)));
    return count && *count > 0 ? unsigned(*count) : 0;
}

unsigned TextConversation::unreadCount() const
{
    const MessagePtr last = lastMessage();
    const TextMessagePtr markedRead = lastMessageMarkedReadLocally();
    const qint64 newest = last ? last->modelId().value_or(0) : 0;
    const qint64 readUpTo = markedRead ? markedRead->modelId().value_or(0) : 0;
    return readUpTo < newest ? currentUserCount(unreadCounts()) : 0;
}

unsigned TextConversation::unreadMissedCallCount() const
{
    return currentUserCount(unreadMissedCallCounts());
}

TextConversation::TextMessagePtr TextConversation::lastMessageMarkedReadLocally() const
{
    std::lock_guard lock(propertyMutex());
    return m_lastMessageMarkedReadLocally;
}

void TextConversation::setLastMessageMarkedReadLocally(const TextMessagePtr& message)
{
    std::lock_guard lock(propertyMutex());
    m_lastMessageMarkedReadLocally = message;
}

AbstractTextConversation::MessagePtr TextConversation::lastMessage() const
{
    const std::optional<TextMessageList> loaded = textMessages();
    if (loaded && !loaded->isEmpty()) {
        const MessagePtr last = loaded->last();
        const_cast<TextConversation*>(this)->setLastMessage(last);
        return last;
    }
    return AbstractTextConversation::lastMessage();
}

// Actions

void TextConversation::favoriteWithSuccess(SuccessBlock success, FailureBlock failure)
{
    auto action = std::make_shared<TextConversation_Private_Favorite>();
    action->initWithTextConversation(self());
    action->saveWithSuccess(std::move(success), std::move(failure));
}

void TextConversation::unfavoriteWithSuccess(SuccessBlock success, FailureBlock failure)
{
    auto action = std::make_shared<TextConversation_Private_Unfavorite>();
    action->initWithTextConversation(self());
    action->saveWithSuccess(std::move(success), std::move(failure));
}

void TextConversation::hide()
{
    auto action = std::make_shared<TextConversation_Private_Hide>();
    action->initWithTextConversation(self());
    action->save();
}

void TextConversation::openTab()
{
    if (isNew())
        return;
    auto action = std::make_shared<TextConversation_OpenTab_Action>();
    action->setConversation(self());
    action->save();
}

void TextConversation::closeTab()
{
    if (isNew())
        return;
    auto action = std::make_shared<TextConversation_CloseTab_Action>();
    action->setConversation(self());
    action->save();
}

// Others

QString TextConversation::title() const
{
    return profilesFullNames(profilesNotCurrentUser(profiles()));
}

AbstractTextConversation::MessagePtr TextConversation::newMessage()
{
    return std::make_shared<TextMessage>();
}

std::shared_ptr<Profile> TextConversation::profileNotCurrentUser() const
{
    const QList<std::shared_ptr<Profile>> others = profilesNotCurrentUser(profiles());
    return others.isEmpty() ? nullptr : others.first();
}

bool TextConversation::isGroupConversation() const
{
    return profilesNotCurrentUser(profiles()).size() > 1;
}

QString TextConversation::presenceChannel() const
{
    {
        std::lock_guard lock(propertyMutex());
        if (!m_presenceChannel.isNull())
            return m_presenceChannel;
    }
    const std::shared_ptr<Profile> other = profileNotCurrentUser();
    if (!other || !other->modelId())
        return {};
    for (const std::shared_ptr<Contact>& contact : ProfileManager::sharedInstance()->cachedContacts())
        if (contact && contact->modelId() == other->modelId())
            return contact->presenceChannel();
    return {};
}

void TextConversation::setPresenceChannel(const QString& channel)
{
    std::lock_guard lock(propertyMutex());
    m_presenceChannel = channel;
}

bool TextConversation::isSameModel(const DravoModel* other, bool /*sameClass*/) const
{
    if (AbstractTextConversation::isSameModel(other, false))
        return true;
    if (!other || !other->modelId())
        return false;
    return dynamic_cast<const TextConversation*>(other) && other->modelId() == modelId();
}

bool TextConversation::updateModelPropertiesWithModel(const DravoModel& other)
{
    const auto* conversation = dynamic_cast<const TextConversation*>(&other);
    const bool entries =
        dynamic_cast<const OpenTextConversation*>(this) && dynamic_cast<const OpenTextConversation*>(&other);
    if (conversation && conversation->profiles().isEmpty() && !entries)
        return false;
    return AbstractTextConversation::updateModelPropertiesWithModel(other);
}

// Loads, sends and pushes

void TextConversation::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (!model)
        return;
    const std::shared_ptr<TextConversation> conversation = self();
    const PageLoad kind = pageLoadOf(model);
    if (kind == PageLoad::Next || kind == PageLoad::Previous) {
        nextOrPreviousPageDidLoad(kind, objects.isEmpty());
        TextMessageList page;
        for (const ModelPtr& object : objects) {
            if (auto message = std::dynamic_pointer_cast<TextMessage>(object)) {
                message->setConversation(conversation);
                page.append(std::move(message));
            }
        }
        setTextMessages(modelsMergedSortedById(textMessages().value_or(TextMessageList()), page));
        if (const auto primary = delegate())
            primary->didLoadObjects(conversation, objects);
        return;
    }
    if (kind == PageLoad::First) {
        MessageList page;
        TextMessageList loaded;
        for (const ModelPtr& object : objects) {
            if (auto message = std::dynamic_pointer_cast<TextMessage>(object)) {
                message->setConversation(conversation);
                page.append(message);
                loaded.append(std::move(message));
            }
        }
        setTextMessages(loaded);
        archiveMessages();
        firstPageDidLoad(page);
        if (const auto primary = delegate())
            primary->didLoadObjects(conversation, objects);
        setFirstPageLoaded(true);
    }
}

void TextConversation::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    if (!model)
        return;
    if (const auto message = std::dynamic_pointer_cast<TextMessage>(model)) {
        pageLoadDidEnd(model);
        // Its one request is over: the record no longer needs the conversation.
        if (message->delegate().get() == this)
            message->setDelegate(nullptr);
        return;
    }
    const auto loaded = std::dynamic_pointer_cast<TextMessage>(object);
    if (!loaded || &loaded->modelClass() != &TextMessage::staticModelClass())
        return;
    TextMessageList list = textMessages().value_or(TextMessageList());
    if (const TextMessagePtr known = findDravoModelWithId(list, loaded->modelId())) {
        known->updateModelPropertiesWithModel(*loaded);
    } else {
        KLOG_WARNING("loaded unknown message action %s", qPrintable(loaded->description()));
        setTextMessages(modelsSortedById(modelsWithUpdatedModel(list, loaded)));
    }
    if (const auto primary = delegate())
        primary->didLoadObject(self(), loaded);
}

void TextConversation::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    (void)error;
    const auto message = std::dynamic_pointer_cast<TextMessage>(model);
    if (!message)
        return;
    KLOG_WARNING("Failed to save TextMessage:%s for conversation: %s", qPrintable(message->description()),
                 qPrintable(description()));
    if (message->delegate().get() == this)
        message->setDelegate(nullptr);
    const int type = pageLoadDidFail(model);
    if (type < 0)
        return;
    if (const auto retrieve = retrieveMessageDelegate())
        retrieve->retrieveMessageDidFailedWithType(type);
}

void TextConversation::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    const std::shared_ptr<Device> current = device();
    const auto message = std::dynamic_pointer_cast<TextMessage>(object);
    if (!model || model != current || !message)
        return;
    deviceDidPushMessage(message, type);
}

void TextConversation::deviceDidPushMessage(const std::shared_ptr<TextMessage>& message, const QString& type)
{
    TextMessageArchive::archiveMessage(message);
    const ModelPtr nested = message->conversationRecord();
    if (!nested || !isSameModel(nested.get()))
        return;
    if (type == QLatin1String(kPushTypeCreate) && !message->isOutgoing())
        hideTypingIndicatorFromProfile(message->profile(), false);

    // A list that was never read is left to the first page, which brings the message too.
    if (std::optional<TextMessageList> list = textMessages()) {
        const QString clientUUID = message->clientUUID();
        if (!clientUUID.isEmpty() && !containsDravoModel(*list, message)) {
            // The copy of a message sent from here takes the place of the local one.
            if (const TextMessagePtr local = textMessageWithClientUUID(*list, clientUUID))
                list->removeAll(local);
            list->append(message);
        } else {
            *list = modelsWithUpdatedModel(*list, message);
        }
        setTextMessages(modelsSortedById(*list));
    }
    if (const auto copy = std::dynamic_pointer_cast<AbstractTextConversation>(nested))
        setProfiles(copy->profiles());
    noteFirstPageMerge(message);
    if (const auto primary = delegate())
        primary->didLoadPushObject(self(), message, type);
}

void TextConversation::handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type)
{
    const bool on = std::dynamic_pointer_cast<TypingIndicatorOn>(object) != nullptr;
    const bool off = std::dynamic_pointer_cast<TypingIndicatorOff>(object) != nullptr;
    if (!on && !off) {
        AbstractTextConversation::handlePushObject(object, data, type);
        return;
    }
    const std::optional<qint64> senderId =
        modelvalue::toInteger(data.value(QStringLiteral("from")).toObject().value(QStringLiteral("id")).toVariant());
    if (!senderId || senderId == signedInProfileId())
        return;
    const std::shared_ptr<Profile> author = findDravoModelWithId(profiles(), senderId);
    if (!author)
        return;
    if (on)
        showTypingIndicatorFromProfile(author);
    else
        hideTypingIndicatorFromProfile(author, true);
}

// Typing indicators

void TextConversation::setTypingIndicator(bool typing)
{
    if (isNew())
        return;
    if (typing) {
        if (typingIndicator() && m_typingIndicatorSendTimer)
            return;
        AbstractTextConversation::setTypingIndicator(true);
        if (m_typingIndicatorSendTimer)
            m_typingIndicatorSendTimer->cancel();
        const std::weak_ptr<TextConversation> weakSelf = self();
        m_typingIndicatorSendTimer =
            typingTimerClock()->singleShot(kTypingIndicatorSendInterval, DispatchQueue::main(), [weakSelf] {
                if (const auto conversation = weakSelf.lock())
                    conversation->m_typingIndicatorSendTimer = nullptr;
            });
        publishTypingIndicator(true);
        return;
    }
    if (!typingIndicator())
        return;
    stopTypingIndicatorLocally();
    publishTypingIndicator(false);
}

void TextConversation::stopTypingIndicatorLocally()
{
    if (m_typingIndicatorSendTimer)
        m_typingIndicatorSendTimer->cancel();
    m_typingIndicatorSendTimer = nullptr;
    AbstractTextConversation::setTypingIndicator(false);
}

void TextConversation::publishTypingIndicator(bool on)
{
    std::shared_ptr<EphemeralModel> indicator;
    if (on)
        indicator = std::make_shared<TypingIndicatorOn>();
    else
        indicator = std::make_shared<TypingIndicatorOff>();
    indicator->setChannel(channel());
    indicator->publish();
}

void TextConversation::showTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile)
{
    if (!profile || !profile->modelId())
        return;
    {
        std::lock_guard lock(m_typingIndicatorRecvTimersMutex);
        if (!m_typingIndicatorRecvTimers.contains(*profile->modelId())) {
            // One timer per author: more "on" records do not extend it.
            const std::weak_ptr<TextConversation> weakSelf = self();
            m_typingIndicatorRecvTimers.insert(
                *profile->modelId(),
                typingTimerClock()->singleShot(kTypingIndicatorRecvInterval, DispatchQueue::main(),
                                               [weakSelf, profile] {
                                                   if (const auto conversation = weakSelf.lock())
                                                       conversation->hideTypingIndicatorFromProfile(profile);
                                               }));
        }
    }
    runOnMainQueueSync([this, profile] {
        if (!textMessagesFromProfile(m_typingIndicatorMessages, profile).isEmpty())
            return;
        auto placeholder = std::make_shared<TextMessage>();
        placeholder->setTyping(true);
        placeholder->setProfile(profile);
        m_typingIndicatorMessages.append(placeholder);
        DravoModel::handlePushObject(placeholder, QLatin1String(kPushTypeCreate));
    });
}

void TextConversation::hideTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile)
{
    hideTypingIndicatorFromProfile(profile, true);
}

void TextConversation::hideTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile, bool notifyDelegates)
{
    if (!profile)
        return;
    {
        std::lock_guard lock(m_typingIndicatorRecvTimersMutex);
        if (profile->modelId())
            if (const std::shared_ptr<Timer> timer = m_typingIndicatorRecvTimers.take(*profile->modelId()))
                timer->cancel();
    }
    runOnMainQueueSync([this, profile, notifyDelegates] {
        for (;;) {
            const TextMessageList shown = textMessagesFromProfile(m_typingIndicatorMessages, profile);
            if (shown.isEmpty())
                return;
            m_typingIndicatorMessages.removeOne(shown.first());
            if (notifyDelegates)
                DravoModel::handlePushObject(shown.first(), QLatin1String(kPushTypeDelete));
        }
    });
}

void TextConversation::invalidateTypingIndicatorRecvTimers()
{
    for (const std::shared_ptr<Timer>& timer : std::as_const(m_typingIndicatorRecvTimers))
        timer->cancel();
    m_typingIndicatorRecvTimers.clear();
}

TextConversation::TextMessageList TextConversation::typingIndicatorMessages() const
{
    return m_typingIndicatorMessages;
}

// Archiving

void TextConversation::encodeWithCoder(KeyedArchiver& coder) const
{
    encodeProperties(coder, conversationArchivedFields());
    coder.encodeObject(lastMessage().get(), kConversationLastMessageKey);
    const QString channel = presenceChannel();
    coder.encodeValue(channel.isNull() ? QVariant() : QVariant(channel), kConversationPresenceChannelKey);
}

void TextConversation::initWithCoder(KeyedUnarchiver& coder)
{
    decodeProperties(coder, conversationArchivedFields());
    if (coder.failed())
        return;
    const std::shared_ptr<KeyedCoding> last = coder.decodeObject(kConversationLastMessageKey);
    const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(last);
    if (last && !message) {
        coder.failWithError(
            QStringLiteral("\"%1\" holds an object that is not a message").arg(kConversationLastMessageKey));
        return;
    }
    setLastMessage(message);
    if (coder.containsValueForKey(kConversationPresenceChannelKey))
        setPresenceChannel(coder.decodeString(kConversationPresenceChannelKey));
}

} // namespace kivo
