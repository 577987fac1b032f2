// The navigator kept current: joinable meetings loaded and rung once, pushed lists announced each
// time; room messages counted as unread by the rules; rooms pushed after a removal or deletion
// closing their tabs with one alert; the unread total handed to the badge; and pushed messages
// updating only the rows they change; the presence the navigator follows, ended when it goes.

#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/Device.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/Meetings/JoinableMeetings.h"
#include "common/Models/People/ProfileManager.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Navigator/NavigatorTestSupport.h"

#include <QSet>

namespace kivo::test {
namespace navigator_updates_test {

using NavigatorUpdatesTest = NavigatorTest;

TEST_F(NavigatorUpdatesTest, JoinableMeetingsRingOnceAndEveryPushedListIsAnnounced)
{
    serve({}, {}, {}, {meetingJson(1, "Standup", true), meetingJson(2, "Review")});
    ASSERT_TRUE(service().addRoute("GET", "/calls/1001", FakeRestService::Response::json(QJsonObject{{"id", 1001}})));
    QList<int> announced;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedNotification), nullptr, nullptr,
        [&](const Notification& notification) {
            announced << notification.userInfo()
                             .value(QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedMeetingsKey))
                             .toList()
                             .size();
        });
    makeNavigator();
    // Only the noisy meeting's call is loaded, and its join panel offered without forcing.
    ASSERT_TRUE(waitUntil([&] { return log.contains("join panel 1"); })) << log.join(", ").toStdString();
    EXPECT_EQ(navigator->sectionCounts()[kNavigatorCallsAndMeetings], 2);
    EXPECT_EQ(announced, QList<int>{2});

    // Two pushed lists: each replaces the list and is announced with all of it; neither rings.
    auto device = std::make_shared<Device>();
    for (int push = 0; push < 2; ++push) {
        auto list = std::make_shared<JoinableMeetings>();
        list->setMeetings({std::static_pointer_cast<JoinableMeeting>(
                               JoinableMeeting::modelWithDictionary(meetingJson(3, "Planning", true))),
                           std::static_pointer_cast<JoinableMeeting>(
                               JoinableMeeting::modelWithDictionary(meetingJson(4, "Retro", true)))});
        navigator->didLoadPushObject(device, list, "update");
    }
    EXPECT_EQ(announced, (QList<int>{2, 2, 2}));
    EXPECT_EQ(navigator->sectionCounts()[kNavigatorCallsAndMeetings], 2);
    settle();
    EXPECT_EQ(log.filter("join panel").size(), 1) << log.join(", ").toStdString();
    EXPECT_EQ(requested("GET", "/calls/").size(), 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(NavigatorUpdatesTest, RoomMessagesCountUnlessSeenMentioningOrNotNew)
{
    serve({roomJson(6, "Ops"), roomJson(5, "Design")}, {}, {});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 5"); }));
    const auto room = [&](qint64 id) { return navigator->chatRoomWithModelId(id); };
    auto message = [&](qint64 id, qint64 author) {
        auto pushed = std::make_shared<ChatRoomMessage>();
        pushed->setModelId(id);
        auto person = std::make_shared<Profile>();
        person->setModelId(author);
        pushed->setProfile(person);
        return pushed;
    };
    const struct {
        const char* what;
        qint64 room;
        std::function<ModelPtr()> message;
        const char* type;
        bool windowIsMain;
        quint64 count; // room 6's or 5's count afterwards
    } cases[] = {
        {"another room, someone else's new message", 6, [&] { return message(1, 202); }, "create", true, 1},
        {"an update push", 6, [&] { return message(2, 202); }, "update", true, 1},
        {"the user's own message", 6, [&] { return message(3, 101); }, "create", true, 1},
        {"a message to @All", 6,
         [&] {
             auto pushed = message(4, 202);
             pushed->setAllChatRoomMentions({std::make_shared<AllChatRoomMention>()});
             return pushed;
         },
         "create", true, 1},
        {"the open room in the main window", 5, [&] { return message(5, 202); }, "create", true, 0},
        {"the open room, window in the background", 5, [&] { return message(6, 202); }, "create", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        windowIsMain = c.windowIsMain;
        navigator->didLoadPushObject(room(c.room), c.message(), c.type);
        EXPECT_EQ(room(c.room)->localUnreadMessagesCount(), c.count);
    }
    // Two rooms with one unread each, nothing else: the badge reads 2.
    EXPECT_EQ(badge->last, std::optional<quint64>(2));
}

TEST_F(NavigatorUpdatesTest, BadgeCountsTabsMeetingsAndTheActiveOneOnlyInTheBackground)
{
    applicationActive = false; // nothing is marked read while the window is behind
    serve({}, {}, {entryJson(30, 202, "Bo", 1), entryJson(31, 203, "Cy", 2)},
          {meetingJson(900, "Call 900", false, true)});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 30"); }));
    navigator->setDockBadge();
    EXPECT_EQ(badge->last, std::optional<quint64>(4)); // 1 + 2 + one badgeable meeting
    applicationActive = true;
    navigator->setDockBadge();
    EXPECT_EQ(badge->last, std::optional<quint64>(3)); // the open conversation left out
    // Nothing unread and no badgeable meeting: no badge.
    navigator->setJoinableMeetings({});
    TextConversationsManager::sharedInstance()->reset();
    navigator->setDockBadge();
    EXPECT_EQ(badge->last, std::optional<quint64>(0));
}

TEST_F(NavigatorUpdatesTest, RemovalAndDeletionCloseTheRoomTabWithOneAlert)
{
    serve({roomJson(5, "Design"), roomJson(6, "Ops"), roomJson(7, "Lab")}, {}, {});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 7"); }));
    auto membership = [&] {
        auto member = std::make_shared<ChatRoomMembership>();
        member->setMemberId(account.profileId);
        member->setMemberType("Profile");
        member->setRole("participant");
        return member;
    };
    auto alerts = [] {
        QStringList texts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->isVisible())
                texts << alert->messageText();
        return texts;
    };
    // Still a member, deleted: the tab goes and the alert names the room.
    const auto ops = navigator->chatRoomWithModelId(6);
    ops->setChatRoomMemberships({membership()});
    navigator->didLoadPushObject(ops, ops, "destroy");
    EXPECT_FALSE(navigator->activeRoomTabs().contains(6));
    ASSERT_TRUE(waitUntil([&] { return alerts().contains("The chat room \"Ops\" has been deleted."); }))
        << alerts().join(", ").toStdString();
    // No longer a member of a room in the background: removed, with its alert, once.
    const auto design = navigator->chatRoomWithModelId(5);
    navigator->didLoadPushObject(design, design, "update");
    EXPECT_FALSE(navigator->activeRoomTabs().contains(5));
    ASSERT_TRUE(waitUntil([&] { return alerts().contains("You have been removed from this room."); }));
    EXPECT_EQ(alerts().count("You have been removed from this room."), 1);
    // The open room is left alone, and so is a deletion of a room that has no tab.
    navigator->didLoadPushObject(navigator->chatRoomWithModelId(7), navigator->chatRoomWithModelId(7), "update");
    EXPECT_TRUE(navigator->activeRoomTabs().contains(7));
    const qsizetype shown = alerts().size();
    navigator->didLoadPushObject(ops, ops, "destroy");
    EXPECT_EQ(alerts().size(), shown);
}

// Rows as (section, item, record id, open), to compare two states of the model.
QStringList rowsOf(const NavigatorModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const NavigatorRow* entry = model.rowAt(row);
        rows << QStringLiteral("%1/%2 %3%4")
                    .arg(entry->index.section)
                    .arg(entry->index.item)
                    .arg(entry->object && entry->object->modelId() ? *entry->object->modelId() : -1)
                    .arg(entry->active ? " open" : "");
    }
    return rows;
}

