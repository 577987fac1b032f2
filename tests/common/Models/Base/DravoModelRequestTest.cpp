// Record requests against the fake REST service: find, save, delete and reload, what goes on the
// wire, retries in test time, the 403 rule, and the order of callbacks and delegates.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Rest/ObjectRequestOperation.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/NetworkReachability.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

#include <vector>

namespace kivo::test {
namespace dravo_model_request_test {

using Response = FakeRestService::Response;
using namespace std::chrono_literals;

// What the completion callbacks of one request heard.
struct Outcome {
    // Counted rather than flagged, so a test that expects one report also notices a second one.
    int successes = 0;
    int failures = 0;
    // Strong references, as opposed to the weak ones in RecordingDelegate: records made by a list
    // find stay alive here after the callback returns, so the test can still look at them.
    ModelPtr first;
    ModelList all;
    std::optional<DravoModelError> error;
    // Once true it stays true: the callbacks combine into it with |=, so one call on a wrong
    // thread is remembered even if later calls come on the right one.
    bool offMainThread = false;
    // Borrowed and optional. When set, the vector has to outlive every callback that shares this
    // outcome; when null, the callbacks just count and store.
    std::vector<std::string>* events = nullptr;

    // Shared ownership is needed because the callbacks keep a copy and can run after the statement
    // that started the request, even after the test's own reference is gone.
    static std::shared_ptr<Outcome> make(std::vector<std::string>* events = nullptr)
    {
        auto outcome = std::make_shared<Outcome>();
        outcome->events = events;
        return outcome;
    }
    int calls() const { return successes + failures; }
};

DravoModel::SuccessBlock onSuccess(const std::shared_ptr<Outcome>& outcome)
{
    // The capture is a copy of the shared pointer, so the outcome lives as long as the request
    // holds this callback.
    return [outcome](const ModelPtr& first, const ModelList& all) {
        // The thread that owns the application object counts as the main thread, so a
        // QCoreApplication must exist when the callback runs.
        outcome->offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        ++outcome->successes;
        outcome->first = first;
        outcome->all = all;
        if (outcome->events)
            outcome->events->push_back("success");
    };
}

DravoModel::FailureBlock onFailure(const std::shared_ptr<Outcome>& outcome)
{
    // Mirrors the success callback but keeps the error. A second failure overwrites the first
    // error, while the count still shows that there were two.
    return [outcome](const DravoModelError& error) {
        outcome->offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        ++outcome->failures;
        outcome->error = error;
        if (outcome->events)
            outcome->events->push_back("failure");
    };
}

// Writes what it hears into a shared list of events, named with its role. It holds records weakly:
// the record it is the delegate of holds it.
class RecordingDelegate : public DravoModelDelegate {
public:
    // With a null events pointer the delegate writes to its own heard list. A shared vector is
    // borrowed, must outlive the delegate, and lets a test compare the order across several
    // delegates and the callbacks.
    RecordingDelegate(std::string role, std::vector<std::string>* events)
        : m_role(std::move(role)), m_events(events) { }

    void didLoadObjects(const ModelPtr&, const ModelList& objects) override
    {
        // Holds the latest list, not a running total; an empty answer leaves it empty.
        loaded.clear();
        for (const ModelPtr& object : objects)
            loaded.push_back(object);
        note("didLoadObjects");
    }
    void didLoadObject(const ModelPtr&, const ModelPtr& object) override
    {
        // Loading, reloading and deleting share this one field, so lastObject() means the record
        // named by the latest of these calls. It is set before note(), so whoever sees the event
        // also sees the record.
        m_lastObject = object;
        note("didLoadObject");
    }
    // Leaves loaded untouched, so that field reflects didLoadObjects alone.
    void didReloadObjects(const ModelPtr&, const ModelList&) override { note("didReloadObjects"); }
    void didReloadObject(const ModelPtr&, const ModelPtr& object) override
    {
        m_lastObject = object;
        note("didReloadObject");
    }
    void didDeleteObject(const ModelPtr&, const ModelPtr& object) override
    {
        m_lastObject = object;
        note("didDeleteObject");
    }
    void didFailWithError(const ModelPtr&, const DravoModelError& error) override
    {
        lastError = error;
        note("didFailWithError");
    }

    // Compares whole entries, role included: with role "primary" and method "didLoadObject" it
    // matches "primary:didLoadObject" but neither "primary:didLoadObjects" nor
    // "further:didLoadObject".
    int count(const std::string& method) const
    {
        int found = 0;
        // Must choose the same list as note() does. Both sides of the choice are lvalues, so the
        // list is read in place and not copied.
        for (const std::string& event : m_events ? *m_events : heard)
            found += event == m_role + ":" + method ? 1 : 0;
        return found;
    }

    // Null when no object was reported yet, or when the record has since been destroyed.
    ModelPtr lastObject() const { return m_lastObject.lock(); }

    std::vector<std::weak_ptr<DravoModel>> loaded;
    std::optional<DravoModelError> lastError;
    std::vector<std::string> heard;

private:
    void note(const char* method) { (m_events ? *m_events : heard).push_back(m_role + ":" + method); }

