// Sending from the chat view as the fake service receives it: blanks, attachments within and over
// the limit, a missing file and one that is no regular file, the recipient limit of a new
// conversation, permissions; a refused message put back into the entry (a room's 403 too) and its
// resend, which keeps what was typed since.

#include "app/Chat/AlertManager.h"
#include "app/Chat/AttachmentButton.h"
#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/ChatEntryController.h"
#include "app/Chat/ChatMessageSender.h"
#include "app/Chat/ChatViewHost.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "tests/app/Contacts/ContactsTestSupport.h"
#include "tests/app/UIKit/AlertTestSupport.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace kivo::test {
namespace chat_sending_test {

// Sends messages as a user would and judges the outcome by what the fake service stores, which
// alerts appear and what is left in the entry. In the fixture a ChatMessageSender works with the
// entry controller's text and the attachment button's file, and the two hosts name the
// conversation. The last test uses a complete chat view instead, since that view puts refused
// messages back. Alerts, failed messages and the session live in shared objects that outlast a
// test, so TearDown() clears them.
struct EntryHost : ChatEntryController::Host {
    std::shared_ptr<AbstractTextConversation> shown;
    std::shared_ptr<AbstractTextConversation> conversation() const override { return shown; }
    bool isMeetingWindowKey() const override { return false; }
    void send() override { }
};

struct SenderHost : ChatMessageSender::Host {
    std::shared_ptr<AbstractTextConversation> shown;
    int scrolls = 0;
    std::shared_ptr<AbstractTextConversation> conversation() override { return shown; }
    bool canEditProfiles() const override { return false; }
    void reloadDataAndScrollToBottom() override { ++scrolls; }
    void updateMessagesScrollView() override { }
};

// The windows around a chat view: none of them.
struct NoWindows : ChatViewHost {
    ConversationNavigator* navigator() override { return nullptr; }
    // With these answers the view counts as the current one, in the main window of an active
    // application, though no window object stands behind it.
    bool isCurrentChatView(const ChatView*) override { return true; }
    bool isMainWindow(const QWidget*) override { return true; }
    bool isMeetingWindow(const QWidget*) override { return false; }
    bool isApplicationActive() override { return true; }
    QWidget* mainWindow() override { return nullptr; }
    bool mainWindowHasAttachedSheet() override { return false; }
    void showFeatureDisabledAlert(const QString&) override { }
    std::shared_ptr<ChatRoom> createdNewRoom() override { return nullptr; }
    void clearCreatedNewRoom() override { }
    std::optional<qint64> activeCallMeetingId() override { return std::nullopt; }
    void closeEverything() override { }
    void showJoinPanelForMeeting(const std::shared_ptr<Meeting>&) override { }
    void joinCallForMeeting(const std::shared_ptr<Meeting>&) override { }
    std::shared_ptr<ChatRoom> meetingWindowChatRoom() override { return nullptr; }
    bool isMeetingWindowRightPanelCollapsed() override { return false; }
    void updateMeetingChatUnreadCount() override { }
};

QStringList queuedAlertTexts()
{
    QStringList texts;
    for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
        texts << item.alertView->messageText() + " | " + item.alertView->informativeText();
    return texts;
}

void clearQueuedAlerts()
{
    // The queue belongs to a shared instance and outlives the test; an alert left in it would be
    // counted in the next case.
    while (!ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty())
        ErrorMessageCoodinator::sharedInstance().popAlertView();
}

class ChatSendingTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // An empty map signs in without a permissions entry. Such a user may send both text and
        // files, as the first test shows.
        signIn({});
        ASSERT_TRUE(service().seedConversations(
            {{"currentProfileId", 7},
             {"profiles",
              QJsonArray{personJson(7, "Demo User", "demo@kivo.example"),
                         personJson(1, "Ada Quill", "ada@kivo.example")}},
             {"rooms", QJsonArray{QJsonObject{{"id", 40}, {"name", "Design"}, {"subscriber_ids", QJsonArray{1}}}}}}));
        // The id ties this local room to the seeded one: a message sent to it lands in room 40,
        // which roomMessages() reads.
        room->setModelId(40);
        room->setName(QStringLiteral("Design"));
        entryHost.shown = room;
        senderHost.shown = room;
        auto* layout = new QVBoxLayout(&window);
        entry = new KivoMessageEntryTextView;
        button = new AttachmentButton;
        layout->addWidget(entry);
        layout->addWidget(button);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        entryController = std::make_unique<ChatEntryController>(entry, &popover, &entryHost);
        // The sender is given the entry controller, hence this order; TearDown() releases the two
        // the other way round.
        sender = std::make_unique<ChatMessageSender>(entryController.get(), button, nullptr, &senderHost);
    }
    void TearDown() override
    {
        // Running requests finish while the sender and the hosts still exist, and alerts they
        // raise are then cleared below.
        settle();
        AlertManager::sharedInstance().reset();
        clearQueuedAlerts();
        sender.reset();
        entryController.reset();
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    void signIn(const QVariantMap& permissions)
    {
        QJsonObject me = personJson(7, "Demo User", "demo@kivo.example");
        // Once there is a permissions entry, a permission it does not name counts as denied: with
        // attachments alone, messaging is off. An empty map therefore must not add an empty entry.
        if (!permissions.isEmpty())
            me.insert("permissions", QJsonObject::fromVariantMap(permissions));
        Session::setCurrentSession(std::static_pointer_cast<Profile>(Profile::modelWithDictionary(me)));
    }

    QJsonArray roomMessages()
    {
        // Missing keys give empty JSON values, so a room without messages, or no room at all,
        // reads as an empty array.
        return service().conversations().value("rooms").toArray().first().toObject().value("messages").toArray();
    }
    QString file(const QString& name, qint64 size)
    {
        QFile out(folder.filePath(name));
        // resize() sets the length without writing data here, so a file just over the 50 MB limit
        // costs little to make. An empty result means failure; compose() would take it for no
        // attachment.
        if (!out.open(QIODevice::WriteOnly) || !out.resize(size))
            return {};
        return out.fileName();
    }
    void compose(const QString& text, const QString& path = {})
    {
        entryController->setCurrentAttributedText(AttributedString(text));
        if (path.isEmpty())
            button->removeAttachment();
        else
            button->setAttachmentURL(QUrl::fromLocalFile(path));
    }
    QStringList reattachButtons() const
    {
        QStringList titles;
        // This alert is held by the sender, not by the shared queue. Without one the list stays
        // empty.
        if (KivoAlert* alert = sender->reattachMessageAlert())
            for (QPushButton* b : alert->buttons())
                titles << b->text();
        return titles;
    }
    // False means that there is no alert, that it has no such button, or that the sender still
    // holds it after the wait. A true answer leaves the next case without a pending alert.
    bool answerReattach(const QString& title)
    {
        QPointer<KivoAlert> alert = sender->reattachMessageAlert();
        if (!alert)
            return false;
        QPushButton* button = alertButton(alert, title);
        if (!button)
            return false;
        button->click();
        return waitUntil([&] { return sender->reattachMessageAlert() == nullptr; });
    }

    QTemporaryDir folder;
    std::shared_ptr<ChatRoom> room = std::make_shared<ChatRoom>();
    EntryHost entryHost;
    SenderHost senderHost;
    QWidget window;
    KivoMessageEntryTextView* entry = nullptr;
    AttachmentButton* button = nullptr;
    ChatContactsPopover popover;
    std::unique_ptr<ChatEntryController> entryController;
    std::unique_ptr<ChatMessageSender> sender;
};

