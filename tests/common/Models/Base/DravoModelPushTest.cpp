// The push side of the records: subscription through the shared push channel against the fake
// relay, decoding of pushed envelopes off the main thread, delivery through the hooks and to the
// delegates on the main thread, malformed envelopes, the log masking, merging pushed copies, and
// publishing ephemeral records.

#include "common/Models/Base/DravoModelPush.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/EphemeralModel.h"
#include "common/Models/Conversations/TypingIndicatorOn.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRecords.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace kivo::test {
namespace dravo_model_push_test {

using namespace std::chrono_literals;

// Compares the calling thread with the thread the application object lives in, so a
// QCoreApplication has to exist before the first call.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The order in which the hooks ran, shared by the records of these tests.
std::vector<std::string>& hookLog()
{
    // One list for the whole process: entries outlive a test until they are cleared. It has no
    // lock, so the order it shows is meaningful as long as the hooks and delegates that write to
    // it run on one thread.
    static std::vector<std::string> log;
    return log;
}

// A pushed record that notes the thread it was made on and its class hooks.
class PushedItem : public DravoModel {
    KIVO_MODEL(PushedItem, DravoModel)
public:
    KIVO_PROPERTY(QString, title, setTitle)

    ObjectMapping objectMapping() const override
    {
        // Extends the base mapping instead of replacing it, because the tests also rely on the
        // pushed id, which shows up in description() as in PushedItem/10.
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"title", "title"}});
        return mapping;
    }
    // Writes to the same list as the delegates, so that a test can compare when the class hook ran
    // with when a delegate was called. A pushed record 10 leaves class:one:PushedItem/10.
    void didHandlePushObject(const ModelPtr& object) const override
    {
        hookLog().push_back("class:one:" + object->description().toStdString());
    }
    void didHandlePushObjects(const ModelList& objects) const override
    {
        // Notes the length of the list, not its contents; an envelope that carries one record
        // gives class:many:1.
        hookLog().push_back("class:many:" + std::to_string(objects.size()));
    }

    // The initializer runs during construction and the pointer is const, so this keeps the
    // constructing thread even after the record has been handed to another one.
    QThread* const madeOn = QThread::currentThread();
};
KIVO_DEFINE_MODEL_INLINE(PushedItem)

// A subscribed record: push-enabled, notes its first hook.
class Subscriber : public DravoModel {
    KIVO_MODEL(Subscriber, DravoModel)
public:
    KIVO_PROPERTY(QString, title, setTitle)

    bool isPushEnabled() const override { return pushEnabled; }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DravoModel::objectMapping();
        mapping.addAttributeMappings({{"title", "title"}});
        return mapping;
    }
    using DravoModel::handlePushObject;
    // Notes the call before forwarding it, so that the hook entry comes ahead of what the
    // delegates and class hooks add. The delivery test checks that order.
    void handlePushObject(const ModelPtr& object, const QJsonObject& data, const QString& type) override
    {
        // The hook gets the whole envelope, so klass sits one level down, inside the inner "data"
        // object. A missing level would read as an empty object or string and leave a bare "hook:"
        // entry instead of failing.
        hookLog().push_back("hook:" + data.value("data").toObject().value("klass").toString().toStdString());
        DravoModel::handlePushObject(object, data, type);
    }

    // A plain public field, so that a test can switch push off on a record that already has its
    // channel.
    bool pushEnabled = true;
};
KIVO_DEFINE_MODEL_INLINE(Subscriber)

// An ephemeral record with fields of every kind.
class Signal : public EphemeralModel {
    KIVO_MODEL(Signal, EphemeralModel)
public:
    KIVO_PROPERTY(int, level, setLevel)
    KIVO_PROPERTY(bool, loud, setLoud)
    KIVO_PROPERTY(std::optional<qint64>, targetId, setTargetId)
    KIVO_PROPERTY(QString, note, setNote)
    KIVO_PROPERTY(std::shared_ptr<TestProfile>, author, setAuthor)

    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = EphemeralModel::objectMapping();
        // Each pair gives the JSON key first and the property second: "loud?" on the wire belongs
        // to loud, and "target_id" to targetId.
        mapping.addAttributeMappings(
            {{"level", "level"}, {"loud?", "loud"}, {"target_id", "targetId"}, {"note", "note"}});
        // A mapped relationship, so that the publish test can show that a record held here stays
        // out of the published message.
        mapping.addRelationshipMapping(QStringLiteral("author"), QStringLiteral("author"),
                                       TestProfile::staticModelClass());
        return mapping;
    }
};
KIVO_DEFINE_MODEL_INLINE(Signal)

