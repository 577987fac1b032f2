// The profile manager: one reload of each contact list at a time, registered twins taking the
// contacts' places, presence pushed over the relay and merged by revision, the effective presence
// and free/busy times with their fallbacks, the device channel's pushed profiles, the find-all
// notice and the reset.

#include "common/Models/People/ProfileManager.h"

#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelPush.h"
#include "platform/NotificationCenter.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace profile_manager_test {

// What the delegates heard, one line each, in order.
class RecordingDelegate : public ProfileManagerDelegate {
public:
    // A push for profile 7 that changes its status from 0 to 4 is noted as "presence 7: 0->4"; a
    // missing profile id is written as -1.
    void didUpdateProfile(ProfileManager&, std::optional<qint64> profileId, qint32 from, qint32 to) override
    {
        events << QStringLiteral("presence %1: %2->%3").arg(profileId.value_or(-1)).arg(from).arg(to);
    }
    void didUpdateProfile(ProfileManager&, const std::shared_ptr<Profile>& profile) override
    {
        events << "profile " + profile->fullName();
    }
    void didRefreshContacts(ProfileManager&, const QList<std::shared_ptr<Contact>>& contacts) override
    {
        events << "contacts " + names(contacts);
    }
    void didRefreshRegisteredContacts(ProfileManager&, const QList<std::shared_ptr<RegisteredContact>>& list) override
    {
        events << "registered " + names(list);
    }
    // Notes the code of the underlying error, for instance "failed 500" for an HTTP 500 answer, or
    // 0 if there is no underlying error.
    void didFailToRefreshContactsWithError(ProfileManager&, const DravoModelError& error) override
    {
        events << QStringLiteral("failed %1").arg(error.underlyingError() ? error.underlyingError()->code() : 0);
    }

    // A template because the contacts and the registered contacts come as lists of different
    // types. The names are joined by a bare comma and one test splits them there again, so test
    // names must not contain one.
    template <class T>
    static QString names(const QList<std::shared_ptr<T>>& people)
    {
        QStringList all;
        for (const auto& person : people)
            all << person->fullName();
        return all.join(',');
    }

    QStringList events;
};

// All these people have the status 2 of their own, which is what the effective presence falls back
// to when no presence record exists. The lock version decides which of two copies of a person is
// newer.
QJsonObject person(qint64 id, const char* fullName, qint64 lockVersion = 1)
{
    return {{"id", id}, {"full_name", fullName}, {"lock_version", lockVersion}, {"presence_dot", 2}};
}

// Builds the message as the relay pushes it: the kind of change, the class name and the record.
// The channel is named inside the record too, and without a revision the key is left out
// altogether.
QJsonObject presence(const char* channel, qint64 profileId, int status, std::optional<qint64> revision)
{
    QJsonObject record{{"channel", channel}, {"profile_id", profileId}, {"presence_dot", status}};
    if (revision)
        record.insert("revision", *revision);
    return {{"type", "update"}, {"klass", "ProfilePresenceUpdate"}, {"record", record}};
}

// Each test gets its own manager, delegate and relay, while Juggernaut, the session and the REST
// client are shared by the process and have to be put back afterwards.
class ProfileManagerTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        manager->addDelegate(delegate);
    }
    void TearDown() override
    {
        // The manager lets go of its presence channels and its device before the shared connection
        // is closed, and the base fixture is torn down last.
        manager->reset();
        manager->setDevice(nullptr);
        Juggernaut::sharedInstance()->disconnect();
        // The HTTP client belongs to the shared object manager and outlives the test, so a session
        // header left on it would go out with the next test's requests.
        DravoModelObjectManager::sharedManager()->httpClient().setDefaultHeader("X-Session-ID", QString());
        AccountRecordTest::TearDown();
    }

    // Has to run before a test subscribes to a channel, so that the shared connection goes to this
    // test's relay. It returns void because ASSERT_TRUE leaves the function with a plain return.
    void useRelay()
    {
        ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
        Juggernaut::sharedInstance()->setUrlComponents(std::make_shared<QUrl>(relay.urlComponents()));
    }
    // Asks the relay which channels it holds for this client's session. That lags behind
    // Juggernaut's own channelNames, which is why the tests wait for it.
    QJsonArray relayChannels()
    {
        return relay.client(Juggernaut::sharedInstance()->sessionId()).value("channels").toArray();
    }
    // The count covers all events since the list was last empty, not the new ones, so successive
    // waits in a test ask for 1, 2, 3 and so on.
    bool waitForEvents(qsizetype count)
    {
        return waitUntil([&] { return delegate->events.size() >= count; });
    }
    qsizetype requestsTo(const QString& path)
    {
        qsizetype found = 0;
        for (const FakeRestService::Request& request : service().requests())
            found += request.path == path ? 1 : 0;
        return found;
    }

    std::shared_ptr<ProfileManager> manager = std::make_shared<ProfileManager>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    FakePushRelay relay;
};