TEST_F(ChatSendingTest, WhatTheEntryAndAttachmentSend)
{
    const QString notes = file("notes.txt", 3);
    const QString tooBig = file("big.bin", Attachment::maximumAttachmentSize() + 1);
    const QString pipe = folder.filePath("pipe");
    // Opening a pipe for reading normally blocks until something opens it for writing, so the
    // sender has to turn it down before opening it; otherwise this case could hang.
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    ASSERT_FALSE(notes.isEmpty());
    ASSERT_FALSE(tooBig.isEmpty());

    struct Case {
        const char* what;
        QString text;
        QString attachment;
        bool sent;
        QString alert;  // queued, or the reattach alert's title
        bool keepsText; // the entry keeps its text
    };
    const QList<Case> cases = {
        {"a text", "hello", {}, true, {}, false},
        {"blanks alone send nothing", "   ", {}, false, {}, true},
        {"blanks with a file send both", "   ", notes, true, {}, false},
        {"one byte over the limit", "big", tooBig, false,
         "Attachment Too Large | This file attachment exceeds the 50 MB maximum allowed size of files that can be "
         "sent.",
         true},
        {"a pipe is never read", "pipe", pipe, false, "Attachment Cannot Be Sent", true},
        {"a file moved away", "gone", folder.filePath("moved.txt"), false, "Attachment Cannot Be Sent", true},
    };
    for (const Case& c : cases) {
        // Messages pile up in the room over the cases, so a case is measured against the count
        // before it.
        const qsizetype before = roomMessages().size();
        compose(c.text, c.attachment);
        sender->userClickedSendButton();
        // The wait matters for the refused cases too: a message sent by mistake would reach the
        // service some time after the click.
        ASSERT_TRUE(settle()) << c.what;
        const QJsonArray messages = roomMessages();
        ASSERT_EQ(messages.size(), before + (c.sent ? 1 : 0)) << c.what;
        if (c.sent) {
            const QJsonObject message = messages.last().toObject();
            // Three blanks arrive as three blanks: the text is not trimmed, and it is the file
            // that makes the message worth sending.
            EXPECT_EQ(message.value("content").toString(), c.text) << c.what;
            if (c.attachment.isEmpty()) {
                EXPECT_TRUE(message.value("attachment").isNull()) << c.what;
            } else {
                const QJsonObject attachment = message.value("attachment").toObject();
                EXPECT_EQ(attachment.value("filename").toString(), "notes.txt") << c.what;
                EXPECT_EQ(attachment.value("size").toInt(), 3) << c.what;
            }
        }
        // There are two ways to report. A file that is missing or not regular brings up the
        // sender's own alert with choices, while the size limit goes to the shared queue. Cancel
        // must close the first kind, or it would still be up in the next case.
        if (c.alert == "Attachment Cannot Be Sent") {
            ASSERT_NE(sender->reattachMessageAlert(), nullptr) << c.what;
            EXPECT_EQ(sender->reattachMessageAlert()->messageText(), c.alert);
            EXPECT_TRUE(answerReattach("Cancel")) << c.what;
        } else {
            EXPECT_EQ(queuedAlertTexts(), c.alert.isEmpty() ? QStringList() : QStringList{c.alert}) << c.what;
        }
        clearQueuedAlerts();
        EXPECT_EQ(entry->toPlainText(), c.keepsText ? c.text : QString()) << c.what;
        EXPECT_FALSE(button->hasAttachment()) << c.what << ": sent or refused, the attachment goes";
    }

    // The missing file's alert: with text it offers to send the text alone, which then goes.
    compose("just the text", folder.filePath("moved.txt"));
    sender->userClickedSendButton();
    // No settle() comes between the click and this check: the missing file is noticed before a
    // request goes out, so the alert is there when the click returns.
    EXPECT_EQ(reattachButtons(), QStringList({"Cancel", "Send without Attachment", "Reattach File"}));
    ASSERT_TRUE(answerReattach("Send without Attachment"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomMessages().last().toObject().value("content").toString(), "just the text");
    EXPECT_TRUE(roomMessages().last().toObject().value("attachment").isNull());
    compose("", folder.filePath("moved.txt"));
    sender->userClickedSendButton();
    // Without text there would be nothing left to send, so that choice is not offered.
    EXPECT_EQ(reattachButtons(), QStringList({"Cancel", "Reattach File"})) << "without text";
    ASSERT_TRUE(answerReattach("Cancel"));
}

// Permission is checked before content: the first case has an empty entry and must still show the
// alert, where blanks alone are passed over in silence. A refusal for permission also leaves the
// file on the button, unlike one for a file that is too big or missing.
TEST_F(ChatSendingTest, PermissionsComeFirst)
{
    struct Case {
        const char* what;
        QVariantMap permissions;
        QString text;
        bool attachment;
        QString sentence;
    };
    const QString notes = file("notes.txt", 3);
    const QList<Case> cases = {
        {"no messaging, even with an empty entry",
         {{"attachments", true}},
         "",
         false,
         "Your administrator has disabled sending and receiving messages."},
        {"no attachments with a file",
         {{"messaging", true}},
         "hi",
         true,
         "Your administrator has disabled sending messages that include attachments."},
    };
    for (const Case& c : cases) {
        signIn(c.permissions);
        compose(c.text, c.attachment ? notes : QString());
        sender->userClickedSendButton();
        ASSERT_TRUE(settle());
        const auto items = ErrorMessageCoodinator::sharedInstance().alertViews();
        ASSERT_EQ(items.size(), 1) << c.what;
        EXPECT_EQ(items.first().alertView->windowTitle(), "Feature Disabled") << c.what;
        EXPECT_EQ(items.first().alertView->messageText(), c.sentence) << c.what;
        EXPECT_TRUE(roomMessages().isEmpty()) << c.what;
        EXPECT_EQ(button->hasAttachment(), c.attachment) << c.what << ": the attachment stays";
        clearQueuedAlerts();
    }
    // Without attachment the missing attachments permission does not matter.
    compose("hi");
    // The session is still that of the last case, with messaging and without attachments.
    // compose() without a path has also taken the refused file off the button.
    sender->userClickedSendButton();
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomMessages().size(), 1);
}