// Notes every push and connection call, and the thread it came on.
class PushDelegate : public DravoModelDelegate {
public:
    explicit PushDelegate(std::string role) : role(std::move(role)) { }

    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        // A null type is spelled out as "null" to tell it apart from an empty one, which would
        // leave nothing after the last colon.
        note("object:" + object->description().toStdString() + ":" + (type.isNull() ? "null" : type.toStdString()));
        // Keeps the pushed record alive after the callback, so that a test can later check its
        // class, its fields and the thread it was made on.
        objects.push_back(object);
        // The merge goes from the pushed copy into the subscribed record. It is off by default, so
        // a test that does not ask for it finds its subscriber unchanged.
        if (merge)
            model->updateModelPropertiesWithModel(*object);
    }
    void didLoadPushObjects(const ModelPtr&, const ModelList& list, const QString& type) override
    {
        note("objects:" + std::to_string(list.size()) + ":" + (type.isNull() ? "null" : type.toStdString()));
    }
    void modelDidConnect(const ModelPtr&) override { note("connect"); }
    void modelDidDisconnect(const ModelPtr&, bool abnormal) override
    {
        note(abnormal ? "disconnect:abnormal" : "disconnect");
    }
    void modelDidSubscribe(const ModelPtr&) override { note("subscribe"); }
    void modelDidUnsubscribe(const ModelPtr&) override { note("unsubscribe"); }

    // The callbacks all end up here, so the thread check covers each of them. An event is stored
    // twice: plain in this delegate's own list, and with the role in front in the shared one.
    void note(const std::string& event)
    {
        // The flag is sticky: one call on a wrong thread keeps it set, however many correct calls
        // follow.
        offMainThread |= !onMainThread();
        events.push_back(event);
        hookLog().push_back(role + ":" + event);
    }
    // Matches at position 0 only, so "subscribe" does not count "unsubscribe". The colon matters
    // as well: "object:" leaves out the "objects:" entries, which "object" alone would include.
    std::size_t count(const std::string& prefix) const
    {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    // Follows the same prefix rule as count() but returns the entries themselves, in the order
    // they arrived.
    std::vector<std::string> only(const std::string& prefix) const
    {
        std::vector<std::string> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        return found;
    }

    // Put in front of the entries in the shared log to tell two delegates apart there; the
    // delegate's own events go without it.
    std::string role;
    std::vector<std::string> events;
    std::vector<ModelPtr> objects;
    bool offMainThread = false;
    bool merge = false;
};

// Receives the channel messages of a second push session.
class Inbox : public JuggernautDelegate {
public:
    // Keeps the whole message, channel and data together, because the publish test compares both.
    void didReceiveData(const QJsonObject& data, const QString&) override { messages.push_back(data); }
    std::vector<QJsonObject> messages;
};

// Takes any JSON value, not just an object, so that the malformed cases can put text or a list
// where a dictionary belongs.
QJsonObject envelope(const QJsonValue& data)
{
    // The channel inside the envelope is fixed and independent of the channel argument that a test
    // passes to didReceiveData().
    return {{"channel", "items-1"}, {"data", data}};
}

class DravoModelPushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared object manager takes its address once: from the fake REST service.
        sharedManagerOnFakeService();
        // The log is static, so without this the entries of an earlier test would still be in it.
        hookLog().clear();
        subscriber->setModelId(1);
        subscriber->setChannel("items-1");
        // The two delegates are registered by different routes, one as the main delegate and one
        // as an additional one; the delivery test depends on the main one being told first.
        subscriber->setDelegate(primary);
        subscriber->addDelegate(further);
    }
    void TearDown() override
    {
        // The push channel and the object manager outlive the fixture. Without this reset the next
        // test would start with this one's connection and session header.
        Juggernaut::sharedInstance()->disconnect();
        DravoModelObjectManager::sharedManager()->httpClient().setDefaultHeader("X-Session-ID", QString());
        // Runs callbacks that are still queued while the fixture's record and delegates exist, so
        // that they do not spill into the next test.
        EXPECT_TRUE(drainMainQueue());
    }

    // Waits until the decoding queue and then the main queue have run what was queued so far.
    static void drain()
    {
        // The decoding queue has to come first because its work is what queues the delivery on the
        // main thread. In the other order the main queue could be emptied before the deliveries
        // have been put there.
        DravoModelPush::decodingQueue()->sync([] {});
        // A failed ASSERT returns from this helper only. The test is marked as failed, but its
        // body carries on after the call.
        ASSERT_TRUE(drainMainQueue());
    }

    // Points the shared push channel at a fresh relay.
    void useRelay()
    {
        // Reports the relay's own failure text here, rather than letting a later wait run into its
        // time limit with no reason given.
        ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
        // Has to happen before a test subscribes. Tests that skip this helper call
        // didReceiveData() directly and need no connection.
        Juggernaut::sharedInstance()->setUrlComponents(std::make_shared<QUrl>(relay.urlComponents()));
    }

    std::shared_ptr<Subscriber> subscriber = std::make_shared<Subscriber>();
    std::shared_ptr<PushDelegate> primary = std::make_shared<PushDelegate>("primary");
    std::shared_ptr<PushDelegate> further = std::make_shared<PushDelegate>("further");
    // TearDown() runs before the members are destroyed, so the shared channel is told to
    // disconnect while the relay still exists.
    FakePushRelay relay;
};

// Follows one subscription from connect to release. Two separate traces prove the threads: madeOn
// for where a record was decoded, and offMainThread for where the delegates were called.
TEST_F(DravoModelPushTest, PushedRecordsReachTheDelegatesOnTheMainThreadDecodedOffIt)
{
    useRelay();
    const auto juggernaut = Juggernaut::sharedInstance();
    subscriber->subscribe();
    // Waits for both delegates, since each is told separately. The longer limit leaves time for
    // the connection to be set up first.
    ASSERT_TRUE(waitUntil([&] { return primary->count("subscribe") == 1 && further->count("subscribe") == 1; }, 10s));
    // Compares the complete list, so a repeated event or a subscribe ahead of the connect fails
    // too.
    EXPECT_EQ(primary->events, (std::vector<std::string>{"connect", "subscribe"}));
    // Every later request names the push session.
    EXPECT_FALSE(juggernaut->sessionId().isEmpty());
    EXPECT_EQ(DravoModelObjectManager::sharedManager()->httpClient().defaultValueForHeader("X-Session-ID"),
              juggernaut->sessionId());
    // The relay's own list is checked as well as the delegate event, because a push sent before
    // the relay knows the channel would not find the one receiver expected below.
    ASSERT_TRUE(waitUntil(
        [&] { return relay.client(juggernaut->sessionId()).value("channels").toArray() == QJsonArray{"items-1"}; }));

    // Drops the connect and subscribe entries, so that the first pushed record starts at index 0
    // of the log.
    hookLog().clear();
    const QStringList types{"create", "update", "destroy"};
    for (int i = 0; i < types.size(); ++i) {
        // The result is the number of sessions reached: one here, two in the publish test. The
        // rounds send ids 10, 11 and 12 with the titles t0, t1 and t2.
        ASSERT_EQ(relay.push("items-1",
                             {{"type", types[i]},
                              {"klass", "PushedItem"},
                              {"record", QJsonObject{{"id", 10 + i}, {"title", QString("t%1").arg(i)}}}}),
                  1);
    }
    // The further delegate is told after the primary one, so its third list event means that the
    // primary one has its events as well.
    ASSERT_TRUE(waitUntil([&] { return further->count("objects:") == 3; }));

    // Each push gives two events, first the single record and then a list of one, and both carry
    // the type as it was sent.
    EXPECT_EQ(primary->events,
              (std::vector<std::string>{"connect", "subscribe", "object:PushedItem/10:create", "objects:1:create",
                                        "object:PushedItem/11:update", "objects:1:update",
                                        "object:PushedItem/12:destroy", "objects:1:destroy"}));
    EXPECT_EQ(further->count("object:"), 3u);
    EXPECT_FALSE(primary->offMainThread);
    EXPECT_FALSE(further->offMainThread);
    // The cast shows that klass chose the class. The thread recorded at construction must differ
    // from the main thread, or the decoding would have held up the main thread.
    for (const ModelPtr& object : primary->objects) {
        const auto item = std::dynamic_pointer_cast<PushedItem>(object);
        ASSERT_TRUE(item);
        EXPECT_NE(item->madeOn, QCoreApplication::instance()->thread());
    }
    // Index 1 is the second push, where i was 1, so its title is t1.
    EXPECT_EQ(std::dynamic_pointer_cast<PushedItem>(primary->objects.at(1))->title(), "t1");
    // The hooks of one record in their order; the further delegates hear it afterwards.
    const std::vector<std::string> firstRecord(hookLog().begin(), hookLog().begin() + 5);
    // At both steps the primary delegate comes ahead of the class hook, and no entry of the
    // further delegate falls among these five.
    EXPECT_EQ(firstRecord,
              (std::vector<std::string>{"hook:PushedItem", "primary:object:PushedItem/10:create",
                                        "class:one:PushedItem/10", "primary:objects:1:create", "class:many:1"}));

    // Unsubscribing tells the delegates and the relay; the push channel lets go of the record.
    const std::weak_ptr<Subscriber> weak = subscriber;
    // The delegate event and the channel list are checked right after the call, without waiting,
    // so both have to be done when unsubscribe() returns. The relay hears of it over the
    // connection and needs a wait.
    subscriber->unsubscribe();
    EXPECT_EQ(primary->events.back(), "unsubscribe");
    EXPECT_TRUE(juggernaut->channelNames().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return relay.client(juggernaut->sessionId()).value("channels").toArray().isEmpty(); }));
    // This was the fixture's own reference. Had the push channel kept one, the weak pointer would
    // still find the record.
    subscriber.reset();
    EXPECT_TRUE(weak.expired());
}