// The same sequence runs for both lists: two calls during one reload, then a refused reload, then
// another try.
TEST_F(ProfileManagerTest, EachListReloadsOnceAtATimeAndAFailureKeepsIt)
{
    struct Case {
        const char* path;
        std::function<QStringList()> reload; // starts a reload; answers the list as it was
        std::function<QStringList()> cached;
        const char* refreshed;
    };
    // Splitting an empty string would give one empty name; skipping empty parts turns an empty
    // list of people into an empty list of names.
    const auto namesOf = [](const auto& list) { return RecordingDelegate::names(list).split(',', Qt::SkipEmptyParts); };
    const Case cases[] = {
        {"/v3/contacts", [&] { return namesOf(manager->contacts()); },
         [&] { return namesOf(manager->cachedContacts()); }, "contacts Ada,Bo"},
        {"/v3/registered_contacts", [&] { return namesOf(manager->registeredContacts()); },
         [&] { return namesOf(manager->cachedRegisteredContacts()); }, "registered Ada,Bo"},
    };
    for (const Case& c : cases) {
        delegate->events.clear();
        Response answer = Response::json(QJsonArray{person(1, "Ada"), person(2, "Bo")});
        // The delay keeps the first reload under way while the second call is made.
        answer.delayMs = 200;
        ASSERT_TRUE(service().addRoute("GET", c.path, answer));
        // The service is not reset between the steps, so the requests are counted from here and
        // for this path alone.
        const qsizetype before = requestsTo(c.path);
        EXPECT_TRUE(c.reload().isEmpty()) << c.path;
        EXPECT_TRUE(c.reload().isEmpty()) << c.path << ": the second call starts nothing";
        ASSERT_TRUE(waitForEvents(1)) << c.path;
        EXPECT_EQ(delegate->events, QStringList{c.refreshed});
        EXPECT_EQ(requestsTo(c.path), before + 1) << c.path;
        EXPECT_EQ(c.cached(), (QStringList{"Ada", "Bo"})) << c.path;

        // Refused: the list stays and the delegates hear of the failure; the next call tries again.
        ASSERT_TRUE(service().addRoute("GET", c.path, Response::json(QJsonObject{}, 500)));
        EXPECT_EQ(c.reload(), (QStringList{"Ada", "Bo"})) << c.path;
        ASSERT_TRUE(waitForEvents(2)) << c.path;
        EXPECT_EQ(delegate->events.last(), "failed 500") << c.path;
        EXPECT_EQ(c.cached(), (QStringList{"Ada", "Bo"})) << c.path;
        // Of the four reload calls in this pass three make a request: the first, the refused one
        // and this one. A failure must therefore free the list for another reload.
        c.reload();
        ASSERT_TRUE(waitForEvents(3)) << c.path;
        EXPECT_EQ(requestsTo(c.path), before + 3) << c.path;
    }
}

// Ada has version 5 as a contact and 3 as a registered contact, Cy has 2 and 4, so each direction
// of the comparison occurs once. Bo has no registered twin and Zed is no contact.
TEST_F(ProfileManagerTest, RegisteredTwinsReplaceTheirContactsTakingNewerValuesInOrder)
{
    ASSERT_TRUE(service().addRoute(
        "GET", "/v3/contacts",
        Response::json(QJsonArray{person(1, "Ada New", 5), person(2, "Bo"), person(3, "Cy Old", 2)})));
    manager->contacts();
    // The contacts must be in place before the registered list is asked for, as the twins are
    // matched against the cached contacts.
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(service().addRoute(
        "GET", "/v3/registered_contacts",
        Response::json(QJsonArray{person(3, "Cy New", 4), person(1, "Ada Old", 3), person(9, "Zed")})));
    manager->registeredContacts();
    ASSERT_TRUE(waitForEvents(2));
    // The registered list keeps the order of its answer, but Ada already appears with the newer
    // name from her contact copy, not as "Ada Old".
    EXPECT_EQ(delegate->events.last(), "registered Cy New,Ada New,Zed");

    const QList<std::shared_ptr<Contact>> contacts = manager->cachedContacts();
    // Still three: Zed, registered but not a contact, is not added to the contacts.
    ASSERT_EQ(contacts.size(), 3);
    const QList<std::shared_ptr<RegisteredContact>> registered = manager->cachedRegisteredContacts();
    // Ada's contact copy was newer: the twin took its name and stands in its place.
    EXPECT_EQ(contacts[0], registered[1]);
    EXPECT_EQ(contacts[0]->fullName(), "Ada New");
    EXPECT_EQ(contacts[0]->lockVersion(), 5);
    EXPECT_EQ(contacts[1]->fullName(), "Bo");
    EXPECT_FALSE(std::dynamic_pointer_cast<RegisteredContact>(contacts[1]));
    // Cy's twin was newer and keeps its own values.
    EXPECT_EQ(contacts[2], registered[0]);
    EXPECT_EQ(contacts[2]->fullName(), "Cy New");
}

