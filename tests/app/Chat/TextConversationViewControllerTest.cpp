// The chat view against the fake service and doubles of its surroundings: each mode's widgets and
// ids, teardown, paging, the retrieve alert, the rows, drafts, pushes and read marking, two views
// of one meeting chat, the refusal texts, the header, the room menu, calls, join and favourite.

#include "app/Chat/TextConversationViewController.h"
#include "app/Chat/AttachmentButton.h"
#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatViewRows.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/RoomRosterViewController.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/app/Chat/ChatViewDoubles.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace text_conversation_view_controller_test {

using View = TextConversationViewController;
using Mode = View::Mode;

// A room with a meeting id is a meeting chat, one without is an ordinary chat room; the view picks
// its mode from that.
std::shared_ptr<ChatRoom> room(qint64 id, const QString& name = QStringLiteral("Design"),
                               std::optional<qint64> meetingId = std::nullopt)
{
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(id);
    room->setName(name);
    room->setChannel(QStringLiteral("private-chat-room-%1").arg(id));
    room->setMeetingId(meetingId);
    return room;
}

QJsonObject roomSeed(const QJsonObject& room)
{
    QJsonObject seed = storeSeed({});
    seed.insert("rooms", QJsonArray{room});
    return seed;
}

// The conversation with every participant holding an account.
std::shared_ptr<TextConversation> registered(std::shared_ptr<TextConversation> conversation)
{
    // Changes the profiles in place. The call button depends on it: a one-to-one chat with
    // somebody who is not registered has none.
    for (const auto& profile : conversation->profiles())
        profile->setRegistered(true);
    return conversation;
}

// The store with conversation 5 of the signed-in user and person 2, holding `messages`.
QJsonObject conversationSeed(const QJsonArray& messages)
{
    return storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", messages}}});
}

// Gives one line per alert in the order of the queue, title and text joined by a bar, so a test
// can compare the whole queue at once.
QStringList queuedAlerts()
{
    QStringList texts;
    for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
        texts << item.alertView->messageText() + " | " + item.alertView->informativeText();
    return texts;
}

// Closes the oldest queued alert with its first button.
void pressRetry()
{
    const auto views = ErrorMessageCoodinator::sharedInstance().alertViews();
    // A failure here returns from this helper only; the test that called it goes on.
    ASSERT_FALSE(views.isEmpty());
    // The item is copied before closing, so its block is still there to run after the queue has
    // let the alert go. The block is run by hand in place of a click.
    const auto item = views.first();
    ErrorMessageCoodinator::closeAlert(item.alertView);
    item.defaultButtonClickedBlock(nullptr, 1);
}

void clearAlertQueue()
{
    // Closes the alerts without running a button's block, so no retry is started.
    for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
        ErrorMessageCoodinator::closeAlert(item.alertView);
}

// The path is compared without its query, which requests keep apart, so all pages of one list are
// counted together.
qsizetype requestCount(const QString& method, const QString& path)
{
    qsizetype count = 0;
    for (const auto& request : FakeRestServiceEnvironment::service().requests())
        count += request.method == method && request.path == path;
    return count;
}

// Shows views in a real window against the fake service. What a view asks of its surroundings goes
// to host, which writes it to log, so a test can check those calls and their order.
class TextConversationViewTest : public ConversationServiceTest {
protected:
    void SetUp() override
    {
        ConversationServiceTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // Saved to be put back at the end: the defaults object is shared by the whole process, and
        // the tests must not write to the file it used before.
        previousDefaults = UserDefaults::standardUserDefaults().filePath();
        UserDefaults::standardUserDefaults().setFilePath(folder.filePath(QStringLiteral("defaults.conf")));
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
        host->mainWindowWidget = &window;
        window.resize(640, 420);
        // The alert queue is shared as well, so alerts left by an earlier test are closed before
        // they can be counted in this one.
        clearAlertQueue();
    }
    // Undoes SetUp() in reverse order: first the alerts, then the defaults path, and the base
    // class last.
    void TearDown() override
    {
        clearAlertQueue();
        UserDefaults::standardUserDefaults().setFilePath(previousDefaults);
        ConversationServiceTest::TearDown();
    }
    // Shows the view as the window's only content.
    View* show(std::unique_ptr<View>& view)
    {
        // setParent() hides a widget, so the view has to be shown again by itself. The unique_ptr
        // still owns it: the view must be destroyed before window, or it would be deleted twice.
        // The tests' locals and PagingTest's member do go before this class's members.
        view->setParent(&window);
        view->resize(window.size());
        window.show();
        view->show();
        return view.get();
    }

    QTemporaryDir folder;
    QString previousDefaults;
    QStringList log;
    // host is built from log, so log has to be declared before it.
    std::shared_ptr<ChatViewHostDouble> host = std::make_shared<ChatViewHostDouble>(log);
    QWidget window;
};

// Modes

