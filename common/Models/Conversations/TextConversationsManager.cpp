#include "common/Models/Conversations/TextConversationsManager.h"

#include "common/Categories/AbstractTextConversationArrayAdditions.h"
#include "common/Categories/DravoModelArrayAdditions.h"
#include "common/Categories/ProfileArrayAdditions.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Archive/TextConversationArchive.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "platform/Log.h"

namespace kivo {

namespace {

bool isConversationListEntry(const TextConversation& conversation)
{
    return dynamic_cast<const OpenTextConversation*>(&conversation) != nullptr;
}

QString describeProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    QStringList ids;
    for (const std::shared_ptr<Profile>& profile : profiles)
        ids << (profile ? profile->description() : QStringLiteral("(null)"));
    return QStringLiteral("(") + ids.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

std::shared_ptr<TextConversationsManager> TextConversationsManager::sharedInstance()
{
    static const auto* shared =
        new std::shared_ptr<TextConversationsManager>(std::make_shared<TextConversationsManager>());
    return *shared;
}

TextConversationsManager::TextConversationsManager() = default;

// The device holds its delegates weakly: a manager that is gone is no longer called.
TextConversationsManager::~TextConversationsManager() = default;

void TextConversationsManager::setDevice(const std::shared_ptr<Device>& device)
{
    if (device == m_device)
        return;
    if (m_device)
        m_device->removeDelegate(shared_from_this());
    m_device = device;
    if (m_device) {
        m_device->addDelegate(shared_from_this());
        m_device->subscribe();
    }
}

TextConversationsManager::ConversationList TextConversationsManager::conversations()
{
    if (!m_conversations)
        m_conversations = ConversationList();
    return *m_conversations;
}

void TextConversationsManager::tellDelegate(
    const std::function<void(TextConversationsManagerDelegate&, TextConversationsManager&)>& call)
{
    if (const std::shared_ptr<TextConversationsManagerDelegate> listener = delegate())
        call(*listener, *this);
}

// The list

void TextConversationsManager::replaceConversation(const ConversationPtr& existing, const ConversationPtr& replacement)
{
    ConversationList list = conversations();
    const qsizetype at = list.indexOf(existing);
    if (at < 0)
        list.append(replacement);
    else
        list[at] = replacement;
    m_conversations = list;
}

void TextConversationsManager::addConversation(const ConversationPtr& conversation)
{
    addConversation(conversation, false);
}

void TextConversationsManager::addConversation(const ConversationPtr& conversation, bool updateDelegate)
{
    if (!conversation)
        return;
    const ConversationList list = conversations();
    if (const ConversationPtr existing = findMatchingDravoModel(list, conversation)) {
        if (existing != conversation) {
            const bool existingIsEntry = isConversationListEntry(*existing);
            const bool incomingIsEntry = isConversationListEntry(*conversation);
            if (existingIsEntry && !incomingIsEntry)
                replaceConversation(existing, conversation);
            else if (existingIsEntry || !incomingIsEntry)
                existing->updateModelPropertiesWithModel(*conversation);
            // A list entry never takes the place of the full conversation.
        }
    } else if (const ConversationPtr same = textConversationWithProfiles(list, conversation->profiles())) {
        if (same->isNew()) {
            replaceConversation(same, conversation);
        } else {
            KLOG_ERROR("We've got 2 conversations for the same profiles with different modelIds. \n "
                       "existingConversation: %s, profiles: %s \n conversation: %s, profiles: %s",
                       qPrintable(same->description()), qPrintable(describeProfiles(same->profiles())),
                       qPrintable(conversation->description()), qPrintable(describeProfiles(conversation->profiles())));
            // Both stay as they are: folding one into the other would give the held conversation
            // the other's id. An unsaved one has nothing the saved one lacks.
            if (!conversation->isNew())
                m_conversations = conversations() << conversation;
        }
    } else {
        m_conversations = conversations() << conversation;
    }
    if (updateDelegate) {
        const ConversationList updated = conversations();
        tellDelegate([&updated](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
            listener.didUpdateConversations(manager, updated);
        });
        tellDelegate([&conversation](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
            listener.didLoadConversation(manager, conversation);
        });
    }
}

void TextConversationsManager::mergeConversationsWithConversations(const ConversationList& conversations)
{
    for (const ConversationPtr& conversation : conversations)
        addConversation(conversation);
}

void TextConversationsManager::removeConversation(const ConversationPtr& conversation)
{
    if (!m_conversations)
        return;
    ConversationList list = *m_conversations;
    list.removeAll(conversation);
    m_conversations = list;
}

// Loads

void TextConversationsManager::loadAll()
{
    const auto find = std::make_shared<RecentTextConversation>();
    find->setDelegate(shared_from_this());
    m_findAll = find;
    find->find();
}

void TextConversationsManager::loadConversationWithId(qint64 conversationId)
{
    if (const ConversationPtr held = findDravoModelWithId(conversations(), conversationId)) {
        if (const auto entry = std::dynamic_pointer_cast<OpenTextConversation>(held)) {
            loadConversationFromTab(entry, nullptr, nullptr);
        } else {
            tellDelegate([&held](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
                listener.didLoadConversation(manager, held);
            });
        }
        return;
    }
    const auto find = std::make_shared<TextConversation>();
    find->setModelId(conversationId);
    find->setDelegate(shared_from_this());
    m_findConversations.append(find);
    find->find();
}

void TextConversationsManager::loadConversationFromTab(const std::shared_ptr<OpenTextConversation>& entry,
                                                       TextConversation::ConversationSuccessBlock success,
                                                       DravoModel::FailureBlock failure)
{
    if (!entry)
        return;
    const std::weak_ptr<TextConversationsManager> weakSelf = weak_from_this();
    entry->loadTextConversation(
        [weakSelf, entry, success](const ConversationPtr& loaded) {
            const auto self = weakSelf.lock();
            if (!self || !loaded)
                return;
            ConversationList list = self->conversations();
            list.removeAll(entry);
            list.append(loaded);
            self->m_conversations = list;
            if (success)
                success(loaded);
            const ConversationList updated = self->conversations();
            self->tellDelegate(
                [&updated](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
                    listener.didUpdateConversations(manager, updated);
                });
            self->tellDelegate(
                [&loaded](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
                    listener.didLoadConversation(manager, loaded);
                });
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

void TextConversationsManager::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (!model || model != m_findAll)
        return;
    m_findAll->setDelegate(nullptr);
    m_findAll = nullptr;
    ConversationList incoming;
    for (const ModelPtr& object : objects)
        if (auto conversation = std::dynamic_pointer_cast<TextConversation>(object))
            incoming.append(std::move(conversation));
    // The drafts of the conversations held go to their new copies.
    for (const ConversationPtr& held : conversations()) {
        const AbstractTextConversation::MessagePtr draft = held->draftMessage();
        if (!draft)
            continue;
        for (const ConversationPtr& copy : std::as_const(incoming))
            if (copy->isSameModel(held.get()))
                copy->setDraftMessage(draft);
    }
    mergeConversationsWithConversations(incoming);
    archiveConversations();
    const ConversationList updated = conversations();
    tellDelegate([&updated](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
        listener.didUpdateConversations(manager, updated);
    });
}

void TextConversationsManager::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    const auto find = std::dynamic_pointer_cast<TextConversation>(model);
    if (!find || !m_findConversations.contains(find))
        return;
    m_findConversations.removeAll(find);
    find->setDelegate(nullptr);
    auto loaded = std::dynamic_pointer_cast<TextConversation>(object);
    if (!loaded)
        loaded = find;
    addConversation(loaded, true);
    archiveConversation(loaded);
}

void TextConversationsManager::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    (void)error;
    if (!model)
        return;
    if (model == m_findAll) {
        m_findAll->setDelegate(nullptr);
        m_findAll = nullptr;
        return;
    }
    if (const auto find = std::dynamic_pointer_cast<TextConversation>(model);
        find && m_findConversations.contains(find)) {
        m_findConversations.removeAll(find);
        find->setDelegate(nullptr);
    }
}

// Pushes

void TextConversationsManager::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    const auto message = std::dynamic_pointer_cast<TextMessage>(object);
    if (!model || model != m_device || !message)
        return;
    deviceDidPushMessage(message, type);
}

void TextConversationsManager::deviceDidPushMessage(const std::shared_ptr<TextMessage>& message, const QString& type)
{
    TextMessageArchive::archiveTextMessage(message);
    const auto nested = std::dynamic_pointer_cast<TextConversation>(message->conversationRecord());
    if (!nested) {
        KLOG_WARNING("pushed %s names no conversation; ignored", qPrintable(message->description()));
        return;
    }
    ConversationPtr conversation = findMatchingDravoModel(conversations(), nested);
    if (conversation) {
        conversation->setProfiles(nested->profiles());
        conversation->setUnreadCounts(nested->unreadCounts());
        conversation->setUnreadMissedCallCounts(nested->unreadMissedCallCounts());
        conversation->setLockVersion(nested->lockVersion());
        conversation->setLastMessage(message);
    } else {
        conversation = nested;
    }
    addConversation(conversation);

    if ((type == QLatin1String(kPushTypeCreate) && !message->isOutgoing()) || message->autoOpenTab())
        tellDelegate(
            [&message, &conversation](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
                listener.didRecieveMessage(manager, message, conversation);
            });
    tellDelegate([&conversation](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
        listener.didUpdateConversation(manager, conversation);
    });
    const ConversationList updated = conversations();
    tellDelegate([&updated](TextConversationsManagerDelegate& listener, TextConversationsManager& manager) {
        listener.didUpdateConversations(manager, updated);
    });
}

void TextConversationsManager::modelDidConnect(const ModelPtr& model)
{
    if (!model || model != m_device)
        return;
    for (const ConversationPtr& conversation : conversations())
        conversation->markAllMessagesDelivered();
}

// Archive

void TextConversationsManager::archiveConversation(const ConversationPtr& conversation)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const std::shared_ptr<ManagedObjectContext> context = manager.backgroundObjectContext();
    context->performBlock([&manager, context, conversation] {
        TextConversationArchive::archiveTextConversation(conversation, context);
        manager.saveContext(context);
    });
}

