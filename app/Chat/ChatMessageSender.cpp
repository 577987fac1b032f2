/*
 * Turns what the entry and the attach button hold into an outgoing message, and restores or
 * repeats a message whose send failed. A click on send runs the permission checks, converts the
 * text, lets prepareAttachment load the file and then branches on the kind of conversation; each
 * branch that sends ends in afterSending, which empties the inputs. An unreadable file leaves this
 * path through a sheet, whose answer can start the send again or open the file picker. The
 * failed-message side shares one flag, m_hasSetRetrySendingMessage, without which
 * clearRetrySendMessage leaves the entry alone.
 */
#include "app/Chat/ChatMessageSender.h"

#include "app/Chat/AttachmentButton.h"
#include "app/Chat/ChatEntryController.h"
#include "app/Chat/ChatRecipientsController.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Categories/Emojize.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>

namespace kivo {

namespace {

// Accepts null and records without an id, so the mismatch log in retrySendMessage can be written
// whichever of its three records is absent or unsaved.
QString resendRecordText(const std::shared_ptr<DravoModel>& record)
{
    if (!record)
        return QStringLiteral("(none)");
    return QStringLiteral("%1 %2").arg(
        record->modelClass().name(), record->modelId() ? QString::number(*record->modelId()) : QStringLiteral("(new)"));
}

void queueSendWarning(const QString& message, const QString& informative)
{
    auto alert = std::make_shared<Alert>(message, informative, QStringList{applicationString("OK")});
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr,
                                          WindowSheets::applicationMainWindow(), nullptr);
}

} // namespace

ChatMessageSender::ChatMessageSender(ChatEntryController* entry, AttachmentButton* attachmentButton,
                                     ChatRecipientsController* recipients, Host* host, QObject* parent)
    : QObject(parent), m_entry(entry), m_attachmentButton(attachmentButton), m_recipients(recipients), m_host(host)
{
    // The handler is stored in the entry's text view, which may outlive this sender, so it holds a
    // guarded pointer and tests it on each call.
    QPointer<ChatMessageSender> self(this);
    if (entry && entry->entry())
        entry->entry()->setFileHandler([self](const QString& path) {
            if (self)
                self->didDragInFile(path);
        });
}

ChatMessageSender::~ChatMessageSender()
{
    // The QPointer is already null if the alert has been deleted. A sheet still open at this point
    // finds its own guarded pointer empty when it ends and then just deletes the alert.
    if (m_reattachMessageAlert)
        m_reattachMessageAlert->deleteLater();
}

std::shared_ptr<AbstractTextConversation> ChatMessageSender::conversation()
{
    return m_host->conversation();
}

// Every gap in the chain (no signed-in profile, no settings, no limit set) and any limit of zero
// or less falls back to kDefaultParticipantLimit. The result is therefore at least 1.
qint64 ChatMessageSender::participantLimit()
{
    const std::shared_ptr<Profile> me = Session::currentProfile();
    const std::shared_ptr<TextConversationSettings> settings = me ? me->textConversationSettings() : nullptr;
    const std::optional<qint64> limit = settings ? settings->participantLimit() : std::nullopt;
    return limit && *limit > 0 ? *limit : kDefaultParticipantLimit;
}

void ChatMessageSender::showAttachmentExceedMaximumSizeErrorAlert()
{
    // The division turns bytes into whole megabytes: a limit of 52,428,800 bytes is shown as 50. A
    // limit that is not a multiple of 1048576 would be shown rounded down.
    queueSendWarning(
        applicationString("Attachment Too Large"),
        applicationString("This file attachment exceeds the %d MB maximum allowed size of files that can be sent.")
            .replace(QStringLiteral("%d"), QString::number(Attachment::maximumAttachmentSize() / 1048576)));
}

// An enabled button does not promise a send: permissions, text made of blanks alone and the state
// of the file are checked in userClickedSendButton.
bool ChatMessageSender::sendButtonShouldEnable() const
{
    return (m_entry && !m_entry->isTextContentEmpty()) || (m_attachmentButton && m_attachmentButton->hasAttachment());
}

