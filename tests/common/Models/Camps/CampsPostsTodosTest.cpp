// Camps, posts and to-dos against the fake REST service: what a new camp or to-do starts with,
// the texts they give, the keys they send and receive, and the actions that accepting, declining,
// closing and opening send.

#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Camps/CampNotification.h"
#include "common/Models/Camps/ListedTodo.h"
#include "common/Models/Camps/OwnedTodoList.h"
#include "common/Models/Camps/TodoListMembership.h"
#include "common/Models/Meetings/AdHocMeetingPost.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/MeetingCamp.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"

#include <QJsonArray>

namespace kivo::test {
namespace camps_posts_todos_test {

// Checks camps, to-dos, to-do lists, posts and calls by building models from JSON and comparing
// their getters, texts, paths and serialized bodies. The tests that send follow one pattern: the
// fake service is reset, a route is added for the expected path, the model acts, and the recorded
// request is compared. That order counts, because a request left over from an earlier case would
// spoil the count of one that onlyRequest expects. Answers come back later, so results that depend
// on them are read after a wait. Where a result depends on who is signed in, a scoped profile sets
// it.
QJsonObject profileJson(qint64 id, const QString& name)
{
    // Id 102 gives an email starting with p102, which the invitation test expects to get back.
    return {{"id", id}, {"full_name", name}, {"email", QStringLiteral("p%1@kivo.example").arg(id)}};
}

// What the delegate of an action heard (names only: the action holds its delegate).
class ActionDelegate : public DravoModelDelegate {
public:
    // The reporter stays null until an object is loaded, so isNull() tells a waiting test whether
    // the answer has come.
    void didLoadObject(const ModelPtr& model, const ModelPtr&) override { reporter = model->modelClass().name(); }
    void didFailWithError(const ModelPtr&, const DravoModelError&) override { ++failures; }