    std::string m_role;
    std::vector<std::string>* m_events;
    std::weak_ptr<DravoModel> m_lastObject;
};

class DravoModelRequestTest : public FakeServiceTest {
protected:
    // Waits for the first report of either kind, then settles the request. Tests read the counts
    // after this, so a late second report can show up in them.
    bool waitFor(const std::shared_ptr<Outcome>& outcome)
    {
        const bool done = waitUntil([&] { return outcome->calls() > 0; });
        // The order of the operands matters: settle() stands first and therefore runs even when
        // the wait gave up.
        return settle() && done;
    }
};

TEST_F(DravoModelRequestTest, ListFindMakesNewRecordsAndLeavesTheRecordAlone)
{
    // Two records, so that the test can tell the whole list from its first entry, which the
    // callback also receives by itself.
    ASSERT_TRUE(service().addRoute("GET", "/calls",
                                   Response::json(QJsonArray{QJsonObject{{"id", 1}, {"title", "Standup"}},
                                                             QJsonObject{{"id", 2}, {"title", "Review"}}})));
    const auto delegate = std::make_shared<RecordingDelegate>("primary", nullptr);
    const auto list = std::make_shared<TestCall>();
    list->setDelegate(delegate);
    auto outcome = Outcome::make();
    // The second value holds characters that have a meaning in a query. Sent unescaped, "a b&c=d"
    // would arrive as q = "a b" plus a separate parameter c = "d".
    list->findWithParams({{"page", 2}, {"q", "a b&c=d"}}, onSuccess(outcome), onFailure(outcome));
    ASSERT_TRUE(waitFor(outcome));

    // ASSERT, because the lines below index into the list; going on with a shorter one would read
    // past its end.
    ASSERT_EQ(outcome->all.size(), 2);
    EXPECT_EQ(std::static_pointer_cast<TestCall>(outcome->all[1])->title(), "Review");
    EXPECT_EQ(outcome->first, outcome->all[0]);
    ASSERT_EQ(delegate->loaded.size(), 2u);
    // Callback and delegate get the same instances, not equal copies. The weak pointer can be
    // locked here because the outcome still holds the records.
    EXPECT_EQ(delegate->loaded[1].lock(), outcome->all[1]);
    // For a list of two, didLoadObject is told the first record, the same one the callback gets as
    // its first argument.
    EXPECT_EQ(delegate->lastObject(), outcome->all[0]);
    EXPECT_NE(outcome->all[0], list);
    // The record that ran the find served just as the request's starting point: it took neither an
    // id nor a title from the answer.
    EXPECT_TRUE(list->isNew());
    EXPECT_TRUE(list->title().isNull());

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/calls");
    EXPECT_EQ(requests[0].query.value("page").toString(), "2");
    EXPECT_EQ(requests[0].query.value("q").toString(), "a b&c=d");
}

TEST_F(DravoModelRequestTest, SingleFindMapsTheAnswerIntoTheRecord)
{
    ASSERT_TRUE(service().addRoute(
        "GET", "/calls/12",
        Response::json(
            QJsonObject{{"id", 12}, {"title", "Standup"}, {"owner", QJsonObject{{"id", 3}, {"first_name", "Mira"}}}})));
    const auto delegate = std::make_shared<RecordingDelegate>("primary", nullptr);
    const auto call = TestCall::find(12, delegate);
    // This form of find takes no callbacks, so the delegate's event is the sign that the answer
    // has been mapped.
    ASSERT_TRUE(waitUntil([&] { return delegate->count("didLoadObject") == 1; }));

    EXPECT_EQ(delegate->lastObject(), call);
    EXPECT_EQ(call->title(), "Standup");
    // The nested "owner" object becomes a related record. ASSERT keeps the next line from
    // dereferencing a null owner.
    ASSERT_TRUE(call->owner());
    EXPECT_EQ(call->owner()->firstName(), "Mira");
    // value(0) yields a default request when the list is empty, so a missing request fails the
    // comparison instead of crashing.
    EXPECT_EQ(service().requests().value(0).path, "/calls/12");
}

TEST_F(DravoModelRequestTest, SaveCreatesWithPostThenUpdatesWithPut)
{
    ASSERT_TRUE(service().addRoute(
        "POST", "/calls",
        Response::json(
            QJsonObject{{"id", 5}, {"uuid", "u-5"}, {"title", "Standup"}, {"created_at", "2024-01-05T09:00:00Z"}},
            201)));
    // No id is set, which is what makes the first save a POST to the collection path. The id in
    // the answer then turns the next save into a PUT on /calls/5.
    auto call = std::make_shared<TestCall>();
    call->setTitle("Standup");
    // A related record with one field set, to show that a save nests it in the body under "owner".
    call->setOwner(std::make_shared<TestProfile>());
    call->owner()->setFirstName("Mira");
    auto created = Outcome::make();
    call->saveWithSuccess(onSuccess(created), onFailure(created));
    ASSERT_TRUE(waitFor(created));

    EXPECT_EQ(created->successes, 1);
    // The answer is mapped into the record that was saved; no new instance is made, unlike for a
    // list find.
    EXPECT_EQ(created->first, call);
    EXPECT_EQ(call->modelId(), 5);
    EXPECT_EQ(call->uuid(), "u-5");
    EXPECT_TRUE(call->createdAt().isValid());

    auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/calls");
    EXPECT_TRUE(requests[0].header("content-type").startsWith("application/json"));
    // The attributes travel under a root key named for the model, here "call", not at the top
    // level of the body.
    const QJsonObject body = requests[0].json.toObject().value("call").toObject();
    EXPECT_EQ(body.value("title").toString(), "Standup");
    EXPECT_EQ(body.value("owner").toObject().value("first_name").toString(), "Mira");
    // A new record has neither value yet, and the keys are left out rather than sent as null.
    EXPECT_FALSE(body.contains("id"));
    EXPECT_FALSE(body.contains("created_at"));

    // Added just before the second save; the POST route above stays in place but is not used
    // again.
    ASSERT_TRUE(service().addRoute("PUT", "/calls/5",
                                   Response::json(QJsonObject{{"id", 5}, {"title", "Renamed"}, {"lock_version", 2}})));
    call->setTitle("Renamed");
    auto updated = Outcome::make();
    call->saveWithSuccess(onSuccess(updated), onFailure(updated));
    ASSERT_TRUE(waitFor(updated));
    // This value comes from the answer alone, since the test never set it, so it proves that an
    // update's answer is mapped back too.
    EXPECT_EQ(call->lockVersion(), 2);
    requests = service().requests();
    // The service keeps its requests until it is reset: index 0 is still the POST and index 1 is
    // the PUT.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].path, "/calls/5");
    // Unlike the create, an update repeats the id inside the body as well as in the path.
    EXPECT_EQ(requests[1].json.toObject().value("call").toObject().value("id").toInt(), 5);
}

TEST_F(DravoModelRequestTest, ClassOperationsMakeAndSendTheirRecord)
{
    ASSERT_TRUE(service().addRoute("POST", "/calls", Response::json(QJsonObject{{"id", 8}, {"title", "Created"}})));
    ASSERT_TRUE(service().addRoute("GET", "/calls", Response::json(QJsonArray{QJsonObject{{"id", 8}}})));
    const auto delegate = std::make_shared<RecordingDelegate>("primary", nullptr);
    // The attributes are given under their JSON names. "ongoing?" has a question mark in its key,
    // which must reach the body unchanged.
    const auto created = TestCall::create(QJsonObject{{"title", "Created"}, {"ongoing?", true}}, delegate);
    ASSERT_TRUE(waitUntil([&] { return delegate->count("didLoadObject") == 1; }));
    EXPECT_EQ(created->modelId(), 8);
    const auto listed = TestCall::findAll(delegate);
    // The delegate is shared by both operations, so the count runs on: one event from the create
    // and one from the list of one record make two.
    ASSERT_TRUE(waitUntil([&] { return delegate->count("didLoadObject") == 2; }));
    // The record returned by findAll is the one that asked, not one that was found, so it stays
    // without an id although the answer listed record 8.
    EXPECT_TRUE(listed->isNew());

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject body = requests[0].json.toObject().value("call").toObject();
    EXPECT_EQ(body.value("title").toString(), "Created");
    EXPECT_EQ(body.value("ongoing?").toBool(), true);
    EXPECT_EQ(requests[1].method, "GET");

    // A class without a resource path sends nothing and calls nothing back.
    auto outcome = Outcome::make();
    std::make_shared<TestTodo>()->saveWithSuccess(onSuccess(outcome), onFailure(outcome));
    TestTodo::initWithId(1)->findWithSuccess(onSuccess(outcome), onFailure(outcome));
    EXPECT_EQ(manager->operationCount(), 0); // a request is queued at once or never
    // A callback that had been queued would run now, which gives the zero below its meaning.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(outcome->calls(), 0);
    // Still the two requests from the first half of the test.
    EXPECT_EQ(service().requests().size(), 2);
}

TEST_F(DravoModelRequestTest, ServerPutSavesANewRecordOnItsBarePath)
{
    ASSERT_TRUE(
        service().addRoute("PUT", "/profile_settings/77",
                           Response::json(QJsonObject{
                               {"profile_setting", QJsonObject{{"id", 1}, {"profile_id", 77}, {"locale", "fr"}}}})));
    // The record has no id, yet its class saves with PUT. The path ends in the profile id 77,
    // while the answer assigns the record's own id 1, so the test can tell the two numbers apart.
    auto settings = std::make_shared<TestProfileSettings>();
    settings->setProfileId(77);
    settings->setLocale("de");
    auto outcome = Outcome::make();
    settings->saveWithSuccess(onSuccess(outcome), onFailure(outcome));
    ASSERT_TRUE(waitFor(outcome));
    ASSERT_EQ(outcome->successes, 1);
    // The answer differs from the "de" that was sent, and it wins. It is also wrapped in a root
    // key, which has to be unwrapped before mapping.
    EXPECT_EQ(settings->locale(), "fr");
    EXPECT_EQ(settings->modelId(), 1);

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].json.toObject().value("profile_setting").toObject().value("locale").toString(), "de");
}