// Fills `attachment` from the button's URL or, without a URL, from the bytes the button holds.
// None means there was nothing to attach, and Refused means the button has been emptied and the
// caller must stop without sending. `text` is not changed; it just decides whether the reattach
// sheet offers to send without the file.
ChatMessageSender::AttachmentOutcome ChatMessageSender::prepareAttachment(const std::shared_ptr<Attachment>& attachment,
                                                                          const QString& text)
{
    if (!m_attachmentButton || !m_attachmentButton->hasAttachment())
        return AttachmentOutcome::None;
    const QUrl url = m_attachmentButton->attachmentURL();
    if (!url.isEmpty()) {
        // Only a local, regular file is read (a pipe or device would block or never end), and only
        // after its size is known to be within the limit.
        const QFileInfo info(url.isLocalFile() ? url.toLocalFile() : QString());
        // For a URL that is not local, `info` is built from an empty path and has no file name, so
        // the last part of the URL is used in the alert instead.
        const QString name = info.fileName().isEmpty() ? url.fileName() : info.fileName();
        if (!url.isLocalFile() || !info.exists() || !info.isFile()) {
            showReattachAlert(name, text);
            return AttachmentOutcome::Refused;
        }
        if (info.size() > Attachment::maximumAttachmentSize()) {
            userClickedRemoveAttachmentButton();
            showAttachmentExceedMaximumSizeErrorAlert();
            return AttachmentOutcome::Refused;
        }
        QFile file(info.absoluteFilePath());
        // A file that exists but cannot be opened is handled like a missing one, so the user can
        // pick another.
        if (!file.open(QIODevice::ReadOnly)) {
            showReattachAlert(name, text);
            return AttachmentOutcome::Refused;
        }
        // The file may have grown since its size was checked. Reading one byte past the limit
        // bounds the memory used and still hands over too much data in that case, so an oversized
        // file is not silently cut to the limit and sent.
        const QByteArray data = file.read(Attachment::maximumAttachmentSize() + 1);
        if (!attachment->setUploadAttachmentWithfileData(data, name, info.suffix())) {
            userClickedRemoveAttachmentButton();
            showAttachmentExceedMaximumSizeErrorAlert();
            return AttachmentOutcome::Refused;
        }
        return AttachmentOutcome::Attached;
    }
    // Reached when the button holds bytes without a URL, as after putBackFailedMessage. The
    // extension comes from the name alone: "photo.png" gives "png", a name without a dot gives an
    // empty one.
    const QString name = m_attachmentButton->attachmentFileName();
    if (!attachment->setUploadAttachmentWithfileData(m_attachmentButton->attachmentData(), name,
                                                     QFileInfo(name).suffix())) {
        userClickedRemoveAttachmentButton();
        return AttachmentOutcome::Refused;
    }
    return AttachmentOutcome::Attached;
}