TEST_F(TextConversationViewTest, EachModeShowsItsWidgetsAndIds)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    struct Case {
        const char* name;
        // A function, so that a view is built inside the loop after the previous one was torn
        // down, and not all of them at once.
        std::function<std::unique_ptr<View>()> make;
        Mode mode;
        // Whether the view has the entry field, the call button, the join button, the room's
        // roster and the To box, in this order.
        bool entry, call, join, roster, toBox;
        ChatCellKind cells;
        const char* entryId;
        const char* tableId;
    };
    // The person in the first case is registered because the call button needs it. A group has two
    // others besides the signed-in user. A new conversation uses the group ids although nobody is
    // in it yet. The two meeting chats use equal rooms, and the factory for the meeting window is
    // what changes the kind of cells.
    const std::vector<Case> cases{
        {"one-to-one", [&] { return View::withTextConversation(registered(savedConversation(5, {2})), false, host); },
         Mode::Conversation, true, true, false, false, false, ChatCellKind::Conversation,
         "textArea_messageField_messageScreen", "table_messageWall_messageScreen"},
        {"group",
         [&] {
             return View::withTextConversation(savedConversation(6, {2, 3}), false, host);
         },
         Mode::Conversation, true, true, false, false, false, ChatCellKind::Conversation,
         "textArea_messageField_groupMessageScreen", "table_messageWall_groupMessageScreen"},
        {"new", [&] { return View::withTextConversation(std::make_shared<TextConversation>(), true, host); },
         Mode::NewConversation, true, false, false, false, true, ChatCellKind::Conversation,
         "textArea_messageField_groupMessageScreen", "table_messageWall_groupMessageScreen"},
        {"room", [&] { return View::withChatRoom(room(7), host); }, Mode::ChatRoom, true, true, false, true, false,
         ChatCellKind::Conversation, "textArea_messageField_roomMessageScreen", "table_messageWall_messageScreen"},
        {"meeting chat in the main window", [&] { return View::withChatRoom(room(8, "M", 80), host); },
         Mode::MeetingChat, true, false, true, false, false, ChatCellKind::Conversation,
         "textArea_messageField_roomMessageScreen", "table_messageWall_messageScreen"},
        {"meeting chat in a meeting window", [&] { return View::withMeetingChatRoom(room(8, "M", 80), host); },
         Mode::MeetingChat, true, false, true, false, false, ChatCellKind::Meeting,
         "textArea_messageField_roomMessageScreen", "table_messageWall_messageScreen"},
        {"search",
         [&] { return View::withSearchResultsList(SearchResultsList::initWithSearch("review", "review"), host); },
         Mode::SearchResults, false, false, false, false, false, ChatCellKind::SearchResult, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<View> made = c.make();
        View* view = show(made);
        EXPECT_EQ(view->mode(), c.mode);
        EXPECT_EQ(view->messageEntry()->isVisibleTo(view), c.entry);
        EXPECT_EQ(view->callButton()->isVisibleTo(view), c.call);
        EXPECT_EQ(view->joinMeetingButton()->isVisibleTo(view), c.join);
        EXPECT_EQ(view->roomRosterViewController() != nullptr, c.roster);
        EXPECT_EQ(view->toAddressEntryBox()->isVisibleTo(view), c.toBox);
        // The header's box and the To box take turns: one of them is shown, never both.
        EXPECT_EQ(view->whoAreWeTalkingToBox()->isVisibleTo(view), !c.toBox);
        EXPECT_EQ(view->cellKind(), c.cells);
        EXPECT_EQ(view->isInMeetingWindow(), c.cells == ChatCellKind::Meeting);
        // Search has no entry to name, so its ids are left empty and not compared.
        if (*c.entryId) {
            EXPECT_EQ(view->messageEntry()->objectName(), c.entryId);
            EXPECT_EQ(view->table()->objectName(), c.tableId);
        }
        if (c.roster) {
            EXPECT_EQ(view->roomRosterViewController()->width(), 160);
            // The roster keeps its width when the view grows; no divider can be dragged.
            view->resize(view->width() + 100, view->height());
            // Lets the splitter lay out its new width before the roster is measured.
            QApplication::processEvents();
            EXPECT_EQ(view->roomRosterViewController()->width(), 160);
            // Handle 1 is the divider between the first two panes; handle 0 is the hidden one that
            // QSplitter keeps at the edge.
            EXPECT_FALSE(view->splitView()->handle(1)->isEnabled());
        }
        view->cleanUpDelegatesAndUnregisterNotification();
    }
    // Lets what the views started come to rest before the fixture goes.
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, TeardownTwiceIsHarmlessAndNothingCallsBackAfter)
{
    ASSERT_TRUE(service().seedConversations(conversationSeed(storedMessages(100, 3, 2))));
    const auto conversation = savedConversation(5, {2});
    std::unique_ptr<View> made = View::withTextConversation(conversation, false, host);
    View* view = show(made);
    ASSERT_TRUE(waitUntil([&] { return view->model().rowCount() == 4; })) << "a day and three messages";
    // The conversation lets go of its delegate at teardown, so a copy is kept here to make a late
    // call through it.
    const auto delegate = conversation->delegate();
    ASSERT_NE(delegate, nullptr);

    view->cleanUpDelegatesAndUnregisterNotification();
    view->cleanUpDelegatesAndUnregisterNotification();
    EXPECT_EQ(conversation->delegate(), nullptr);
    EXPECT_EQ(conversation->retrieveMessageDelegate(), nullptr);

    // A late call through a callback kept from before goes nowhere.
    auto late = chatMessage(200, personWithId(2), QStringLiteral("late"));
    // The message goes into the conversation first: if the calls below still reached the view, a
    // rebuild would give it a fifth row.
    conversation->setMessages(conversation->messages() << late);
    delegate->didLoadPushObject(conversation, late, QStringLiteral("create"));
    delegate->didLoadObjects(conversation, {late});
    EXPECT_EQ(view->model().rowCount(), 4) << "the rows stay as they were";
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    // With the view gone, settling runs whatever was still queued; nothing of it may touch the
    // destroyed view.
    made.reset();
    ASSERT_TRUE(settle());
}

// Reading

class PagingTest : public TextConversationViewTest {
protected:
    static QString messagesPath() { return QStringLiteral("/text_conversations/5/text_messages"); }
    // Seeds messages with ids from 100 on. With 60 of them the last is 159, and a first page of 20
    // without a jump target starts at 140.
    View* open(int messageCount, std::optional<qint64> jumpTo = std::nullopt)
    {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_TRUE(service().seedConversations(conversationSeed(storedMessages(100, messageCount, 2))));
        conversation = savedConversation(5, {2});
        // Set before the view is made, because the first page is asked for without any further
        // call from here.
        conversation->setJumpToId(jumpTo);
        made = View::withTextConversation(conversation, false, host);
        return show(made);
    }
    std::shared_ptr<TextConversation> conversation;
    std::unique_ptr<View> made;
};

TEST_F(PagingTest, ScrollingUpAsksOneOlderPageAtATimeAndKeepsTheRowsShownInPlace)
{
    View* view = open(60);
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 20 && !view->isLoadingFirstPage(); }));
    QScrollBar* bar = view->table()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << "the first page fills the view and shows its end";
    const qsizetype firstAsks = requestCount("GET", messagesPath());

    // The bar stands at its end, so going to 0 is a real change, which the scroll bar reports and
    // the view answers with a request.
    bar->setValue(0);
    EXPECT_TRUE(view->isLoadingNextPage());
    // Leaves the top and comes back while the page is still loading; a second request here would
    // fetch the same page twice.
    bar->setValue(10);
    bar->setValue(0);
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 40; }));
    ASSERT_TRUE(waitUntil([&] { return !view->isLoadingNextPage(); }));
    EXPECT_EQ(requestCount("GET", messagesPath()), firstAsks + 1) << "one request for the older page";
    // The rows that were at the top are still where they were: the new ones went in above.
    EXPECT_GT(bar->value(), 0);
    const QModelIndex top = view->table()->indexAt(QPoint(5, 5));
    const ChatTableRow* row = view->model().rowAt(top.row());
    ASSERT_NE(row, nullptr);
    // A day row has no message and gives 0, which fails the check below.
    const qint64 shownId = row->message ? row->message->modelId().value_or(0) : 0;
    // Ids 140 to 159 came with the first page, 120 to 139 with the older one. The tolerance of 1
    // allows for the neighbouring row at the point probed.
    EXPECT_NEAR(shownId, 140, 1) << "the oldest message of the first page, at the top as before";
    // Only the page's rows went in, and they are the rows a full build makes.
    EXPECT_EQ(view->model().rows(), ChatViewRows::rowsFor(ChatViewRows::Kind::Conversation, *conversation));
}

TEST_F(PagingTest, RowsThatDoNotFillTheViewAndTheBottomOutsideJumpModeAskNothing)
{
    View* view = open(3);
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 3 && !view->isLoadingFirstPage(); }));
    ASSERT_TRUE(settle());
    QScrollBar* bar = view->table()->verticalScrollBar();
    // Three rows leave the bar without a range, so setting 0 changes nothing and the trigger is
    // called by hand.
    bar->setValue(0);
    view->pagingTrigger();
    EXPECT_FALSE(view->isLoadingNextPage());

    // Enough rows to scroll: the bottom asks for newer messages only around a jump target.
    view->cleanUpDelegatesAndUnregisterNotification();
    made.reset();
    // Counted after the first view is gone and before the second opens, so the difference at the
    // end belongs to the second view.
    const qsizetype asks = requestCount("GET", messagesPath());
    view = open(20);
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 20 && !view->isLoadingFirstPage(); }));
    ASSERT_TRUE(settle());
    bar = view->table()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    view->pagingTrigger();
    // In the view's terms the previous page is the newer one and the next page the older one.
    EXPECT_FALSE(view->isLoadingPreviousPage());
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestCount("GET", messagesPath()), asks + 1) << "the first page only";
}

TEST_F(PagingTest, AConversationOpenedAtAHitAsksNewerPagesAtTheBottom)
{
    // The first page ends at the hit (11 messages); shown from its end, the view asks what follows.
    View* view = open(60, 110);
    QScrollBar* bar = view->table()->verticalScrollBar();
    // Requests for newer messages use the same path as the others and are told apart by "after" in
    // the query.
    const auto askedAfter = [] {
        for (const auto& request : FakeRestServiceEnvironment::service().requests()) {
            if (request.path == messagesPath() && request.query.contains("after"))
                return true;
        }
        return false;
    };
    // Ids 100 to 110 make the 11 messages. The view may ask for more by itself once it is shown
    // from its end, or it may wait for a scroll. Both ways are let through, and the trigger is
    // called just when nothing was asked yet.
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() > 11 || askedAfter(); }));
    if (!askedAfter()) {
        bar->setValue(bar->maximum());
        view->pagingTrigger();
    }
    ASSERT_TRUE(waitUntil([&] { return askedAfter() && conversation->messages().size() > 11; }));
}