TEST_F(DravoModelRequestTest, PathSegmentsFromTheRecordAreEscaped)
{
    // A record's name becomes one path segment. Slash, question mark, equals sign and hash turn
    // into %2F, %3F, %3D and %23; dots inside a longer name may stay. A name that is wholly "." or
    // ".." cannot be kept as a plain segment, since URL rules read it as a step in the path, and
    // so it is refused.
    const struct {
        const char* name;
        const char* path; // none: refused before sending
    } cases[] = {
        {"../../admin?x=1#y", "/vanity_names/..%2F..%2Fadmin%3Fx%3D1%23y"},
        {"a b%c", "/vanity_names/a%20b%25c"},
        {"..", nullptr},
        {".", nullptr},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Empties the request list between cases, so that index 0 belongs to the current name.
        ASSERT_TRUE(service().reset());
        auto vanity = std::make_shared<TestVanityName>();
        vanity->setName(testCase.name);
        auto outcome = Outcome::make();
        // No route is registered: the test looks at what was sent, and waitFor() accepts a failure
        // as well as a success. Zero retries keep it to one request.
        vanity->saveWithRetries(0, onSuccess(outcome), onFailure(outcome));
        ASSERT_TRUE(waitFor(outcome));
        const auto requests = service().requests();
        if (!testCase.path) {
            EXPECT_TRUE(requests.isEmpty());
            // Guards the next line, which dereferences the optional error. Even a request refused
            // before sending is reported through the failure callback.
            ASSERT_EQ(outcome->failures, 1);
            EXPECT_EQ(outcome->error->underlyingError()->code(), URLErrorBadURL);
            continue;
        }
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "PUT");
        // The raw path is compared because a decoded one would show the same text whether or not
        // the slashes had been escaped.
        EXPECT_EQ(requests[0].rawPath, testCase.path);
        // The "?x=1" in the first name must not have turned into a query.
        EXPECT_TRUE(requests[0].query.isEmpty());
    }
}

