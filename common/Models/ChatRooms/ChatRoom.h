#pragma once

// A group chat room of the service (resource "/chat_rooms", root key "chat_room"): a named room
// with subscribed and unsubscribed members, administrators, per-member counts of unread mentions,
// and a message list that the chat view pages through (normal or jump mode, as text conversations
// do), sends to with mentions, and receives pushed messages into. A meeting's chat is a room that
// carries the meeting's id.
//
// `profiles` answers the members (subscribers, then non-subscribers); `setProfiles` keeps the
// profiles a request names (create, invite), which only `profileIds` ("profile_ids") reads.
//
// Every operation other than create and load is an action record under the room's path; the
// room is the delegate of those it makes and reports their results to its delegates. A refused
// request (HTTP 403) on the room, its messages, actions or memberships reaches the callbacks and
// delegates as an ordinary failure. Paging failures with 404 or 403 go to the delegates, others to
// the retrieve-message delegate.
//
// Main thread; the room's lock guards its sending queue. Archiving works on a copy of the list
// taken on the calling thread and replaces the room's archived messages.

#include "common/Models/ChatRooms/ChatRoomDelegate.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/AbstractTextConversation.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kivo {

class ChatRoom : public AbstractTextConversation {
    KIVO_MODEL(ChatRoom, AbstractTextConversation)

public:
    using ProfileList = QList<std::shared_ptr<Profile>>;
    using MentionList = ChatRoomMessage::MentionList;

    ChatRoom();

    KIVO_PROPERTY(QString, name, setName)
    KIVO_PROPERTY(ProfileList, subscribers, setSubscribers)
    KIVO_PROPERTY(ProfileList, nonSubscribers, setNonSubscribers)
    // Unread mentions per member (decimal profile id to count).
    KIVO_PROPERTY(std::optional<QVariantMap>, mentionCounts, setMentionCounts)
    // The single count of the open-rooms list.
    std::optional<qint64> mentionCount() const;
    virtual void setMentionCount(const std::optional<qint64>& count);
    KIVO_PROPERTY_STORED_BY_SETTER(std::optional<qint64>, mentionCount, mentionCount, setMentionCount)
    KIVO_PROPERTY_ACCESSORS(bool, isOpen, isOpen, setIsOpen)
    KIVO_PROPERTY_ACCESSORS(bool, isLeavable, isLeavable, setIsLeavable)
    KIVO_PROPERTY(QString, autoDomain, setAutoDomain)
    KIVO_PROPERTY(std::optional<qint64>, meetingId, setMeetingId)
    KIVO_PROPERTY(QList<std::shared_ptr<ChatRoomMembership>>, chatRoomMemberships, setChatRoomMemberships)
    // The ids of the profiles set for a request; an empty list when none were. Read-only.
    QVariantList requestProfileIds() const;

private:
    // Read-only: a stored value is ignored.
    void setRequestProfileIdsIgnored(const QVariantList&) { }

public:
    KIVO_PROPERTY_STORED_BY_SETTER(QVariantList, profileIds, requestProfileIds, setRequestProfileIdsIgnored)

    // Unread messages counted by the user interface; never sent or received.
    quint64 localUnreadMessagesCount() const;
    void setLocalUnreadMessagesCount(quint64 count);

    QString resourcePath() const override { return QStringLiteral("/chat_rooms"); }
    QString requestRootKeyPath() const override { return QStringLiteral("chat_room"); }
    bool isPushEnabled() const override { return true; }
    bool shouldExcludeFromCommonErrorHandling() const override { return true; }
    // "name" and the record keys, both ways.
    ObjectMapping objectMapping() const override;
    // Also "profile_ids", always.
    ObjectMapping requestMapping() const override;
    // Also the owner, members, counts, flags, meeting id and memberships.
    ObjectMapping responseMapping() const override;

    ProfileList profiles() const override;
    void setProfiles(const ProfileList& profiles) override;
    std::optional<QList<qint64>> profileIds() const override;

    QString title() const override { return name(); }
    bool isChatRoom() const override { return true; }
    MessagePtr newMessage() override;
    unsigned unreadCount() const override;
    bool isUnread() const override { return unreadCount() != 0; }
    void openTab() override;
    void closeTab() override;
    bool isFirstPageLoaded() const override;

    ModelPtr loadMessagesFirstPage() override;
    ModelPtr loadMessagesNextPage() override;
    ModelPtr loadMessagesPreviousPage() override;
    std::optional<MessageList> archivedMessages() override;
    void archiveMessages();

    void sendMessage(const QString& text) override;
    void sendMessage(const QString& text, const std::shared_ptr<Attachment>& attachment,
                     const AttributedString& rawAttributedString) override;
    void sendMessage(const QString& text, const MentionList& mentions);
    void sendMessage(const QString& text, const MentionList& mentions, const std::shared_ptr<Attachment>& attachment,
                     const AttributedString& rawAttributedString);

    // Actions; the room is their delegate.
    void invite(const ProfileList& profiles);
    void inviteByEmail(const QStringList& emails);
    void saveRoomName(const QString& name, bool isOpenRoom);
    // Clears the user's unread mentions at once and tells the service; nothing without any.
    void readAllChatRoomMentions();

    // Queries.
    unsigned unreadMentionsCount() const;
    virtual bool hasUnreadMentions() const { return unreadMentionsCount() != 0; }
    std::shared_ptr<ChatRoomMembership> membershipWithMemberId(std::optional<qint64> memberId,
                                                               const QString& membershipType) const;
    // None for a guest's profile.
    std::shared_ptr<ChatRoomMembership> getMembershipByProfile(const std::shared_ptr<Profile>& profile) const;
    // Exactly one member is an administrator.
    bool isOnlyAdmin() const;
    bool isMeetingChatRoom() const { return meetingId().has_value(); }
    bool isOwnedBySessionUser() const;
    void sortSubscribersArray();
    void sortNonSubscribersArray();

    // As delegate of its loaders and actions.
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override;
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;
    // Messages and room records pushed on the room's channel.
    using AbstractTextConversation::handlePushObject;
    void handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type) override;

private:
    std::shared_ptr<ChatRoom> self();
    std::shared_ptr<ChatRoomMessage> newLoader();
    void tellDelegatesDidLoadObjects(const ModelList& objects);
    void tellDelegatesDidFail(const ModelPtr& model, const DravoModelError& error);

    ProfileList m_requestProfiles;
    quint64 m_localUnreadMessagesCount = 0;
};

} // namespace kivo
