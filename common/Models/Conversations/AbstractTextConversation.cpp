/*
 * Keeps a conversation's message list, saves its outgoing messages one at a time and tracks the
 * page loads that fill the list. A queued message goes through processMessageQueue to a save,
 * whose callbacks tell the delegates and then start the next one. A page load remembers its loader
 * until an answer or failure is matched to it by identity. The re-entrant conversation lock guards
 * the queue, the first-page find and the sends noted during it; the property lock guards the list,
 * the draft, the participants and the other plain values.
 */
#include "common/Models/Conversations/AbstractTextConversation.h"

#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Archive/DraftMessageArchive.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/ProfileArrayAdditions.h"

#include <QDateTime>

#include <set>

namespace kivo {

AbstractTextConversation::MessageList AbstractTextConversation::messages()
{
    {
        std::lock_guard lock(propertyMutex());
        if (m_messages)
            return *m_messages;
        // Stored before the load starts, so that a read made during the load finds a list and
        // starts no second one.
        m_messages = MessageList();
    }
    // Called with the property lock released, because loading reads the jump id, which takes that
    // same lock.
    loadMessagesFirstPage();
    // The list is read again, since the load may already have stored messages.
    std::lock_guard lock(propertyMutex());
    return m_messages.value_or(MessageList());
}

void AbstractTextConversation::setMessages(const MessageList& messages)
{
    std::lock_guard lock(propertyMutex());
    m_messages = messages;
}

std::optional<AbstractTextConversation::MessageList> AbstractTextConversation::messageQueue() const
{
    std::lock_guard lock(m_conversationLock);
    return m_messageQueue;
}

// Only replaces the waiting messages; nothing is sent until processMessageQueue runs.
void AbstractTextConversation::setMessageQueue(const std::optional<MessageList>& queue)
{
    std::lock_guard lock(m_conversationLock);
    m_messageQueue = queue;
}

void AbstractTextConversation::enqueueMessage(const MessagePtr& message)
{
    std::lock_guard lock(m_conversationLock);
    MessageList queue = m_messageQueue.value_or(MessageList());
    queue.append(message);
    m_messageQueue = queue;
    // Takes the conversation lock a second time, which works only because it is re-entrant.
    processMessageQueue();
}

void AbstractTextConversation::processMessageQueue()
{
    std::lock_guard lock(m_conversationLock);
    if (!m_messageQueue || m_messageQueue->isEmpty() || m_isSendingMessage)
        return;
    // The message leaves the queue before its save starts, so the queue holds waiting messages
    // only. With A and B queued, A is taken and B stays until A's callback processes the queue
    // again.
    const MessagePtr message = m_messageQueue->first();
    m_isSendingMessage = true;
    MessageList rest = *m_messageQueue;
    rest.removeFirst();
    m_messageQueue = rest;
    // A null entry is dropped and the next one tried. The flag has to be lowered first, or the
    // nested call would return at its busy test.
    if (!message) {
        m_isSendingMessage = false;
        processMessageQueue();
        return;
    }
    // Set before the save starts, because messageSaveWasConsumed compares against this pointer to
    // recognise the queue's own message.
    m_messageBeingSent = message.get();
    // The callbacks keep the conversation alive until they have run.
    const auto self = std::static_pointer_cast<AbstractTextConversation>(shared_from_this());
    // The callbacks also hold the message, which by now is no longer in the queue.
    message->saveWithRetries(
        2, 10.0, [self, message](const ModelPtr& saved, const ModelList&) { self->messageDidSave(message, saved); },
        [self, message](const DravoModelError& error) { self->messageDidFail(message, error); });
    // A first page requested before this save may lack the message, and that page replaces the
    // whole list; noting the message lets firstPageDidLoad put it back.
    if (m_findAll)
        m_findAllMerges.append(message);
}

// Delegates get the record the save returned, or the sent message when it returned none. They are
// told while the sending flag is still up, so a message they enqueue waits in the queue until the
// last line here processes it.
void AbstractTextConversation::messageDidSave(const MessagePtr& message, const ModelPtr& saved)
{
    const ModelPtr self = shared_from_this();
    const ModelPtr object = saved ? saved : message;
    if (const auto primary = delegate())
        primary->didLoadObject(self, object);
    if (const auto multicast = multicastDelegate())
        multicast->invoke([self, object](DravoModelDelegate& each) { each.didLoadObject(self, object); });
    sendingDidEnd();
    processMessageQueue();
}

void AbstractTextConversation::messageDidFail(const MessagePtr& message, const DravoModelError& error)
{
    // Both the error flag and the fresh date are for records never saved; a failed save of an
    // existing one leaves its date alone.
    if (message->isNew()) {
        message->setError(true);
        message->setCreatedAt(QDateTime::currentDateTime());
    }
    // Read and written through the virtual accessors, so a subclass with its own storage is
    // updated too. The removal compares pointers, so another object with the same id would stay.
    MessageList remaining = messages();
    remaining.removeAll(message);
    setMessages(remaining);
    // The model reported is the message, unlike a successful save, which reports the conversation
    // with the message as its object.
    const ModelPtr failed = message;
    if (const auto primary = delegate())
        primary->didFailWithError(failed, error);
    if (const auto multicast = multicastDelegate())
        multicast->invoke([failed, error](DravoModelDelegate& each) { each.didFailWithError(failed, error); });
    sendingDidEnd();
    processMessageQueue();
}

void AbstractTextConversation::sendingDidEnd()
{
    {
        std::lock_guard lock(m_conversationLock);
        // Cleared before the flag is lowered. Once the flag is down another thread may start the
        // next save and set this pointer, and a later clear would erase it.
        m_messageBeingSent = nullptr;
    }
    m_isSendingMessage = false;
}

void AbstractTextConversation::messageSaveWasConsumed(const AbstractTextMessage& message)
{
    std::lock_guard lock(m_conversationLock);
    // A message saved outside the queue, or one whose callback has already ended the send, does
    // not match and changes nothing.
    if (m_messageBeingSent != &message)
        return;
    m_messageBeingSent = nullptr;
    m_isSendingMessage = false;
}

ModelPtr AbstractTextConversation::findAll() const
{
    std::lock_guard lock(m_conversationLock);
    return m_findAll;
}

void AbstractTextConversation::setFindAll(const ModelPtr& find)
{
    std::lock_guard lock(m_conversationLock);
    m_findAll = find;
}

AbstractTextConversation::MessageList AbstractTextConversation::findAllMerges() const
{
    std::lock_guard lock(m_conversationLock);
    return m_findAllMerges;
}

void AbstractTextConversation::firstPageDidLoad(const MessageList& page)
{
    MessageList merges;
    {
        // Taking the noted sends and ending the find happen under one lock, so no send can be
        // noted in between and then linger for a later page.
        std::lock_guard lock(m_conversationLock);
        merges = m_findAllMerges;
        m_findAllMerges.clear();
        m_findAll = nullptr;
    }
    // For example, a page with ids 5, 6 and 7 and a noted send saved as 8 give 5, 6, 7, 8; had the
    // page already contained 8, that entry would be updated instead of added twice.
    MessageList list = page;
    for (const MessagePtr& merged : merges)
        list = modelsWithUpdatedModel(list, merged);
    setMessages(modelsSortedById(list));
}

void AbstractTextConversation::firstPageDidFail()
{
    // The message list itself is not touched, so what was shown stays.
    std::lock_guard lock(m_conversationLock);
    m_findAll = nullptr;
    m_findAllMerges.clear();
}

void AbstractTextConversation::noteFirstPageMerge(const MessagePtr& message)
{
    std::lock_guard lock(m_conversationLock);
    // Without a find in flight nothing is noted, since no page is coming that could drop the
    // message.
    if (m_findAll)
        m_findAllMerges.append(message);
}

// Paging

ModelPtr AbstractTextConversation::loadFirstPageWith(const LoaderFactory& makeLoader)
{
    // Done before the test below, so newer pages may be asked for again even when a find is
    // already running and this call returns null.
    clearStopLoadingPreviousPage();
    if (findAll())
        return nullptr;
    m_page = 1;
    const MessagePtr loader = makeLoader();
    // Stored before the find starts, so that pageLoadOf can recognise its answer however early it
    // comes.
    setFindAll(loader);
    QVariantMap params;
    if (const std::optional<qint64> jump = jumpToId())
        params.insert(QStringLiteral("jump"), *jump);
    loader->findWithParams(params);
    return loader;
}

ModelPtr AbstractTextConversation::loadNextPageWith(const LoaderFactory& makeLoader)
{
    if (m_loadPage)
        return nullptr;
    const std::optional<qint64> jump = jumpToId();
    const MessageList shown = messages();
    // Jump mode asks relative to the oldest message shown, so without an id on the first entry
    // there is nothing to ask from. With ids 40 to 60 shown, the request is "before" 40.
    if (jump && (shown.isEmpty() || !shown.first() || !shown.first()->modelId()))
        return nullptr;
    const MessagePtr loader = makeLoader();
    m_loadPage = loader;
    QVariantMap params;
    if (jump) {
        params.insert(QStringLiteral("before"), *shown.first()->modelId());
    } else {
        // The number is raised before the answer is known: after the first page it goes from 1 to
        // 2, and pageLoadDidFail takes it back on failure. An empty list starts again at page 1.
        m_page = shown.isEmpty() ? 1 : m_page + 1;
        params.insert(QStringLiteral("page"), m_page);
    }
    loader->findWithParams(params);
    return loader;
}

ModelPtr AbstractTextConversation::loadPreviousPageWith(const LoaderFactory& makeLoader,
                                                        const std::function<std::optional<qint64>()>& newestShown)
{
    // The cheap tests come first, so newestShown is not called in normal paging, during a running
    // load or after an empty newer page.
    if (m_loadPreviousPage || !jumpToId() || m_stopLoadingPreviousPage)
        return nullptr;
    const std::optional<qint64> newest = newestShown();
    if (!newest)
        return nullptr;
    const MessagePtr loader = makeLoader();
    m_loadPreviousPage = loader;
    loader->findWithParams({{QStringLiteral("after"), QString::number(*newest)}});
    return loader;
}

AbstractTextConversation::PageLoad AbstractTextConversation::pageLoadOf(const ModelPtr& model) const
{
    // Must come first: idle loader slots are null, so a null model would otherwise match one of
    // them and pass for a next page.
    if (!model)
        return PageLoad::None;
    if (model == m_loadPage)
        return PageLoad::Next;
    if (model == m_loadPreviousPage)
        return PageLoad::Previous;
    if (model == findAll())
        return PageLoad::First;
    return PageLoad::None;
}

void AbstractTextConversation::nextOrPreviousPageDidLoad(PageLoad kind, bool empty)
{
    // Only an empty newer page sets the stop; an empty older page leaves paging as it is. The next
    // first-page load lifts it.
    if (kind == PageLoad::Previous && empty)
        m_stopLoadingPreviousPage = true;
}

void AbstractTextConversation::pageLoadDidEnd(const ModelPtr& model)
{
    // Handles the next and previous loaders only; the first-page find is ended by firstPageDidLoad
    // or firstPageDidFail.
    if (model && model == m_loadPage)
        m_loadPage = nullptr;
    if (model && model == m_loadPreviousPage)
        m_loadPreviousPage = nullptr;
}

int AbstractTextConversation::pageLoadDidFail(const ModelPtr& model)
{
    switch (pageLoadOf(model)) {
    case PageLoad::First: firstPageDidFail(); return RetrieveMessageDelegate::FirstPage;
    case PageLoad::Next:
        m_loadPage = nullptr;
        // If page 3 fails, the number returns to 2 and the next call asks for 3 again. Page 1 is
        // not lowered, which keeps the number from reaching 0, and jump mode never raised it.
        if (!jumpToId() && m_page != 1)
            --m_page;
        return RetrieveMessageDelegate::NextPage;
    case PageLoad::Previous: m_loadPreviousPage = nullptr; return RetrieveMessageDelegate::PreviousPage;
    case PageLoad::None: break;
    }
    return -1;
}

void AbstractTextConversation::clearStopLoadingPreviousPage()
{
    m_stopLoadingPreviousPage = false;
}

void AbstractTextConversation::replaceArchivedMessages(
    const MessageList& snapshot, std::function<void(qint64 conversationId, const ArchiveContext& context)> clear,
    std::function<void(const MessagePtr& message, qint64 conversationId, const ArchiveContext& context)> write)
{
    // The archive is keyed by the conversation's id, so an unsaved conversation writes nothing.
    const std::optional<qint64> id = modelId();
    if (!id)
        return;
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const ArchiveContext context = manager.backgroundObjectContext();
    // The block works on copies of the id, the snapshot and both callbacks, so later changes to
    // the list do not reach it. An empty snapshot still runs the clear and leaves no archived
    // messages.
    context->performBlock([&manager, context, snapshot, conversationId = *id, clear, write] {
        clear(conversationId, context);
        for (const MessagePtr& message : snapshot)
            write(message, conversationId, context);
        manager.saveContext(context);
    });
}

QList<std::shared_ptr<Profile>> AbstractTextConversation::profiles() const
{
    std::lock_guard lock(propertyMutex());
    return m_profiles;
}

void AbstractTextConversation::setProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    std::lock_guard lock(propertyMutex());
    m_profiles = profiles;
}