TEST_F(ProfileManagerTest, PushedPresenceReachesTheDelegatesAndAnOlderRevisionChangesNothing)
{
    useRelay();
    manager->subscribePresenceChannel("presence-7");
    manager->subscribePresenceChannel("presence-8");
    // An empty channel name is ignored, so both the relay and the manager end up with two
    // channels.
    manager->subscribePresenceChannel("");
    // Subscribing takes a round trip to the relay. The pushes below expect to reach one client, so
    // both channels must have arrived there first.
    ASSERT_TRUE(waitUntil([&] { return relayChannels().size() == 2; }, 10s));
    EXPECT_EQ(manager->profilePresenceUpdates().keys(), (QStringList{"presence-7", "presence-8"}));

    const auto seven = Profile::modelWithDictionary(person(7, "Ada"));
    ASSERT_EQ(relay.push("presence-7", presence("presence-7", 7, 4, 5)), 1);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(delegate->events.last(), "presence 7: 0->4");
    // The profile's own status is 2, so 4 shows that the pushed record comes before it.
    EXPECT_EQ(manager->effectiveStatusForProfile(*seven), 4);

    ASSERT_EQ(relay.push("presence-7", presence("presence-7", 7, 2, 6)), 1);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(delegate->events.last(), "presence 7: 4->2");

    // An older revision is neither merged nor reported; the next push shows it was handled.
    ASSERT_EQ(relay.push("presence-7", presence("presence-7", 7, 6, 3)), 1);
    ASSERT_EQ(relay.push("presence-8", presence("presence-8", 8, 3, std::nullopt)), 1);
    ASSERT_TRUE(waitForEvents(3));
    // Comparing the whole list shows that nothing was reported between the second and the last
    // event. Revision 3 came after 6, so its status 6 was dropped and the effective status stays
    // at 2.
    EXPECT_EQ(delegate->events, (QStringList{"presence 7: 0->4", "presence 7: 4->2", "presence 8: 0->3"}));
    EXPECT_EQ(manager->effectiveStatusForProfile(*seven), 2);
    // Without a revision a copy always wins.
    ASSERT_EQ(relay.push("presence-7", presence("presence-7", 7, 5, std::nullopt)), 1);
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(delegate->events.last(), "presence 7: 2->5");
    EXPECT_EQ(manager->effectiveStatusForProfile(*seven), 5);

    // The reset leaves every presence channel and lets go of the records.
    const std::weak_ptr<ProfilePresenceUpdate> record = manager->profilePresenceUpdates().value("presence-7");
    manager->reset();
    EXPECT_TRUE(manager->profilePresenceUpdates().isEmpty());
    EXPECT_TRUE(Juggernaut::sharedInstance()->channelNames().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return relayChannels().isEmpty(); }));
    // Work still waiting on the decoding queue or the main queue may hold the record. An empty
    // block run with sync waits for what was queued before it; then the main queue is emptied, and
    // only after both can the record be expected to be gone.
    DravoModelPush::decodingQueue()->sync([] {});
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(record.expired());
    EXPECT_EQ(manager->effectiveStatusForProfile(*seven), 2) << "back to the profile's own";
}

