// The chat view in the main window, against the fake service: a conversation picked in the
// navigator opens in it with its name in the header and fills the right-hand pane; a room shows
// its roster at the pane's right edge, whose editor and settings sheet the room menu opens and
// whose editor the sign-out closes.

#include "app/Chat/ChatTable.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/NavigatorTableView.h"
#include "app/Navigator/RoomRosterModel.h"
#include "app/Navigator/RoomRosterViewController.h"
#include "app/Navigator/RoomSheets.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfilePresenceUpdate.h"
#include "tests/app/Chat/ChatViewDoubles.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Navigator/NavigatorMainWindowTestSupport.h"

#include <QAction>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTest>

namespace kivo::test {
namespace chat_view_main_window_test {

// The application's login manager with its reset in reach, as a sign-out runs it.
class SignOutLoginManager : public LoginManager {
public:
    void signOut() { resetApp(); }
};

class ChatViewMainWindowTest : public NavigatorInMainWindowTest {
protected:
    void SetUp() override
    {
        NavigatorInMainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        TextConversationViewController::registerChatViewFactory();
        registerRoomSheets();
        ASSERT_TRUE(service().seedConversations(seed(1)));
        serve({roomJson(601, "Design")}, {}, {entryJson(30, 202, "Ada")});
    }
    // Ada's conversation and the Design room with `roomMessages` from Ada; the user administers
    // the room.
    QJsonObject seed(int roomMessages) const
    {
        const qint64 myId = account.profileId;
        QJsonArray said;
        for (int i = 0; i < roomMessages; ++i)
            said.append(QJsonObject{{"id", 700 + i}, {"content", QStringLiteral("m%1").arg(i)}, {"profile_id", 202}});
        const QJsonObject conversation{
            {"id", 30},
            {"profile_ids", QJsonArray{myId, 202}},
            {"messages", QJsonArray{QJsonObject{{"id", 300}, {"content", "Hello"}, {"profile_id", 202}}}}};
        const QJsonObject room{{"id", 601},
                               {"name", "Design"},
                               {"owner_id", myId},
                               {"subscriber_ids", QJsonArray{myId}},
                               {"non_subscriber_ids", QJsonArray{202, 203}},
                               {"admin_ids", QJsonArray{myId}},
                               {"messages", said}};
        return {{"currentProfileId", myId},
                {"pageSize", 20},
                {"conversations", QJsonArray{conversation}},
                {"rooms", QJsonArray{room}}};
    }
    void TearDown() override
    {
        main.reset();
        using Kind = MainWindowController::SheetKind;
        for (Kind kind : {Kind::RoomsList, Kind::CreateRoom, Kind::RoomSettings})
            MainWindowController::registerSheetFactory(kind, {});
        NavigatorInMainWindowTest::TearDown();
    }

    // The main window with the navigator's rooms and recent conversations loaded.
    void openLoadedMainWindow()
    {
        openMainWindow();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] {
            NavigatorViewController* shown = mainNavigator();
            return shown && shown->initialChatRoomsLoaded() && shown->initialRecentConversationsLoaded();
        }));
    }
    // Clicks the navigator's row of `item` in `section` as the user does; the chat view it opens.
    TextConversationViewController* open(int section, int item, qint64 id)
    {
        NavigatorViewController* navigator = mainNavigator();
        NavigatorTableView* table = navigator->tableView();
        const int row = navigatorRowForSection(navigator->sectionCounts(), section, item);
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(40, 0));
        TextConversationViewController* view = nullptr;
        waitUntil([&] {
            view = dynamic_cast<TextConversationViewController*>(main->chatView());
            return view && view->conversation()->modelId() == id;
        });
        return view && view->conversation()->modelId() == id ? view : nullptr;
    }
    // Where `widget`'s right edge is in the content pane.
    int rightEdgeInPane(const QWidget* widget) const
    {
        return widget->mapTo(main->contentArea(), QPoint(widget->width(), 0)).x();
    }
};

