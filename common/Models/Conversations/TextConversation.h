#pragma once

// A one-to-one or group text conversation between the signed-in user and other people (resource
// "/text_conversations", root key "text_conversation"). It is created on the service together with
// its first message (plain JSON, or multipart when that message has an attachment); it pages its
// messages (normal paging by page number, or jump mode around one message with older pages
// "before" the oldest shown and newer pages "after" the newest shown until an empty answer);
// it sends messages one at a time through the base's queue, each with a client UUID that ties it
// to its pushed copy; it marks messages delivered and read and counts what is unread; it merges
// the messages pushed on the device's channel; it keeps a copy of its messages in the local
// archive; and it sends its own actions (favorite, unfavorite, hide, read, open tab, close tab).
//
// Typing indicators: setTypingIndicator publishes "on" at most once every 30 seconds while the
// user types and "off" once when the text is cleared; sending a message publishes nothing.
// Indicators received on the conversation's channel become one placeholder message per author at
// the end of `messages`, taken away by an "off", by the author's next message or 60 seconds after
// it appeared. Timers run on the shared object manager's clock.
//
// Main thread: loads, pushes, sends and their callbacks run there. At most one load of each kind
// (first, next, previous) is in flight; a failed load is reported to the retrieve-message delegate
// (0 first, 1 next, 2 previous) and may be asked again. Archiving works on a copy of the list
// taken on the calling thread. Nothing here logs message texts.

#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/TextMessage.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class Timer;

inline constexpr const char* kPushTypeCreate = "create";
inline constexpr const char* kPushTypeDelete = "delete";

class TextConversation : public AbstractTextConversation {
    KIVO_MODEL(TextConversation, AbstractTextConversation)

public:
    using TextMessagePtr = std::shared_ptr<TextMessage>;
    using TextMessageList = QList<TextMessagePtr>;
    using ConversationSuccessBlock = std::function<void(const std::shared_ptr<TextConversation>& conversation)>;

    TextConversation();
    ~TextConversation() override;

    // The first message(s) of a conversation that is being created.
    KIVO_PROPERTY(TextMessageList, initialMessages, setInitialMessages)
    // Per profile id (decimal text) the number of unread messages; none until the service sends it.
    KIVO_PROPERTY(std::optional<QVariantMap>, unreadCounts, setUnreadCounts)
    // Per profile id the number of unseen missed calls.
    KIVO_PROPERTY(std::optional<QVariantMap>, unreadMissedCallCounts, setUnreadMissedCallCounts)
    // The push channel of the other participant's presence: the stored one, else that of the
    // first other participant's entry in the profile manager's contacts.
    QString presenceChannel() const;
    void setPresenceChannel(const QString& channel);
    KIVO_PROPERTY_STORAGE(QString, presenceChannel, presenceChannel, setPresenceChannel)

    QString resourcePath() const override { return QStringLiteral("/text_conversations"); }
    QString requestRootKeyPath() const override { return QStringLiteral("text_conversation"); }
    bool isPushEnabled() const override { return true; }
    // The embedded mapping and "last_message" (a text message).
    ObjectMapping responseMapping() const override;
    // The record keys, "profiles_text_conversations_attributes" ([{"profile_id"}] of `profiles`)
    // and "text_messages_attributes" ([{"content"}] of `initialMessages`).
    ObjectMapping requestMapping() const override;
    // How a message reads the conversation nested in it: the record keys, "profile", "profiles",
    // "unread_counts", "unread_missed_call_counts" and "presence_channel".
    static ObjectMapping embeddedResponseMapping();