TEST_F(DravoModelRequestTest, MultipartSaveSendsFieldsAndFileAndTakesTheAnswer)
{
    ASSERT_TRUE(service().addRoute(
        "POST", "/uploads", Response::json(QJsonObject{{"id", 9}, {"title", "photo (1)"}, {"lock_version", 1}})));
    // The test sets just a title; the file's name, type and content checked below come from the
    // TestUpload class itself.
    auto upload = std::make_shared<TestUpload>();
    upload->setTitle("photo");
    auto outcome = Outcome::make();
    // One retry and a time-out of 30 seconds. The time-out is passed here so that the last check
    // can show it stays out of the body.
    upload->saveWithRetries(1, 30.0, onSuccess(outcome), onFailure(outcome));
    ASSERT_TRUE(waitFor(outcome));
    ASSERT_EQ(outcome->successes, 1);
    EXPECT_EQ(upload->modelId(), 9);
    EXPECT_EQ(upload->title(), "photo (1)");

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].header("content-type").startsWith("multipart/form-data; boundary="));
    // Keyed by part name, so the checks do not depend on the order of the parts.
    QMap<QString, QJsonObject> parts;
    for (const QJsonValue& part : requests[0].parts)
        parts.insert(part.toObject().value("name").toString(), part.toObject());
    // Form fields carry the root key in brackets, "upload[title]", where a JSON body would nest
    // the title under "upload". The file part has a plain name.
    EXPECT_EQ(parts.value("upload[title]").value("body").toString(), "photo");
    EXPECT_EQ(parts.value("file").value("filename").toString(), "a.png");
    EXPECT_EQ(parts.value("file").value("contentType").toString(), "image/png");
    EXPECT_EQ(parts.value("file").value("body").toString(), "PNGDATA");
    EXPECT_FALSE(requests[0].body.contains(DravoModelRequestTimeoutKey));
}

TEST_F(DravoModelRequestTest, DeleteSendsNothingForANewRecordAndUnsubscribesFirst)
{
    auto unsaved = std::make_shared<TestMessage>();
    auto nothing = Outcome::make();
    // A record without an id has nothing on the server to delete: no request, no callback and no
    // unsubscribe.
    unsaved->deleteWithSuccess(onSuccess(nothing), onFailure(nothing));
    EXPECT_EQ(manager->operationCount(), 0);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(nothing->calls(), 0);
    EXPECT_EQ(unsaved->unsubscribeCalls, 0);
    EXPECT_TRUE(service().requests().isEmpty());

    // A 204 answer has no body at all, and a delete must still take it as a success.
    ASSERT_TRUE(service().addRoute("DELETE", "/messages/5", Response::text("", 204)));
    auto message = std::make_shared<TestMessage>();
    message->setModelId(5);
    const auto delegate = std::make_shared<RecordingDelegate>("primary", nullptr);
    message->setDelegate(delegate);
    auto deleted = Outcome::make();
    message->deleteWithSuccess(onSuccess(deleted), onFailure(deleted));
    // Checked before the test waits for anything, so the unsubscribe has to happen inside the
    // delete call itself.
    EXPECT_EQ(message->unsubscribeCalls, 1); // before the request left
    ASSERT_TRUE(waitFor(deleted));
    EXPECT_EQ(deleted->successes, 1);
    EXPECT_EQ(delegate->count("didDeleteObject"), 1);
    EXPECT_EQ(delegate->lastObject(), message);
    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].path, "/messages/5");
}

