#pragma once

// The keeper of the signed-in user's text conversations: the list the navigator shows, merged
// from full conversations and the lighter list entries, kept current by the new messages pushed on
// the device's channel (last message, counts, participants), completed by asking the service for a
// conversation it does not hold, archived locally, and reported to one delegate. When the push
// channel connects, every held conversation marks its messages delivered.
//
// Merge rules (addConversation): the same record is updated in place (a full conversation takes
// the place of a list entry, never the other way round); an unsaved conversation for the same
// participants gives way to the saved one; two saved conversations for the same participants with
// different ids are logged as an error and both kept (an id is never copied from one to the other).
//
// One process-wide instance (sharedInstance), given the device after sign-in; the login manager's
// reset calls reset(). Tests may make instances of their own. Merging a list finds held
// conversations through an index by object, id and participants made for it, so merging N
// conversations into N takes about N log N, not N squared; adding one searches the list once.
// Main thread only; no lock. A failed
// find of one conversation is dropped, a failed reload of the recent list leaves the list as it
// was. Archiving works on a copy of the list taken on the calling thread.

#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManagerDelegate.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class Device;
class RecentTextConversation;

class TextConversationsManager : public DravoModelDelegate,
                                 public std::enable_shared_from_this<TextConversationsManager> {
public:
    using ConversationPtr = std::shared_ptr<TextConversation>;
    using ConversationList = QList<ConversationPtr>;

    static std::shared_ptr<TextConversationsManager> sharedInstance();

    TextConversationsManager();
    ~TextConversationsManager() override;
    TextConversationsManager(const TextConversationsManager&) = delete;
    TextConversationsManager& operator=(const TextConversationsManager&) = delete;

    // The device whose channel brings new messages; another device replaces the one before, which
    // the manager stops listening to. The manager listens to the new one and subscribes it.
    std::shared_ptr<Device> device() const { return m_device; }
    void setDevice(const std::shared_ptr<Device>& device);
    std::shared_ptr<TextConversationsManagerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TextConversationsManagerDelegate>& delegate) { m_delegate = delegate; }

    // The held conversations (full ones and list entries); empty at first and after reset.
    ConversationList conversations();

    // Merges `conversation` into the list by the rules above; with `updateDelegate` the delegate
    // then hears of the whole list and of the conversation.
    void addConversation(const ConversationPtr& conversation);
    void addConversation(const ConversationPtr& conversation, bool updateDelegate);
    void mergeConversationsWithConversations(const ConversationList& conversations);
    void removeConversation(const ConversationPtr& conversation);

    // Reloads the recent list ("/recent_text_conversations"); the conversations held keep their
    // drafts.
    void loadAll();
    // The held conversation of that id (a list entry is loaded in full), else one asked from the
    // service; the delegate hears of it.
    void loadConversationWithId(qint64 conversationId);
    // Replaces the entry by its full conversation.
    void loadConversationFromTab(const std::shared_ptr<OpenTextConversation>& entry,
                                 TextConversation::ConversationSuccessBlock success, DravoModel::FailureBlock failure);

    // Archives every held conversation, in the background.
    void archiveConversations();
    // The archived conversations, newest last message first.
    ConversationList archivedConversations() const;

    // The sum of the held conversations' unread counts.
    unsigned unreadCount();

    // Back to the first state except for the delegate: the conversations leave their channels and
    // stop their typing timers, the device is left and dropped, the list is emptied.
    void reset();

    // As delegate of the device and of the find records.
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override;
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;
    void modelDidConnect(const ModelPtr& model) override;

private:
    void tellDelegate(const std::function<void(TextConversationsManagerDelegate&, TextConversationsManager&)>& call);
    void deviceDidPushMessage(const std::shared_ptr<TextMessage>& message, const QString& type);
    static void archiveConversation(const ConversationPtr& conversation);

    std::shared_ptr<Device> m_device;
    std::weak_ptr<TextConversationsManagerDelegate> m_delegate;
    std::optional<ConversationList> m_conversations;
    QList<std::shared_ptr<TextConversation>> m_findConversations;
    std::shared_ptr<RecentTextConversation> m_findAll;
};

} // namespace kivo
