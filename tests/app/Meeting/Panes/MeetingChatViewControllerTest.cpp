// The meeting window's chat pane in a real meeting window, offscreen against the fake REST service,
// with the process's notification manager posting to a fake desktop notification service.

#include "app/Meeting/Panes/MeetingChatViewController.h"

#include "app/Chat/DownloadManager.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/app/Chat/ChatViewDoubles.h"
#include "tests/app/Meeting/Window/MeetingWindowNoticesSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>
#include <QSplitter>
#include <QTest>

namespace kivo::test::meeting_chat_view_controller_test {

using namespace meeting_window_test_support;

// The seeded conversations and the meeting's JSON both carry this id, so they describe one and the
// same room. The test's other room takes 9 to stay distinct from it.
constexpr qint64 kRoomId = 8;
const char* const kRoomChannel = "private-chat-room-8";

class MeetingChatPaneTest : public MeetingWindowNoticesTest {
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be looked for here before anything is seeded on top of it.
        MeetingWindowNoticesTest::SetUp();
        if (HasFatalFailure())
            return;
        QJsonObject room{{"id", kRoomId}, {"name", "Demo Standup"}, {"meeting_id", 700}, {"messages", QJsonArray()}};
        ASSERT_TRUE(service().seedConversations(QJsonObject{{"currentProfileId", kUserId},
                                                            {"pageSize", 20},
                                                            {"conversations", QJsonArray()},
                                                            {"rooms", QJsonArray{room}}}));
        // The host gets the same main window that the "seen in the main window" row activates. It
        // is shown here because a hidden window cannot become the active one.
        chatHost->mainWindowWidget = &mainWindow;
        mainWindow.show();
    }

    // The meeting with its chat room, in a window shown with its right panel open.
    std::unique_ptr<MeetingWindowController> open()
    {
        QJsonObject json = meetingJson();
        json.insert("meeting_chat_room",
                    QJsonObject{{"id", kRoomId}, {"channel", kRoomChannel}, {"meeting_id", 700}, {"name", "Chat"}});
        const auto joined = std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(json));
        MeetingWindowController::Environment e = environment();
        // The factory captures the fixture and hands its host double to the pane, so a window made
        // by open() must not outlive the fixture.
        e.panes.makeChatPane = [this](const std::shared_ptr<ChatRoom>& room) {
            return new MeetingChatViewController(room, chatHost);
        };
        // The number of audio starts is taken before the window is built, so the wait below ends
        // on a start this window caused and not on an earlier one.
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, joined, false, MeetingWindow::Callbacks{}, e);
        // ASSERT macros need a void function. This one returns the window, so a wait that times
        // out is recorded as a failure and the window is still returned.
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // The content is derived from the id, so a notice can be traced to its message: id 504 gives
    // "hello 504", and the notice expected for it is "Ada Park | hello 504".
    static std::shared_ptr<ChatRoomMessage> message(qint64 id, qint64 author, const QString& name)
    {
        return std::static_pointer_cast<ChatRoomMessage>(ChatRoomMessage::modelWithDictionary(
            QJsonObject{{"id", id},
                        {"content", "hello " + QString::number(id)},
                        {"profile", QJsonObject{{"id", author}, {"full_name", name}}}}));
    }

    // Members are initialized in the order of declaration, and chatHost is built from this list,
    // so the list has to stay above it.
    QStringList hostLog;
    std::shared_ptr<ChatViewHostDouble> chatHost = std::make_shared<ChatViewHostDouble>(hostLog);
};