TEST_F(NavigatorUpdatesTest, PushedMessagesRepaintOnlyTheRowsTheyChange)
{
    serve({roomJson(5, "Design"), roomJson(6, "Ops")}, {},
          {entryJson(30, 202, "Ann"), entryJson(31, 203, "Bo", 1), entryJson(32, 204, "Cy"),
           entryJson(33, 205, "Di", 2)});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 6"); })) << log.join(", ").toStdString();
    // Rows: 0 "Chat Rooms", 1 Ops (open), 2 Design, 3 "Recent Messages", 4-7 the conversations 30-33.
    NavigatorModel* model = navigator->model();
    ASSERT_EQ(model->rowCount(), 8);
    QSet<int> repainted;
    int resets = 0;
    QObject context;
    QObject::connect(model, &QAbstractItemModel::dataChanged, &context,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             repainted.insert(row);
                     });
    QObject::connect(model, &QAbstractItemModel::modelReset, &context, [&] { ++resets; });
    const auto conversation = [](qint64 id) {
        for (const auto& held : TextConversationsManager::sharedInstance()->conversations())
            if (held->modelId() == id)
                return std::dynamic_pointer_cast<OpenTextConversation>(held);
        return std::shared_ptr<OpenTextConversation>();
    };
    // As the conversations manager reports a pushed message.
    const auto deliver = [&](qint64 id, qint64 unread) {
        const auto target = conversation(id);
        target->setStoredUnreadCount(unread);
        auto message = std::make_shared<TextMessage>();
        message->setModelId(id * 100 + unread);
        navigator->managerDidReceiveMessage(message, target);
        navigator->managerDidUpdateConversation(target);
        navigator->managerDidUpdateConversations();
    };

    // Cy's message moves Cy to the top: the three rows down to Cy's old place are painted again,
    // Di's row and the rooms are not.
    ASSERT_TRUE(conversation(32));
    deliver(32, 3);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(repainted, (QSet<int>{4, 5, 6}));
    EXPECT_EQ(badge->last, std::optional<quint64>(3 + 1 + 2));
    // The rows are those a full reload makes.
    const QStringList pushed = rowsOf(*model);
    EXPECT_EQ(pushed.mid(4, 4), (QStringList{"4/0 32", "4/1 30", "4/2 31", "4/3 33"}));
    navigator->reload();
    EXPECT_EQ(rowsOf(*model), pushed);

    // Another message for Cy, already on top: only its count changes, and only its row is painted.
    repainted.clear();
    deliver(32, 4);
    EXPECT_EQ(repainted, QSet<int>{4});
    EXPECT_EQ(badge->last, std::optional<quint64>(4 + 1 + 2));

    // A message in the room in the background: its row alone, and one more in the badge.
    repainted.clear();
    auto roomMessage = std::make_shared<ChatRoomMessage>();
    roomMessage->setModelId(77);
    auto author = std::make_shared<Profile>();
    author->setModelId(202);
    roomMessage->setProfile(author);
    navigator->didLoadPushObject(navigator->chatRoomWithModelId(5), roomMessage, "create");
    EXPECT_EQ(repainted, QSet<int>{2});
    EXPECT_EQ(badge->last, std::optional<quint64>(4 + 1 + 2 + 1));
    EXPECT_EQ(resets, 0);
}

