#pragma once

// The common base of everything the chat view shows as a list of messages (one-to-one and group
// conversations, chat rooms, search results). It owns the message list and its lazy first load,
// the sending queue that saves one message at a time, the draft of the entry field and the
// participants. Subclasses load pages, build and send messages and report paging failures to
// the retrieve-message delegate; they are the delegates of the records they send and fetch with.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "common/Models/Conversations/RetrieveMessageDelegate.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/AttributedString.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class Device;
class ManagedObjectContext;

class AbstractTextConversation : public DravoModel, public DravoModelDelegate, public DravoModelApplePushNotifiable {
    KIVO_MODEL(AbstractTextConversation, DravoModel)

public:
    using MessagePtr = std::shared_ptr<AbstractTextMessage>;
    using MessageList = QList<MessagePtr>;

    // Subclasses may answer from their own list.
    virtual MessagePtr lastMessage() const;
    void setLastMessage(const MessagePtr& message);
    KIVO_PROPERTY_STORAGE(MessagePtr, lastMessage, lastMessage, setLastMessage)
    // A profile the service sends with the record (subclasses map it).
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    // The participants; a subclass may keep them its own way.
    virtual QList<std::shared_ptr<Profile>> profiles() const;
    virtual void setProfiles(const QList<std::shared_ptr<Profile>>& profiles);
    KIVO_PROPERTY_STORAGE(QList<std::shared_ptr<Profile>>, profiles, profiles, setProfiles)

    // The messages. Reading the list before there is one makes it empty and starts the first-page
    // load; a read while that load runs starts no other. Subclasses may keep their own storage.
    virtual MessageList messages();
    virtual void setMessages(const MessageList& messages);

    // Messages waiting to be saved, oldest first; none when nothing was ever queued.
    std::optional<MessageList> messageQueue() const;
    void setMessageQueue(const std::optional<MessageList>& queue);

    // Saves the first queued message unless one is being saved. One message is on the wire at a
    // time: the next goes from the callback of the one before, whether that save succeeded or
    // failed. A failed message leaves the list, flagged (when new) and with a fresh creation
    // date, and is reported to the conversation's delegates with the message as the model.
    void processMessageQueue();

    // The id of a message to open the conversation at; none for normal paging.
    std::optional<qint64> jumpToId() const;
    void setJumpToId(std::optional<qint64> messageId);
    // Set by the chat view once it has highlighted the jumped-to message.
    bool jumpToIdFlashed() const;
    void setJumpToIdFlashed(bool flashed);
    // Whether the signed-in user is typing here. The base only stores it; subclasses may tell
    // the other participants.
    bool typingIndicator() const;
    virtual void setTypingIndicator(bool typing);
    virtual bool isFirstPageLoaded() const;

    // The unsent text and attachment of the entry field.
    MessagePtr draftMessage() const;
    void setDraftMessage(const MessagePtr& draft);
    // Keeps the text and attachment as the draft (no draft when both are missing); a saved
    // conversation also keeps a draft in the local archive.
    void saveDraftMessageWithAttributedString(const AttributedString& string,
                                              const std::shared_ptr<Attachment>& attachment);
    // The archived draft, which leaves the archive, else the one in memory; null when neither.
    MessagePtr loadDraftMessage();
    // Drops the draft in memory and in the archive.
    void clearDraftMessage();

    // The device whose channel brings new messages; the conversation listens to it and subscribes
    // it, and stops listening to the one before.
    std::shared_ptr<Device> device() const;
    void setDevice(const std::shared_ptr<Device>& device);

    std::shared_ptr<RetrieveMessageDelegate> retrieveMessageDelegate() const;
    void setRetrieveMessageDelegate(const std::shared_ptr<RetrieveMessageDelegate>& delegate);

    // The participants' ids; a subclass may keep its own list, or have none.
    virtual std::optional<QList<qint64>> profileIds() const;
    // Whether the participants other than the signed-in user are those of `profiles` (in which
    // the signed-in user is ignored), in any order.
    bool hasSameProfiles(const QList<std::shared_ptr<Profile>>& profiles) const;
    // That of the last message.
    QString alertBody() const override;

    // Hooks that subclasses fill; the base sends, loads and reports nothing.
    virtual void sendMessage(const QString& text) { (void)text; }
    virtual void sendMessage(const QString& text, const std::shared_ptr<Attachment>& attachment,
                             const AttributedString& rawAttributedString)
    {
        (void)text, (void)attachment, (void)rawAttributedString;
    }
    // The record that runs the find, or null when no load was started.
    virtual ModelPtr loadMessagesFirstPage() { return nullptr; }
    virtual ModelPtr loadMessagesNextPage() { return nullptr; }
    virtual ModelPtr loadMessagesPreviousPage() { return nullptr; }
    // Messages read from the local archive.
    virtual std::optional<MessageList> archivedMessages() { return std::nullopt; }
    virtual bool isUnread() const { return false; }
    virtual bool isChatRoom() const { return false; }
    virtual unsigned unreadCount() const { return 0; }
    // A new empty message of the subclass's message type.
    virtual MessagePtr newMessage() { return nullptr; }
    virtual QString title() const { return QStringLiteral(""); }
    // Tell the service that the conversation's tab was opened or closed.
    virtual void openTab() { }
    virtual void closeTab() { }

protected:
    // The conversation's lock: the queue and its sends. Re-entrant.
    std::recursive_mutex& conversationLock() const { return m_conversationLock; }
    // Appends the message to the queue under the lock and processes the queue. The send operation
    // of a subclass calls it after adding the message to its list.
    void enqueueMessage(const MessagePtr& message);
    bool isSendingMessage() const { return m_isSendingMessage; }
    void setFirstPageLoaded(bool loaded);