    QString reporter;
    int failures = 0;
};

class CampsPostsTodosTest : public AccountRecordTest {
protected:
    // Waits for the first request and then lets things settle, so that a second request sent a
    // little later still breaks the count. The checks are EXPECT because gtest's fatal ASSERT
    // cannot be used in a function that returns a value.
    FakeRestService::Request onlyRequest()
    {
        EXPECT_TRUE(waitForRequests(1));
        EXPECT_TRUE(settle());
        const QList<FakeRestService::Request> requests = service().requests();
        EXPECT_EQ(requests.size(), 1);
        // Calling first() on an empty list is undefined, so a missing request is answered with a
        // default one and the caller's comparisons fail in the normal way.
        return requests.isEmpty() ? FakeRestService::Request() : requests.first();
    }
};

TEST_F(CampsPostsTodosTest, NewCampAsksForFiveMinutesBeforeFiveToday)
{
    const QDate today = QDate::currentDate();
    // Nothing is set on the camp, so the 5 minutes and the 17:00 expiry below are what its
    // construction gives.
    const auto camp = std::make_shared<Camp>();
    EXPECT_EQ(camp->durationMinutes(), 5);
    EXPECT_EQ(camp->expiration(), QDateTime(today, QTime(17, 0))) << "also when made after 17:00";
    EXPECT_EQ(camp->durationString(), "5 min");
    EXPECT_EQ(camp->expiresAtString(), "before " + timeString(QDateTime(today, QTime(17, 0))));

    // Without a duration or a valid expiry the texts must be null strings. isNull() is stricter
    // than isEmpty() here, since an empty but non-null string would fail.
    camp->setDurationMinutes(std::nullopt);
    camp->setExpiration(QDateTime());
    EXPECT_TRUE(camp->durationString().isNull());
    EXPECT_TRUE(camp->expiresAtString().isNull());
}

TEST_F(CampsPostsTodosTest, CampTravelsWithTargetIdAndKnowsItsDirection)
{
    // The service names the two people by full profiles, while the camp sends the target back as a
    // bare id. Camper 101 and target 103 differ so that a mix-up of the two would show in every
    // check on direction.
    const auto camp = MeetingCamp::modelWithDictionary(QJsonObject{{"id", 5},
                                                                   {"profile", profileJson(101, "Mira Tessel")},
                                                                   {"target", profileJson(103, "Wren Calloway")},
                                                                   {"duration_minutes", 15},
                                                                   {"summary", "Budget"},
                                                                   {"meeting", QJsonObject{{"id", 4711}}}});
    ASSERT_TRUE(camp->camper());
    EXPECT_EQ(camp->camper()->fullName(), "Mira Tessel");
    ASSERT_TRUE(camp->meeting());
    // The one-argument resourcePath takes the plain path and puts it below the record's parent,
    // here meeting 4711.
    EXPECT_EQ(camp->resourcePath(camp->resourcePath()), "/meetings/4711/camps");
    EXPECT_EQ(camp->targetId(), 103);
    const QJsonObject sent = camp->requestMapping().serialize(*camp);
    EXPECT_EQ(sent.value("target_id").toInteger(), 103);
    EXPECT_EQ(sent.value("duration_minutes").toInteger(), 15);
    EXPECT_EQ(sent.value("summary").toString(), "Budget");
    // Both profiles were received, so their absence shows that the request mapping leaves them out
    // and lets target_id 103 stand for the target.
    EXPECT_FALSE(sent.contains("profile"));
    EXPECT_FALSE(sent.contains("target"));

    // The target sees the camp as incoming and the camper sees it as outgoing. Profile 102 is
    // neither, so both answers are false, which shows that one is not simply the opposite of the
    // other.
    const struct {
        qint64 signedIn;
        bool incoming, outgoing;
    } cases[] = {{103, true, false}, {101, false, true}, {102, false, false}};
    for (const auto& c : cases) {
        // The scoped profile ends with each pass of the loop, so the next case starts clean and
        // the check after the loop runs with nobody signed in.
        ScopedCurrentProfile scoped(signedInProfile(c.signedIn, "User", {}));
        EXPECT_EQ(camp->isIncoming(), c.incoming) << c.signedIn;
        EXPECT_EQ(camp->isOutgoing(), c.outgoing) << c.signedIn;
    }
    EXPECT_FALSE(camp->isIncoming()) << "nobody signed in";
}

TEST_F(CampsPostsTodosTest, CampNotificationAlertReadsNameDurationAndExpiry)
{
    const auto notification = CampNotification::modelWithDictionary(QJsonObject{
        {"id", 40},
        {"status", "pending"},
        {"camp", QJsonObject{{"id", 5}, {"profile", profileJson(101, "Mira Tessel")}, {"duration_minutes", 5}}},
        {"meeting", QJsonObject{{"id", 8}, {"klass", "AdHocMeeting"}}}});
    // The meeting comes with a klass of AdHocMeeting and must still be found through the
    // notification's general meeting getter.
    ASSERT_TRUE(notification->meeting());
    EXPECT_EQ(notification->meeting()->modelId(), 8);
    const std::shared_ptr<Camp> camp = notification->camp();
    ASSERT_TRUE(camp);
    // The JSON gives no expiry, so the expected text asks the camp for its own instead of fixing a
    // time of day.
    EXPECT_EQ(notification->alertBody(), "Mira Tessel would like 5 min minutes " + camp->expiresAtString());

    // The notification manager asks any pushed record that gives a notification text.
    const auto meeting = Meeting::modelWithDictionary(
        QJsonObject{{"id", 4711}, {"call", QJsonObject{{"id", 9}, {"alert_body", "Mira calls"}}}});
    // The meeting has no text of its own in the JSON. Its \"Mira calls\" comes from the nested
    // call, which is listed as a third case to show that both give the same text.
    const struct {
        ModelPtr record;
        QString expected;
    } cases[] = {{notification, notification->alertBody()}, {meeting, "Mira calls"}, {meeting->call(), "Mira calls"}};
    for (const auto& c : cases) {
        // The cast goes from the model to an interface beside it, so it yields null for a record
        // that does not implement it. ASSERT stops the test before such a null is used.
        const auto* notifiable = dynamic_cast<const DravoModelApplePushNotifiable*>(c.record.get());
        ASSERT_TRUE(notifiable) << c.record->modelClass().name().toStdString();
        EXPECT_EQ(notifiable->alertBody(), c.expected);
    }
    // The camp inside a notification gives no notification text itself; the notification speaks
    // for it.
    EXPECT_FALSE(dynamic_cast<const DravoModelApplePushNotifiable*>(camp.get()));
}

TEST_F(CampsPostsTodosTest, AcceptAndDeclineSendTheirActionsToTheDelegate)
{
    const auto camp = Camp::modelWithDictionary(QJsonObject{{"id", 5}, {"summary", "Budget"}});
    const auto notification = CampNotification::modelWithDictionary(QJsonObject{{"id", 40}, {"status", "pending"}});
    // Camps and notifications are driven through their common base, CampActionItem. The item
    // pointers own nothing, so the two models above must outlive the table. Accepting sends an
    // empty camp_notification object, while declining sends an empty body.
    const struct {
        const char* path;
        std::function<void(CampActionItem&)> act;
        CampActionItem* item;
        QJsonObject body;
        const char* actionClass;
    } cases[] = {
        {"/camps/5/accept", [](CampActionItem& i) { i.accept(); }, camp.get(),
         QJsonObject{{"camp_notification", QJsonObject{}}}, "Camp_Private_Accept"},
        {"/camps/5/decline", [](CampActionItem& i) { i.decline(); }, camp.get(), QJsonObject{}, "Camp_Private_Decline"},
        {"/camp_notifications/40/accept", [](CampActionItem& i) { i.accept(); }, notification.get(),
         QJsonObject{{"camp_notification", QJsonObject{}}}, "CampNotification_Private_Accept"},
        {"/camp_notifications/40/decline", [](CampActionItem& i) { i.decline(); }, notification.get(), QJsonObject{},
         "CampNotification_Private_Decline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Drops the requests and routes of the case before, without which onlyRequest would count
        // two requests from the second case on.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(
            service().addRoute("POST", c.path, Response::json(QJsonObject{{"id", 41}, {"status", "accepted"}})));
        // A new delegate for each case starts with a null reporter, so the wait below cannot be
        // satisfied by the answer to an earlier action.
        const auto delegate = std::make_shared<ActionDelegate>();
        c.item->setDelegate(delegate);
        c.act(*c.item);
        const FakeRestService::Request request = onlyRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.json.toObject(), c.body);
        // The request is recorded before its answer has been handled, so the delegate needs a wait
        // of its own.
        ASSERT_TRUE(waitUntil([&] { return !delegate->reporter.isNull(); }));
        // The delegate hears the action as the reporting model, not the camp or the notification
        // that was acted on.
        EXPECT_EQ(delegate->reporter, c.actionClass);
        EXPECT_EQ(delegate->failures, 0);
    }
}

TEST_F(CampsPostsTodosTest, TodoTravelsAsTodoWithOwnerIdAndReceivesItsState)
{
    // Must be in place before the to-do is made, because a new to-do takes its profile from the
    // user signed in at that moment.
    ScopedCurrentProfile scoped(signedInProfile(101, "Mira Tessel", {}));
    const auto fresh = std::make_shared<Todo>();
    ASSERT_TRUE(fresh->profile());
    EXPECT_EQ(fresh->profile()->profileId(), 101) << "a new to-do is the signed-in user's";
    // Being the author does not make the user the owner: profile is set, but ownerId stays empty
    // until an owner is given.
    EXPECT_FALSE(fresh->ownerId());

    const QJsonObject meeting{{"id", 4711}, {"summary", "Retro"}};
    // The owner is 103 while owner_id says 999, so the two disagree on purpose and show which one
    // ownerId() follows.
    const auto todo =
        Todo::modelWithDictionary(QJsonObject{{"id", 70},
                                              {"name", "Send minutes"},
                                              {"owner", profileJson(103, "Wren Calloway")},
                                              {"owner_id", 999},
                                              {"due_at", "2031-05-11T09:00:00Z"},
                                              {"closed?", true},
                                              {"closer", profileJson(103, "Wren Calloway")},
                                              {"meeting", meeting},
                                              {"position", 2},
                                              {"owner_position", 4},
                                              {"comments", QJsonArray{QJsonObject{{"id", 3}, {"summary", "Done?"}}}}});
    ASSERT_TRUE(todo->owner());
    EXPECT_EQ(todo->ownerId(), 103) << "a received owner_id changes nothing";
    EXPECT_TRUE(todo->isClosed());
    EXPECT_FALSE(todo->isOpen());
    ASSERT_EQ(todo->comments().size(), 1);
    EXPECT_EQ(todo->comments()[0]->summary(), "Done?");

    // The whole object is compared, so this also proves what is left out: owner, closed?, closer,
    // owner_position and comments were received but are not sent. The due date goes out with
    // milliseconds although it came without them.
    EXPECT_EQ(todo->requestMapping().serialize(*todo),
              (QJsonObject{{"id", 70},
                           {"name", "Send minutes"},
                           {"due_at", "2031-05-11T09:00:00.000Z"},
                           {"meeting", meeting},
                           {"position", 2},
                           {"owner_id", 103}}))
        << "the meeting goes back as it came";

    // A wrongly sent close action would arrive with a delay, so the list of requests means
    // something only after things have settled.
    EXPECT_TRUE(settle());
    EXPECT_TRUE(service().requests().isEmpty()) << "a received \"closed?\" sends no action";

    // Seven days are 7 * 86400 = 604800 seconds. The lower bound lets one second go to rounding
    // and to the two readings of the clock.
    const qint64 week = QDateTime::currentDateTime().secsTo(Todo::defaultDueAtDate());
    EXPECT_GE(week, 604799);
    EXPECT_LE(week, 604800);
}

TEST_F(CampsPostsTodosTest, ClosingAndOpeningSendTheirActions)
{
    const auto todo = Todo::modelWithDictionary(QJsonObject{{"id", 70}});
    // One to-do runs through the table, so the order matters: it is closed, toggled open, toggled
    // closed, and then opened by key. Moving or removing a case changes what the toggles after it
    // send.
    const struct {
        std::function<void()> act;
        const char* path;
        bool closed;
    } cases[] = {
        {[&] { todo->setClosed(true); }, "/todos/70/close", true},
        {[&] { todo->toggleStatus(); }, "/todos/70/open", false},
        {[&] { todo->toggleStatus(); }, "/todos/70/close", true},
        {[&] { todo->setValue(false, "closed"); }, "/todos/70/open", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", c.path, Response::json(QJsonObject{})));
        c.act();
        // Read before any wait, so the new state cannot come from the answer, which is an empty
        // object and carries no state anyway.
        EXPECT_EQ(todo->isClosed(), c.closed) << "stored at once";
        const FakeRestService::Request request = onlyRequest();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.json.toObject(), QJsonObject{});
    }
}

TEST_F(CampsPostsTodosTest, TodoTexts)
{
    const QDateTime due(QDate(2031, 5, 11), QTime(9, 0), Qt::UTC);
    // The expected day comes from the same helper as the text, so the test does not depend on how
    // the local time zone or language shows the date.
    const QString day = dayOfWeekDateString(due);
    const auto owner = Profile::modelWithDictionary(profileJson(103, "Wren Calloway"));
    // An owner that has an id but no full name, for the last check on the post's text.
    const auto nameless = Profile::modelWithDictionary(QJsonObject{{"id", 104}});
    // Each part is dropped together with its separator. With position 4 a plain to-do gives \"Wren
    // Calloway #4 - \" and the day, while an OwnedTodo leaves out the \"#4\". With no owner there
    // is no leading dash, and with no due date no trailing one.
    const struct {
        const char* name;
        bool owned;
        std::shared_ptr<Profile> owner;
        std::optional<qint64> ownerPosition;
        QDateTime dueAt;
        QString expected;
    } cases[] = {
        {"everything", false, owner, 4, due, "Wren Calloway #4 - " + day},
        {"owner's own list", true, owner, 4, due, "Wren Calloway - " + day},
        {"no owner", false, nullptr, std::nullopt, due, day},
        {"no due date", false, owner, std::nullopt, QDateTime(), "Wren Calloway"},
        {"nothing", false, nullptr, std::nullopt, QDateTime(), ""},
    };
    for (const auto& c : cases) {
        const std::shared_ptr<Todo> todo =
            c.owned ? std::shared_ptr<Todo>(std::make_shared<OwnedTodo>()) : std::make_shared<Todo>();
        todo->setOwner(c.owner);
        todo->setOwnerPosition(c.ownerPosition);
        todo->setDueAt(c.dueAt);
        // QString treats null and empty as equal, so the last case accepts either.
        EXPECT_EQ(todo->ownerDueDateString(), c.expected) << c.name;
    }

    // One to-do is changed step by step: first without an owner, then with a named one, then with
    // the nameless one. The last text must equal the first, so the word \"and\" has to vanish
    // along with the owner.
    const auto todo = std::make_shared<Todo>();
    todo->setProfile(Profile::modelWithDictionary(profileJson(101, "Mira Tessel")));
    todo->setName("Send minutes");
    todo->setDueAt(due);
    EXPECT_EQ(todo->postString(), "Mira Tessel created a todo\n\n\"Send minutes\"\n\ndue " + day);
    todo->setOwner(owner);
    EXPECT_EQ(todo->postString(),
              "Mira Tessel created a todo\n\n\"Send minutes\"\n\nowned by Wren Calloway and due " + day);
    todo->setOwner(nameless);
    EXPECT_EQ(todo->postString(), "Mira Tessel created a todo\n\n\"Send minutes\"\n\ndue " + day)
        << "an owner without a full name is left out";
}

TEST_F(CampsPostsTodosTest, TodoListsMapTheirKindOfTodo)
{
    // The nested list carries a member only so that the check below can show it being dropped.
    const QJsonObject todoJson{
        {"id", 70},
        {"name", "Send minutes"},
        {"todo_list", QJsonObject{{"id", 9}, {"description", "Team"}, {"members", QJsonArray{profileJson(1, "X")}}}}};
    const auto list =
        TodoList::modelWithDictionary(QJsonObject{{"id", 9},
                                                  {"description", "Team"},
                                                  {"todos", QJsonArray{todoJson}},
                                                  {"members", QJsonArray{profileJson(101, "Mira Tessel")}}});
    EXPECT_TRUE(list->isEditable());
    EXPECT_TRUE(list->isPushEnabled());
    EXPECT_EQ(list->description(), "Team");
    ASSERT_EQ(list->members().size(), 1);
    ASSERT_EQ(list->todos().size(), 1);
    // Both kinds of list receive the same to-do JSON, and the list's own class decides what is
    // built from it: a ListedTodo here and an OwnedTodo further down.
    const auto listed = std::dynamic_pointer_cast<ListedTodo>(list->todos()[0]);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->todoList());
    EXPECT_EQ(listed->todoList()->description(), "Team");
    EXPECT_TRUE(listed->todoList()->members().isEmpty()) << "the nested list is mapped with its own keys only";
    EXPECT_EQ(listed->resourcePath(listed->resourcePath()), "/todo_lists/9/todos");
    // The list takes pushes while its listed to-dos do not. An OwnedTodo does, as checked at the
    // end.
    EXPECT_FALSE(listed->isPushEnabled());
    EXPECT_EQ(ListedTodo::initWithTodoList(list)->todoList(), list);

