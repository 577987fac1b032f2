#pragma once

// The common base of the messages of conversations and chat rooms: author, text, the client UUID
// that ties a message sent from here to its pushed copy, an optional attachment sent as a file
// part of a multipart save, the error and typing flags, the text as the user typed it, and the
// laid-out text with its heights that the chat view keeps with the message. Each subclass names
// its collection path and request root key and gives the states (sent, delivered, read) meaning.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/AttributedString.h"

#include <QByteArray>
#include <QMap>

#include <memory>

namespace kivo {

class AbstractTextConversation;

class AbstractTextMessage : public DravoModel, public DravoModelApplePushNotifiable {
    KIVO_MODEL(AbstractTextMessage, DravoModel)

public:
    // The author.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    // The text as sent to and received from the service.
    KIVO_PROPERTY(QString, content, setContent)
    KIVO_PROPERTY(QString, clientUUID, setClientUUID)
    // True only while the message is new and flagged (the sending queue flags a failed save).
    bool isError() const;
    void setError(const bool& error);
    KIVO_PROPERTY_STORAGE(bool, error, isError, setError)
    // The placeholder that shows a typing indicator.
    KIVO_PROPERTY_ACCESSORS(bool, typing, isTyping, setTyping)
    KIVO_PROPERTY(bool, isNoisy, setIsNoisy)
    KIVO_PROPERTY(std::shared_ptr<Attachment>, attachment, setAttachment)
    KIVO_PROPERTY(bool, isAttachmentOnly, setIsAttachmentOnly)

    // The conversation the message belongs to. A conversation that takes the message into its
    // list sets itself here (setConversation): it holds its messages, so the message refers back
    // to it without keeping it alive, and from then on the message never keeps it alive. A copy
    // of the conversation that arrives nested in the message (the service's answers and pushes,
    // stored through the field's setter) has nobody else and is kept by the message.
    std::shared_ptr<AbstractTextConversation> conversation() const;
    void setConversation(const std::shared_ptr<AbstractTextConversation>& conversation);
    std::shared_ptr<DravoModel> conversationRecord() const;
    void setConversationRecord(const std::shared_ptr<DravoModel>& conversation);
    KIVO_PROPERTY_STORED_BY_SETTER(std::shared_ptr<DravoModel>, conversation, conversationRecord, setConversationRecord)

    // Gives the message a new random client UUID (upper-case, 36 characters). Messages the user
    // composes are made this way; records made by the service are not.
    void initWithClientUUID();

    ObjectMapping objectMapping() const override;
    ObjectMapping responseMapping() const override;

    // States; subclasses give them meaning.
    virtual bool isOutgoing() const { return false; }
    virtual bool isSent() const { return false; }
    virtual bool isDelivered() const { return false; }
    virtual bool isRead() const { return false; }
    virtual QString stateString() const { return QStringLiteral("unknown-state"); }
    virtual void deliver() { }
    virtual void read() { }

    // "<author's full name>: <text>", the text being the code snippet when the content is one.
    QString alertBody() const override;

    // With an attachment: one file part named "<request root key>[attachment]" with the
    // attachment's bytes, file name and content type; the builder keeps the message alive.
    // Without one: none, and the save sends plain JSON.
    AppendFileDataBlock appendFileDataBlock() const override;

    // Image bytes for display: what was stored, else (for an image attachment) its preview image
    // or its file's bytes, kept from then on. Null for no attachment or one that is not an image.
    QByteArray attachmentData();
    void setAttachmentData(const QByteArray& data);

    // The text as typed, kept for drafts and to put a failed message back into the entry field.
    AttributedString rawContentAttributedString() const;
    void setRawContentAttributedString(const AttributedString& string);

    // The class name of the window whose chat view reported the send failure.
    QString sendFailedFromClass() const;
    void setSendFailedFromClass(const QString& className);

    // The laid-out display text and its heights by width. A different text drops the heights.
    AttributedString cachedAttributedString() const;
    void setCachedAttributedString(const AttributedString& string);
    QMap<double, double> cachedAttributedHeightsDict() const;
    // The height stored for the width, to single precision; 0 when none is.
    double cachedHeightForSize(double width) const;
    void setCachedHeight(double height, double width);
    void flushAllCachedHeights();
    // How many times, in the whole process, a message lost a stored height (its heights flushed
    // while it had any, or a height stored that reads as none): while this stays the same, every
    // height found stored is still there.
    static quint64 cachedHeightsLostCount();
    void flushAllCachedData();

    // The base record's keys, then "attachment", "isAttachmentOnly", "rawContentAttributedString"
    // and "clientUUID". Subclasses add their own keys after these.
    void encodeWithCoder(KeyedArchiver& coder) const override;
    void initWithCoder(KeyedUnarchiver& coder) override;

protected:
    // A save taken by the 403 rule reaches neither callback: the conversation's queue is told, so
    // that it does not stay busy with this message.
    void commonErrorHandlingDidConsumeError(const DravoModelError& error) override;

private:
    std::weak_ptr<DravoModel> m_conversationRef;
    std::shared_ptr<DravoModel> m_conversationHeld; // a nested copy that nobody else keeps
    QByteArray m_attachmentData;
    AttributedString m_rawContentAttributedString;
    QString m_sendFailedFromClass;
    AttributedString m_cachedAttributedString;
    QMap<double, double> m_cachedAttributedHeightsDict;
};

} // namespace kivo