TEST_F(TextConversationViewTest, TwoFailuresShowOneRetryAlertAndAStaleRetryAsksNothing)
{
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 7}, {"name", "Ops"}, {"messages", QJsonArray()}})));
    // The added route takes precedence over the store, so the first page fails with a 500 until
    // the route is removed.
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms/7/chat_room_messages",
                                   Response::json(QJsonObject{{"error", "down"}}, 500)));
    const auto shown = room(7, "Ops");
    std::unique_ptr<View> made = View::withChatRoom(shown, host);
    View* view = show(made);
    ASSERT_TRUE(waitUntil([&] { return !view->isLoadingFirstPage(); }));
    // A second failure of another kind comes while the first one's alert is queued; it has to
    // share that alert instead of adding one.
    view->retrieveMessageDidFailedWithType(RetrieveMessageDelegate::NextPage);
    EXPECT_EQ(queuedAlerts(),
              QStringList{"Unable to Retrieve Messages | Communication with the Kivo server took too long."});
    ASSERT_TRUE(settle());

    // The user moved on: Retry asks nothing and forgets the alert.
    host->isCurrent = false;
    // Counted after the view stops being the current one, so that the retry pressed next can be
    // seen to add nothing.
    const qsizetype asks = requestCount("GET", "/chat_rooms/7/chat_room_messages");
    pressRetry();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestCount("GET", "/chat_rooms/7/chat_room_messages"), asks);
    EXPECT_EQ(view->retryRetrieveAlert(), nullptr);
    // A failure now belongs to another view's time: ignored.
    clearAlertQueue();
    view->retrieveMessageDidFailedWithType(RetrieveMessageDelegate::FirstPage);
    EXPECT_TRUE(queuedAlerts().isEmpty());

    // Shown again, Retry asks the failed kind once more; teardown closes a pending alert.
    host->isCurrent = true;
    // From here the store answers again, and a retry can load the page.
    ASSERT_TRUE(service().removeRoute("GET", "/chat_rooms/7/chat_room_messages"));
    view->retrieveMessageDidFailedWithType(RetrieveMessageDelegate::FirstPage);
    pressRetry();
    EXPECT_TRUE(view->isLoadingFirstPage());
    // Neither the stale retry nor the ignored failure added to asks, so one request more is
    // exactly what the new retry sent.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", "/chat_rooms/7/chat_room_messages") == asks + 1; }));
    view->retrieveMessageDidFailedWithType(RetrieveMessageDelegate::NextPage);
    ASSERT_EQ(queuedAlerts().size(), 1);
    view->cleanUpDelegatesAndUnregisterNotification();
    EXPECT_TRUE(queuedAlerts().isEmpty());
    ASSERT_TRUE(settle());
}

TEST(ChatViewRowsTest, DayRowsMeetingChatsAndSearchHits)
{
    const auto author = personWithId(2);
    const QDateTime monday(QDate(2026, 3, 2), QTime(9, 0));
    auto conversation = std::make_shared<TextConversation>();
    conversation->setModelId(5);
    QList<std::shared_ptr<AbstractTextMessage>> messages;
    // Two messages on Monday at 9:00 and 9:10, one on Tuesday and one on Thursday: four messages
    // on three days.
    const QList<QDateTime> times{monday, monday.addSecs(600), monday.addDays(1), monday.addDays(3)};
    for (qsizetype i = 0; i < times.size(); ++i) {
        auto message = std::make_shared<TextMessage>();
        message->setModelId(100 + i);
        message->setProfile(author);
        message->setCreatedAt(times[i]);
        messages << message;
    }
    conversation->setMessages(messages);
    using Kind = ChatTableRow::Kind;
    const auto kinds = [](const QList<ChatTableRow>& rows) {
        QList<Kind> list;
        for (const ChatTableRow& row : rows)
            list << row.kind;
        return list;
    };
    // Three days: a day row before the first message of each; two on one day share one.
    EXPECT_EQ(
        kinds(ChatViewRows::rowsFor(ChatViewRows::Kind::Conversation, *conversation)),
        (QList<Kind>{Kind::Day, Kind::Message, Kind::Message, Kind::Day, Kind::Message, Kind::Day, Kind::Message}));
    // Meeting chats get no day rows, so four messages stay four rows.
    EXPECT_EQ(kinds(ChatViewRows::rowsFor(ChatViewRows::Kind::MeetingChat, *conversation)),
              QList<Kind>(4, Kind::Message));
    // The typing placeholder has no day and does not end one; a message without a date is
    // today's; a null one is passed over.
    auto typing = std::make_shared<TextMessage>();
    typing->setTyping(true);
    auto undated = std::make_shared<TextMessage>();
    undated->setModelId(200);
    // Six rows come out: Monday, the first message, the placeholder, the second message, today,
    // the undated one. The placeholder sits between two Monday messages and so shows that no
    // second Monday row is opened after it.
    const QList<ChatTableRow> mixed =
        ChatTableModel::rowsWithDays({messages[0], typing, messages[1], nullptr, undated});
    EXPECT_EQ(kinds(mixed),
              (QList<Kind>{Kind::Day, Kind::Message, Kind::Message, Kind::Message, Kind::Day, Kind::Message}));
    EXPECT_EQ(mixed[0].day, QDateTime(monday.date(), QTime(0, 0)));
    EXPECT_EQ(mixed[2].message, typing);
    EXPECT_EQ(mixed[4].day, QDateTime(QDate::currentDate(), QTime(0, 0)));

    // Older messages put in front of the rows of the rest give the rows of all: split anywhere
    // (the last older message on the first day shown or on a day before), with the typing
    // placeholder last, for conversations and meeting chats.
    const QList<std::shared_ptr<AbstractTextMessage>> all =
        messages + QList<std::shared_ptr<AbstractTextMessage>>{typing};
    for (const auto kind : {ChatViewRows::Kind::Conversation, ChatViewRows::Kind::MeetingChat}) {
        for (qsizetype split = 1; split < all.size(); ++split) {
            const QList<ChatTableRow> later = ChatViewRows::messageRows(kind, all.mid(split));
            // front.replaced tells how many of the first later rows the front rows take the place
            // of. At split 1 the later rows start with Monday's day row, but the first message
            // belongs between that row and the second message, so the front rows bring a Monday
            // row of their own and the old one goes. At split 2 the later rows start with
            // Tuesday's day row and can stay as they are.
            const ChatViewRows::FrontRows front = ChatViewRows::rowsBefore(kind, all.first(split), later);
            EXPECT_EQ(front.rows + later.mid(front.replaced), ChatViewRows::messageRows(kind, all))
                << "split at " << split << (kind == ChatViewRows::Kind::MeetingChat ? " (meeting chat)" : "");
        }
    }

    // Two hits of three context messages: eight rows; a hit without context is left out.
    QList<std::shared_ptr<SearchResultsList>> hits;
    for (int h = 0; h < 3; ++h) {
        auto hit = std::make_shared<SearchResultsList>();
        hit->setDisplayName(QStringLiteral("Hit %1").arg(h));
        hit->setParentType(QStringLiteral("ChatRoom"));
        hit->setParentId(40 + h);
        hit->setTargetType(QStringLiteral("ChatRoomMessage"));
        hit->setTargetId(500 + h);
        ModelList context;
        // The third hit gets no message, since h is 2 there, and so makes no rows.
        for (int m = 0; h < 2 && m < 3; ++m)
            context << messages[m];
        hit->setContext(context);
        hits << hit;
    }
    const QList<ChatTableRow> rows = ChatViewRows::searchResultRows(hits);
    EXPECT_EQ(kinds(rows),
              (QList<Kind>{Kind::SearchHeader, Kind::Message, Kind::Message, Kind::Message, Kind::SearchHeader,
                           Kind::Message, Kind::Message, Kind::Message}));
    // Rows 0 to 3 belong to hit 0, so row 4 is the header of hit 1, with parent 41 and target 501.
    // Its date is Monday's, although its context runs into Tuesday.
    EXPECT_EQ(rows[4].header,
              (QVariantMap{{"display_name", "Hit 1"},
                           {"created_at", stringRelativeDateForSeparator(monday.toLocalTime())},
                           {"parent_type", "ChatRoom"},
                           {"parent_id", qint64(41)},
                           {"target_type", "ChatRoomMessage"},
                           {"target_id", qint64(501)}}));
}