TEST_F(ProfileManagerTest, UnfollowedChannelsAndTheUsersOwnPresence)
{
    // A record for a channel never followed is kept under it and reported from 0.
    auto update = std::make_shared<ProfilePresenceUpdate>();
    update->setChannel("presence-12");
    update->setProfileId(12);
    update->setPresenceStatus(3);
    // Handing the record straight to the manager needs no relay. The delegates are still told
    // later, through the main queue, so the test has to wait for the event.
    manager->handleProfilePresenceUpdate(update);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(delegate->events.last(), "presence 12: 0->3");
    EXPECT_EQ(manager->profilePresenceUpdates().value("presence-12"), update);

    // The user chooses a presence: shown at once, from and to the chosen status.
    Session::setCurrentSession(Session::initWithId(12));
    manager->overrideCurrentProfileWithPresenceStatus(4);
    ASSERT_TRUE(waitForEvents(2));
    // The record stood at 3 before, yet the event reads 4->4 and not 3->4.
    EXPECT_EQ(delegate->events.last(), "presence 12: 4->4");
    // A newly made profile with the same id gives the same result: the presence is looked up by
    // id, not by object.
    EXPECT_EQ(manager->effectiveStatusForProfile(*Profile::initWithId(12)), 4);

    // Without the user's own presence record nothing changes; a record without channel is logged.
    LogCapture log;
    Session::setCurrentSession(Session::initWithId(13));
    manager->overrideCurrentProfileWithPresenceStatus(2);
    manager->handleProfilePresenceUpdate(std::make_shared<ProfilePresenceUpdate>());
    // A wrongly sent event would be waiting on the main queue, so the queue is emptied before the
    // event count is checked.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(delegate->events.size(), 2);
    EXPECT_EQ(log.count(log::Level::Error, "handleProfilePresenceUpdate update: "), 2) << log.text();
    EXPECT_EQ(manager->effectiveStatusForProfile(*Profile::initWithId(12)), 4);
}

TEST_F(ProfileManagerTest, EffectivePresenceAndFreeBusyFallBackToTheProfileAndTheContactList)
{
    // freeBusyDisplay takes no manager, so the contact list and the presence record must be in the
    // shared one for the profile to find them.
    const std::shared_ptr<ProfileManager> shared = ProfileManager::sharedInstance();
    // Whole seconds, as the service sends them.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QDateTime inAnHour = QDateTime::fromSecsSinceEpoch(now + 3600, Qt::UTC);
    const QDateTime inTwoHours = QDateTime::fromSecsSinceEpoch(now + 7200, Qt::UTC);
    const QDateTime anHourAgo = QDateTime::fromSecsSinceEpoch(now - 3600, Qt::UTC);
    QJsonObject listed = person(7, "Ada");
    // Qt::ISODate writes no milliseconds, so a time with a fraction would not compare equal after
    // decoding.
    listed.insert("free_at", inAnHour.toString(Qt::ISODate));
    // This busy time lies 70 minutes ahead, but the person is busy by presence, so the first case
    // expects no effective busy time.
    listed.insert("busy_at", inAnHour.addSecs(600).toString(Qt::ISODate));
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonArray{listed})));
    shared->contacts();
    ASSERT_TRUE(waitUntil([&] { return shared->cachedContacts().size() == 1; }));
    auto busy = std::make_shared<ProfilePresenceUpdate>();
    busy->setChannel("presence-7");
    busy->setProfileId(7);
    busy->setPresenceStatus(4);
    shared->handleProfilePresenceUpdate(busy);

    const auto profile = [](qint64 id, int status, const QDateTime& freeAt, const QDateTime& busyAt) {
        auto made = Profile::initWithId(quint32(id));
        made->setPresenceStatus(status);
        made->setFreeAt(freeAt);
        made->setBusyAt(busyAt);
        return made;
    };
    // The profile is the input; the other fields are the expected effective values. An empty
    // QDateTime means that no time is to be reported.
    struct Case {
        const char* name;
        std::shared_ptr<Profile> profile;
        int status;
        QDateTime freeAt;
        QDateTime busyAt;
        QString display;
    };
    const QString freeText = "Free at " + timeString(inAnHour);
    const QString busyText = "Busy at " + timeString(inAnHour);
    // In the first case the presence record's 4 overrides the profile's 2, and as the profile has
    // no free time the listed one, an hour ahead, is used. Offline, with status 1, the busy time
    // is still returned but not displayed. Times already passed count as none.
    const Case cases[] = {
        {"busy by presence, free time from the contact list", profile(7, 2, {}, {}), 4, inAnHour, {}, freeText},
        {"busy by presence, own free time first",
         profile(7, 2, inTwoHours, {}),
         4,
         inTwoHours,
         {},
         "Free at " + timeString(inTwoHours)},
        {"no presence record: own status and busy time", profile(8, 2, {}, inAnHour), 2, {}, inAnHour, busyText},
        {"offline with a busy time ahead", profile(9, 1, {}, inAnHour), 1, {}, inAnHour, ""},
        {"busy with a free time passed", profile(10, 4, anHourAgo, {}), 4, {}, {}, ""},
        {"available without times", profile(11, 2, anHourAgo, anHourAgo), 2, {}, {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shared->effectiveStatusForProfile(*c.profile), c.status) << c.name;
        EXPECT_EQ(shared->effectiveFreeAtForProfile(*c.profile), c.freeAt) << c.name;
        EXPECT_EQ(shared->effectiveBusyAtForProfile(*c.profile), c.busyAt) << c.name;
        EXPECT_EQ(c.profile->freeBusyDisplay(), c.display) << c.name;
    }
    // The fixture resets its own manager only; the shared one would carry this contact list and
    // presence record into later tests.
    shared->reset();
}