// Find (one record or a list), save and delete: a failure of the network is retried a second
// later in test time while retries are left, then reported once.
TEST_F(DravoModelRequestTest, NetworkFailuresAreRetriedOneSecondLaterInTestTime)
{
    using Start = std::function<void(int retries, const std::shared_ptr<Outcome>& outcome)>;
    // Each entry runs with 0 and with 2 retries. The records are temporaries that the test does
    // not keep, so a request has to carry what its retries need.
    const struct {
        const char* name;
        const char* method;
        const char* path;
        Start start;
    } operations[] = {
        {"save", "POST", "/calls",
         [](int retries, const std::shared_ptr<Outcome>& outcome) {
             std::make_shared<TestCall>()->saveWithRetries(retries, onSuccess(outcome), onFailure(outcome));
         }},
        {"find", "GET", "/calls/12",
         [](int retries, const std::shared_ptr<Outcome>& outcome) {
             // The id selects the single path /calls/12; the list find below uses a record without
             // one and so goes to /calls.
             TestCall::initWithId(12)->findWithParams({}, retries, onSuccess(outcome), onFailure(outcome));
         }},
        {"list find", "GET", "/calls",
         [](int retries, const std::shared_ptr<Outcome>& outcome) {
             std::make_shared<TestCall>()->findWithParams({}, retries, onSuccess(outcome), onFailure(outcome));
         }},
        {"delete", "DELETE", "/calls/12",
         [](int retries, const std::shared_ptr<Outcome>& outcome) {
             TestCall::initWithId(12)->deleteWithRetries(retries, onSuccess(outcome), onFailure(outcome));
         }},
    };
    // The attempts, as the REST client starts them. (The HTTP layer may send an idempotent request
    // once more by itself when its answer is cut: the fake service may see more requests.)
    const auto attempts = std::make_shared<int>(0);
    // Counts starts rather than requests seen by the service, which may exceed them. The counter
    // is handed over with the registration and comes back to the block as its argument.
    NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(HTTPRequestOperationDidStartNotification), nullptr, nullptr, attempts,
        [](const Notification&, const std::shared_ptr<int>& count) { ++*count; });
    for (const auto& operation : operations) {
        // With 0 the first failure is final; with 2 there are three attempts, and two waits of one
        // second between them.
        for (const int retries : {0, 2}) {
            SCOPED_TRACE(testing::Message() << operation.name << ", " << retries << " retries");
            ASSERT_TRUE(service().reset());
            // The service cuts the connection instead of answering, which the client sees as a
            // network failure and not as an HTTP status.
            ASSERT_TRUE(service().addRoute(operation.method, operation.path, Response::dropped()));
            *attempts = 0;
            auto outcome = Outcome::make();
            operation.start(retries, outcome);
            // For 2 retries the loop runs for attempts 1, 2 and 3. The clock is moved after the
            // first two, and the third leaves through the break to the final checks.
            for (int attempt = 1; attempt <= retries + 1; ++attempt) {
                ASSERT_TRUE(waitUntil([&] { return *attempts == attempt; }));
                // The failure must have been handled, and the retry's timer started, before the
                // clock moves. Otherwise the advance below would pass with no timer to fire.
                ASSERT_TRUE(settle());
                if (attempt == retries + 1)
                    break;
                // Nothing is reported for a failure that will be retried. The retry's timer runs
                // within advance() and queues its request at once: none before the second has
                // passed, one right after.
                EXPECT_EQ(outcome->calls(), 0);
                // 999 ms and then 1 ms pin the delay to exactly one second: a shorter delay would
                // fail the first check and a longer one the second.
                clock->advance(999ms);
                EXPECT_EQ(manager->operationCount(), 0);
                clock->advance(1ms);
                EXPECT_EQ(manager->operationCount(), 1);
            }
            ASSERT_TRUE(waitFor(outcome));
            // No further attempt was started after the last failure.
            EXPECT_EQ(*attempts, retries + 1);
            const auto requests = service().requests();
            EXPECT_GE(requests.size(), retries + 1);
            for (const auto& request : requests)
                EXPECT_EQ(request.method + " " + request.path, QString(operation.method) + " " + operation.path);
            ASSERT_EQ(outcome->failures, 1);
            EXPECT_EQ(outcome->successes, 0);
            // Covers the retried rounds too: the report after a timer must arrive on the main
            // thread just like a direct one.
            EXPECT_FALSE(outcome->offMainThread);
            ASSERT_TRUE(outcome->error->underlyingError());
            EXPECT_EQ(outcome->error->underlyingError()->domain(), NSURLErrorDomain);
            EXPECT_EQ(outcome->error->underlyingError()->code(), URLErrorNetworkConnectionLost);
            // A lost connection also counts as "not connected" for callers that ask the error in
            // this broader way.
            EXPECT_TRUE(outcome->error->isNotConnectedToInternet());
        }
    }
}

TEST_F(DravoModelRequestTest, AnsweredFailuresAreNeverRetried)
{
    const struct {
        Response response;
        // True when the failure is an HTTP status. False when the status is fine but the body
        // cannot be used: not JSON, a list of numbers, a bare string, or an object that is cut
        // off.
        bool http;
    } cases[] = {
        {Response::json(QJsonObject{{"error", "bad"}}, 400), true},
        {Response::json(QJsonObject{{"error", "boom"}}, 500), true},
        {Response::json(QJsonObject{{"error", "busy"}}, 503), true},
        {Response::text("<html>not json</html>"), false},
        {Response::text("[1, 2]"), false},
        {Response::text("\"text\""), false},
        {Response::text("{\"id\": 12, "), false},
    };
    for (const auto& testCase : cases) {
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("GET", "/calls/12", testCase.response));
        auto call = TestCall::initWithId(12);
        auto outcome = Outcome::make();
        // Two retries are allowed on purpose, so that their absence is due to the kind of failure
        // and not to an empty allowance.
        call->findWithParams({}, 2, onSuccess(outcome), onFailure(outcome));
        ASSERT_TRUE(waitFor(outcome));
        // A retry's timer would run within advance() and queue its request at once.
        clock->advance(5s);
        EXPECT_EQ(manager->operationCount(), 0);
        EXPECT_EQ(service().requests().size(), 1);
        ASSERT_EQ(outcome->failures, 1);
        EXPECT_EQ(outcome->error->isHTTPError(), testCase.http);
        // For a status error the code is the status itself, such as 503. An unusable body is
        // reported in the REST client's own domain instead.
        if (testCase.http)
            EXPECT_EQ(outcome->error->underlyingError()->code(), testCase.response.status);
        else
            EXPECT_EQ(outcome->error->underlyingError()->domain(), kRestErrorDomain);
    }
}