TEST_F(TextConversationViewTest, DraftsSurviveASwitchAndOnlyALocalFileComesBack)
{
    ASSERT_TRUE(service().seedConversations(conversationSeed(QJsonArray())));
    const QString file = folder.filePath(QStringLiteral("notes.txt"));
    // Written to disk so that the draft's local path points at a real file.
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("notes");
    out.close();
    struct Case {
        const char* name;
        QString text;
        QUrl attachment;
        QString expectedText;
        QUrl expectedAttachment;
    };
    const std::vector<Case> cases{
        {"text and a local file", "half a thought", QUrl::fromLocalFile(file), "half a thought",
         QUrl::fromLocalFile(file)},
        {"a file only: the entry stays empty", "", QUrl::fromLocalFile(file), "", QUrl::fromLocalFile(file)},
        {"a remote address is not taken back", "see", QUrl("https://example.invalid/x.txt"), "see", QUrl()},
    };
    for (const Case& c : cases) {
        // A case runs twice: across a switch the same conversation object is opened again, across
        // a quit a new one with the same id.
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (quit ? ", across a quit" : ", across a switch"));
            const auto conversation = savedConversation(5, {2});
            {
                // The first view lives in a scope of its own, so it is destroyed before the second
                // one opens the draft.
                std::unique_ptr<View> made = View::withTextConversation(conversation, false, host);
                View* view = show(made);
                view->messageEntry()->setPlainText(c.text);
                // A remote address is not given to the button; it is written into the draft
                // directly further down, after saveEditingMessage() has stored the text.
                if (c.attachment.isLocalFile())
                    view->attachmentButton()->setAttachmentURL(c.attachment);
                view->saveEditingMessage();
                if (!c.attachment.isLocalFile()) {
                    // A draft written by an older version, or edited on disk.
                    auto attachment = std::make_shared<Attachment>();
                    // The whole address goes into the file name, and the restored view must not
                    // turn it into an attachment.
                    attachment->setFileName(c.attachment.toString());
                    conversation->saveDraftMessageWithAttributedString(AttributedString(c.text), attachment);
                }
                view->cleanUpDelegatesAndUnregisterNotification();
            }
            // A quit leaves only what the local archive keeps: the next start has a new record.
            DravoCoreDataManager::sharedManager().backgroundObjectContext()->performBlockAndWait([] {});
            // The empty block above waits its turn behind the saves queued on the background
            // context, so a new record reads an archive that is already written.
            const auto reopened = quit ? savedConversation(5, {2}) : conversation;
            std::unique_ptr<View> made = View::withTextConversation(reopened, false, host);
            View* view = show(made);
            EXPECT_EQ(view->messageEntry()->toPlainText(), c.expectedText);
            EXPECT_EQ(view->attachmentButton()->attachmentURL(), c.expectedAttachment);
            EXPECT_EQ(reopened->draftMessage(), nullptr) << "taken out once restored";
            view->cleanUpDelegatesAndUnregisterNotification();
        }
    }
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, PushesFollowTheBottomOnlyWhenThereAndMarkReadOnlyWhileActive)
{
    ASSERT_TRUE(service().seedConversations(conversationSeed(storedMessages(100, 30, 2))));
    const auto conversation = savedConversation(5, {2});
    // Read marking needs the conversation to be the navigator's active one; the last part of the
    // test takes that away.
    host->navigatorDouble.active = conversation;
    std::unique_ptr<View> made = View::withTextConversation(conversation, false, host);
    View* view = show(made);
    QScrollBar* bar = view->table()->verticalScrollBar();
    // 30 messages are stored and a page holds 20, which is enough to scroll.
    ASSERT_TRUE(waitUntil([&] { return conversation->messages().size() == 20 && bar->maximum() > 0; }));
    ASSERT_TRUE(settle());
    const auto delegate = conversation->delegate();
    qint64 nextId = 300;
    // Does what an arriving push does: the message is added to the conversation first, then the
    // delegate is told. The ids start at 300, clear of the stored 100 to 129.
    const auto push = [&] {
        auto message = chatMessage(nextId++, personWithId(2), QStringLiteral("pushed"));
        message->setConversation(conversation);
        conversation->setMessages(conversation->messages() << message);
        delegate->didLoadPushObject(conversation, message, QStringLiteral("create"));
    };

    // At the bottom the newest message stays in view.
    view->scrollToBottom();
    // The push below is judged by whether the bar is at its end, so it has to be there before.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    push();
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
    // Scrolled up, the view does not move.
    bar->setValue(bar->maximum() / 2 + 1);
    // Taken after the move and compared after a push: a view that followed the new message would
    // end at the new maximum.
    const int kept = bar->value();
    push();
    // Gives a scroll that was put off to the event loop the chance to happen before the check.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), kept);

    // Read marking, with the window active: a push while another application is active marks
    // nothing; one while this one is marks all read; so does the window becoming active again.
    window.activateWindow();
    // The window system activates a window in its own time, so the test has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    ASSERT_TRUE(settle());
    // The counts are kept by user id, written as a string; unreadCount() gives the signed-in
    // user's.
    const auto unread = [&](int count) { conversation->setUnreadCounts(QVariantMap{{QString::number(kMe), count}}); };
    unread(3);
    host->applicationActive = false;
    push();
    EXPECT_EQ(conversation->unreadCount(), 3u);
    host->applicationActive = true;
    push();
    EXPECT_EQ(conversation->unreadCount(), 0u);
    unread(2);
    view->windowDidBecomeMain();
    EXPECT_EQ(conversation->unreadCount(), 0u);
    // Not the active tab: nothing.
    unread(2);
    // Conversation 5 is still shown in the window, but the active one is now 6, so neither the
    // window nor the push may clear the count.
    host->navigatorDouble.active = savedConversation(6, {3});
    view->windowDidBecomeMain();
    push();
    EXPECT_EQ(conversation->unreadCount(), 2u);
    view->cleanUpDelegatesAndUnregisterNotification();
}