TEST_F(NavigatorUpdatesTest, PresenceFollowedByTheNavigatorEndsWithIt)
{
    const auto channels = [] {
        const QStringList held = ProfileManager::sharedInstance()->profilePresenceUpdates().keys();
        return QSet<QString>(held.begin(), held.end());
    };
    const QSet<QString> before = channels();
    me->setPresenceChannel("presence-me");
    QJsonObject bo = entryJson(30, 202, "Bo");
    bo.insert("presence_channel", "presence-bo");
    QJsonObject cy = entryJson(31, 203, "Cy");
    cy.insert("presence_channel", "presence-cy");
    serve({}, {}, {bo, cy});
    makeNavigator();
    // The user's own channel at once, a one-to-one row's when its row is made.
    ASSERT_TRUE(waitUntil([&] {
        return channels().contains(QSet<QString>{"presence-me", "presence-bo", "presence-cy"});
    })) << channels().values().join(", ").toStdString();
    // Closing Cy's tab ends Cy's.
    navigator->closeConversation(navigator->visibleRecentTextConversationTabs().value(1));
    EXPECT_FALSE(channels().contains("presence-cy"));
    EXPECT_TRUE(channels().contains("presence-bo"));
    // The navigator goes (signed out, window closed): what it followed ends, nothing else.
    navigator.reset();
    EXPECT_EQ(channels(), before);
}

} // namespace navigator_updates_test
} // namespace kivo::test
