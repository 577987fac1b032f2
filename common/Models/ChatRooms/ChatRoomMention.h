#pragma once

// A stretch of a chat-room message's text that addresses someone: one member here, all members or
// the members present in the subclasses. Offsets and lengths count UTF-16 code units of the text.
// Mentions travel inside their message when it is sent; a mention of the signed-in user also
// arrives pushed, with the message and room nested, and gives the text of a desktop notification.
// `read` asks the service to mark it read and takes the service's answer.
//
// The entry field finds the mention being typed with rangeOfMentionInString: the last "@" of the
// text, when it starts the text or follows whitespace, up to the end of the text.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/People/Profile.h"

#include <optional>

namespace kivo {

class ChatRoom;
class ChatRoomMessage;

// A stretch of text: where it starts and how long it is, in UTF-16 code units.
struct MentionRange {
    static constexpr qsizetype NotFound = -1;
    qsizetype location = NotFound;
    qsizetype length = 0;

    bool operator==(const MentionRange&) const = default;
};

class ChatRoomMention : public DravoModel, public DravoModelDelegate, public DravoModelApplePushNotifiable {
    KIVO_MODEL(ChatRoomMention, DravoModel)

public:
    // The message that holds the mention and its room (stored as records: the message's header
    // includes this one).
    std::shared_ptr<ChatRoomMessage> message() const;
    void setMessage(const std::shared_ptr<ChatRoomMessage>& message);
    KIVO_PROPERTY_ACCESSORS(std::shared_ptr<DravoModel>, message, messageRecord, setMessageRecord)
    std::shared_ptr<ChatRoom> chatRoom() const;
    void setChatRoom(const std::shared_ptr<ChatRoom>& chatRoom);
    KIVO_PROPERTY_ACCESSORS(std::shared_ptr<DravoModel>, chatRoom, chatRoomRecord, setChatRoomRecord)
    // The member addressed; the mentions of all or present members have none and log an attempt
    // to give them one.
    std::shared_ptr<Profile> profile() const;
    virtual void setProfile(const std::shared_ptr<Profile>& profile);
    KIVO_PROPERTY_STORED_BY_SETTER(std::shared_ptr<Profile>, profile, profile, setProfile)
    KIVO_PROPERTY(std::optional<qint64>, offset, setOffset)
    KIVO_PROPERTY(std::optional<qint64>, length, setLength)
    KIVO_PROPERTY(QString, state, setState)
    KIVO_PROPERTY(bool, isNoisy, setIsNoisy)
    // The member's profile id: -1 for all members, -2 for the members present. Read-only.
    virtual std::optional<qint64> profileId() const;

private:
    // Read-only: a stored value is ignored.
    void setProfileIdIgnored(const std::optional<qint64>&) { }

public:
    KIVO_PROPERTY_STORED_BY_SETTER(std::optional<qint64>, profileId, profileId, setProfileIdIgnored)

    MentionRange range() const;
    void setRange(const MentionRange& range);

    QString resourcePath() const override { return QStringLiteral("/chat_room_mentions"); }
    QString requestRootKeyPath() const override { return QStringLiteral("chat_room_mention"); }
    // "offset" and "length" both ways.
    ObjectMapping objectMapping() const override;
    // Also "profile_id".
    ObjectMapping requestMapping() const override;
    // Also "state", "profile", "noisy?", the room under "chat_room" and the message under
    // "chat_room_message" (its embedded mapping).
    ObjectMapping responseMapping() const override;
    // The request mapping the other way round, for writing mentions inside a message.
    static ObjectMapping nestedRequestMapping();

    // "<author> mentioned you in <room>: <text>".
    QString alertBody() const override;
    // Asks the service to mark the mention read; its answer is taken in.
    void read();
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;

    // The mention being typed at the end of `text`; (NotFound, 0) when there is none.
    static MentionRange rangeOfMentionInString(const QString& text);
    // Its text, or a null string.
    static QString mentionStringInText(const QString& text);

protected:
    // The mentions without a member: logs the refused profile at error level.
    void refuseProfile(const std::shared_ptr<Profile>& profile) const;
};

} // namespace kivo