TEST_F(TextConversationViewTest, OneMeetingChatInTwoWindowsListsASentMessageOnceInEach)
{
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 8}, {"name", "Standup"}, {"meeting_id", 80}})));
    // Two objects stand for one room, one for each window. A message saved in one reaches the
    // other through a notification and is taken there because the room ids are equal.
    const auto inMain = room(8, "Standup", 80);
    const auto inMeeting = room(8, "Standup", 80);
    std::unique_ptr<View> mainView = View::withChatRoom(inMain, host);
    std::unique_ptr<View> meetingView = View::withMeetingChatRoom(inMeeting, host);
    show(mainView);
    show(meetingView);
    ASSERT_TRUE(waitUntil([&] { return !mainView->isLoadingFirstPage() && !meetingView->isLoadingFirstPage(); }));
    ASSERT_TRUE(settle());

    auto sent = std::make_shared<ChatRoomMessage>();
    sent->setModelId(900);
    sent->setContent(QStringLiteral("from the meeting"));
    // The sender's copy holds the message before its view is told, so that copy has to stay at one
    // message.
    inMeeting->setMessages(inMeeting->messages() << sent);
    // The meeting window's view saved it; the main window's view lists it once, even when told twice.
    meetingView->didLoadObject(inMeeting, sent);
    meetingView->didLoadObject(inMeeting, sent);
    EXPECT_EQ(inMain->messages().size(), 1);
    EXPECT_EQ(mainView->model().rowCount(), 1) << "no day rows in a meeting chat";
    EXPECT_EQ(inMeeting->messages().size(), 1) << "its own notification is not taken again";

    // A message of another room is not taken.
    const auto other = room(9, "Other", 90);
    auto elsewhere = std::make_shared<ChatRoomMessage>();
    elsewhere->setModelId(901);
    // This view is not shown; calling its callback is enough to send the notification.
    std::unique_ptr<View> otherView = View::withMeetingChatRoom(other, host);
    otherView->didLoadObject(other, elsewhere);
    EXPECT_EQ(inMain->messages().size(), 1);
    for (auto* view : {mainView.get(), meetingView.get(), otherView.get()})
        view->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, RefusalsShowTheirTexts)
{
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 7}, {"name", "Ops"}})));
    const auto shown = room(7, "Ops");
    std::unique_ptr<View> made = View::withChatRoom(shown, host);
    show(made);
    ASSERT_TRUE(settle());
    // The service's answer travels as a JSON text inside the error, under the recovery suggestion
    // key and with status 422. The expected texts depend on the code and the limit found in it.
    const auto mentionError = [](qint64 code, qint64 max) {
        QVariantMap body;
        body.insert(NSLocalizedRecoverySuggestionErrorKey,
                    QString::fromUtf8(
                        QJsonDocument(
                            QJsonObject{{"errors",
                                         QJsonObject{{"chat_room_mentions",
                                                      QJsonArray{QJsonObject{{"code", code}, {"max_in_room", max}}}}}}})
                            .toJson()));
        return DravoModelError(Error(kHTTPErrorDomain, 422, body));
    };
    struct Case {
        qint64 code, max;
        QString expected;
    };
    // The limit is named when it is larger than one person: 50 and 12 appear in the text, while
    // with 1 the mention simply cannot be used in this room.
    const std::vector<Case> cases{
        {7001, 1, "@All Limitation | @All cannot be used in this chat room."},
        {7001, 50, "@All Limitation | @All cannot be used in chat rooms containing more than 50 members."},
        {7002, 1, "@Present Limitation | @Present cannot be used in this chat room."},
        {7002, 12,
         "@Present Limitation | @Present cannot be used in chat rooms containing more than 12 present "
         "members."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        auto message = std::make_shared<ChatRoomMessage>();
        message->setContent(QStringLiteral("@all look"));
        QString seen;
        // The alert is modal and holds didFailWithError() until it is closed, so the test cannot
        // close it after the call. The timer fires inside the alert's own event loop, notes the
        // texts and ends the alert.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* alert = qobject_cast<KivoAlert*>(QApplication::activeModalWidget())) {
                seen = alert->messageText() + " | " + alert->informativeText();
                alert->done(1000);
            }
        });
        poll.start(10);
        made->didFailWithError(message, mentionError(c.code, c.max));
        // seen is still empty if no alert came up, so that case fails too.
        EXPECT_EQ(seen, c.expected);
    }

    // Refusals by the administrator, through the main window's alert.
    const auto refusal = [](qint64 code) {
        QVariantMap body;
        body.insert(
            NSLocalizedRecoverySuggestionErrorKey,
            QString::fromUtf8(
                QJsonDocument(
                    QJsonObject{{"errors", QJsonObject{{"permissions", QJsonArray{QJsonObject{{"code", code}}}}}}})
                    .toJson()));
        return DravoModelError(Error(kHTTPErrorDomain, 422, body));
    };
    for (const qint64 code : {8001, 8002, 8003})
        made->didFailWithError(shown, refusal(code));
    EXPECT_EQ(log,
              (QStringList{
                  "featureDisabled Your administrator has disabled sending and receiving messages.",
                  "featureDisabled Your message cannot be sent. Messaging has been disabled for one or more of "
                  "the selected recipients.",
                  "featureDisabled Your administrator has disabled sending messages that include attachments.",
              }));
    // A room send refused with 403 or 404 goes back to the entry but not to the queue; another
    // failure goes to both.
    int putBack = 0;
    int queued = 0;
    // The two handlers stand in for the entry and the queue of failed messages, so the test can
    // count what would go to each.
    made->setPutBackHandler([&](const auto&) { ++putBack; });
    made->setQueueFailedMessageHandler([&](const auto&) { ++queued; });
    // Content is what marks a message that was being sent: the one without content below counts as
    // a page request and is not put back.
    const auto sent = [] {
        auto message = std::make_shared<ChatRoomMessage>();
        message->setContent(QStringLiteral("are you there?"));
        return message;
    };
    for (const int status : {403, 404})
        made->didFailWithError(sent(), DravoModelError(Error(kHTTPErrorDomain, status)));
    // A page request refused the same way has nothing to put back.
    made->didFailWithError(std::make_shared<ChatRoomMessage>(), DravoModelError(Error(kHTTPErrorDomain, 404)));
    // Three refusals came, a 403 and a 404 with content and a 404 without; the first two are put
    // back.
    EXPECT_EQ(putBack, 2);
    EXPECT_EQ(queued, 0);
    made->didFailWithError(sent(), DravoModelError(Error(kHTTPErrorDomain, 500)));
    EXPECT_EQ(putBack, 3);
    EXPECT_EQ(queued, 1);
    made->cleanUpDelegatesAndUnregisterNotification();
}

// Header

std::shared_ptr<Profile> person(qint64 id, const QString& name, const QString& email, bool registered = true)
{
    // Registration matters beyond the name: it decides whether the name is grey and whether there
    // is a call button.
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    profile->setEmail(email);
    profile->setRegistered(registered);
    return profile;
}