// Every early return leaves the entry's text in place, so the user can correct the cause and click
// again. The reattach sheet also calls this for "Send without Attachment", so all checks run anew
// on whatever the entry holds by then.
void ChatMessageSender::userClickedSendButton()
{
    if (!m_entry)
        return;
    const std::shared_ptr<Profile> session = Session::currentSession();
    if (!session)
        return;
    if (!session->hasPermission(QStringLiteral("messaging"))) {
        MainWindowController::showFeatureDisabledAlert(
            applicationString("Your administrator has disabled sending and receiving messages."));
        return;
    }
    // Read before prepareAttachment, which may empty the button; the permission check and the
    // blank-text check both need the state at the click.
    const bool attached = m_attachmentButton && m_attachmentButton->hasAttachment();
    if (attached && !session->hasPermission(QStringLiteral("attachments"))) {
        MainWindowController::showFeatureDisabledAlert(
            applicationString("Your administrator has disabled sending messages that include attachments."));
        return;
    }
    QString text = m_entry->entry()->toPlainText();
    // Text with code snippets is sent as typed, because mapping emoji back could alter characters
    // inside the code.
    if (!containsCodeSnippets(text))
        text = Emojize::reverseMappedEmojizedStringWithString(text);
    if (text.trimmed().isEmpty() && !attached)
        return;

    auto attachment = std::make_shared<Attachment>();
    const AttachmentOutcome outcome = prepareAttachment(attachment, text);
    if (outcome == AttachmentOutcome::Refused)
        return;
    // A null attachment tells the send calls below that there is none; the empty object made above
    // must not be passed on in that case.
    const std::shared_ptr<Attachment> sent = outcome == AttachmentOutcome::Attached ? attachment : nullptr;
    // Taken before afterSending clears the entry. It goes along with the message so that
    // putBackFailedMessage can restore the text as it was entered if the send fails.
    const AttributedString raw = m_entry->currentAttributedText();
    const std::shared_ptr<AbstractTextConversation> conversation = m_host->conversation();
    if (!conversation)
        return;

    // Chat rooms are tested first because theirs is the one send that takes mentions. A text
    // conversation that is not new falls through to the plain send at the end.
    if (const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation)) {
        room->sendMessage(text, m_entry->mentionsForSending(text), sent, raw);
    } else if (const auto textConversation = std::dynamic_pointer_cast<TextConversation>(conversation);
               textConversation && textConversation->isNew()) {
        auto message = std::dynamic_pointer_cast<TextMessage>(textConversation->newMessage());
        if (!message)
            return;
        message->setContent(text);
        message->setAttachment(sent);
        message->setRawContentAttributedString(raw);
        QList<std::shared_ptr<Profile>> recipients;
        // While recipients are being edited the "To:" line decides who gets the message, and
        // reading it also rewrites the line without leftover typed text. Otherwise the
        // conversation's own profiles are used, less the current user.
        if (m_host->canEditProfiles() && m_recipients) {
            recipients = m_recipients->cleanedUpTextViewTokens();
            if (recipients.isEmpty())
                return;
        } else {
            recipients = profilesNotCurrentUser(textConversation->profiles());
        }
        // The limit itself is allowed: with 20, a list of 20 recipients is sent and one of 21 is
        // refused. The refusal comes before the conversation is changed, so text, attachment and
        // conversation stay as they were.
        const qint64 limit = participantLimit();
        if (recipients.size() > limit) {
            queueSendWarning(applicationString("Could Not Send Message"),
                             applicationString("Group Messages must have %lu recipients or less.")
                                 .replace(QStringLiteral("%lu"), QString::number(limit)));
            return;
        }
        // The first message has to be set before save, since saving the new conversation is what
        // sends it; there is no separate send call on this branch.
        textConversation->setInitialMessages({message});
        if (m_host->canEditProfiles())
            textConversation->setProfiles(recipients);
        textConversation->save();
    } else {
        conversation->sendMessage(text, sent, raw);
    }
    afterSending();
}

// Common end of all sends from the entry. It runs as soon as the send has been handed over,
// without waiting for the service's answer; a later refusal is dealt with by putBackFailedMessage.
void ChatMessageSender::afterSending()
{
    m_entry->clear();
    m_host->reloadDataAndScrollToBottom();
    userClickedRemoveAttachmentButton();
    setToTextViewEditable(false);
}

void ChatMessageSender::setToTextViewEditable(bool editable)
{
    if (m_recipients && m_recipients->toView())
        m_recipients->toView()->setReadOnly(!editable);
}