// Looks at the names held by the shared channel directly after each call, so no wait for the relay
// is needed.
TEST_F(DravoModelPushTest, OnlyPushEnabledRecordsWithAChannelSubscribeButAnyRecordUnsubscribes)
{
    useRelay();
    const auto juggernaut = Juggernaut::sharedInstance();
    // The two refused records each miss one condition: this one has a channel but push is off,
    // while the next has push on but nothing to name a channel.
    subscriber->pushEnabled = false;
    subscriber->subscribe();
    auto anonymous = std::make_shared<Subscriber>(); // neither channel nor uuid
    anonymous->subscribe();
    EXPECT_TRUE(juggernaut->channelNames().isEmpty());

    auto byUuid = std::make_shared<Subscriber>();
    // With no channel set, the uuid stands in as the channel name, so the subscription appears as
    // u-7.
    byUuid->setUuid("u-7");
    byUuid->subscribe();
    EXPECT_EQ(juggernaut->channelNames(), QStringList{"u-7"});

    // Goes past the record's own subscribe(), which would refuse while push is off. That puts a
    // record that is not push-enabled on the channel, and unsubscribe() must still be able to take
    // it off.
    juggernaut->subscribe("items-1", subscriber);
    subscriber->unsubscribe();
    byUuid->unsubscribe();
    EXPECT_TRUE(juggernaut->channelNames().isEmpty());
}

