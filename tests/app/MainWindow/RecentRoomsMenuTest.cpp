// The Room menu's recent rooms against the fake REST service: opening the menu (its tag-1000 header
// validated, by the application delegate or by the active main window) starts one find of the
// rooms, none while it runs; the rooms replace "Loading..." and open in the navigator; a failed
// find changes nothing and the next look at the menu finds again; nobody signed in, nothing is
// asked. A reset of the login manager empties the recent rooms.

#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoMenuBar.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/common/Models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

namespace kivo::test {
namespace recent_rooms_menu_test {

using Response = FakeRestService::Response;

class RecentRoomsMenuTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        main = makeSignedInMainWindow(host, delegate);
        auto made = std::make_unique<NavigatorDouble>(log);
        navigator = made.get();
        main->setNavigator(std::move(made));
        rooms = MainWindowController::roomsMenu();
        ASSERT_NE(rooms, nullptr);
        log.clear();
    }
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        FakeServiceTest::TearDown();
    }

    // The Room menu opened, as the user would: its items validated.
    void openRoomMenu() { emit rooms->aboutToShow(); }
    QList<QAction*> underHeader() const
    {
        QList<QAction*> items;
        bool below = false;
        for (QAction* action : rooms->actions()) {
            if (below)
                items << action;
            below = below || action->property("tag").toInt() == MainWindowController::kRecentRoomsHeaderTag;
        }
        return items;
    }
    QStringList titlesUnderHeader() const
    {
        QStringList titles;
        for (QAction* action : underHeader())
            titles << action->text();
        return titles;
    }
    qsizetype roomFinds() const
    {
        qsizetype finds = 0;
        for (const FakeRestService::Request& request : service().requests())
            finds += request.method == "GET" && request.path == "/chat_rooms";
        return finds;
    }
    static Response roomList()
    {
        return Response::json(QJsonArray{QJsonObject{{"id", 601}, {"name", "Design"}},
                                         QJsonObject{{"id", 602}, {"name", "Release train"}}});
    }

    QStringList log;
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
    NavigatorDouble* navigator = nullptr;
    QMenu* rooms = nullptr;
};

TEST_F(RecentRoomsMenuTest, OneFindAtATimeItsRoomsReplaceLoadingAndOpenInTheNavigator)
{
    Response held = roomList();
    held.holdAfterBytes = 4;
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms", held));
    EXPECT_EQ(titlesUnderHeader(), QStringList{"Loading..."});

    // The header asks for the rooms; opening the menu again while they come asks for nothing more.
    openRoomMenu();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(main->isLoadingRecentRooms());
    openRoomMenu();
    main->loadRecentRooms();
    EXPECT_EQ(titlesUnderHeader(), QStringList{"Loading..."});
    ASSERT_EQ(service().release("GET", "/chat_rooms"), 1);
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms", roomList()));
    ASSERT_TRUE(waitUntil([this] { return !main->isLoadingRecentRooms(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomFinds(), 1);
    EXPECT_EQ(titlesUnderHeader(), (QStringList{"Design", "Release train"}));

    // A room of the menu, enabled when the menu opens, opens in the navigator.
    openRoomMenu();
    const QList<QAction*> items = underHeader();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[1]->isEnabled());
    log.clear();
    items[1]->trigger();
    EXPECT_EQ(log, QStringList{"showConversation 602"});
}

TEST_F(RecentRoomsMenuTest, AFailedFindChangesNothingAndTheNextLookFindsAgain)
{
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms",
                                   {Response::json(QJsonObject{{"error", "unavailable"}}, 500), roomList()}));
    openRoomMenu();
    ASSERT_TRUE(waitUntil([this] { return roomFinds() == 1 && !main->isLoadingRecentRooms(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(titlesUnderHeader(), QStringList{"Loading..."});

    // The active main window validates the header by its own rule, with the same find.
    main->window()->show();
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
    openRoomMenu();
    ASSERT_TRUE(waitUntil([this] { return roomFinds() == 2 && !main->isLoadingRecentRooms(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(titlesUnderHeader(), (QStringList{"Design", "Release train"}));
}

TEST_F(RecentRoomsMenuTest, NobodySignedInAsksForNothing)
{
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms", roomList()));
    Session::setCurrentSession(nullptr);
    openRoomMenu();
    main->loadRecentRooms();
    EXPECT_FALSE(main->isLoadingRecentRooms()) << "a find starts at once or not at all";

    // Signed in again: the one find there is comes from now, none went out before it.
    Session::setCurrentSession(std::make_shared<Profile>());
    openRoomMenu();
    ASSERT_TRUE(waitUntil([this] { return !main->isLoadingRecentRooms(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(roomFinds(), 1);
    EXPECT_EQ(titlesUnderHeader(), (QStringList{"Design", "Release train"}));
}

} // namespace recent_rooms_menu_test
} // namespace kivo::test