AbstractTextConversation::MessagePtr AbstractTextConversation::lastMessage() const
{
    std::lock_guard lock(propertyMutex());
    return m_lastMessage;
}

void AbstractTextConversation::setLastMessage(const MessagePtr& message)
{
    std::lock_guard lock(propertyMutex());
    m_lastMessage = message;
}

std::optional<qint64> AbstractTextConversation::jumpToId() const
{
    std::lock_guard lock(propertyMutex());
    return m_jumpToId;
}

void AbstractTextConversation::setJumpToId(std::optional<qint64> messageId)
{
    std::lock_guard lock(propertyMutex());
    m_jumpToId = messageId;
}

bool AbstractTextConversation::jumpToIdFlashed() const
{
    std::lock_guard lock(propertyMutex());
    return m_jumpToIdFlashed;
}

void AbstractTextConversation::setJumpToIdFlashed(bool flashed)
{
    std::lock_guard lock(propertyMutex());
    m_jumpToIdFlashed = flashed;
}

bool AbstractTextConversation::typingIndicator() const
{
    std::lock_guard lock(propertyMutex());
    return m_typingIndicator;
}

void AbstractTextConversation::setTypingIndicator(bool typing)
{
    std::lock_guard lock(propertyMutex());
    m_typingIndicator = typing;
}

