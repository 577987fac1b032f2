/*
 * Keeps one in-memory list of conversations and funnels loads, pushes and direct additions into it
 * through a single merge routine. That routine is a template over how held conversations are
 * found: a linear search for one addition, a temporary index for a whole list. Answers from the
 * service and the device arrive through the delegate callbacks, which first check that the sender
 * is a record the manager is waiting for or its current device. The list is changed before the
 * delegate is told, so a listener that asks for it sees the new state. Archiving is queued on a
 * background context.
 */
#include "common/Models/Conversations/TextConversationsManager.h"

#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Archive/TextConversationArchive.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/AbstractTextConversationArrayAdditions.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "platform/Log.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace kivo {

namespace {

using ConversationPtr = std::shared_ptr<TextConversation>;
using ConversationList = TextConversationsManager::ConversationList;
// The ids of a conversation's participants other than the signed-in user, sorted, each once.
using ParticipantKey = QList<qint64>;

// List entries are told apart by their runtime type, OpenTextConversation. The cast is made on a
// pointer because a failed cast then gives null, where one on a reference would throw.
bool isConversationListEntry(const TextConversation& conversation)
{
    return dynamic_cast<const OpenTextConversation*>(&conversation) != nullptr;
}

// Makes lists that name the same people equal, whatever their order or repeats. With ids 9, 4, 9,
// 7 and me = 7, removing 7 leaves 9, 4, 9, sorting gives 4, 9, 9 and the key is 4, 9. Without a
// signed-in id nothing is taken out. The list is taken by value, so the caller's ids stay as they
// are.
ParticipantKey participantKey(QList<qint64> ids, std::optional<qint64> me)
{
    if (me)
        ids.removeAll(*me);
    std::sort(ids.begin(), ids.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

ParticipantKey participantKey(const QList<std::shared_ptr<Profile>>& profiles, std::optional<qint64> me)
{
    QList<qint64> ids;
    // Null profiles and profiles without an id add nothing to the key. Two different sets of
    // profiles can therefore share a key, which is one reason a look-up still runs the full test
    // on its candidates.
    for (const std::shared_ptr<Profile>& profile : profiles)
        if (profile && profile->modelId())
            ids.append(*profile->modelId());
    return participantKey(std::move(ids), me);
}

// Where the held conversations are, by object, by id and by participants, while conversations are
// merged into the list: each look-up reads a few candidates instead of the whole list. A candidate
// is still checked with the same test as a search of the whole list (same record, same profiles),
// and candidates are kept in list order, so a look-up finds what that search would. The keys are
// necessary conditions of those tests: the same record has the same object or the same id; the
// same profiles have the same ids other than the signed-in user's. The index holds only while the
// list changes through it; it is made for each merge and dropped after it, since held
// conversations change their ids and participants outside the manager.
class ConversationIndex {
public:
    explicit ConversationIndex(const ConversationList& list)
    {
        const std::shared_ptr<Profile> current = Session::currentProfile();
        // Must be set before the loop below, since add() builds participant keys with it. Held and
        // looked-up keys leave out the same id only because both use this one value.
        m_me = current ? current->profileId() : std::nullopt;
        m_entries.reserve(std::size_t(list.size()));
        m_byObject.reserve(list.size());
        m_byId.reserve(list.size());
        m_byParticipants.reserve(list.size());
        for (qsizetype at = 0; at < list.size(); ++at) {
            m_entries.emplace_back();
            add(at, list.at(at));
        }
    }

    // The first held conversation that is the same record as `conversation`, or -1.
    qsizetype sameRecord(const ConversationList& list, const ConversationPtr& conversation) const
    {
        // A position found by object is only an upper bound: an earlier conversation with the same
        // id would win in a search from the front. If the object is at 5 and its id is listed at 2
        // and 5, position 2 is tested and returned if it matches; otherwise the loop stops at 5
        // and 5 is returned. A conversation without an id can be found by object alone.
        qsizetype found = m_byObject.value(conversation.get(), -1);
        if (const std::optional<qint64> id = conversation->modelId()) {
            const DravoModelTest same = modelEqualToModelBlock(conversation);
            for (const qsizetype at : m_byId.value(*id)) {
                if (found >= 0 && at >= found)
                    break;
                if (same(list.at(at).get())) {
                    found = at;
                    break;
                }
            }
        }
        return found;
    }

    // The first held conversation with these participants, or -1.
    qsizetype sameProfiles(const ConversationList& list, const QList<std::shared_ptr<Profile>>& profiles) const
    {
        const DravoModelTest same = textConversationHasProfilesBlock(profiles);
        // Positions in a bucket ascend, so the first one that passes the test is the first in the
        // list. An unknown key gives an empty bucket and the result is -1.
        for (const qsizetype at : m_byParticipants.value(participantKey(profiles, m_me)))
            if (same(list.at(at).get()))
                return at;
        return -1;
    }

    // After list[at] changed (another conversation there, or new values).
    void update(qsizetype at, const ConversationPtr& conversation)
    {
        // remove() works from the keys stored in the entry, not from the conversation, whose id or
        // participants may already have changed. Removing before adding is needed because add()
        // overwrites those stored keys.
        remove(at);
        add(at, conversation);
    }

    // After `conversation` was appended.
    void append(const ConversationPtr& conversation)
    {
        // Call once after each append to the list, so that entry number and list position stay
        // equal.
        m_entries.emplace_back();
        add(qsizetype(m_entries.size()) - 1, conversation);
    }

private:
    // The keys under which a position was last filed. They are kept so that remove() finds the
    // right buckets after the conversation itself has changed. The object pointer serves only as
    // an identity and is never dereferenced.
    struct Entry {
        const TextConversation* object = nullptr;
        std::optional<qint64> id;
        ParticipantKey participants;
    };

    // Inserts a position so that the bucket stays ascending, which both look-ups rely on. Putting
    // 5 into 1, 4, 6 gives 1, 4, 5, 6. Simply appending would break the order when update() files
    // an early position under a new key.
    static void insertSorted(QList<qsizetype>& positions, qsizetype at)
    {
        positions.insert(std::lower_bound(positions.begin(), positions.end(), at), at);
    }

    // The key under which a held conversation is found by participants: by its participants' ids
    // where it has them (a list entry has nothing else), else by its profiles.
    ParticipantKey heldKey(const TextConversation& conversation) const
    {
        if (const std::optional<QList<qint64>> ids = conversation.profileIds())
            return participantKey(*ids, m_me);
        return participantKey(conversation.profiles(), m_me);
    }

    void add(qsizetype at, const ConversationPtr& conversation)
    {
        Entry& entry = m_entries[std::size_t(at)];
        entry.object = conversation.get();
        entry.id = conversation->modelId();
        entry.participants = heldKey(*conversation);
        // The first position of an object that is held twice.
        if (!m_byObject.contains(entry.object) || m_byObject.value(entry.object) > at)
            m_byObject.insert(entry.object, at);
        if (entry.id)
            insertSorted(m_byId[*entry.id], at);
        insertSorted(m_byParticipants[entry.participants], at);
    }

    void remove(qsizetype at)
    {
        const Entry& entry = m_entries[std::size_t(at)];
        if (m_byObject.value(entry.object, -1) == at)
            m_byObject.remove(entry.object);
        if (entry.id) {
            QList<qsizetype>& positions = m_byId[*entry.id];
            positions.removeOne(at);
            // Emptied buckets are dropped, here and for participants below, so that keys no longer
            // in use do not pile up during a long merge.
            if (positions.isEmpty())
                m_byId.remove(*entry.id);
        }
        QList<qsizetype>& positions = m_byParticipants[entry.participants];
        positions.removeOne(at);
        if (positions.isEmpty())
            m_byParticipants.remove(entry.participants);
    }

    std::optional<qint64> m_me;
    std::vector<Entry> m_entries;
    QHash<const TextConversation*, qsizetype> m_byObject;
    QHash<qint64, QList<qsizetype>> m_byId;
    QHash<ParticipantKey, QList<qsizetype>> m_byParticipants;
};

// Text for the error log in merge(): the descriptions joined by commas in parentheses, with
// "(null)" for a null profile and "()" for an empty list.
QString describeProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    QStringList ids;
    for (const std::shared_ptr<Profile>& profile : profiles)
        ids << (profile ? profile->description() : QStringLiteral("(null)"));
    return QStringLiteral("(") + ids.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Finds held conversations by searching the whole list, as for one conversation alone, where
// making the index would cost more than the search.
class ListSearch {
public:
    static qsizetype sameRecord(const ConversationList& list, const ConversationPtr& conversation)
    {
        // No match gives a null pointer, and indexOf then returns -1 because null conversations
        // are kept out of the held list.
        return list.indexOf(findMatchingDravoModel(list, conversation));
    }
    static qsizetype sameProfiles(const ConversationList& list, const QList<std::shared_ptr<Profile>>& profiles)
    {
        return list.indexOf(textConversationWithProfiles(list, profiles));
    }
    // Nothing to keep up to date here; update and append exist because merge() calls them on
    // either finder.
    static void update(qsizetype, const ConversationPtr&) { }
    static void append(const ConversationPtr&) { }
};

// Merges one conversation into the held list by the manager's rules, finding held conversations
// through `finder` (a ConversationIndex or a ListSearch).
template <class Finder>
void merge(ConversationList& list, Finder& index, const ConversationPtr& conversation)
{
    // The record is looked for first and the participants only if that fails, so a conversation
    // already held under its id is never treated as a rival for the same people.
    if (const qsizetype at = index.sameRecord(list, conversation); at >= 0) {
        const ConversationPtr existing = list.at(at);
        // The very same object is already in the list; there is nothing to copy and the index is
        // left alone.
        if (existing == conversation)
            return;
        const bool existingIsEntry = isConversationListEntry(*existing);
        const bool incomingIsEntry = isConversationListEntry(*conversation);
        // Four cases: a held entry and an incoming full conversation swap the pointer; two entries
        // or two full ones copy the values into the held object, so pointers others keep to it
        // stay current; a held full conversation and an incoming entry change nothing.
        if (existingIsEntry && !incomingIsEntry)
            list[at] = conversation;
        else if (existingIsEntry || !incomingIsEntry)
            existing->updateModelPropertiesWithModel(*conversation);
        // A list entry never takes the place of the full conversation.
        index.update(at, list.at(at));
    } else if (const qsizetype same = index.sameProfiles(list, conversation->profiles()); same >= 0) {
        const ConversationPtr held = list.at(same);
        // The held conversation has not been saved, so the incoming one takes its position in the
        // list. The object changes here, unlike an update in place: pointers to the unsaved
        // conversation no longer refer to a held one.
        if (held->isNew()) {
            list[same] = conversation;
            index.update(same, conversation);
        } else {
            KLOG_ERROR("We've got 2 conversations for the same profiles with different modelIds. \n "
                       "existingConversation: %s, profiles: %s \n conversation: %s, profiles: %s",
                       qPrintable(held->description()), qPrintable(describeProfiles(held->profiles())),
                       qPrintable(conversation->description()), qPrintable(describeProfiles(conversation->profiles())));
            // Both stay as they are: folding one into the other would give the held conversation
            // the other's id. An unsaved one has nothing the saved one lacks.
            if (!conversation->isNew()) {
                list.append(conversation);
                index.append(conversation);
            }
        }
    } else {
        list.append(conversation);
        index.append(conversation);
    }
}

} // namespace

std::shared_ptr<TextConversationsManager> TextConversationsManager::sharedInstance()
{
    // The shared pointer is allocated once and never deleted, so the manager is not destroyed
    // during static destruction at exit, when objects it uses might already be gone.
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
    // shared_from_this() needs the manager to be owned by a shared_ptr and throws otherwise, so an
    // instance on the stack cannot be given a device.
    if (m_device)
        m_device->removeDelegate(shared_from_this());
    m_device = device;
    if (m_device) {
        // Listening starts before subscribing, so that an event raised during subscribe() already
        // reaches the manager. Passing null just leaves the manager without a device.
        m_device->addDelegate(shared_from_this());
        m_device->subscribe();
    }
}

TextConversationsManager::ConversationList TextConversationsManager::conversations()
{
    // Creates the list on first use and again after reset(). The result is a copy of the list
    // holding the same conversation objects, so callers can go through it while the manager
    // changes its own.
    if (!m_conversations)
        m_conversations = ConversationList();
    return *m_conversations;
}

void TextConversationsManager::tellDelegate(
    const std::function<void(TextConversationsManagerDelegate&, TextConversationsManager&)>& call)
{
    // Locking the weak pointer keeps the listener alive for the length of the call. With no
    // delegate, or one that is gone, nothing happens.
    if (const std::shared_ptr<TextConversationsManagerDelegate> listener = delegate())
        call(*listener, *this);
}

// The list

void TextConversationsManager::addConversation(const ConversationPtr& conversation)
{
    addConversation(conversation, false);
}

void TextConversationsManager::addConversation(const ConversationPtr& conversation, bool updateDelegate)
{
    if (!conversation)
        return;
    // Called for its side effect: it makes sure m_conversations holds a list before it is
    // dereferenced.
    conversations();
    ListSearch search;
    merge(*m_conversations, search, conversation);
    if (updateDelegate) {
        // The delegate gets a separate copy, so a listener that adds or removes conversations
        // during the call does not change the list it is reading.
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
    // The parameter hides the method of the same name, hence this->. The call creates the list if
    // there is none yet.
    this->conversations();
    // One index serves the whole loop, and each merge sees the results of those before it: two
    // incoming copies with the same id end up as one held conversation. Nothing else may change
    // the list while the index is in use.
    ConversationIndex index(*m_conversations);
    for (const ConversationPtr& conversation : conversations)
        if (conversation)
            merge(*m_conversations, index, conversation);
}

void TextConversationsManager::removeConversation(const ConversationPtr& conversation)
{
    if (!m_conversations)
        return;
    ConversationList list = *m_conversations;
    // Removes by pointer: another object with the same id stays in the list.
    list.removeAll(conversation);
    m_conversations = list;
}

// Loads

void TextConversationsManager::loadAll()
{
    const auto find = std::make_shared<RecentTextConversation>();
    find->setDelegate(shared_from_this());
    // Stored before find() starts, so that an answer is recognised however soon it comes. A second
    // call replaces the record, and an answer to the earlier one is then ignored by
    // didLoadObjects.
    m_findAll = find;
    find->find();
}

void TextConversationsManager::loadConversationWithId(qint64 conversationId)
{
    // A full conversation that is held is reported at once, without a request. Only a list entry
    // or an unknown id leads to a load.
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
    // The list keeps the find record alive and marks it as expected; didLoadObject and
    // didFailWithError ignore conversations that are not in it.
    m_findConversations.append(find);
    find->find();
}

void TextConversationsManager::loadConversationFromTab(const std::shared_ptr<OpenTextConversation>& entry,
                                                       TextConversation::ConversationSuccessBlock success,
                                                       DravoModel::FailureBlock failure)
{
    if (!entry)
        return;
    // The callback holds the manager weakly, so a pending load does not keep it alive; if it is
    // gone when the answer comes, the callback returns without doing anything. The entry is held
    // strongly, since it is needed to remove it from the list.
    const std::weak_ptr<TextConversationsManager> weakSelf = weak_from_this();
    entry->loadTextConversation(
        [weakSelf, entry, success](const ConversationPtr& loaded) {
            const auto self = weakSelf.lock();
            if (!self || !loaded)
                return;
            // The list is read again when the answer arrives, because it may have changed since
            // the request. The full conversation goes to the end of the list, not to the entry's
            // old position.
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
    // The null test matters: with no reload running m_findAll is null too, so a null model would
    // pass the comparison and the next line would dereference null.
    if (!model || model != m_findAll)
        return;
    m_findAll->setDelegate(nullptr);
    m_findAll = nullptr;
    ConversationList incoming;
    for (const ModelPtr& object : objects)
        if (auto conversation = std::dynamic_pointer_cast<TextConversation>(object))
            incoming.append(std::move(conversation));
    // The drafts of the conversations held go to their new copies (a copy is the same record by
    // its id).
    QHash<qint64, QList<ConversationPtr>> incomingById;
    for (const ConversationPtr& copy : std::as_const(incoming))
        if (const std::optional<qint64> id = copy->modelId())
            incomingById[*id].append(copy);
    // This has to come before the merge, which may put the new copy in the place of a held entry
    // or copy its values over the held conversation. Unsaved conversations are passed over, as
    // they have no id to match by.
    for (const ConversationPtr& held : conversations()) {
        const AbstractTextConversation::MessagePtr draft = held->draftMessage();
        if (!draft || !held->modelId())
            continue;
        for (const ConversationPtr& copy : incomingById.value(*held->modelId()))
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
    // The local pointer find keeps the record alive after it leaves the list, since it may be
    // needed below as the result.
    m_findConversations.removeAll(find);
    find->setDelegate(nullptr);
    auto loaded = std::dynamic_pointer_cast<TextConversation>(object);
    // Where the answer brings no conversation object, the record that made the request is taken as
    // the loaded conversation.
    if (!loaded)
        loaded = find;
    addConversation(loaded, true);
    archiveConversation(loaded);
}

void TextConversationsManager::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    (void)error;
    // As in didLoadObjects, a null model must not be taken for an absent m_findAll.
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
    // Pushes from a device that has since been replaced are ignored, as is anything that is not a
    // text message.
    if (!model || model != m_device || !message)
        return;
    deviceDidPushMessage(message, type);
}

void TextConversationsManager::deviceDidPushMessage(const std::shared_ptr<TextMessage>& message, const QString& type)
{
    // Archived before the conversation is looked up, so a message that names no conversation is
    // still stored.
    TextMessageArchive::archiveMessage(message);
    const auto nested = std::dynamic_pointer_cast<TextConversation>(message->conversationRecord());
    if (!nested) {
        KLOG_WARNING("pushed %s names no conversation; ignored", qPrintable(message->description()));
        return;
    }
    ConversationPtr conversation = findMatchingDravoModel(conversations(), nested);
    if (conversation) {
        // Only these values are taken from the pushed conversation; the rest of the held one, such
        // as its draft, is left alone.
        conversation->setProfiles(nested->profiles());
        conversation->setUnreadCounts(nested->unreadCounts());
        conversation->setUnreadMissedCallCounts(nested->unreadMissedCallCounts());
        conversation->setLockVersion(nested->lockVersion());
        conversation->setLastMessage(message);
    } else {
        conversation = nested;
    }
    // A conversation found above is met again by the merge as the same object and left as it is;
    // the call matters for one not held yet.
    addConversation(conversation);

    // A message is announced if it is new and not the user's own, or if it asks for its tab to be
    // opened, whatever its push type. The two updates below follow in either case, first the
    // conversation and then the list.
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
    // With no device set m_device is null, so a null model has to be turned away first.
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
    // The block may run after this method has returned, so it captures the context and the
    // conversation by shared pointer.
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
        // All conversations are written to the context first and saved once at the end, not once
        // for each.
        for (const ConversationPtr& conversation : snapshot)
            TextConversationArchive::archiveTextConversation(conversation, context);
        manager.saveContext(context);
    });
}

TextConversationsManager::ConversationList TextConversationsManager::archivedConversations() const
{
    ConversationList archived;
    // Records of other types are left out. The result is a new list; the held conversations are
    // not touched.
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
    // value_or reads the list without creating one. The conversations are told to stop before the
    // list is dropped, since the manager has no other way to reach them afterwards.
    for (const ConversationPtr& conversation : m_conversations.value_or(ConversationList())) {
        conversation->unsubscribe();
        conversation->invalidateTypingIndicatorRecvTimers();
    }
    if (m_device) {
        // The manager stops listening before it unsubscribes, so events raised by unsubscribing do
        // not come back to it.
        m_device->removeDelegate(shared_from_this());
        m_device->unsubscribe();
        m_device = nullptr;
    }
    m_conversations = std::nullopt;
}

} // namespace kivo
