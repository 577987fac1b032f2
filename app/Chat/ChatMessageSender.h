#pragma once

// Sending from the chat view: the entry's text (emoji back to their codes unless it holds code
// snippets), its mentions in a chat room and the one attachment of the attach button become a
// message of the shown conversation or room, or the first message of a new conversation that the
// service creates with it. Checks, in this order: the session's "messaging" permission (the
// feature-disabled alert, even with an empty entry), "attachments" while a file is attached; a text
// of blanks without attachment sends nothing; the attached file must be a local, regular file
// (else "Attachment Cannot Be Sent", which offers to send the text alone or to pick the file
// again) of at most 52,428,800 bytes, measured before it is read (else "Attachment Too Large");
// a new conversation needs recipients and at most the account's participant limit of them (20
// when none is set; else "Could Not Send Message"). A refused attachment is dropped; the text
// stays. After a send the entry is emptied, the attachment dropped, the table scrolled to its end
// and the "To:" line read-only.
//
// A message the service refuses is put back into an empty entry (putBackFailedMessage, which the
// chat view calls); its resend (retrySendMessage, from the failed-message queue) empties the entry
// only while the entry still holds that message, so text typed since is kept.
//
// Main thread only; owned by the chat view controller. Logs record ids, never message texts.

#include "app/Chat/AlertManager.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace kivo {

class AbstractTextConversation;
class AttachmentButton;
class Attachment;
class ChatEntryController;
class ChatRecipientsController;
class KivoAlert;

class ChatMessageSender : public QObject, public MessageResender {
    Q_OBJECT

public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual std::shared_ptr<AbstractTextConversation> conversation() = 0;
        // New-conversation mode with recipients still being edited.
        virtual bool canEditProfiles() const = 0;
        virtual void reloadDataAndScrollToBottom() = 0;
        // Lays out the entry's scroll view again (the attachment's width changed).
        virtual void updateMessagesScrollView() = 0;
    };

    static constexpr qint64 kDefaultParticipantLimit = 20;

    // `recipients` is null outside text conversations.
    ChatMessageSender(ChatEntryController* entry, AttachmentButton* attachmentButton,
                      ChatRecipientsController* recipients, Host* host, QObject* parent = nullptr);
    ~ChatMessageSender() override;

    void userClickedSendButton();
    std::shared_ptr<AbstractTextConversation> conversation() override;
    void retrySendMessage(const std::shared_ptr<AbstractTextMessage>& message) override;
    void clearRetrySendMessage(const std::shared_ptr<AbstractTextMessage>& message);
    void userClickedAttachButton();
    void userClickedRemoveAttachmentButton();
    // A file dropped or pasted onto the entry.
    void didDragInFile(const QString& path);
    bool sendButtonShouldEnable() const;
    // Puts a message the service refused back into the entry, when the entry is empty and holds no
    // file: its text with its mentions, and its attachment's bytes.
    void putBackFailedMessage(const std::shared_ptr<AbstractTextMessage>& message);
    bool hasSetRetrySendingMessage() const { return m_hasSetRetrySendingMessage; }
    KivoAlert* reattachMessageAlert() const { return m_reattachMessageAlert.data(); }

    // The recipient limit of new conversations for the signed-in user.
    static qint64 participantLimit();
    // "Attachment Too Large" on the alert queue, for the main window.
    static void showAttachmentExceedMaximumSizeErrorAlert();

private:
    enum class AttachmentOutcome { None, Attached, Refused };
    AttachmentOutcome prepareAttachment(const std::shared_ptr<Attachment>& attachment, const QString& text);
    void showReattachAlert(const QString& fileName, const QString& text);
    void reattachAlertDidEnd(KivoAlert* alert, int returnCode);
    void afterSending();
    void setToTextViewEditable(bool editable);
    void focusEntry();

    QPointer<ChatEntryController> m_entry;
    QPointer<AttachmentButton> m_attachmentButton;
    QPointer<ChatRecipientsController> m_recipients;
    Host* m_host;
    QPointer<KivoAlert> m_reattachMessageAlert;
    bool m_hasSetRetrySendingMessage = false;
};

} // namespace kivo
