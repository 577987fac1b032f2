// The queue of refused messages: one alert at a time, oldest first; the message's name in the
// alert (cut at a character boundary past 50 characters); where "Retry Send" goes; sign-out.

#include "app/Chat/AlertManager.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Conversations/TextConversation.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/app/UIKit/AlertTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QPointer>
#include <QPushButton>

namespace kivo::test {
namespace failed_message_queue_test {

// A chat view as the queue sees it.
struct ChatViewDouble : MessageResender {
    // A case sets this to decide whether the queue picks this view; null stands for a view with no
    // conversation open.
    std::shared_ptr<AbstractTextConversation> shown;
    QList<std::shared_ptr<AbstractTextMessage>> resent;

    std::shared_ptr<AbstractTextConversation> conversation() override { return shown; }
    void retrySendMessage(const std::shared_ptr<AbstractTextMessage>& message) override { resent.append(message); }
};

// Builds a new object on each call, so two calls with one id give conversations that share nothing
// but that id. The routing test needs this to tell a match by id from a match by pointer.
std::shared_ptr<TextConversation> conversationWithId(qint64 id)
{
    auto conversation = std::make_shared<TextConversation>();
    conversation->setModelId(id);
    return conversation;
}

class FailedMessageQueueTest : public ChatTest {
protected:
    // The queue is a member and outlives this call, so it is emptied first: a test that stopped at
    // a failed assertion would otherwise still have its alert open while the base class takes its
    // own setup down.
    void TearDown() override
    {
        queue.reset();
        ChatTest::TearDown();
    }

    // The conversation and the class name are what decide where a retry goes. By default the
    // message counts as failed in the main window.
    std::shared_ptr<TextMessage> failed(const QString& text, const std::shared_ptr<AbstractTextConversation>& in,
                                        const QString& fromClass = QStringLiteral("MainWindowController"))
    {
        auto message = chatMessage(0, me, text);
        // chatMessage takes an id, so 0 is passed and then cleared: a message that could not be
        // sent has none yet.
        message->setModelId(std::nullopt);
        message->setConversation(in);
        message->setSendFailedFromClass(fromClass);
        return message;
    }

    // Clicks the alert's button titled `title` and waits until the alert is gone.
    bool answer(const QString& title)
    {
        KivoAlert* alert = queue.alert();
        if (!alert)
            return false;
        // The click may delete the alert, so it is watched through a QPointer, which turns null
        // instead of dangling.
        QPointer<KivoAlert> shown(alert);
        QPushButton* button = alertButton(alert, title);
        if (!button)
            return false;
        button->click();
        // Two conditions are needed. If the queue moves on to another alert, the pointers differ;
        // if the alert is deleted and the queue holds none, both sides are null and equal, and
        // !shown is what ends the wait.
        return waitUntil([&] { return queue.alert() != shown.data() || !shown; });
    }

    // Gives an empty string while no alert is up, so that a comparison fails instead of
    // dereferencing null.
    QString offered() const { return queue.alert() ? queue.alert()->informativeText() : QString(); }

    AlertManager queue;
    std::shared_ptr<TextConversation> design = conversationWithId(11);
    std::shared_ptr<TextConversation> other = conversationWithId(12);
};

TEST_F(FailedMessageQueueTest, OffersOneAlertAtATimeOldestFirst)
{
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("first"), design));
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("second"), design));
    ASSERT_NE(queue.alert(), nullptr);
    EXPECT_EQ(queue.alert()->messageText(), "Unable to Send Message");
    EXPECT_EQ(offered(), "Message could not be sent \"first\"");
    EXPECT_EQ(queue.alert()->alertStyle(), KivoAlert::Style::Critical);
    QStringList titles;
    for (QPushButton* button : queue.alert()->buttons())
        titles << button->text();
    EXPECT_EQ(titles, QStringList({"Retry Send", "Cancel"}));
    // The message on offer stays in the list until it is answered, which is why two are counted
    // here and not one.
    EXPECT_EQ(queue.sendFailedMessages().size(), 2) << "the second waits behind the first";

    ASSERT_TRUE(answer(QStringLiteral("Cancel")));
    EXPECT_EQ(offered(), "Message could not be sent \"second\"") << "offered once the first is answered";
    ASSERT_TRUE(answer(QStringLiteral("Cancel")));
    EXPECT_EQ(queue.alert(), nullptr);
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());

    // A message with neither text nor attachment leaves without an alert; the next is offered.
    auto nothing = failed(QString(), design);
    // QString() is a null string, not an empty one, and that difference is what leaves the message
    // without a name; the last two cases of the next test show both.
    queue.addSendFailedMessageToQueue(nothing);
    EXPECT_EQ(queue.alert(), nullptr);
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());
}