// Opens the sheet and returns at once; the user's choice arrives in reattachAlertDidEnd. With
// blank text the middle button gets an empty title, since there would be nothing left to send
// without the file.
void ChatMessageSender::showReattachAlert(const QString& fileName, const QString& text)
{
    KivoAlert* alert = KivoAlert::alertWithMessageText(
        applicationString("Attachment Cannot Be Sent"), QStringLiteral("Cancel"),
        text.trimmed().isEmpty() ? QString() : applicationString("Send without Attachment"),
        applicationString("Reattach File"),
        applicationString("Unable to find the file %@. It may have been moved or deleted. Select \u2018Reattach "
                          "File\u2019 to locate the file before sending this message.")
            .replace(QStringLiteral("%@"), fileName));
    // One sheet counts at a time. The newer alert replaces the stored one, and reattachAlertDidEnd
    // ignores the answer of any alert that is no longer stored.
    if (m_reattachMessageAlert)
        m_reattachMessageAlert->deleteLater();
    m_reattachMessageAlert = alert;
    QPointer<ChatMessageSender> self(this);
    alert->beginSheetModalForWindow(WindowSheets::applicationMainWindow(), [self, alert](int returnCode) {
        if (self)
            self->reattachAlertDidEnd(alert, returnCode);
        else
            alert->deleteLater();
    });
    // The unusable file is dropped right away, so a send after the sheet finds no attachment and
    // does not raise the same alert again.
    userClickedRemoveAttachmentButton();
}

void ChatMessageSender::reattachAlertDidEnd(KivoAlert* alert, int returnCode)
{
    alert->deleteLater();
    if (alert != m_reattachMessageAlert)
        return;
    m_reattachMessageAlert = nullptr;
    // Repeated here because another file may have been attached while the sheet was open; "Send
    // without Attachment" must hold for that one too.
    userClickedRemoveAttachmentButton();
    if (returnCode == AlertAlternateReturn)
        userClickedSendButton();
    else if (returnCode == AlertOtherReturn)
        userClickedAttachButton();
}

// Choosing a file commits the recipients first, as moving to the entry does. Both picker callbacks
// may run after this sender is gone, hence the guarded pointer.
void ChatMessageSender::userClickedAttachButton()
{
    if (m_recipients && m_host->canEditProfiles())
        m_recipients->endEditingActiveConversation();
    if (!m_attachmentButton)
        return;
    QPointer<ChatMessageSender> self(this);
    m_attachmentButton->showFilePickerPanelInWindow(
        m_attachmentButton->window(),
        [self] {
            if (!self)
                return;
            self->m_host->updateMessagesScrollView();
            // Focus is set in a later turn of the main queue, after the picker's callback has
            // returned; the pointer is tested again because the sender may be destroyed in
            // between.
            DispatchQueue::main()->async([self] {
                if (self)
                    self->focusEntry();
            });
        },
        [self] {
            if (self)
                self->focusEntry();
        });
}

void ChatMessageSender::focusEntry()
{
    if (m_entry && m_entry->entry() && m_entry->entry()->focusPolicy() != Qt::NoFocus)
        m_entry->entry()->setFocus(Qt::OtherFocusReason);
}

void ChatMessageSender::userClickedRemoveAttachmentButton()
{
    if (m_attachmentButton)
        m_attachmentButton->removeAttachment();
    m_host->updateMessagesScrollView();
}

// Just stores the URL. Existence, file type and size are checked in prepareAttachment when the
// message is sent, since the file can change until then.
void ChatMessageSender::didDragInFile(const QString& path)
{
    if (!m_attachmentButton)
        return;
    m_attachmentButton->setAttachmentURL(QUrl::fromLocalFile(path));
    m_host->updateMessagesScrollView();
}