bool AbstractTextConversation::isFirstPageLoaded() const
{
    std::lock_guard lock(propertyMutex());
    return m_isFirstPageLoaded;
}

void AbstractTextConversation::setFirstPageLoaded(bool loaded)
{
    std::lock_guard lock(propertyMutex());
    m_isFirstPageLoaded = loaded;
}

AbstractTextConversation::MessagePtr AbstractTextConversation::draftMessage() const
{
    std::lock_guard lock(propertyMutex());
    return m_draftMessage;
}

void AbstractTextConversation::setDraftMessage(const MessagePtr& draft)
{
    std::lock_guard lock(propertyMutex());
    m_draftMessage = draft;
}

void AbstractTextConversation::saveDraftMessageWithAttributedString(const AttributedString& string,
                                                                    const std::shared_ptr<Attachment>& attachment)
{
    // Stays null when both parts are missing, and storing that null drops the earlier draft from
    // memory.
    MessagePtr draft;
    if (!string.isNull() || attachment) {
        draft = std::make_shared<AbstractTextMessage>();
        draft->setRawContentAttributedString(string);
        draft->setAttachment(attachment);
    }
    setDraftMessage(draft);
    // Only a draft is archived: having none leaves an archived one in place.
    if (draft && !isNew())
        DraftMessageArchive::saveDraftMessageWithMessage(draft, shared_from_this());
}