    // The first page. A subclass keeps the record of the first-page find here while it runs;
    // saves that start meanwhile are noted and merged into the page when it arrives.
    ModelPtr findAll() const;
    void setFindAll(const ModelPtr& find);
    MessageList findAllMerges() const;
    // The page replaces the list; the sends noted while it was in flight are merged into it (the
    // same record updated in place, any other appended); the list is sorted by id and the find
    // is over.
    void firstPageDidLoad(const MessageList& page);
    // The find is over and the noted sends are forgotten.
    void firstPageDidFail();
    // While a first page is in flight, `message` is noted to be merged into it when it arrives.
    void noteFirstPageMerge(const MessagePtr& message);

    // Paging with loaders, the records whose list finds fetch the pages: the first page (kept as
    // findAll), the next (older) page and, in jump mode, the previous (newer) page. Normal paging
    // asks "page" numbers; jump mode asks the first page with "jump", older pages "before" the
    // oldest message shown and newer pages "after" the newest until an empty answer. Each kind has
    // at most one loader in flight; the calls answer the loader they started, or null.
    using LoaderFactory = std::function<MessagePtr()>;
    ModelPtr loadFirstPageWith(const LoaderFactory& makeLoader);
    ModelPtr loadNextPageWith(const LoaderFactory& makeLoader);
    // `newestShown` gives the id of the newest message shown, after the other tests passed.
    ModelPtr loadPreviousPageWith(const LoaderFactory& makeLoader,
                                  const std::function<std::optional<qint64>()>& newestShown);
    enum class PageLoad { None, First, Next, Previous };
    // Which load `model` is the loader of.
    PageLoad pageLoadOf(const ModelPtr& model) const;
    // The answer of a next or previous page arrived; an empty newer page stops the newer pages.
    void nextOrPreviousPageDidLoad(PageLoad kind, bool empty);
    // A loader reported its object: its load is over.
    void pageLoadDidEnd(const ModelPtr& model);
    // A loader failed: its load is over (a failed first page forgets the noted sends; a failed next
    // page in normal paging is asked again). Answers the RetrieveMessageDelegate type, or -1 when
    // `model` is no loader in flight.
    int pageLoadDidFail(const ModelPtr& model);
    void clearStopLoadingPreviousPage();

    // Archived message records as this conversation's messages of class M.
    template <class M>
    MessageList adoptArchivedMessages(const ModelList& records)
    {
        MessageList adopted;
        const auto self = std::static_pointer_cast<AbstractTextConversation>(shared_from_this());
        for (const ModelPtr& record : records) {
            if (auto message = std::dynamic_pointer_cast<M>(record)) {
                message->setConversation(self);
                adopted.append(std::move(message));
            }
        }
        return adopted;
    }
    using ArchiveContext = std::shared_ptr<ManagedObjectContext>;
    // On the archive's background context: this conversation's archived messages are cleared with
    // `clear`, then each of `snapshot` is written with `write`, then the context is saved.
    void replaceArchivedMessages(
        const MessageList& snapshot, std::function<void(qint64 conversationId, const ArchiveContext& context)> clear,
        std::function<void(const MessagePtr& message, qint64 conversationId, const ArchiveContext& context)> write);

private:
    friend class AbstractTextMessage;

    // The save of the message being sent was taken by the 403 rule (the session is being reset):
    // the queue is no longer busy; the messages behind it wait for the next send.
    void messageSaveWasConsumed(const AbstractTextMessage& message);
    void messageDidSave(const MessagePtr& message, const ModelPtr& saved);
    void messageDidFail(const MessagePtr& message, const DravoModelError& error);
    void sendingDidEnd();

    mutable std::recursive_mutex m_conversationLock;
    std::optional<MessageList> m_messages;
    std::optional<MessageList> m_messageQueue;
    std::atomic<bool> m_isSendingMessage = false;
    // Set once the conversation has taken a message into its list (AbstractTextMessage::
    // setConversation): its messages then never keep it alive.
    std::atomic<bool> m_holdsMessages = false;
    const AbstractTextMessage* m_messageBeingSent = nullptr; // identity only, under the lock
    ModelPtr m_findAll;
    MessageList m_findAllMerges;
    qint32 m_page = 1;
    ModelPtr m_loadPage;
    ModelPtr m_loadPreviousPage;
    bool m_stopLoadingPreviousPage = false;
    std::optional<qint64> m_jumpToId;
    bool m_jumpToIdFlashed = false;
    bool m_typingIndicator = false;
    bool m_isFirstPageLoaded = false;
    MessagePtr m_draftMessage;
    std::weak_ptr<RetrieveMessageDelegate> m_retrieveMessageDelegate;
    std::shared_ptr<Device> m_device;
};

} // namespace kivo