TEST_F(ProfileManagerTest, FindAllOnlyPostsTheCountOfContactsFound)
{
    QList<qulonglong> counts;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserverForName(
        kContactsAddedToProfileManager, manager, nullptr,
        [&](const Notification& notification) { counts << notification.userInfo().value("count").toULongLong(); });
    Response answer = Response::json(QJsonArray{person(1, "Ada"), person(2, "Bo")});
    answer.delayMs = 100;
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", answer));
    manager->findAllContacts();
    // The delayed answer keeps the first search under way, so this call adds neither a request nor
    // a second notice.
    manager->findAllContacts();
    ASSERT_TRUE(waitUntil([&] { return !counts.isEmpty(); }));
    EXPECT_TRUE(settle());
    EXPECT_EQ(counts, QList<qulonglong>{2});
    EXPECT_EQ(requestsTo("/v3/contacts"), 1);
    EXPECT_TRUE(manager->cachedContacts().isEmpty()) << "the lists are not touched";

    // Finding nobody posts no notice at all, rather than one with the count 0, so the counts stay
    // at the single 2.
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonArray{})));
    manager->findAllContacts();
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_TRUE(settle());
    EXPECT_EQ(counts, QList<qulonglong>{2});
    // The observer's block writes to the local counts, so it has to be removed before the test
    // ends.
    NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_TRUE(delegate->events.isEmpty());
}

TEST_F(ProfileManagerTest, TheDeviceChannelsPushedProfileUpdatesReachTheDelegates)
{
    useRelay();
    auto device = Device::modelWithDictionary(QJsonObject{{"id", 5}, {"channel", "device-5"}});
    ASSERT_TRUE(device);
    manager->setDevice(device);
    // Setting the same device twice must not register the manager twice, or each pushed profile
    // would be reported double.
    manager->setDevice(device);
    ASSERT_TRUE(device->multicastDelegate());
    EXPECT_EQ(device->multicastDelegate()->count(), 1u);
    // The test never subscribes by itself; setting the device is what brings its channel to the
    // relay.
    ASSERT_TRUE(waitUntil([&] { return relayChannels() == QJsonArray{"device-5"}; }, 10s));

    const auto pushed = [](const char* type, const char* klass, const char* name) {
        return QJsonObject{{"type", type}, {"klass", klass}, {"record", person(3, name)}};
    };
    // The three pushes vary type and class: a created profile is not reported, while updates are,
    // whether the class is Contact or Profile.
    ASSERT_EQ(relay.push("device-5", pushed("create", "Profile", "Created")), 1);
    ASSERT_EQ(relay.push("device-5", pushed("update", "Contact", "As contact")), 1);
    ASSERT_EQ(relay.push("device-5", pushed("update", "Profile", "Renamed")), 1);
    ASSERT_TRUE(waitForEvents(2));
    // The first push came before the others: decoded and handed on by now.
    DravoModelPush::decodingQueue()->sync([] {});
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(delegate->events, (QStringList{"profile As contact", "profile Renamed"}));

    // Without the device the manager no longer listens; the channel stays for the others.
    manager->setDevice(nullptr);
    EXPECT_EQ(device->multicastDelegate()->count(), 0u);
    EXPECT_EQ(Juggernaut::sharedInstance()->channelNames(), QStringList{"device-5"});
    // Dropping the device did not leave its channel, so the test leaves it here; the shared
    // connection would otherwise keep it.
    device->unsubscribe();
}

} // namespace profile_manager_test
} // namespace kivo::test