AbstractTextConversation::MessagePtr AbstractTextConversation::loadDraftMessage()
{
    const ModelPtr archived =
        DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(shared_from_this());
    // Moving the draft into memory matters because the archive has just given it up; a second call
    // still finds it there. With nothing archived, the draft in memory is kept.
    if (const auto draft = std::dynamic_pointer_cast<AbstractTextMessage>(archived))
        setDraftMessage(draft);
    return draftMessage();
}

void AbstractTextConversation::clearDraftMessage()
{
    setDraftMessage(nullptr);
    // Called for the removal alone; the loaded draft is discarded.
    DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(shared_from_this());
}

std::shared_ptr<Device> AbstractTextConversation::device() const
{
    std::lock_guard lock(propertyMutex());
    return m_device;
}

void AbstractTextConversation::setDevice(const std::shared_ptr<Device>& device)
{
    // Needs the conversation to be owned by a shared pointer already, so this cannot be called
    // from a constructor.
    const auto conversation = std::static_pointer_cast<AbstractTextConversation>(shared_from_this());
    if (const std::shared_ptr<Device> previous = this->device())
        previous->removeDelegate(conversation);
    {
        std::lock_guard lock(propertyMutex());
        m_device = device;
    }
    if (device) {
        // Listening starts before subscribing, so nothing the subscription brings is missed.
        device->addDelegate(conversation);
        device->subscribe();
    }
}