TEST_F(DravoModelRequestTest, TimeOutKeyNeverReachesTheServerAndRetriesKeepTheTimeOut)
{
    // The answer is held back for 600000 ms, ten minutes, so that the time-out comes first. In
    // test time the steps are: sent at 0 s, aborted at 10 s, sent again at 11 s, aborted for good
    // at 21 s.
    Response hanging = Response::json(QJsonObject{{"id", 1}});
    hanging.delayMs = 600000;
    ASSERT_TRUE(service().addRoute("POST", "/calls", hanging));
    auto call = std::make_shared<TestCall>();
    call->setTitle("slow");
    auto outcome = Outcome::make();
    call->saveWithRetries(1, 10.0, onSuccess(outcome), onFailure(outcome));

    // The request has to be at the service before the clock moves, so that the seconds below are
    // spent waiting for an answer.
    ASSERT_TRUE(waitForRequests(1));
    clock->advance(9s);
    // An abort would have queued its report on the main thread by now.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->operationCount(), 1); // still waiting for its answer
    // Completes the ten seconds. The abort uses up the single retry, so there is nothing to report
    // yet.
    clock->advance(1s);
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcome->calls(), 0); // retried, not reported
    clock->advance(1s);
    ASSERT_TRUE(waitForRequests(2));
    // A full ten seconds again: the second attempt gets the same time-out as the first, not a
    // default one.
    clock->advance(10s);
    ASSERT_TRUE(waitFor(outcome));

    ASSERT_EQ(outcome->failures, 1);
    EXPECT_TRUE(outcome->error->isHTTPRequestTimeOut());
    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& request : requests) {
        EXPECT_FALSE(request.body.contains(DravoModelRequestTimeoutKey)) << request.body.toStdString();
        // The key is looked for in the query as well as in the body, for both attempts.
        EXPECT_FALSE(request.query.contains(DravoModelRequestTimeoutKey));
        EXPECT_EQ(request.json.toObject().value("call").toObject().value("title").toString(), "slow");
    }
}

TEST_F(DravoModelRequestTest, ForbiddenRule)
{
    const QJsonObject forbidden{{"error", "forbidden"}};
    // The code sits in a list at errors.base. With this body a 403 is reported to the caller as an
    // ordinary failure, although the status is the same as in the consumed cases.
    const QJsonObject verifyEmail{{"errors", QJsonObject{{"base", QJsonArray{QJsonObject{{"code", 3001}}}}}}};
    ASSERT_TRUE(service().addRoute("GET", "/calls/7", Response::json(forbidden, 403)));
    ASSERT_TRUE(service().addRoute("GET", "/calls", Response::json(forbidden, 403)));
    ASSERT_TRUE(service().addRoute("POST", "/calls", Response::json(verifyEmail, 403)));
    ASSERT_TRUE(service().addRoute("DELETE", "/calls/7", Response::json(forbidden, 403)));
    ASSERT_TRUE(service().addRoute("POST", "/rooms", Response::json(forbidden, 403)));
    ASSERT_TRUE(service().addRoute("POST", "/messages", Response::json(forbidden, 403)));

    // Holds the object of each notification, to be compared with the record that made the request.
    std::vector<std::shared_ptr<void>> posted;
    // The block refers to the local vector, so the token is kept to end the registration before
    // that vector goes away.
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        KivoNotificationDravoModel403Response, nullptr, nullptr,
        [&posted](const Notification& notification) { posted.push_back(notification.object()); });

    const struct {
        const char* name;
        std::function<ModelPtr(DravoModel::SuccessBlock, DravoModel::FailureBlock)> start;
        // True when the rule takes the failure over: the notification is posted, and neither
        // callbacks nor delegates hear of it. False when the caller gets the failure and no
        // notification is posted.
        bool consumed;
    } cases[] = {
        {"single find",
         [](auto success, auto failure) {
             auto call = TestCall::initWithId(7);
             call->findWithSuccess(success, failure);
             return call;
         },
         true},
        {"delete",
         [](auto success, auto failure) {
             auto call = TestCall::initWithId(7);
             call->deleteWithSuccess(success, failure);
             return call;
         },
         true},
        {"list find",
         [](auto success, auto failure) {
             auto list = std::make_shared<TestCall>();
             list->findWithSuccess(success, failure);
             return list;
         },
         false},
        {"e-mail needs verification",
         [](auto success, auto failure) {
             auto call = std::make_shared<TestCall>();
             call->saveWithSuccess(success, failure);
             return call;
         },
         false},
        {"excluded class",
         [](auto success, auto failure) {
             auto room = std::make_shared<TestRoom>();
             room->saveWithSuccess(success, failure);
             return room;
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        posted.clear();
        auto outcome = Outcome::make();
        const ModelPtr record = testCase.start(onSuccess(outcome), onFailure(outcome));
        const auto delegate = std::make_shared<RecordingDelegate>("primary", nullptr);
        // Setting the delegate after the start is early enough, because reports are delivered
        // through the main queue, which the test has not let run yet.
        record->setDelegate(delegate);
        // waitFor() would not do here, since a consumed failure makes no callback. An empty
        // operation queue is a sign that both kinds of case share.
        ASSERT_TRUE(waitUntil([&] { return manager->operationCount() == 0; }));
        settle();
        if (testCase.consumed) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0], record);
            EXPECT_EQ(outcome->calls(), 0);
            EXPECT_EQ(delegate->count("didFailWithError"), 0);
        } else {
            EXPECT_TRUE(posted.empty());
            // Guards the optional error that the next line dereferences.
            ASSERT_EQ(outcome->failures, 1);
            EXPECT_TRUE(outcome->error->isHTTPForbidden());
            EXPECT_EQ(delegate->count("didFailWithError"), 1);
        }
    }

    // A record waiting for its save learns that the rule took the failure.
    posted.clear();
    auto message = std::make_shared<TestMessage>();
    // send() marks the message as sending and starts its save. Without word of the consumed
    // failure it would stay in that state, since no callback comes.
    message->send();
    EXPECT_TRUE(message->sending);
    ASSERT_TRUE(waitUntil([&] { return !message->sending; }));
    ASSERT_TRUE(message->consumedError);
    EXPECT_TRUE(message->consumedError->isHTTPForbidden());
    EXPECT_EQ(posted.size(), 1u);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DravoModelRequestTest, CallbacksAndDelegatesInTheirOrder)
{
    ASSERT_TRUE(service().addRoute("GET", "/calls", Response::json(QJsonArray{QJsonObject{{"id", 1}}})));
    ASSERT_TRUE(service().addRoute("GET", "/calls/1", Response::json(QJsonObject{{"id", 1}})));
    ASSERT_TRUE(service().addRoute("DELETE", "/calls/1", Response::text("", 204)));
    // A conflict, to drive the failure order; a 403 could be consumed and would then reach no one.
    ASSERT_TRUE(service().addRoute("PUT", "/calls/1", Response::json(QJsonObject{{"error", "no"}}, 409)));

    // One list for both delegates and the callbacks, so the order between them can be compared and
    // not just the counts.
    std::vector<std::string> events;
    const auto primary = std::make_shared<RecordingDelegate>("primary", &events);
    const auto further = std::make_shared<RecordingDelegate>("further", &events);
    // Prepares the record, runs one operation and returns a copy of the events; the next run
    // clears the shared list.
    const auto run = [&](const std::function<void(DravoModel&, std::shared_ptr<Outcome>)>& start,
                         const ModelPtr& record) {
        events.clear();
        record->setDelegate(primary);
        record->addDelegate(further);
        record->addDelegate(further); // registered once
        auto outcome = Outcome::make(&events);
        start(*record, outcome);
        // EXPECT and not ASSERT, since a lambda that returns a value cannot use the ASSERT macros.
        EXPECT_TRUE(waitFor(outcome));
        return events;
    };
    using Events = std::vector<std::string>;

    // A list reaches the delegates before the callback.
    EXPECT_EQ(
        run([](DravoModel& r, auto o) { r.findWithSuccess(onSuccess(o), onFailure(o)); }, std::make_shared<TestCall>()),
        (Events{"primary:didLoadObjects", "primary:didLoadObject", "success", "further:didLoadObjects",
                "further:didLoadObject"}));
    // One record: the callback first.
    EXPECT_EQ(
        run([](DravoModel& r, auto o) { r.findWithSuccess(onSuccess(o), onFailure(o)); }, TestCall::initWithId(1)),
        (Events{"success", "primary:didLoadObjects", "primary:didLoadObject", "further:didLoadObjects",
                "further:didLoadObject"}));
    // The further delegates come last for a delete and for a failed save too; the callback goes
    // ahead of both delegates.
    EXPECT_EQ(
        run([](DravoModel& r, auto o) { r.deleteWithSuccess(onSuccess(o), onFailure(o)); }, TestCall::initWithId(1)),
        (Events{"success", "primary:didDeleteObject", "further:didDeleteObject"}));
    // The record has an id, so the save is a PUT and meets the 409 route.
    EXPECT_EQ(
        run([](DravoModel& r, auto o) { r.saveWithSuccess(onSuccess(o), onFailure(o)); }, TestCall::initWithId(1)),
        (Events{"failure", "primary:didFailWithError", "further:didFailWithError"}));
    EXPECT_TRUE(primary->lastError->isHTTPConflict());
    EXPECT_TRUE(further->lastError->isHTTPConflict());

    // A removed delegate hears nothing more; reload reports only to delegates.
    auto call = TestCall::initWithId(1);
    call->addDelegate(further);
    // Undoes the line above before any request starts, so no event with the "further" role may
    // appear below.
    call->removeDelegate(further);
    call->setDelegate(primary);
    events.clear();
    call->reload();
    // reload() takes no callbacks, so the wait is on the event list. Settling afterwards gives an
    // unexpected third event time to show before the exact comparison.
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    settle();
    EXPECT_EQ(events, (Events{"primary:didReloadObjects", "primary:didReloadObject"}));
}