TEST_F(MeetingChatPaneTest, TheRoomsNewMessagesCountOnlyWhereTheUserCannotSeeThem)
{
    // The capture starts before open(), because the subscription it counts is logged while the
    // window is being opened.
    LogCapture logs;
    auto window = open();
    auto* pane = qobject_cast<MeetingChatViewController*>(window->meetingChatViewController());
    ASSERT_NE(pane, nullptr);
    const std::shared_ptr<ChatRoom> room = pane->chatRoom();
    ASSERT_TRUE(room);
    EXPECT_EQ(pane->titleLabel()->text(), QStringLiteral("Chat"));
    EXPECT_TRUE(pane->closeButton()->isHidden());
    // The chat view's list and entry now live in the pane.
    auto* split = pane->contentView()->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // The splitter is found under the pane's content view and is no longer a descendant of the
    // chat view it came from, which shows it was moved and not merely looked up.
    EXPECT_FALSE(pane->textConversationViewController()->isAncestorOf(split));
    EXPECT_TRUE(Juggernaut::sharedInstance()->channelNames().contains(kRoomChannel));
    EXPECT_EQ(logs.count(log::Level::Info, std::string("subscribing to ") + kRoomChannel), 1);

    QWidget elsewhere;
    elsewhere.show();
    // Activation is finished by the window system some time after the request, so the lambda waits
    // for it and returns whether it happened.
    const auto activate = [](QWidget* widget) {
        widget->activateWindow();
        return QTest::qWaitForWindowActive(widget);
    };
    // This room plays three parts below: the room of a push meant for elsewhere, a pushed object
    // that is not a message, and the room the main window shows when it does not show ours.
    const auto otherRoom = std::make_shared<ChatRoom>();
    otherRoom->setModelId(9);
    enum class Front { Meeting, Main, Elsewhere };
    // Each row sets which window is in front, what the panel and the main window show, and what is
    // pushed, then says whether the message is counted and whether it is notified. The two results
    // differ in the last row, where the default silences the notice but the message still counts.
    const struct {
        const char* name;
        Front front;
        bool panelOpen;
        bool mainShowsRoom;
        bool doNotNotify;
        bool otherRoom;
        bool notAMessage;
        qint64 author;
        const char* kind;
        bool counted;
        bool notified;
    } cases[] = {
        {"another room", Front::Elsewhere, true, false, false, true, false, 102, "create", false, false},
        {"not a message", Front::Elsewhere, true, false, false, false, true, 102, "create", false, false},
        {"seen in the meeting window", Front::Meeting, true, false, false, false, false, 102, "create", false, false},
        {"seen in the main window", Front::Main, true, true, false, false, false, 102, "create", false, false},
        {"main window on another room", Front::Main, true, false, false, false, false, 102, "create", true, true},
        {"panel collapsed", Front::Meeting, false, false, false, false, false, 102, "create", true, true},
        {"own message", Front::Meeting, false, false, false, false, false, kUserId, "create", false, false},
        {"an update", Front::Meeting, false, false, false, false, false, 102, "update", false, false},
        {"default set", Front::Meeting, false, false, true, false, false, 102, "create", true, false},
    };
    qint64 id = 500;
    // The total runs across the rows and is not reset. The three counted rows take it to 1, 2 and
    // 3, so their order matters only to the numbers compared.
    quint64 expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default is written for each row, also when false, so that no row inherits the
        // setting of the one before it.
        UserDefaults::standardUserDefaults().setBool(c.doNotNotify, QLatin1String(kDoNotNotifyForAllCallEvents));
        // Collapsed equal to panelOpen means the panel is in the wrong state, so it is toggled
        // just then. Collapsed with panelOpen true opens it; open with panelOpen true is left
        // alone.
        if (window->isRightPanelCollapsed() == c.panelOpen)
            window->expandOrCollapseRightPanel();
        // The count is put back to the running total after the panel and before the push, so the
        // checks below measure this push alone.
        room->setLocalUnreadMessagesCount(expected);
        window->updateMeetingChatUnreadCount();
        chatHost->navigatorDouble.active = c.mainShowsRoom ? room : std::shared_ptr<ChatRoom>(otherRoom);
        ASSERT_TRUE(activate(c.front == Front::Meeting    ? static_cast<QWidget*>(window.get())
                                 : c.front == Front::Main ? static_cast<QWidget*>(&mainWindow)
                                                          : &elsewhere));
        const std::shared_ptr<DravoModel> pushed =
            c.notAMessage ? std::static_pointer_cast<DravoModel>(otherRoom) : message(++id, c.author, "Ada Park");
        pane->didLoadPushObject(c.otherRoom ? std::static_pointer_cast<DravoModel>(otherRoom) : room, pushed,
                                QString::fromLatin1(c.kind));
        expected += c.counted ? 1 : 0;
        EXPECT_EQ(room->localUnreadMessagesCount(), expected);
        // A count of zero is shown as an empty text, not as "0".
        EXPECT_EQ(window->unreadCountText(), expected ? QString::number(expected) : QString());
        // The whole list is compared, so a notice left over from an earlier row would fail here as
        // surely as a missing one.
        EXPECT_EQ(notices(), c.notified ? QStringList{"Ada Park | hello " + QString::number(id)} : QStringList{});
    }

    // Gone: the room's channel and delegate once, the meeting window's attachment window closed.
    ASSERT_TRUE(service().addRoute("GET", "/files/a.txt", FakeRestService::Response::text("12345678")));
    auto file = std::make_shared<Attachment>();
    file->setFileName("a.txt");
    file->setContentType("text/plain");
    file->setUrl("/files/a.txt");
    // The download window is opened under the meeting window's class name, the key by which
    // finalizeChatView is expected to find and close it.
    const QString key = QString::fromLatin1(window->metaObject()->className());
    ASSERT_NE(DownloadManager::sharedManager().showDownloadWindowWithAttachment(file, key), nullptr);
    window->finalizeChatView();
    EXPECT_EQ(DownloadManager::sharedManager().windowForKey(key), nullptr);
    EXPECT_FALSE(Juggernaut::sharedInstance()->channelNames().contains(kRoomChannel));
    EXPECT_EQ(logs.count(log::Level::Info, std::string("unsubscribing from ") + kRoomChannel), 1);
    // cleanUp runs after the chat view is already finalized and must not unsubscribe again, so the
    // logged count stays at 1.
    window->cleanUp();
    EXPECT_EQ(logs.count(log::Level::Info, std::string("unsubscribing from ") + kRoomChannel), 1);
}

} // namespace kivo::test::meeting_chat_view_controller_test