TEST_F(ChatViewMainWindowTest, AConversationPickedInTheNavigatorFillsThePaneWithItsNameInTheHeader)
{
    openLoadedMainWindow();
    TextConversationViewController* view = open(kNavigatorRecentMessages, 0, 30);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->model().rowCount() == 2; })) << "a day and the message";
    settle();

    // The header names the other person on a line wide enough for the name.
    const auto conversation = std::static_pointer_cast<TextConversation>(view->conversation());
    ASSERT_NE(conversation->profileNotCurrentUser(), nullptr);
    const QString name = conversation->profileNotCurrentUser()->fullName();
    ASSERT_FALSE(name.isEmpty());
    QLabel* header = view->headerTextField();
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->text(), name);
    EXPECT_GE(header->width(), QFontMetricsF(header->font()).horizontalAdvance(name));
    // The icon and the buttons have their pictures.
    EXPECT_FALSE(view->profileAvatar()->pixmap().isNull());
    for (const HoverButton* button : {view->callButton(), view->favoriteConversationButton(), view->mentionButton(),
                                      view->roomSettingsButton(), view->joinMeetingButton()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->normalImage().isNull());
        EXPECT_FALSE(button->hoverImage().isNull());
    }

    // The navigator's placeholder gave way to the loaded conversation.
    EXPECT_EQ(dynamic_cast<OpenTextConversation*>(view->conversation().get()), nullptr);

    // The other person's presence follows the pushes.
    auto presence = std::make_shared<ProfilePresenceUpdate>();
    presence->setChannel(QStringLiteral("presence-202"));
    presence->setProfileId(202);
    const QLabel* badge = view->findChild<QLabel*>(QStringLiteral("profilePrenceStatus"));
    ASSERT_NE(badge, nullptr);
    for (const auto& [status, text] : {std::pair{4, "Busy"}, std::pair{2, "Available"}}) {
        presence->setPresenceStatus(status);
        ProfileManager::sharedInstance()->handleProfilePresenceUpdate(presence);
        EXPECT_TRUE(waitUntil([&] { return badge->toolTip().startsWith(QLatin1String(text)); }))
            << text << " / " << badge->toolTip().toStdString();
    }

    // No roster: the messages reach the pane's right edge.
    EXPECT_EQ(view->roomRosterViewController(), nullptr);
    EXPECT_EQ(view->splitView()->count(), 1);
    EXPECT_EQ(view->view()->geometry(), main->contentArea()->rect());
    EXPECT_EQ(rightEdgeInPane(view->table()), main->contentArea()->width());
}

TEST_F(ChatViewMainWindowTest, ARoomShowsItsRosterAtThePanesEdgeAndItsMenuOpensTheRoomWindows)
{
    openLoadedMainWindow();
    TextConversationViewController* view = open(kNavigatorChatRooms, 0, 601);
    ASSERT_NE(view, nullptr);
    RoomRosterViewController* roster = view->roomRosterViewController();
    ASSERT_NE(roster, nullptr);
    // The placeholder's full room reaches the roster: its three members and the two titles.
    ASSERT_TRUE(waitUntil([&] { return roster->model()->rowCount() == 5; }));
    settle();
    EXPECT_EQ(roster->width(), 160);
    EXPECT_EQ(rightEdgeInPane(roster), main->contentArea()->width());
    EXPECT_EQ(rightEdgeInPane(view->table()), main->contentArea()->width() - 160 - view->splitView()->handleWidth());
    EXPECT_EQ(view->singleTextField()->text(), "Design");
    // The placeholder's full room is the view's and the roster's.
    EXPECT_EQ(dynamic_cast<OpenChatRoom*>(view->conversation().get()), nullptr);
    EXPECT_EQ(roster->room(), view->conversation());

    // Back from a lost connection the room asks its first page again and shows what was said.
    ASSERT_TRUE(waitUntil([&] { return view->model().rowCount() == 2; })) << "a day and the message";
    ASSERT_TRUE(service().seedConversations(seed(3)));
    view->modelDidConnect(view->conversation());
    EXPECT_TRUE(waitUntil([&] { return view->model().rowCount() == 4; }));

    view->rebuildRoomSettingsMenu();
    const auto trigger = [&](const QString& title) { return triggerMenuItem(view->roomSettingsMenu(), title); };
    ASSERT_TRUE(trigger("Edit Chat Room..."));
    EXPECT_TRUE(waitUntil([&] { return WindowSheets::attachedSheet(main->window()) != nullptr; }));
    if (QWidget* sheet = WindowSheets::attachedSheet(main->window()))
        WindowSheets::endSheet(sheet, 0);
    ASSERT_TRUE(waitUntil([&] { return WindowSheets::attachedSheet(main->window()) == nullptr; }));

    ASSERT_TRUE(trigger("Edit Members..."));
    QPointer<EditMemberWindowController> editor = roster->editMemberWindowController();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    SignOutLoginManager().signOut();
    EXPECT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); }));
}

} // namespace chat_view_main_window_test
} // namespace kivo::test