    // Creation: a new conversation leaves the signed-in user out of `profiles` before it is saved.
    using AbstractTextConversation::saveWithRetries;
    void saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure) override;
    // A new conversation whose initial messages carry an attachment.
    bool hasInitialMessagesAttachment() const;
    // One part "text_conversation[text_messages_attributes][][attachment]" per initial message
    // with an attachment; none (plain JSON) otherwise.
    AppendFileDataBlock appendFileDataBlock() const override;

    // The conversation of the service's list for `profiles` (the signed-in user among them or
    // not), or null when there is none.
    static void findConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles,
                                            ConversationSuccessBlock success, FailureBlock failure);

    // The messages as shown: the initial messages of a new conversation; otherwise the loaded ones
    // (the archived copy until the first page arrives, whose load the first read starts), then
    // the typing placeholders.
    MessageList messages() override;
    // Sets the loaded messages; typing placeholders and other kinds of message are left out.
    void setMessages(const MessageList& messages) override;
    // The loaded messages by id; none before the first read.
    std::optional<TextMessageList> textMessages() const;
    void setTextMessages(const std::optional<TextMessageList>& messages);

    ModelPtr loadMessagesFirstPage() override;
    ModelPtr loadMessagesNextPage() override;
    ModelPtr loadMessagesPreviousPage() override;
    // This conversation's messages in the local archive, by id.
    std::optional<MessageList> archivedMessages() override;
    // Replaces this conversation's archived messages by the loaded ones, in the background.
    void archiveMessages();

    void sendMessage(const QString& text) override;
    void sendMessage(const QString& text, const std::shared_ptr<Attachment>& attachment,
                     const AttributedString& rawAttributedString) override;

    // Receipts and counts; without a signed-in session the two marks log an error and do nothing.
    void markAllMessagesRead();
    void markAllMessagesDelivered();
    // The user's unread count, or 0 while the conversation was marked read locally and no newer
    // message has come.
    unsigned unreadCount() const override;
    bool isUnread() const override { return unreadCount() != 0; }
    virtual unsigned unreadMissedCallCount() const;
    bool hasUnreadMissedCall() const { return unreadMissedCallCount() != 0; }
    // The last message when the user marked the conversation read.
    TextMessagePtr lastMessageMarkedReadLocally() const;
    void setLastMessageMarkedReadLocally(const TextMessagePtr& message);
    // The last loaded message, else the one the service sent with the record.
    MessagePtr lastMessage() const override;

    // Actions. Favorite and unfavorite report the conversation the service answers with.
    void favoriteWithSuccess(SuccessBlock success, FailureBlock failure);
    void unfavoriteWithSuccess(SuccessBlock success, FailureBlock failure);
    void hide();
    void openTab() override;
    void closeTab() override;

    // The other participants' full names.
    QString title() const override;
    MessagePtr newMessage() override;
    // The first participant other than the signed-in user, or null.
    std::shared_ptr<Profile> profileNotCurrentUser() const;
    // More than one participant besides the signed-in user.
    virtual bool isGroupConversation() const;

    // Any conversation record with the same id (a list entry too) is the same record.
    bool isSameModel(const DravoModel* other, bool sameClass = false) const override;
    // A copy without participants changes nothing, except between two list entries, which never
    // carry participants.
    bool updateModelPropertiesWithModel(const DravoModel& other) override;

    // Typing indicators.
    void setTypingIndicator(bool typing) override;
    void showTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile);
    void hideTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile);
    void hideTypingIndicatorFromProfile(const std::shared_ptr<Profile>& profile, bool notifyDelegates);
    // Stops every receive timer; the placeholders stay.
    void invalidateTypingIndicatorRecvTimers();
    // The placeholders shown, at most one per author.
    TextMessageList typingIndicatorMessages() const;

    // As delegate of its find records, its messages and its device.
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override;
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;
    // Typing indicators pushed on the conversation's own channel; other records as the base does.
    using AbstractTextConversation::handlePushObject;
    void handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type) override;

    // The record keys, then "profiles", "lastMessage" and "presenceChannel".
    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;

protected:
    // The signed-in user's entry of `counts`.
    static unsigned currentUserCount(const std::optional<QVariantMap>& counts);

private:
    std::shared_ptr<TextConversation> self();
    // A fresh find record of this conversation's messages.
    std::shared_ptr<TextMessage> newFindRecord();
    void deviceDidPushMessage(const std::shared_ptr<TextMessage>& message, const QString& type);
    // Drops the send timer and the flag without publishing.
    void stopTypingIndicatorLocally();
    void publishTypingIndicator(bool on);

    std::optional<TextMessageList> m_textMessages;
    // The same messages as the base class's list, made when the list is set: the view reads it
    // at every frame.
    MessageList m_textMessagesShown;
    TextMessagePtr m_lastMessageMarkedReadLocally;

    std::shared_ptr<Timer> m_typingIndicatorSendTimer;
    mutable std::mutex m_typingIndicatorRecvTimersMutex;
    QHash<qint64, std::shared_ptr<Timer>> m_typingIndicatorRecvTimers; // by author id
    TextMessageList m_typingIndicatorMessages;
};

} // namespace kivo