    const auto own = OwnedTodoList::modelWithDictionary(
        QJsonObject{{"id", 10}, {"description", "Whatever"}, {"todos", QJsonArray{todoJson}}});
    // The received description is ignored, both through the getter and through the lookup by key.
    EXPECT_EQ(own->description(), "My Todos");
    EXPECT_EQ(own->valueForKey("description").toString(), "My Todos");
    EXPECT_FALSE(own->isEditable());
    ASSERT_EQ(own->todos().size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<OwnedTodo>(own->todos()[0]));
    EXPECT_TRUE(own->todos()[0]->isPushEnabled());
}

TEST_F(CampsPostsTodosTest, CommentsMembershipsAndPostsGoBelowTheirRecord)
{
    const auto todo = Todo::modelWithDictionary(QJsonObject{{"id", 70}});
    const auto comment = TodoComment::initWithTodo(todo);
    // The comment's text is set in two places because the body below has it twice, once inside
    // \"comment\" and once at the top level.
    comment->setCommentForSummary("Looks good");
    comment->setSummary("Looks good");
    const auto list = TodoList::modelWithDictionary(QJsonObject{{"id", 9}});
    const auto membership = std::make_shared<TodoListMembership>();
    membership->setTodoList(list);
    membership->setProfileId(103);
    const auto post = std::make_shared<AdHocMeetingPost>();
    post->setMeeting(AdHocMeeting::modelWithDictionary(QJsonObject{{"id", 8}}));
    post->setContent("Agenda");

    // Three unrelated records are saved through the same ModelPtr call. Each takes the id in its
    // path from its parent, 70, 9 or 8, so the parent must have an id before the save.
    const struct {
        ModelPtr record;
        const char* path;
        QJsonObject body;
    } cases[] = {
        {comment, "/todos/70/comments",
         QJsonObject{{"comment", QJsonObject{{"summary", "Looks good"}}}, {"summary", "Looks good"}}},
        {membership, "/todo_lists/9/todo_list_memberships", QJsonObject{{"profile_id", 103}}},
        {post, "/ad_hoc_meetings/8/posts", QJsonObject{{"post", QJsonObject{{"content", "Agenda"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", c.path, Response::json(QJsonObject{{"id", 500}})));
        SaveOutcome outcome;
        c.record->saveWithSuccess(outcome.success(), outcome.failure());
        const FakeRestService::Request request = onlyRequest();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.json.toObject(), c.body);
        // onlyRequest has already let things settle, so the success callback is expected to have
        // run by now.
        EXPECT_EQ(outcome.successes, 1);
        // The records had no id before the save; 500 is taken from the answer.
        EXPECT_EQ(c.record->modelId(), 500);
    }
    EXPECT_EQ(comment->todo(), todo);
}

TEST_F(CampsPostsTodosTest, CallCarriesItsCalendarInvitation)
{
    // One attendee has a full name and the other a display name, so that both kinds of name can be
    // checked for being dropped and then shown.
    const auto call = Call::modelWithDictionary(QJsonObject{
        {"id", 9},
        {"i_calendar_event",
         QJsonObject{
             {"summary", "Planning"},
             {"organizer", profileJson(102, "Oskar Lind")},
             {"attendees",
              QJsonArray{profileJson(103, "Wren Calloway"), QJsonObject{{"id", 101}, {"display_name", "Mira"}}}}}}});
    const std::shared_ptr<ICalendarEvent> event = call->iCalendarEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->summary(), "Planning");
    ASSERT_TRUE(event->organizer());
    EXPECT_EQ(event->organizer()->email(), "p102@kivo.example");
    ASSERT_EQ(event->attendees().size(), 2);
    EXPECT_TRUE(event->attendees()[0]->fullName().isNull()) << "people come with the profile's own keys only";
    // Neither name survived the mapping, so both are set by hand. The joined text then uses the
    // full name for one attendee and the display name for the other.
    event->attendees()[0]->setFullName("Wren Calloway");
    event->attendees()[1]->setDisplayName("Mira");
    EXPECT_EQ(event->attendeesString(), "Wren Calloway, Mira");

    // Sent under its root with the profiles' own keys only.
    EXPECT_EQ(event->requestMapping().serialize(*event),
              (QJsonObject{{"summary", "Planning"},
                           {"organizer", QJsonObject{{"id", 102}, {"email", "p102@kivo.example"}, {"privacy_mask", 0}}},
                           {"attendees",
                            QJsonArray{QJsonObject{{"id", 103}, {"email", "p103@kivo.example"}, {"privacy_mask", 0}},
                                       QJsonObject{{"id", 101}, {"privacy_mask", 0}}}}}));
    EXPECT_EQ(event->requestRootKeyPath(), "i_calendar_event");
}

} // namespace camps_posts_todos_test
} // namespace kivo::test