std::shared_ptr<RetrieveMessageDelegate> AbstractTextConversation::retrieveMessageDelegate() const
{
    std::lock_guard lock(propertyMutex());
    // The delegate is held weakly, so this is null once its owner has let it go.
    return m_retrieveMessageDelegate.lock();
}

void AbstractTextConversation::setRetrieveMessageDelegate(const std::shared_ptr<RetrieveMessageDelegate>& delegate)
{
    std::lock_guard lock(propertyMutex());
    m_retrieveMessageDelegate = delegate;
}

std::optional<QList<qint64>> AbstractTextConversation::profileIds() const
{
    QList<qint64> ids;
    // Profiles without an id are left out. This base version always returns a list, possibly an
    // empty one.
    for (const std::shared_ptr<Profile>& profile : profiles())
        if (profile && profile->modelId())
            ids.append(*profile->modelId());
    return ids;
}

bool AbstractTextConversation::hasSameProfiles(const QList<std::shared_ptr<Profile>>& profiles) const
{
    const QList<std::shared_ptr<Profile>> others = profilesNotCurrentUser(profiles);
    const std::optional<QList<qint64>> ids = profileIds();
    // Reached only when a subclass has no id list; the profile objects are compared instead.
    if (!ids)
        return containsSameModelIds(profilesNotCurrentUser(this->profiles()), others, false);
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::optional<qint64> currentId = current ? current->profileId() : std::nullopt;
    // Sets make order and duplicates irrelevant. With ids 3, 7 and 9, the signed-in user being 7,
    // and profiles 9 and 3 given, both sides become 3 and 9 and match.
    std::set<std::optional<qint64>> mine;
    for (const qint64 id : *ids)
        if (id != currentId)
            mine.insert(id);
    std::set<std::optional<qint64>> theirs;
    // A given profile without an id is entered as an empty value, which the other set cannot
    // contain, so the result is then false.
    for (const std::shared_ptr<Profile>& profile : others)
        theirs.insert(profile ? profile->modelId() : std::nullopt);
    return mine == theirs;
}

QString AbstractTextConversation::alertBody() const
{
    // Uses the virtual accessor, so a subclass that answers from its own list is respected; with
    // no message the text is a null string.
    const MessagePtr message = lastMessage();
    return message ? message->alertBody() : QString();
}

} // namespace kivo