// Sends a stored message again with its own content, mentions and attachment; the entry is not
// read for it. The message must belong to the conversation now shown, otherwise it is logged and
// nothing is sent.
void ChatMessageSender::retrySendMessage(const std::shared_ptr<AbstractTextMessage>& message)
{
    if (!message)
        return;
    const std::shared_ptr<AbstractTextConversation> conversation = m_host->conversation();
    const std::shared_ptr<AbstractTextConversation> own = message->conversation();
    if (!AlertManager::isSameConversation(own, conversation)) {
        KLOG_ERROR("Resend attempted to post message:%s which belongs to conversation:%s to _conversation: %s",
                   qUtf8Printable(resendRecordText(message)), qUtf8Printable(resendRecordText(own)),
                   qUtf8Printable(resendRecordText(conversation)));
        KLOG_ERROR("%s", "the resend was not made");
        return;
    }
    if (const auto room = std::dynamic_pointer_cast<ChatRoom>(conversation)) {
        const auto roomMessage = std::dynamic_pointer_cast<ChatRoomMessage>(message);
        room->sendMessage(message->content(), roomMessage ? roomMessage->mentions() : ChatRoom::MentionList(),
                          message->attachment(), message->rawContentAttributedString());
    } else if (own->isNew()) {
        const auto textConversation = std::dynamic_pointer_cast<TextConversation>(conversation);
        const auto textMessage = std::dynamic_pointer_cast<TextMessage>(message);
        if (!textConversation || !textMessage)
            return;
        const QList<std::shared_ptr<Profile>> profiles = own->profiles();
        // Fills the "To:" line again for display, without the current user, while the conversation
        // below receives the full profile list.
        if (m_recipients) {
            for (const std::shared_ptr<Profile>& profile : profilesNotCurrentUser(profiles))
                m_recipients->addToTokenWithContact(profile);
        }
        textConversation->setInitialMessages({textMessage});
        textConversation->setProfiles(profiles);
        message->setConversation(nullptr);
        textConversation->save();
        setToTextViewEditable(false);
    } else {
        conversation->sendMessage(message->content(), message->attachment(), message->rawContentAttributedString());
    }
    // Set here so that clearRetrySendMessage also compares the entry when the message was not put
    // back by this sender; the text comparison then decides alone.
    m_hasSetRetrySendingMessage = true;
    clearRetrySendMessage(message);
    m_host->reloadDataAndScrollToBottom();
}

// The text is chosen as in putBackFailedMessage: the attributed string if there is one, else the
// content. If "hi" was put back and the entry now reads "hi there", the two differ and the entry
// stays. The flag is reset either way.
void ChatMessageSender::clearRetrySendMessage(const std::shared_ptr<AbstractTextMessage>& message)
{
    // Only while the entry still holds the message put back: what the user typed since stays.
    const QString putBack = message && !message->rawContentAttributedString().isNull()
        ? message->rawContentAttributedString().string()
        : (message ? message->content() : QString());
    if (m_hasSetRetrySendingMessage && m_entry && m_entry->entry()->toPlainText() == putBack) {
        m_entry->clear();
        userClickedRemoveAttachmentButton();
    }
    m_hasSetRetrySendingMessage = false;
}

// Does nothing unless the entry is completely empty and no file URL is attached, so a draft begun
// since the failed send is not overwritten.
void ChatMessageSender::putBackFailedMessage(const std::shared_ptr<AbstractTextMessage>& message)
{
    if (!message || !m_entry || (m_attachmentButton && !m_attachmentButton->attachmentURL().isEmpty())
        || !m_entry->entry()->document()->isEmpty())
        return;
    const AttributedString raw = message->rawContentAttributedString();
    if (!raw.isNull()) {
        // Drops the undo steps of earlier drafts before the old message goes in, so they cannot be
        // replayed onto it.
        m_entry->entry()->document()->clearUndoRedoStacks();
        m_entry->setCurrentAttributedText(raw);
    } else if (!message->content().isEmpty()) {
        m_entry->setCurrentAttributedText(AttributedString(message->content()));
    }
    if (const std::shared_ptr<Attachment> attachment = message->attachment(); attachment && m_attachmentButton) {
        // The bytes are restored rather than a path, so the next send works even if the original
        // file has since been moved.
        m_attachmentButton->setAttachmentData(attachment->fileData(), attachment->fileName());
        m_host->updateMessagesScrollView();
    }
    m_hasSetRetrySendingMessage = true;
}

} // namespace kivo