TEST_F(TextConversationViewTest, TheHeaderNamesWhoIsTalkingForEachKind)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    const auto me = person(kMe, "Me", "me@kivo.example");
    // The list is taken by value, so putting the signed-in user in front leaves the caller's list
    // alone.
    const auto conversationWith = [&](QList<std::shared_ptr<Profile>> others) {
        auto conversation = std::make_shared<TextConversation>();
        conversation->setModelId(50);
        others.prepend(me);
        conversation->setProfiles(others);
        return conversation;
    };
    QList<std::shared_ptr<Profile>> crowd;
    // 12 others and the signed-in user give the total of 13 in the expected header.
    for (int i = 0; i < 12; ++i)
        crowd << person(20 + i, QStringLiteral("Participant With A Long Name %1").arg(i), "p@kivo.example");
    // The label an unregistered partner's name is greyed in.
    enum class Grey { None, Single, Header };
    struct Case {
        const char* name;
        std::shared_ptr<AbstractTextConversation> conversation;
        // The name stands either alone in the single label or in the header with a second line
        // below it. An empty single or header means that the label is hidden; an empty subheader
        // is not checked.
        QString single, header, subheader;
        bool call;
        Grey grey = Grey::None;
    };
    // A room without a name shows "Unknown". A person whose name equals the address gets the
    // single label, since a second line would repeat the first.
    const std::vector<Case> cases{
        {"a room without a name", room(7, ""), "Unknown", "", "", true},
        {"a person", conversationWith({person(2, "Ada Quill", "ada@kivo.example")}), "", "Ada Quill",
         "ada@kivo.example", true},
        {"a person known by address, not registered",
         conversationWith({person(3, "bo@kivo.example", "bo@kivo.example", false)}), "bo@kivo.example", "", "", false,
         Grey::Single},
        {"a person not registered", conversationWith({person(4, "Cy Dale", "cy@kivo.example", false)}), "", "Cy Dale",
         "cy@kivo.example", false, Grey::Header},
        {"a small group", conversationWith({person(2, "Ada", "a@k"), person(3, "Bo", "b@k")}), "", "Ada, Bo",
         "Group Message", true},
        {"a group too long for the line", conversationWith(crowd), "", "... (13 total)", "Group Message", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one pointer type; the cast to ChatRoom tells which factory takes the
        // conversation.
        std::unique_ptr<View> made = std::dynamic_pointer_cast<ChatRoom>(c.conversation)
            ? View::withChatRoom(std::static_pointer_cast<ChatRoom>(c.conversation), host)
            : View::withTextConversation(std::static_pointer_cast<TextConversation>(c.conversation), false, host);
        View* view = show(made);
        view->updateHeader();
        // A hidden label counts as an empty text, so text left in it does not matter.
        EXPECT_EQ(view->singleTextField()->isVisibleTo(view) ? view->singleTextField()->text() : QString(), c.single);
        const QString header = view->headerTextField()->isVisibleTo(view) ? view->headerTextField()->text() : QString();
        // How many names fit in front depends on the font, so for the long group just the end is
        // compared.
        if (QString(c.header).startsWith("..."))
            EXPECT_TRUE(header.endsWith(c.header)) << header.toStdString();
        else
            EXPECT_EQ(header, c.header);
        if (!c.subheader.isEmpty()) {
            EXPECT_EQ(view->subheaderTextField()->text(), c.subheader);
        }
        EXPECT_EQ(view->callButton()->isVisibleTo(view), c.call);
        const QString grey = QStringLiteral("color: gray;");
        EXPECT_EQ(view->singleTextField()->styleSheet(), c.grey == Grey::Single ? grey : QString());
        EXPECT_EQ(view->headerTextField()->styleSheet(), c.grey == Grey::Header ? grey : QString());
        if (c.grey != Grey::None) {
            // Registered since: the name is no longer grey.
            std::static_pointer_cast<TextConversation>(c.conversation)->profileNotCurrentUser()->setRegistered(true);
            // Changing the profile is not enough for this test to rely on, so the header is
            // updated by hand before the check.
            view->updateHeader();
            EXPECT_EQ(view->singleTextField()->styleSheet(), QString());
            EXPECT_EQ(view->headerTextField()->styleSheet(), QString());
        }
        view->cleanUpDelegatesAndUnregisterNotification();
    }
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, MeetingChatJoinButtonAndRoomSettingsFollowTheCallAndTheSession)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    std::unique_ptr<View> made = View::withMeetingChatRoom(room(8, "Standup", 80), host);
    View* view = show(made);
    EXPECT_EQ(view->joinMeetingButton()->toolTip(), "Join");
    EXPECT_EQ(view->joinMeetingButton()->objectName(), "button_join_roomScreen");
    EXPECT_EQ(view->attachmentButton()->x(), 8) << "at the left edge in a meeting window";
    // 80 is the room's meeting id, so the user is now in this very meeting; without a match the
    // button offers to join.
    host->activeMeetingId = 80;
    view->updateHeader();
    EXPECT_EQ(view->joinMeetingButton()->toolTip(), "Return to Meeting");
    EXPECT_EQ(view->joinMeetingButton()->objectName(), "button_returnToMeeting_roomScreen");
    view->cleanUpDelegatesAndUnregisterNotification();

    // Rooms: the settings button for members, never for a guest.
    std::unique_ptr<View> roomView = View::withChatRoom(room(7), host);
    show(roomView);
    EXPECT_TRUE(roomView->roomSettingsButton()->isVisibleTo(roomView.get()));
    // In the main window the attach button follows the mention button with a gap of 16, where in a
    // meeting window it moves to the left edge.
    EXPECT_EQ(roomView->attachmentButton()->x(),
              roomView->mentionButton()->x() + roomView->mentionButton()->width() + 16);
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(99);
    // The session is replaced under an open view, and updateHeader() has to go by the new one.
    Session::setCurrentSession(guest);
    roomView->updateHeader();
    EXPECT_FALSE(roomView->roomSettingsButton()->isVisibleTo(roomView.get()));
    roomView->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, TheToBoxIs54HighEmptyAndNeverMoreThan78)
{
    std::unique_ptr<View> made = View::withTextConversation(std::make_shared<TextConversation>(), true, host);
    View* view = show(made);
    view->updateToTextViewHeight();
    EXPECT_EQ(view->toAddressEntryBox()->height(), 54);
    // The entry spans its area while the recipients are composed.
    QWidget* scroll = view->messageEntry()->parentWidget();
    // QRect::right() is one less than the true edge, hence the + 1. The 16 is the margin left free
    // on the right.
    EXPECT_TRUE(waitUntil([&] { return scroll->geometry().right() + 1 == scroll->parentWidget()->width() - 16; }))
        << scroll->geometry().right() + 1 << " in " << scroll->parentWidget()->width();
    // Recipients make the box grow from 54, but two names stay within the limit of 78.
    view->toView()->setPlainText(QStringLiteral("Ada Quill, Bo Brand, "));
    view->updateToTextViewHeight();
    const int oneLine = view->toAddressEntryBox()->height();
    EXPECT_GT(oneLine, 54);
    EXPECT_LE(oneLine, 78);
    // Forty names would need far more than 78, so the height has to stop there.
    view->toView()->setPlainText(QStringLiteral("Someone With A Name, ").repeated(40));
    view->updateToTextViewHeight();
    EXPECT_EQ(view->toAddressEntryBox()->height(), 78);
    view->cleanUpDelegatesAndUnregisterNotification();
}

TEST_F(TextConversationViewTest, TheRoomMenuFollowsTheRole)
{
    // Makes a membership of the signed-in user with the given role, which is what the menu goes
    // by.
    const auto membership = [](const char* role) {
        return ChatRoomMembership::modelWithDictionary(
            QJsonObject{{"role", role}, {"member_type", "Profile"}, {"member_id", kMe}});
    };
    struct Case {
        const char* name;
        const char* role;
        bool open;
        QStringList items;
    };
    // An empty item stands for a separator. The right to add members comes from the
    // administrator's role or from an open room; the last member has neither and keeps just the
    // way out.
    const std::vector<Case> cases{
        {"administrator",
         "admin",
         false,
         {"Add Members...", "Edit Members...", "Edit Chat Room...", "", "Leave Chat Room", "Delete Chat Room"}},
        {"member of an open room", "participant", true, {"Add Members...", "", "Leave Chat Room"}},
        {"member", "participant", false, {"Leave Chat Room"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = room(7);
        shown->setIsOpen(c.open);
        shown->setChatRoomMemberships({membership(c.role)});
        std::unique_ptr<View> made = View::withChatRoom(shown, host);
        made->rebuildRoomSettingsMenu();
        QStringList items;
        for (const QAction* action : made->roomSettingsMenu()->actions())
            items << (action->isSeparator() ? QString() : action->text());
        EXPECT_EQ(items, c.items);
        made->cleanUpDelegatesAndUnregisterNotification();
    }
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, TheRoomMenusItemsReachTheRostersWindows)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    const auto shown = room(7);
    shown->setIsLeavable(true);
    shown->setChatRoomMemberships({ChatRoomMembership::modelWithDictionary(
        QJsonObject{{"role", "admin"}, {"member_type", "Profile"}, {"member_id", kMe}})});
    // A room the user has just created opens with the roster's invite step.
    host->createdRoom = shown;
    std::unique_ptr<View> made = View::withChatRoom(shown, host);
    View* view = show(made);
    RoomRosterViewController* roster = view->roomRosterViewController();
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(roster->room(), shown);
    EXPECT_EQ(roster->tableView()->objectName(), "table_roomRoster_roomScreen");
    EXPECT_NE(roster->addToChatRoomWindow(), nullptr) << "the invite step's add-members sheet";
    // The view takes the created room out of the host, so opening the room again does not repeat
    // the invite step.
    EXPECT_EQ(host->createdRoom, nullptr);
    roster->endAddMembersSheet();
    // The sheet has to be gone before the menu is tried, or the check after "Add Members..." would
    // pass by itself.
    ASSERT_TRUE(waitUntil([&] { return roster->addToChatRoomWindow() == nullptr; }));

    view->rebuildRoomSettingsMenu();
    const auto trigger = [&](const QString& title) { return triggerMenuItem(view->roomSettingsMenu(), title); };
    ASSERT_TRUE(trigger("Add Members..."));
    EXPECT_NE(roster->addToChatRoomWindow(), nullptr);
    roster->endAddMembersSheet();
    ASSERT_TRUE(trigger("Edit Members..."));
    ASSERT_NE(roster->editMemberWindowController(), nullptr);
    EXPECT_TRUE(roster->editMemberWindowController()->isVisible());
    ASSERT_TRUE(trigger("Leave Chat Room"));
    // The alert does not block the caller: the trigger returns while it is open, and the next item
    // can be tried.
    EXPECT_NE(roster->leaveRoomAlert(), nullptr);
    ASSERT_TRUE(trigger("Delete Chat Room"));
    EXPECT_NE(roster->deleteRoomAlert(), nullptr);

    // Sign-out closes the editor; the chat view passes it on.
    QPointer<EditMemberWindowController> editor = roster->editMemberWindowController();
    // Closing may hide the editor or delete it, and the weak pointer allows for both.
    view->closeEditMemberWindow();
    EXPECT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); }));
    view->cleanUpDelegatesAndUnregisterNotification();
    // After teardown the view no longer has a roster, so the pointer taken at the start must not
    // be used from here on.
    EXPECT_EQ(view->roomRosterViewController(), nullptr);
    ASSERT_TRUE(settle());
}