TEST_F(DravoModelRequestTest, HeadersCarryAuthorizationAndPushSessionButTheLogNoPassword)
{
    // Created before the credentials are set, so that lines logged while setting them are captured
    // too.
    LogCapture log;
    // The password contains a colon and a space. Basic authorization joins name and password with
    // a colon, and the password's own colon must go through unchanged.
    DravoModel::setUsername("mira@example.com", "s3cr:et pass");
    manager->httpClient().setDefaultHeader("X-Session-ID", "push-session-1");
    // Answering 401 takes the request down the failure path, so the log is also checked for what
    // is written about an error.
    ASSERT_TRUE(service().addRoute("GET", "/calls/1", Response::json(QJsonObject{{"id", 1}}, 401)));
    auto outcome = Outcome::make();
    TestCall::initWithId(1)->findWithSuccess(onSuccess(outcome), onFailure(outcome));
    ASSERT_TRUE(waitFor(outcome));
    // The headers are reset before the checks, because a failing ASSERT would leave the test and
    // skip a reset placed at its end.
    manager->httpClient().clearAuthorizationHeader();
    manager->httpClient().setDefaultHeader("X-Session-ID", QString());

    const auto requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("authorization"),
              "Basic " + QString::fromLatin1(QByteArray("mira@example.com:s3cr:et pass").toBase64()));
    EXPECT_EQ(requests[0].header("x-session-id"), "push-session-1");
    EXPECT_TRUE(outcome->error->isUnauthorized());
    EXPECT_EQ(log.count("s3cr"), 0);
    // The encoded pair gives the password away as surely as plain text does, so both forms are
    // looked for.
    EXPECT_EQ(log.count(QByteArray("mira@example.com:s3cr:et pass").toBase64().toStdString()), 0);
}