// Hands the envelopes straight to the record. A bad one may leave a log line but must not reach a
// delegate, and must not keep a later good one from arriving.
TEST_F(DravoModelPushTest, MalformedEnvelopesAreLoggedAndDroppedWithoutAnyCall)
{
    LogCapture log;
    // A case with an empty logged text is left out of the log check below and just has to cause no
    // delegate call.
    struct Case {
        QJsonObject message;
        QString channel;
        log::Level level;
        std::string logged;
    };
    // The first three differ in what "data" is: absent, which is logged as null, then text, then a
    // list. After them klass is missing, is a number, or names no known record class. The expected
    // line for the missing klass keeps the id but not the email, so the masking applies to
    // warnings too.
    const std::vector<Case> cases{
        {{{"channel", "items-1"}}, "items-1", log::Level::Error, "didReceiveData data: null is not a dictionary"},
        {envelope("secret text"), "items-1", log::Level::Error, "didReceiveData data: string is not a dictionary"},
        {envelope(QJsonArray{1}), "items-1", log::Level::Error, "didReceiveData data: array is not a dictionary"},
        {envelope(QJsonObject{{"type", "update"}, {"record", QJsonObject{{"id", 2}, {"email", "a@b"}}}}), "items-1",
         log::Level::Warning, R"(No klass in didReceiveData in message {"record":{"id":2},"type":"update"})"},
        {envelope(QJsonObject{{"klass", 5}}), "items-1", log::Level::Warning,
         R"(No klass in didReceiveData in message {"klass":5})"},
        {envelope(QJsonObject{{"klass", "NoSuchRecordClass"}}), "items-1", log::Level::Warning,
         "ignoring unknown klass NoSuchRecordClass"},
        // A name that is not a record class of the client at all.
        {envelope(QJsonObject{{"klass", "QObject"}}), "items-1", log::Level::Warning, "ignoring unknown klass QObject"},
        {envelope(QJsonObject{{"klass", "PushedItem"}}), "", log::Level::Info, ""},
    };
    for (const Case& each : cases)
        subscriber->didReceiveData(each.message, each.channel);
    // A good one after them, with a null type: delivered, and alone.
    subscriber->didReceiveData(
        envelope(QJsonObject{{"type", QJsonValue::Null}, {"klass", "PushedItem"}, {"record", QJsonObject{{"id", 3}}}}),
        "items-1");
    // One drain for the whole batch: the envelopes wait in the queue together, so the good one at
    // the end also shows that the bad ones did not stop the decoding.
    drain();
    // Compares the whole list instead of counting, since a call caused by a bad envelope would
    // show up as an extra entry. The JSON null arrives as a null type, which note() writes as
    // "null".
    EXPECT_EQ(primary->events, (std::vector<std::string>{"object:PushedItem/3:null", "objects:1:null"}));
    for (const Case& each : cases) {
        if (!each.logged.empty()) {
            EXPECT_EQ(log.count(each.level, each.logged), 1) << each.logged;
        }
    }
}

// Covers two ways to end up with an empty record: no "record" key at all, and one that the mapping
// refuses. Both are still delivered, so delegates have to cope with records that have no id.
TEST_F(DravoModelPushTest, RecordlessAndUnmappableRecordsArriveEmptyWithAWarningExceptTypingIndicators)
{
    LogCapture log;
    // Built from the inside out: the innermost record has id 0, and after 99 rounds the outermost
    // has id 99, which makes 100 levels. TestNode maps "parent" to its own class, so the mapping
    // would have to follow all of them.
    QJsonObject chain{{"id", 0}};
    for (int i = 1; i < 100; ++i)
        chain = QJsonObject{{"id", i}, {"parent", chain}};
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "update"}, {"klass", "TestCall"}}), "items-1");
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "create"}, {"klass", "TypingIndicatorOn"}}), "items-1");
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "update"}, {"klass", "TestNode"}, {"record", chain}}),
                               "items-1");
    drain();

    ASSERT_EQ(primary->objects.size(), 3u);
    // A record without an id describes itself with (null) in the place of the number.
    EXPECT_EQ(primary->events.at(0), "object:TestCall/(null):update");
    EXPECT_TRUE(std::dynamic_pointer_cast<TestCall>(primary->objects[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<TypingIndicatorOn>(primary->objects[1]));
    EXPECT_TRUE(primary->objects[1]->isNew());
    EXPECT_TRUE(std::dynamic_pointer_cast<TestNode>(primary->objects[2]));
    // The outermost JSON object does have an id, 99. That the record is still new shows that a
    // refused mapping delivers an untouched record, not a half-filled one.
    EXPECT_TRUE(primary->objects[2]->isNew());
    EXPECT_EQ(
        log.count(log::Level::Warning, "didReceiveData Received Juggernaut message with klass TestCall and no record"),
        1);
    // Counted without a level, so the message would fail the test at whichever level it was
    // logged.
    EXPECT_EQ(log.count("klass TypingIndicatorOn and no record"), 0);
    EXPECT_EQ(log.count(log::Level::Warning, "Class TestNode unmarshallable in didReceiveData from message"), 1);
}

TEST_F(DravoModelPushTest, TheLogOfAPushNamesItsKlassIdTypeAndHarmlessKeysOnly)
{
    LogCapture log;
    // One table feeds both sides: each key goes into the pushed record, and those marked true also
    // go into the record expected in the log. The nested object and the list are there because
    // private text can sit deeper than the top level.
    const struct {
        const char* key;
        QJsonValue value;
        bool logged;
    } keys[] = {
        {"id", 4, true},
        {"uuid", "0f3c-11", true},
        {"lock_version", 7, true},
        {"state", "ringing", true},
        {"created_at", "2015-04-01T10:00:00Z", true},
        {"updated_at", "2015-04-01T10:05:00Z", true},
        {"bridge_passcode", "8812", false},
        {"client_whitelist_token", "wl-token-1", false},
        {"name", "Ann Example", false},
        {"email", "ann@example.com", false},
        {"title", "Ann's review", false},
        {"content", "secret words", false},
        {"passcode", "123456", false},
        {"owner", QJsonObject{{"id", 5}, {"email", "owner@example.com"}}, false},
        {"messages", QJsonArray{QJsonObject{{"content", "more words"}}}, false},
    };
    QJsonObject record;
    QJsonObject logged;
    for (const auto& each : keys) {
        record.insert(each.key, each.value);
        if (each.logged)
            logged.insert(each.key, each.value);
    }
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "update"}, {"klass", "PushedItem"}, {"record", record}}),
                               "items-1");
    // Sends the same record under another klass. For ChatRoom the info line holds a placeholder
    // instead of the envelope, which is why two different lines are expected below.
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "update"}, {"klass", "ChatRoom"}, {"record", record}}),
                               "items-1");
    drain();

    const QJsonObject data{{"type", "update"}, {"klass", "PushedItem"}, {"record", logged}};
    // QJsonObject keeps its keys sorted, so the expected text does not depend on the order in
    // which the table filled the record.
    const std::string line = "didReceiveData Received "
        + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString() + " for channel items-1";
    EXPECT_EQ(log.count(log::Level::Info, line), 1) << line << "\n" << log.text();
    EXPECT_EQ(log.count(log::Level::Info,
                        "didReceiveData Received <truncated: will appear on next line if debug> for channel items-1"),
              1);
    for (const auto& each : keys) {
        if (each.logged)
            continue;
        // The quotes are part of the search text, so "passcode" does not match inside
        // "bridge_passcode" and each key is judged by itself.
        EXPECT_EQ(log.count(QString("\"%1\"").arg(each.key).toStdString()), 0) << each.key;
        // Looks for the value as well, in case it was logged without its key. Objects and lists
        // are checked by their key alone.
        if (each.value.isString()) {
            EXPECT_EQ(log.count(each.value.toString().toStdString()), 0) << each.key;
        }
    }
}