TEST_F(FailedMessageQueueTest, NamesTheMessageCutAtACharacterBoundary)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        const char* what;
        QString content;
        bool attachment;
        // nullopt means that there is nothing to name. The optional is needed because QString's ==
        // takes a null and an empty string as equal, so a plain QString could not tell the last
        // two cases apart.
        std::optional<QString> name;
    };
    // The limit counts characters, not UTF-16 units: 50 emoji are 100 units and stay whole. At 51,
    // the first 49 are kept and three dots are added, so the cut name is 52 characters long.
    const QList<Case> cases = {
        {"50 characters whole", QString(50, u'a'), false, QString(50, u'a')},
        {"51 characters: 49 and three dots", QString(51, u'a'), false, QString(49, u'a') + "..."},
        {"50 emoji whole", smile.repeated(50), false, smile.repeated(50)},
        {"51 emoji: 49 whole ones and dots", smile.repeated(51), false, smile.repeated(49) + "..."},
        {"an attachment alone", QStringLiteral(""), true, QStringLiteral("Attachment")},
        {"no content, an attachment", QString(), true, QStringLiteral("Attachment")},
        {"empty content alone", QStringLiteral(""), false, QStringLiteral("")},
        {"nothing at all", QString(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto message = failed(c.content, design);
        if (c.attachment)
            message->setAttachment(chatAttachment(QStringLiteral("plan.pdf"), QStringLiteral("application/pdf")));
        EXPECT_EQ(AlertManager::alertNameForMessage(*message), c.name) << c.what;
    }
}

TEST_F(FailedMessageQueueTest, RetrySendReachesTheChatViewThatShowsTheConversation)
{
    ChatViewDouble meetingView;
    ChatViewDouble mainView;
    ChatViewDouble openedView; // the chat view the navigator builds
    ChatViewDouble* shownInMain = &mainView;
    QList<std::shared_ptr<AbstractTextConversation>> navigatorShowed;
    // The routes capture by reference and look up their view when called. That lets the
    // navigator's route swap the view behind shownInMain, after which the main window's route
    // hands out openedView.
    queue.setRoutes({[&]() -> MessageResender* { return &meetingView; },
                     [&]() -> MessageResender* { return shownInMain; },
                     [&](const std::shared_ptr<AbstractTextConversation>& conversation) {
                         navigatorShowed.append(conversation);
                         shownInMain = &openedView;
                     }});

    enum class Goes { Meeting, Main, Navigator };
    struct Case {
        const char* what;
        const char* fromClass;
        std::shared_ptr<AbstractTextConversation> meetingShows;
        std::shared_ptr<AbstractTextConversation> mainShows;
        Goes goes;
    };
    // A room's copy with the same id counts as the same conversation.
    auto designCopy = conversationWithId(11);
    // design and designCopy have id 11, other has 12. The second case names the meeting window's
    // class, but that window shows 12, so the retry falls through to the main window. In the
    // third, both windows show 11, and the class name alone keeps the retry out of the meeting
    // window.
    const QList<Case> cases = {
        {"failed in the meeting window, which still shows it", kMeetingWindowControllerClassName, designCopy, other,
         Goes::Meeting},
        {"the meeting window shows another room now", kMeetingWindowControllerClassName, other, design, Goes::Main},
        {"failed in the main window", "MainWindowController", design, design, Goes::Main},
        {"not on screen: the navigator opens it first", "MainWindowController", other, other, Goes::Navigator},
    };
    for (const Case& c : cases) {
        // One set of doubles serves all the cases, so what the last case resent and showed is
        // wiped first.
        meetingView = {};
        mainView = {};
        openedView = {};
        shownInMain = &mainView;
        navigatorShowed.clear();
        meetingView.shown = c.meetingShows;
        mainView.shown = c.mainShows;
        openedView.shown = design;
        auto message = failed(QStringLiteral("hello"), design, QString::fromLatin1(c.fromClass));
        queue.addSendFailedMessageToQueue(message);
        ASSERT_TRUE(answer(QStringLiteral("Retry Send"))) << c.what;
        switch (c.goes) {
        case Goes::Meeting:
            EXPECT_EQ(meetingView.resent, QList<std::shared_ptr<AbstractTextMessage>>{message}) << c.what;
            EXPECT_TRUE(mainView.resent.isEmpty()) << c.what;
            break;
        case Goes::Main:
            EXPECT_EQ(mainView.resent, QList<std::shared_ptr<AbstractTextMessage>>{message}) << c.what;
            EXPECT_TRUE(meetingView.resent.isEmpty()) << c.what;
            break;
        case Goes::Navigator:
            ASSERT_EQ(navigatorShowed.size(), 1) << c.what;
            EXPECT_EQ(navigatorShowed.first(), design) << c.what;
            // This must come before the wait below, since that wait runs the event loop and with
            // it the resend.
            EXPECT_TRUE(openedView.resent.isEmpty()) << "the resend waits for the next turn";
            EXPECT_TRUE(waitUntil([&] { return !openedView.resent.isEmpty(); })) << c.what;
            EXPECT_TRUE(mainView.resent.isEmpty()) << c.what;
            break;
        }
        EXPECT_TRUE(queue.sendFailedMessages().isEmpty()) << c.what;
    }

    // Cancel drops the message without resending it.
    mainView = {};
    // The navigator case ran last and left shownInMain at openedView, so it is pointed back to the
    // main view.
    shownInMain = &mainView;
    mainView.shown = design;
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("dropped"), design));
    ASSERT_TRUE(answer(QStringLiteral("Cancel")));
    EXPECT_TRUE(mainView.resent.isEmpty());
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());
}