TEST_F(DravoModelRequestTest, SessionCookieKeepsTheSavedTokenInStepButNotForAGuest)
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // Builds a normal answer that also sets the session cookie; the value is the one thing that
    // varies.
    const auto answerWithCookie = [](const QString& value) {
        Response response = Response::json(QJsonObject{{"id", 1}});
        response.headers.insert("Set-Cookie", "_relay_session=" + value + "; Path=/; HttpOnly");
        return response;
    };
    const auto find = [this] {
        auto outcome = Outcome::make();
        TestCall::initWithId(1)->findWithSuccess(onSuccess(outcome), onFailure(outcome));
        EXPECT_TRUE(waitFor(outcome));
        EXPECT_EQ(outcome->successes, 1);
    };

    // A list of answers is used up one per request, in order, so the four find() calls in this
    // test have to match these four entries.
    ASSERT_TRUE(service().addRoute("GET", "/calls/1",
                                   {answerWithCookie("token-1"), answerWithCookie("token-2"),
                                    answerWithCookie("guest-token"), Response::json(QJsonObject{{"id", 1}})}));
    find();
    EXPECT_EQ(DravoModel::currentSessionCookie(), "token-1");
    EXPECT_EQ(settings->sessionToken(), "token-1");
    find(); // the server renews the session
    EXPECT_EQ(settings->sessionToken(), "token-2");

    // From here the session counts as a guest's: its cookie is taken up, but the saved token stays
    // at the signed-in user's "token-2".
    DravoModel::setGuestSessionTest([] { return true; });
    find();
    // Ends the guest session before the next step, which again expects the saved token to follow
    // the cookie.
    DravoModel::setGuestSessionTest(nullptr);
    EXPECT_EQ(DravoModel::currentSessionCookie(), "guest-token");
    EXPECT_EQ(settings->sessionToken(), "token-2");

    // The cookie travels with the next request; a saved token is put back as the cookie.
    DravoModel::setCurrentSessionCookie("saved-token");
    // The fourth answer sets no cookie, so the value sent and saved here can come from nowhere but
    // the line above.
    find();
    EXPECT_EQ(service().requests().last().header("cookie"), "_relay_session=saved-token");
    EXPECT_EQ(settings->sessionToken(), "saved-token");

    // Deleting the cookie clears the saved token of a signed-in user.
    DravoModel::deleteCurrentSessionCookie();
    EXPECT_FALSE(DravoModel::currentSessionHTTPCookie().has_value());
    EXPECT_TRUE(settings->sessionToken().isEmpty());
}

TEST_F(DravoModelRequestTest, TheSettingsAreWrittenOnlyWhenTheSessionCookieChanges)
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // Starts with both sides empty, cookie and saved token, so that the first two steps have
    // nothing to bring into line.
    DravoModel::deleteCurrentSessionCookie();
    settings->setSessionToken(QString());
    struct Step {
        std::optional<QString> cookie; // what the answer sets, if anything
        QString token;                 // the saved token after it
        // A running total: it stays at 1 through the repeated cookie and the answer without one,
        // and rises to 2 when the token changes.
        int writes;                    // settings written so far
    };
    const std::vector<Step> steps = {
        {std::nullopt, "", 0},        // no session on either side: nothing to write
        {std::nullopt, "", 0},        // nor the next time
        {"token-1", "token-1", 1},    // a new session
        {"token-1", "token-1", 1},    // the same one again
        {std::nullopt, "token-1", 1}, // the cookie jar keeps it
        {"token-2", "token-2", 2},    // renewed
    };
    QList<Response> answers;
    // One answer per step, in the same order, since the route hands them out one request at a
    // time.
    for (const Step& step : steps) {
        Response response = Response::json(QJsonObject{{"id", 1}});
        if (step.cookie)
            response.headers.insert("Set-Cookie", "_relay_session=" + *step.cookie + "; Path=/; HttpOnly");
        answers.push_back(response);
    }
    ASSERT_TRUE(service().addRoute("GET", "/calls/1", answers));
    // Started after the reset above, so that writes made by the reset are not counted.
    LogCapture log;
    for (size_t i = 0; i < steps.size(); ++i) {
        auto outcome = Outcome::make();
        TestCall::initWithId(1)->findWithSuccess(onSuccess(outcome), onFailure(outcome));
        ASSERT_TRUE(waitFor(outcome));
        ASSERT_EQ(outcome->successes, 1);
        // A null and an empty QString compare equal, so the first steps hold whichever of the two
        // the settings return.
        EXPECT_EQ(settings->sessionToken(), steps[i].token) << "answer " << i;
        // Each write of the settings saves the token under this log line.
        EXPECT_EQ(log.count("saveSessionToken sessionToken length:"), steps[i].writes) << "answer " << i;
    }
    // "token-1" and "token-2" are both seven characters long, so this one line counts the writes
    // of both.
    EXPECT_EQ(log.count("saveSessionToken sessionToken length:7"), 2) << "each new token written once";
}

TEST_F(DravoModelRequestTest, PollingFindsEveryIntervalUntilStopped)
{
    ASSERT_TRUE(service().addRoute("GET", "/calls/3", Response::json(QJsonObject{{"id", 3}})));
    auto call = TestCall::initWithId(3);
    // The interval is in seconds. Starting to poll sends nothing by itself: the first request
    // comes after the first 30 seconds, as the total of two at the end shows.
    call->pollWithTimeInterval(30);
    EXPECT_TRUE(call->isPolling());
    EXPECT_DOUBLE_EQ(call->pollInterval(), 30);
    clock->advance(30s);
    ASSERT_TRUE(waitForRequests(1));
    // Lets the first find finish before the next interval, so the two polls do not overlap.
    settle();
    clock->advance(30s);
    ASSERT_TRUE(waitForRequests(2));
    settle();
    call->stopPolling();
    EXPECT_FALSE(call->isPolling());
    // A poll's timer would run within advance() and queue its request at once.
    clock->advance(90s);
    EXPECT_EQ(manager->operationCount(), 0);
    EXPECT_EQ(service().requests().size(), 2);
}

} // namespace dravo_model_request_test
} // namespace kivo::test