TEST_F(DravoModelPushTest, TheLogLineOfAPushIsCappedWhateverItCarries)
{
    LogCapture log;
    // 8 * 1024 * 1024 gives 8,388,608 characters, far more than the 2048 allowed for a line.
    const QString huge(8 * 1024 * 1024, QLatin1Char('x'));
    // An 8 MB record, and an allowed key and a klass that are long themselves.
    subscriber->didReceiveData(envelope(QJsonObject{{"type", "update"},
                                                    {"klass", "PushedItem"},
                                                    {"record", QJsonObject{{"id", 9}, {"blob", huge}}}}),
                               "items-1");
    // Type and state are logged when they are short, so masking by key cannot shorten this line;
    // the length itself has to be limited.
    subscriber->didReceiveData(
        envelope(
            QJsonObject{{"type", huge}, {"klass", "PushedItem"}, {"record", QJsonObject{{"id", 10}, {"state", huge}}}}),
        "items-1");
    // Here both klass and the channel name are oversized, and the log puts each of them into its
    // text.
    subscriber->didReceiveData(envelope(QJsonObject{{"klass", huge}}), huge);
    drain();
    const QStringList lines = QString::fromStdString(log.text()).split('\n', Qt::SkipEmptyParts);
    // Expects at least one line per message. Without this an empty log would pass the loop below.
    ASSERT_GE(lines.size(), 3);
    // The limit applies to the captured line as a whole. A failure prints the first 200
    // characters, so the report stays readable.
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 2048) << line.left(200).toStdString();
    // The blob is dropped by its key before the length matters, so this envelope is logged
    // complete and not cut off.
    EXPECT_EQ(
        log.count(
            R"(didReceiveData Received {"klass":"PushedItem","record":{"id":9},"type":"update"} for channel items-1)"),
        1);
}