// Calls, join and favourite

TEST_F(TextConversationViewTest, CallsStartOneToOneAtOnceAndGroupsAfterSavingTheMeeting)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    // The route fixes the id of the saved meeting, so the test can look for "joinCall 444".
    ASSERT_TRUE(service().addRoute("POST", "/ad_hoc_meetings", Response::json(QJsonObject{{"id", 444}})));
    struct Case {
        const char* name;
        std::shared_ptr<TextConversation> conversation;
        QStringList log;
        qsizetype saves;
    };
    // With one other person the join panel opens with that person's id and nothing is saved first.
    // With two, the meeting has to be saved to get an id before the call can be joined.
    const std::vector<Case> cases{
        {"one other person", savedConversation(5, {2}), {"closeEverything", "showJoinPanel new attendees 2"}, 0},
        {"two others", savedConversation(6, {2, 3}), {"closeEverything", "joinCall 444"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Requests add up over the whole test, so a case looks at the difference.
        const qsizetype before = requestCount("POST", "/ad_hoc_meetings");
        std::unique_ptr<View> made = View::withTextConversation(c.conversation, false, host);
        View* view = show(made);
        view->callButton()->click();
        ASSERT_TRUE(waitUntil([&] { return log.size() >= c.log.size(); }));
        // The wait ends at the expected number of entries; settling then gives an extra entry or
        // request time to show up.
        ASSERT_TRUE(settle());
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(requestCount("POST", "/ad_hoc_meetings") - before, c.saves);
        view->cleanUpDelegatesAndUnregisterNotification();
    }

    // A refused group call as a disabled feature: its alert; without the permission: no call.
    log.clear();
    QVariantMap body;
    body.insert(NSLocalizedRecoverySuggestionErrorKey,
                QStringLiteral(R"({"errors": {"permissions": [{"code": 8001}]}})"));
    // A second route for the same address takes the place of the first, so the save is now
    // refused.
    ASSERT_TRUE(service().addRoute(
        "POST", "/ad_hoc_meetings",
        Response::json(QJsonObject{{"errors", QJsonObject{{"permissions", QJsonArray{QJsonObject{{"code", 8001}}}}}}},
                       422)));
    std::unique_ptr<View> made = View::withTextConversation(savedConversation(6, {2, 3}), false, host);
    show(made)->userClickedCallButton();
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{"featureDisabled Your administrator has disabled starting a meeting."});
    log.clear();
    // The user no longer has the permission. The text is the same as for the refused save, so the
    // unchanged request count is what shows that the service was not asked.
    Session::currentSession()->setPermissions(QVariantMap{{"start_meeting", false}});
    const qsizetype before = requestCount("POST", "/ad_hoc_meetings");
    made->userClickedCallButton();
    ASSERT_TRUE(settle());
    EXPECT_EQ(log, QStringList{"featureDisabled Your administrator has disabled starting a meeting."});
    EXPECT_EQ(requestCount("POST", "/ad_hoc_meetings"), before);
    made->cleanUpDelegatesAndUnregisterNotification();
}

TEST_F(TextConversationViewTest, ARoomCallShowsOneSheetAndNoneOverAnotherSheet)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    const auto shown = room(7);
    shown->setSubscribers({personWithId(kMe), personWithId(3), personWithId(2)});
    std::unique_ptr<View> made = View::withChatRoom(shown, host);
    View* view = show(made);
    host->hasSheet = true;
    view->userClickedCallButton();
    EXPECT_EQ(view->groupCallWindow(), nullptr);
    host->hasSheet = false;
    view->userClickedCallButton();
    QWidget* sheet = view->groupCallWindow();
    ASSERT_NE(sheet, nullptr);
    view->userClickedCallButton();
    // The pointers are compared, so a second window made in place of the first would fail.
    EXPECT_EQ(view->groupCallWindow(), sheet) << "one sheet";
    view->cleanUpDelegatesAndUnregisterNotification();
    EXPECT_TRUE(waitUntil([&] { return view->groupCallWindow() == nullptr; })) << "ended at teardown";
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, TheJoinButtonAsksOnceAndJoinsTheRoomsMeeting)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    // Two meetings can be joined; 80 belongs to the room and 79 does not.
    ASSERT_TRUE(service().addRoute(
        "GET", "/joinable_meetings",
        Response::json(QJsonArray{QJsonObject{{"id", 79}, {"type", "AdHocMeeting"}}, QJsonObject{{"id", 80}}})));
    std::unique_ptr<View> made = View::withChatRoom(room(8, "Standup", 80), host);
    View* view = show(made);
    view->joinMeetingButton()->click();
    // The second click comes while the first one's request is still open, as nothing runs the
    // event loop between them.
    view->joinMeetingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->hasJoinableMeetingFinder(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestCount("GET", "/joinable_meetings"), 1);
    EXPECT_EQ(log, QStringList{"join 80"});

    // A failed list clears the finder: the button works again.
    log.clear();
    ASSERT_TRUE(service().addRoute("GET", "/joinable_meetings", Response::json(QJsonObject{}, 500)));
    view->userClickedJoinMeetingButton();
    ASSERT_TRUE(waitUntil([&] { return !view->hasJoinableMeetingFinder(); }));
    ASSERT_TRUE(settle());
    // An alert about the failed list is not the subject here, so the queue is emptied before the
    // next try.
    clearAlertQueue();
    view->userClickedJoinMeetingButton();
    // The finder is there again, which means that the button started a new search; the view is
    // then torn down with it still running.
    EXPECT_TRUE(view->hasJoinableMeetingFinder());
    view->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, TheFavouriteButtonTogglesThroughTheNavigator)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    const auto conversation = savedConversation(5, {2});
    std::unique_ptr<View> made = View::withTextConversation(conversation, false, host);
    View* view = show(made);
    EXPECT_EQ(view->favoriteConversationButton()->toolTip(), "Add to Favorites");
    view->favoriteConversationButton()->click();
    EXPECT_EQ(view->favoriteConversationButton()->toolTip(), "Remove from Favorites");
    view->favoriteConversationButton()->click();
    EXPECT_EQ(log, (QStringList{"addFavoriteConversation 5", "removeFavoriteConversation 5"}));
    EXPECT_EQ(view->favoriteConversationButton()->toolTip(), "Add to Favorites");
    view->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

