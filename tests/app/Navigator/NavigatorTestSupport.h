/*
 * The fixture starts each test from a clean signed-in state, and the navigator it builds reports
 * back through doubles. A test calls serve() first and makeNavigator() after it, because the list
 * loads need their routes in place. Selections, creations, join panels, the home screen and the
 * tour all append to one string list, so a test can check their order as well as their presence.
 * Calls to the service are read back separately through requested().
 */
#pragma once

// What the navigator's tests share: a signed-in user (the fake account's) with the fake service
// answering the navigator's four list loads as each test says, a navigator made on it with doubles
// of the call manager, the badge and the main window's hooks, and a delegate double that logs what
// the main window would be told. Records and their JSON as the service sends them.

#include "app/MainWindow/ConversationNavigator.h"
#include "app/Navigator/NavigatorViewController.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakeAccount.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace kivo::test {

// Gives the log a short name to compare: "none" for a null pointer, "new" for a conversation
// without a model id, otherwise the id, so id 30 is logged as "select 30".
inline QString nameOf(const std::shared_ptr<AbstractTextConversation>& conversation)
{
    if (!conversation)
        return QStringLiteral("none");
    return conversation->modelId() ? QString::number(*conversation->modelId()) : QStringLiteral("new");
}

class NavigatorDelegateDouble : public ConversationNavigatorDelegate {
public:
    explicit NavigatorDelegateDouble(QStringList& log) : m_log(log) { }
    void navigatorDidSelectConversation(ConversationNavigator&,
                                        const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        m_log << "select " + nameOf(conversation);
    }
    void navigatorDidCreateNewConversation(ConversationNavigator&,
                                           const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        m_log << "create " + nameOf(conversation);
    }

private:
    // A reference to the fixture's list, which must outlive this double.
    QStringList& m_log;
};

class CallHostDouble : public NavigatorCallHost {
public:
    explicit CallHostDouble(QStringList& log) : m_log(log) { }
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow) override
    {
        // The meeting must be non-null and have a model id, since both are dereferenced unchecked.
        // Meeting 7 with forceShow gives "join panel 7 forced".
        m_log << QStringLiteral("join panel %1%2").arg(*meeting->modelId()).arg(forceShow ? " forced" : "");
    }
    // Fixed answer: it stays false even after a join panel was logged as presented.
    bool hasJoinPanelForMeeting(const std::shared_ptr<Meeting>&) override { return false; }
    bool isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>&) override { return false; }
    std::shared_ptr<Meeting> meetingWindowMeeting() override { return windowMeeting; }
    void showMeetingWindow() override { m_log << "meeting window"; }
    void updateCallsThatHaveRungWithJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>&) override { }

    // Null, meaning no meeting in the window, until a test sets it.
    std::shared_ptr<Meeting> windowMeeting;

private:
    QStringList& m_log;
};

class BadgeDouble : public NavigatorBadgeSink {
public:
    void setBadgeCount(quint64 total) override { last = total; }
    // Empty until the first call, which tells "never set" apart from a count of 0.
    std::optional<quint64> last;
};

class NavigatorTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked for here.
        if (HasFatalFailure())
            return;
        me = std::static_pointer_cast<Profile>(Profile::modelWithDictionary(account.sessionJson()));
        // Room tabs are stored under the signed-in profile's id, so the session has to be set
        // before a navigator is made.
        Session::setCurrentSession(me);
        TextConversationsManager::sharedInstance()->reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kOrderedRoomTabsKey));
    }
    void TearDown() override
    {
        // The navigator goes first, while the session and the conversations it works with are
        // still in place.
        navigator.reset();
        // The coordinator is shared across tests, so an alert left open would still be listed in
        // the next one.
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        TextConversationsManager::sharedInstance()->reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kOrderedRoomTabsKey));
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    static QJsonObject roomJson(qint64 id, const QString& name, qint64 mentions = 0)
    {
        return {{"id", id}, {"name", name}, {"mention_count", mentions}};
    }
    // Not static, because the signed-in account's own id goes in beside the other person's.
    QJsonObject entryJson(qint64 id, qint64 other, const QString& name, qint64 unread = 0) const
    {
        return {{"id", id},
                {"display_name", name},
                {"group?", false},
                {"profile_ids", QJsonArray{account.profileId, other}},
                {"unread_count", unread}};
    }
    static QJsonObject meetingJson(qint64 id, const QString& summary, bool noisy = false, bool badgeable = false)
    {
        // The call gets its own id, 1000 above the meeting's: meeting 7 has call 1007.
        return {{"id", id},
                {"summary", summary},
                {"noisy?", noisy},
                {"badgeable?", badgeable},
                {"call", QJsonObject{{"id", id + 1000}}}};
    }

    // The answers of the four list loads.
    void serve(const QJsonArray& rooms, const QJsonArray& favorites, const QJsonArray& recent,
               const QJsonArray& meetings = {})
    {
        using Response = FakeRestService::Response;
        // A failed assertion here leaves only serve(); the calling test carries on.
        ASSERT_TRUE(service().addRoute("GET", "/open_chat_rooms", Response::json(rooms)));
        ASSERT_TRUE(service().addRoute("GET", "/favorite_text_conversations", Response::json(favorites)));
        ASSERT_TRUE(service().addRoute("GET", "/recent_text_conversations", Response::json(recent)));
        ASSERT_TRUE(service().addRoute("GET", "/joinable_meetings", Response::json(meetings)));
    }

    // A navigator loading its lists, with this test's doubles; waits for every list to answer.
    void makeNavigator(bool waitForLists = true)
    {
        NavigatorViewController::Environment environment;
        // The flags are read on each call, so a test can change them after the navigator is made.
        environment.applicationIsActive = [this] { return applicationActive; };
        environment.windowIsMain = [this] { return windowIsMain; };
        environment.showHomeScreen = [this] { log << "home"; };
        environment.showCoachMark = [this] { log << "tour"; };
        environment.calls = calls;
        environment.badge = badge;
        navigator = std::make_unique<NavigatorViewController>(environment);
        // Set before the wait, so that selections made while the lists arrive are logged.
        navigator->setDelegate(&delegate);
        // The wait covers the lists only; a test that needs the default tab waits for its log
        // entry.
        if (waitForLists) {
            ASSERT_TRUE(waitUntil([&] {
                return navigator->initialChatRoomsLoaded() && navigator->initialFavoriteConversationsLoaded()
                    && navigator->initialRecentConversationsLoaded() && navigator->hasLoadedJoinableMeetings();
            }));
        }
    }

    // Requests of `method` whose path begins with `start`.
    QStringList requested(const QString& method, const QString& start)
    {
        QStringList paths;
        // Paths come in the order the service holds its requests. The match is by prefix, so
        // "/text_conversations/30" would also match "/text_conversations/301/hide".
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path.startsWith(start))
                paths << request.path;
        return paths;
    }

    FakeAccount account;
    std::shared_ptr<Profile> me;
    // Declared before the doubles that keep a reference to it, since members are built in
    // declaration order.
    QStringList log;
    NavigatorDelegateDouble delegate{log};
    std::shared_ptr<CallHostDouble> calls = std::make_shared<CallHostDouble>(log);
    std::shared_ptr<BadgeDouble> badge = std::make_shared<BadgeDouble>();
    bool applicationActive = true;
    bool windowIsMain = true;
    // Declared last and so destroyed first, before the delegate and the flags its callbacks read.
    std::unique_ptr<NavigatorViewController> navigator;
};

} // namespace kivo::test