TEST_F(DravoModelPushTest, DelegatesMergePushedCopiesByLockVersion)
{
    subscriber->setTitle("held");
    subscriber->setLockVersion(4);
    // Set on the primary delegate alone, so that each pushed copy is merged once.
    primary->merge = true;
    // Drains after each push, so that a merge is finished before the next copy arrives or the
    // title is checked.
    const auto push = [&](const QJsonObject& record) {
        subscriber->didReceiveData(
            envelope(QJsonObject{{"type", "update"}, {"klass", "Subscriber"}, {"record", record}}), "items-1");
        drain();
    };
    // The record holds version 4 and the copy brings 5, so the copy wins and the held version
    // moves up to 5.
    push({{"id", 1}, {"title", "newer"}, {"lock_version", 5}});
    EXPECT_EQ(subscriber->title(), "newer");
    // Version 3 is below the held 5 and is refused. The next copy has version 5 too and is refused
    // as well, because a copy must be strictly newer.
    push({{"id", 1}, {"title", "older"}, {"lock_version", 3}});
    push({{"id", 1}, {"title", "same"}, {"lock_version", 5}});
    EXPECT_EQ(subscriber->title(), "newer");
    EXPECT_EQ(subscriber->lockVersion(), 5);
    // A copy without a version counts as newer whatever version is held, so it is taken.
    push({{"id", 1}, {"title", "unversioned"}});
    EXPECT_EQ(subscriber->title(), "unversioned");
}

TEST_F(DravoModelPushTest, EphemeralRecordsPublishTheirScalarValuesToTheOtherSessions)
{
    useRelay();
    const auto juggernaut = Juggernaut::sharedInstance();
    subscriber->subscribe();
    // A second, independent session on the same relay; publishes are observed from there because
    // the sender does not get its own back.
    auto other = Juggernaut::create(std::make_shared<QUrl>(relay.urlComponents()));
    auto inbox = std::make_shared<Inbox>();
    other->subscribe("items-1", inbox);
    ASSERT_TRUE(waitUntil([&] { return juggernaut->isConnected() && other->isConnected(); }, 10s));
    // Being connected is not enough: the relay must list the channel for both sessions, or the
    // publishes below could go out before the receiver is known.
    ASSERT_TRUE(waitUntil([&] {
        return relay.client(juggernaut->sessionId()).value("channels").toArray() == QJsonArray{"items-1"}
        && relay.client(other->sessionId()).value("channels").toArray() == QJsonArray{"items-1"};
    }));

    // Sets a number, a flag, a text and a nested record, and leaves the optional id empty. Of
    // these, the number and the flag are expected on the wire.
    auto signal = std::make_shared<Signal>();
    signal->setChannel("items-1");
    signal->setLevel(3);
    signal->setLoud(true);
    signal->setNote("left out");
    signal->setAuthor(std::make_shared<TestProfile>());
    signal->publish();
    auto typing = std::make_shared<TypingIndicatorOn>();
    typing->setChannel("items-1");
    typing->publish();
    // Starts here so that it covers just the publish without a channel that follows.
    LogCapture log;
    auto nowhere = std::make_shared<Signal>();
    nowhere->publish();
    EXPECT_EQ(log.count(log::Level::Error, "published ephemeral model Signal/(null) with no channel"), 1);

    // Exactly two messages, so the record without a channel must not have been sent anywhere.
    ASSERT_TRUE(waitUntil([&] { return inbox->messages.size() == 2; }));
    EXPECT_EQ(inbox->messages.at(0),
              (QJsonObject{
                  {"channel", "items-1"},
                  {"data", QJsonObject{{"klass", "Signal"}, {"record", QJsonObject{{"level", 3}, {"loud?", true}}}}}}));
    // There is no "record" key at all. This is the form that the receiving side accepts from
    // typing indicators without a warning.
    EXPECT_EQ(inbox->messages.at(1),
              (QJsonObject{{"channel", "items-1"}, {"data", QJsonObject{{"klass", "TypingIndicatorOn"}}}}));
    // The sending session does not hear its own publishes: a push sent after them reaches it, and
    // the relay's frames to it come in order.
    ASSERT_EQ(relay.push("items-1", {{"type", "create"}, {"klass", "PushedItem"}, {"record", QJsonObject{{"id", 99}}}}),
              2);
    ASSERT_TRUE(waitUntil([&] { return primary->count("object:") > 0; }));
    drain();
    // A single entry, the push with id 99. Had the relay returned the session's own Signal, it
    // would be listed ahead of it.
    EXPECT_EQ(primary->only("object:"), (std::vector<std::string>{"object:PushedItem/99:create"}));
    // TearDown() disconnects the shared session only, so this one has to be closed by the test.
    other->disconnect();
}

} // namespace dravo_model_push_test
} // namespace kivo::test