// Search results

TEST_F(TextConversationViewTest, SearchHitsOpenTheirConversationByParentType)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    // The route answers with an empty list whatever is searched for, so the view has to say that
    // nothing was found.
    ASSERT_TRUE(service().addRoute("GET", "/v1/search_results", Response::json(QJsonArray{})));
    const auto list = SearchResultsList::initWithSearch("review", "review");
    std::unique_ptr<View> made = View::withSearchResultsList(list, host);
    View* view = show(made);
    ASSERT_TRUE(waitUntil([&] { return !queuedAlerts().isEmpty(); }));
    EXPECT_EQ(queuedAlerts(), QStringList{"No Messages Found | No messages were found matching “review”."});
    EXPECT_EQ(view->model().rowCount(), 0);
    ASSERT_TRUE(settle());

    // Has the fields of a search header row: the parent is the conversation to open, the target
    // the message to jump to.
    const auto hit = [](const char* type, qint64 parent) {
        return QVariantMap{{"display_name", "Design"},
                           {"parent_type", type},
                           {"parent_id", parent},
                           {"target_type", "X"},
                           {"target_id", 900}};
    };
    // Both kinds of room are opened as a chat room, and the target id 900 goes along as the place
    // to jump to.
    view->searchJumpTo(hit("ChatRoom", 7));
    view->searchJumpTo(hit("OrganizationChatRoom", 8));
    view->searchJumpTo(hit("TextConversation", 5));
    view->searchJumpTo(hit("Calendar", 9));
    EXPECT_EQ(log,
              (QStringList{"showConversationFromSearchResults OpenChatRoom 7 at 900",
                           "showConversationFromSearchResults OpenChatRoom 8 at 900",
                           "showConversationFromSearchResults OpenTextConversation 5 at 900"}))
        << "another parent type only logs";
    view->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

// The fake service's own answers (its store, no routes): search, joinable meetings, a new
// meeting, and the answer its person sends a second after each message.

TEST_F(TextConversationViewTest, TheStoreAnswersSearchJoinAndGroupCall)
{
    // Two of the three messages hold the word, in different case: 101 has "review" and 102 has
    // "Review".
    QJsonObject seed = storeSeed(QJsonArray{QJsonObject{
        {"id", 5},
        {"profile_ids", QJsonArray{kMe, 2}},
        {"messages",
         QJsonArray{QJsonObject{{"id", 100}, {"content", "Lunch?"}, {"profile_id", 2}},
                    QJsonObject{{"id", 101}, {"content", "The review is at ten"}, {"profile_id", 2}},
                    QJsonObject{{"id", 102}, {"content", "Review notes attached"}, {"profile_id", kMe}}}}}});
    seed.insert("joinableMeetings",
                QJsonArray{QJsonObject{{"id", 79}, {"type", "AdHocMeeting"}}, QJsonObject{{"id", 80}}});
    ASSERT_TRUE(service().seedConversations(seed));

    // Search: both messages holding "review", whatever their case, and no alert.
    std::unique_ptr<View> search =
        View::withSearchResultsList(SearchResultsList::initWithSearch("review", "review"), host);
    show(search);
    // The list of hits acts as the view's conversation, so its first page can be waited for like
    // that of a chat.
    ASSERT_TRUE(waitUntil([&] { return search->conversation()->isFirstPageLoaded(); }));
    ASSERT_TRUE(settle());
    QStringList shown;
    for (const auto& message : search->conversation()->messages())
        shown << message->content();
    EXPECT_TRUE(shown.contains("The review is at ten")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("Review notes attached")) << shown.join(" | ").toStdString();
    EXPECT_GT(search->model().rowCount(), shown.size()) << "a header row above each hit";
    EXPECT_TRUE(queuedAlerts().isEmpty()) << queuedAlerts().join(", ").toStdString();
    search->cleanUpDelegatesAndUnregisterNotification();

    // The join button of meeting 80's chat finds it among the store's joinable meetings.
    std::unique_ptr<View> meetingChat = View::withChatRoom(room(8, "Standup", 80), host);
    show(meetingChat)->joinMeetingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !meetingChat->hasJoinableMeetingFinder(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(log, QStringList{"join 80"});
    meetingChat->cleanUpDelegatesAndUnregisterNotification();

    // A group call saves a new meeting with the store, then joins the meeting it answered.
    log.clear();
    std::unique_ptr<View> group = View::withTextConversation(savedConversation(6, {2, 3}), false, host);
    show(group)->callButton()->click();
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 2; }));
    ASSERT_EQ(log.size(), 2) << log.join(", ").toStdString();
    EXPECT_EQ(log.first(), "closeEverything");
    // The store picks the new meeting's id, so just the start of the line is known in advance.
    EXPECT_TRUE(log.last().startsWith("joinCall ")) << log.last().toStdString();
    EXPECT_NE(log.last(), "joinCall new") << "the meeting the store made";
    EXPECT_EQ(requestCount("POST", "/ad_hoc_meetings"), 1);
    group->cleanUpDelegatesAndUnregisterNotification();
    ASSERT_TRUE(settle());
}

TEST_F(TextConversationViewTest, ASentMessageShowsOnceAndThePersonsAnswerArrivesPushed)
{
    // The answer comes as a push, which needs the relay. The seed tells the store the relay's
    // control port and the channel of the signed-in user's device.
    useRelay();
    QJsonObject seed =
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"answeredBy", 2}}});
    seed.insert("relayControlPort", relay.controlPort());
    seed.insert("deviceChannels", QJsonObject{{QString::number(kMe), kDeviceChannel}});
    ASSERT_TRUE(service().seedConversations(seed));
    TextConversationsManager::sharedInstance()->setDevice(device());
    const auto conversation = registered(savedConversation(5, {2}));
    host->navigatorDouble.active = conversation;
    std::unique_ptr<View> made = View::withTextConversation(conversation, false, host);
    View* view = show(made);
    ASSERT_TRUE(waitUntil([&] { return conversation->isFirstPageLoaded(); }));
    // A push sent before the device listens on its channel could be missed, so nothing is typed
    // until the channel is up.
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));

    QTest::keyClicks(view->messageEntry(), QStringLiteral("Hi Ada"));
    QTest::keyClick(view->messageEntry(), Qt::Key_Return);
    // Gives lines such as "1: Hi Ada", with the sender's id in front and -1 for a message without
    // a sender.
    const auto said = [&] {
        QStringList lines;
        for (const auto& message : conversation->messages())
            lines << QStringLiteral("%1: %2")
                         .arg(message->profile() ? *message->profile()->modelId() : -1)
                         .arg(message->content());
        return lines;
    };
    // Her answer comes pushed; the pushed copy of the sent message took the sent one's place.
    EXPECT_TRUE(waitUntil([&] { return said().size() == 2 && said().last().startsWith("2: "); }))
        << said().join(" | ").toStdString();
    // Settling gives a second copy of either message time to arrive, so the counts below hold for
    // the final state.
    ASSERT_TRUE(settle());
    EXPECT_EQ(said().first(), "1: Hi Ada");
    EXPECT_EQ(said().size(), 2) << said().join(" | ").toStdString();
    EXPECT_EQ(view->model().rowCount(), 3) << "a day and the two messages";
    view->cleanUpDelegatesAndUnregisterNotification();
    // The manager is shared by the whole process and would otherwise keep this test's device.
    TextConversationsManager::sharedInstance()->setDevice(nullptr);
    ASSERT_TRUE(settle());
}

} // namespace text_conversation_view_controller_test
} // namespace kivo::test