TEST_F(ChatSendingTest, ANewConversationTakesAtMostTheParticipantLimit)
{
    auto conversation = std::make_shared<TextConversation>();
    // The sender and the entry controller ask separate hosts, so both are switched from the room
    // to the new conversation, which has no id yet.
    senderHost.shown = conversation;
    entryHost.shown = conversation;
    const auto people = [](int count) {
        QList<std::shared_ptr<Profile>> profiles;
        for (int i = 0; i < count; ++i)
            profiles << person(100 + i, QStringLiteral("Person %1").arg(i), QStringLiteral("p%1@kivo.example").arg(i));
        return profiles;
    };
    // 21 is one over the limit of 20. The signed-in user is not in this list and does not count
    // towards the limit: 20 others pass below and make a conversation of 21.
    conversation->setProfiles(people(21));
    compose("to all of you");
    sender->userClickedSendButton();
    ASSERT_TRUE(settle());
    EXPECT_EQ(queuedAlertTexts(),
              QStringList({"Could Not Send Message | Group Messages must have 20 recipients or less."}));
    EXPECT_TRUE(service().conversations().value("conversations").toArray().isEmpty());
    EXPECT_EQ(entry->toPlainText(), "to all of you") << "nothing is lost";
    clearQueuedAlerts();

    conversation->setProfiles(people(20));
    // The text is not composed again. The refused click left it in the entry, and this click sends
    // it.
    sender->userClickedSendButton();
    ASSERT_TRUE(waitUntil([&] { return !service().conversations().value("conversations").toArray().isEmpty(); }));
    ASSERT_TRUE(settle());
    const QJsonObject created = service().conversations().value("conversations").toArray().first().toObject();
    EXPECT_EQ(created.value("profile_ids").toArray().size(), 21) << "the 20 and the signed-in user";
    EXPECT_EQ(created.value("messages").toArray().first().toObject().value("content").toString(), "to all of you");
    EXPECT_TRUE(queuedAlertTexts().isEmpty());
}