TEST_F(FailedMessageQueueTest, SignOutEmptiesTheQueueAndClosesTheAlertOnScreen)
{
    ChatViewDouble mainView;
    mainView.shown = design;
    // The messages failed in the main window and mainView shows their conversation, so the meeting
    // and navigator routes can stay null.
    queue.setRoutes({nullptr, [&]() -> MessageResender* { return &mainView; }, nullptr});

    queue.addSendFailedMessageToQueue(failed(QStringLiteral("one"), design));
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("two"), design));
    QPointer<KivoAlert> shown(queue.alert());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->isVisible());
    queue.reset();
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());
    EXPECT_EQ(queue.alert(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); })) << "the alert on screen goes too";
    // Lets work that was put off run, so that a late offer of the second message would show up in
    // the next check.
    EXPECT_TRUE(drainMainQueue());
    EXPECT_EQ(queue.alert(), nullptr) << "closing it offered nothing else";
    EXPECT_TRUE(mainView.resent.isEmpty());

    // An answer that comes after sign-out empties the queue instead of resending.
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("three"), design));
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("four"), design));
    // The session ends while the alert for "three" is still up, and the answer comes after that.
    Session::setCurrentSession(nullptr);
    ASSERT_TRUE(answer(QStringLiteral("Retry Send")));
    EXPECT_TRUE(mainView.resent.isEmpty());
    // An ordinary answer takes away one message; here "four" has to go as well, without being
    // offered.
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());
    EXPECT_EQ(queue.alert(), nullptr);

    // Signed out, nothing is queued.
    queue.addSendFailedMessageToQueue(failed(QStringLiteral("five"), design));
    EXPECT_TRUE(queue.sendFailedMessages().isEmpty());
    EXPECT_EQ(queue.alert(), nullptr);
}

} // namespace failed_message_queue_test
} // namespace kivo::test