void TextConversationsManager::archiveConversations()
{
    // A copy of the list as it is now; the background context works on it alone.
    const ConversationList snapshot = conversations();
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const std::shared_ptr<ManagedObjectContext> context = manager.backgroundObjectContext();
    context->performBlock([&manager, context, snapshot] {
        for (const ConversationPtr& conversation : snapshot)
            TextConversationArchive::archiveTextConversation(conversation, context);
        manager.saveContext(context);
    });
}

TextConversationsManager::ConversationList TextConversationsManager::archivedConversations() const
{
    ConversationList archived;
    for (const ModelPtr& record : TextConversationArchive::allTextConversations())
        if (auto conversation = std::dynamic_pointer_cast<TextConversation>(record))
            archived.append(std::move(conversation));
    return textConversationsSortedByLastMessageIdReverse(archived);
}

unsigned TextConversationsManager::unreadCount()
{
    unsigned total = 0;
    for (const ConversationPtr& conversation : conversations())
        total += conversation->unreadCount();
    return total;
}

void TextConversationsManager::reset()
{
    for (const ConversationPtr& conversation : m_conversations.value_or(ConversationList())) {
        conversation->unsubscribe();
        conversation->invalidateTypingIndicatorRecvTimers();
    }
    if (m_device) {
        m_device->removeDelegate(shared_from_this());
        m_device->unsubscribe();
        m_device = nullptr;
    }
    m_conversations = std::nullopt;
}

} // namespace kivo
