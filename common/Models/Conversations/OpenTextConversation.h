#pragma once

// A conversation as the service lists it ("/open_text_conversations"): the conversation's record
// keys with its display name, group flag, participants' ids and counts, but without the
// participants' records. While it has no participants it answers from those fields (title,
// counts, group); once it has some, it answers as a full conversation does. Its participants'
// ids are always the listed ones. The full conversation is loaded by the entry's id.

#include "common/Models/Conversations/TextConversation.h"

namespace kivo {

class OpenTextConversation : public TextConversation {
    KIVO_MODEL(OpenTextConversation, TextConversation)

public:
    // The listed fields; they have no accessors of their own and are filled from the answer.
    KIVO_PROPERTY_ACCESSORS(QString, displayName, storedDisplayName, setStoredDisplayName)
    KIVO_PROPERTY_ACCESSORS(bool, isGroup, storedIsGroup, setStoredIsGroup)
    KIVO_PROPERTY_ACCESSORS(QVariantList, profileIds, storedProfileIds, setStoredProfileIds)
    KIVO_PROPERTY_ACCESSORS(qint64, unreadCount, storedUnreadCount, setStoredUnreadCount)
    KIVO_PROPERTY_ACCESSORS(qint64, unreadMissedCallCount, storedUnreadMissedCallCount, setStoredUnreadMissedCallCount)

    QString resourcePath() const override { return QStringLiteral("/open_text_conversations"); }
    // The conversation's mapping and "display_name", "group?", "profile_ids", "unread_count",
    // "unread_missed_call_count".
    ObjectMapping responseMapping() const override;

    QString title() const override;
    unsigned unreadCount() const override;
    unsigned unreadMissedCallCount() const override;
    bool isGroupConversation() const override;
    std::optional<QList<qint64>> profileIds() const override;

    // Loads the full conversation of this entry's id (GET "/text_conversations/<id>").
    void loadTextConversation(ConversationSuccessBlock success, FailureBlock failure);

private:
    bool hasProfiles() const { return !profiles().isEmpty(); }
};

} // namespace kivo