TEST_F(ChatSendingTest, ARefusedMessageComesBackAndItsResendKeepsWhatWasTypedSince)
{
    // The room's own chat view, whose failure handling puts refused messages back.
    const auto view = TextConversationViewController::withChatRoom(room, std::make_shared<NoWindows>());
    view->resize(640, 480);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ChatEntryController* viewEntry = view->entryController();
    KivoMessageEntryTextView* text = view->messageEntry();
    ASSERT_TRUE(settle());
    const auto typeAndSend = [&](const QString& words) {
        viewEntry->setCurrentAttributedText(AttributedString(words));
        QTest::keyClick(text, Qt::Key_Return);
    };

    // A room's 403 puts the message back and shows the refusal; no retry is offered.
    ASSERT_TRUE(service().seedConversations(
        {{"currentProfileId", 7},
         {"rooms", QJsonArray{QJsonObject{{"id", 40}, {"name", "Design"}, {"refuseSends", 403}}}}}));
    typeAndSend("still mine");
    // The entry empties with the send and not with the answer, so this is checked without waiting;
    // the refusal then fills it again.
    EXPECT_EQ(text->toPlainText(), "");
    ASSERT_TRUE(waitUntil([&] { return text->toPlainText() == "still mine"; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(queuedAlertTexts().size(), 1) << "the refusal is shown";
    // A 403 goes to the ordinary alerts alone. The 422 below lands in sendFailedMessages(), from
    // which a message can be sent again.
    EXPECT_TRUE(AlertManager::sharedInstance().sendFailedMessages().isEmpty());
    EXPECT_TRUE(roomMessages().isEmpty());
    clearQueuedAlerts();

    // Another refusal goes to the failed-message queue; the entry holds the message again.
    ASSERT_TRUE(service().seedConversations(
        {{"currentProfileId", 7},
         {"rooms", QJsonArray{QJsonObject{{"id", 40}, {"name", "Design"}, {"refuseSends", 422}}}}}));
    viewEntry->clear();
    typeAndSend("first");
    ASSERT_TRUE(waitUntil([] { return !AlertManager::sharedInstance().sendFailedMessages().isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(text->toPlainText(), "first");
    const auto failed = AlertManager::sharedInstance().sendFailedMessages().first();
    // Seeding the room without refuseSends makes it accept messages again, so the retries below
    // can succeed.
    ASSERT_TRUE(service().seedConversations(
        {{"currentProfileId", 7}, {"rooms", QJsonArray{QJsonObject{{"id", 40}, {"name", "Design"}}}}}));

    // The user types on, then retries: the message goes, the new text stays.
    text->moveCursor(QTextCursor::End);
    text->insertPlainText(QStringLiteral(" and more"));
    view->retrySendMessage(failed);
    ASSERT_TRUE(settle());
    ASSERT_EQ(roomMessages().size(), 1);
    EXPECT_EQ(roomMessages().last().toObject().value("content").toString(), "first");
    // The entry holds more than the put-back "first", so the resend must not clear it. What goes
    // out is the failed message's own content, without " and more".
    EXPECT_EQ(text->toPlainText(), "first and more");

    // Untouched, the put-back message leaves the entry with its resend.
    viewEntry->setCurrentAttributedText(AttributedString(failed->content()));
    // This time the entry equals the failed message, so it is treated as the put-back copy and
    // cleared with the resend. Left there, the same text could easily be sent twice.
    view->retrySendMessage(failed);
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomMessages().size(), 2);
    EXPECT_EQ(text->toPlainText(), "");

    // A resend for another conversation is only logged.
    auto elsewhere = std::make_shared<ChatRoom>();
    elsewhere->setModelId(41);
    auto stray = std::make_shared<ChatRoomMessage>();
    stray->setContent(QStringLiteral("stray"));
    stray->setConversation(elsewhere);
    // The message belongs to room 41 while this view shows room 40. Sending it from here would put
    // it into the wrong conversation, so the count has to stay at 2.
    view->retrySendMessage(stray);
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomMessages().size(), 2);
    view->cleanUpDelegatesAndUnregisterNotification();
}

} // namespace chat_sending_test
} // namespace kivo::test
