// The device records against the fake REST service: registration, the push relay address, disable,
// and the desktop device's activity reports driven by a fake activity source in test time.

#include "common/Models/Account/OsxDevice.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/FakeUserActivitySource.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace device_test {

class DeviceTest : public AccountRecordTest {
protected:
    void TearDown() override
    {
        // The override belongs to the class, not to one device, so a value left behind would
        // change the addresses in later tests. An empty host clears it.
        Device::setOverrideJuggernautHost(QString(), 0, false);
        AccountRecordTest::TearDown();
    }

    std::shared_ptr<Profile> profile() const { return Profile::modelWithDictionary(account.sessionJson()); }

    // A registered desktop device watching the fake source.
    std::shared_ptr<OsxDevice> monitoredDevice()
    {
        // The order matters: the profile supplies the first part of the report path, and the fake
        // source and clock must be in place before monitoring starts, so that it observes them
        // from the outset.
        auto device = OsxDevice::modelWithDictionary(account.deviceJson());
        device->setProfile(profile());
        device->setUserActivitySource(source, activityClock);
        device->startUserIdleMonitoring();
        return device;
    }
    // The paths of the activity reports received so far, with the idle seconds.
    static QStringList reports()
    {
        QStringList sent;
        // The service keeps requests of every kind in order of arrival. Going by the last path
        // segment leaves out the device's own updates, whose path ends in the device id, such as
        // /profiles/101/osx_devices/7.
        for (const FakeRestService::Request& request : service().requests()) {
            const QString kind = request.path.section('/', -1);
            if (kind == "idle")
                sent << QStringLiteral("idle %1").arg(request.json.toObject().value("seconds").toInteger());
            else if (kind == "available" || kind == "locked")
                sent << kind;
        }
        return sent;
    }
    // Makes one observation. The idle time is set first because advancing the clock by one poll
    // interval is what makes the reporter read it.
    void poll(qint64 idleSeconds)
    {
        source->idleSeconds = idleSeconds;
        activityClock->advance(UserActivityReporter::kHidPollInterval);
    }

    std::shared_ptr<FakeUserActivitySource> source = std::make_shared<FakeUserActivitySource>();
    // Drives only the activity polling. The inherited clock, which the disable test advances for
    // its retries, is a different one, so a poll does not set off a retry.
    std::shared_ptr<ManualClock> activityClock = std::make_shared<ManualClock>();
};

// Hears the idle state changes of a device.
class IdleListener : public OsxDeviceDelegate {
public:
    // Keeps each state in the order of arrival, so a test can check the whole sequence and not
    // just the last state.
    void userIdleStateChanged(OsxDevice&, qint32 state) override { states.push_back(state); }
    std::vector<qint32> states;
};

TEST_F(DeviceTest, RegistrationSendsTheDeviceAndTakesThePushRelay)
{
    ASSERT_TRUE(account.addSignInRoutes(service()));
    auto device = std::make_shared<OsxDevice>();
    // The token and the profile have to be set before saving: one goes into the body, the other
    // gives the id 101 in the path.
    device->setDeviceToken("device-token-1");
    device->setProfile(profile());
    SaveOutcome outcome;
    device->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);

    EXPECT_EQ(service().requests().last().method, "POST");
    EXPECT_EQ(service().requests().last().path, "/profiles/101/osx_devices");
    EXPECT_EQ(lastBody(),
              (QJsonObject{{"osx_device",
                            QJsonObject{{"device_token", "device-token-1"},
                                        {"enabled", false},
                                        {"capabilities", 26},
                                        {"client_static_id", "static-id-1"}}}}));
    EXPECT_EQ(device->modelId(), account.deviceId);
    // The request said enabled false, so this value can only come from the service's answer, which
    // was written into the record.
    EXPECT_TRUE(device->isEnabled());
    EXPECT_FALSE(device->isMobile());
    EXPECT_TRUE(device->isPushEnabled());
    EXPECT_EQ(device->juggernautURLComponents().toString(),
              "http://127.0.0.1:8080/socket.io?session_uuid=" + account.relaySessionUuid);

    // A registered device is updated in place.
    SaveOutcome update;
    // The id from the first answer decides how the record is saved: now by PUT to the path ending
    // in that id, where the new record used POST.
    device->saveWithSuccess(update.success(), update.failure());
    ASSERT_TRUE(waitUntil([&] { return update.calls() > 0; }));
    EXPECT_EQ(service().requests().last().method, "PUT");
    EXPECT_EQ(service().requests().last().path, "/profiles/101/osx_devices/7");
}

TEST_F(DeviceTest, PushRelayAddressAndTheClassWideOverride)
{
    QJsonObject json = account.deviceJson();
    // The secure flag selects https, and the port is written out even when it is the usual one for
    // the scheme.
    json.insert("juggernaut_secure", true);
    json.insert("juggernaut_port", 443);
    json.insert("juggernaut_host", "push.kivo.example");
    const auto device = Device::modelWithDictionary(json);
    const QString uuidQuery = "?session_uuid=" + account.relaySessionUuid;
    EXPECT_EQ(device->juggernautURLComponents().toString(), "https://push.kivo.example:443/socket.io" + uuidQuery);

    // The capture must exist before the override calls, since it has to see the messages they log.
    LogCapture log;
    Device::setOverrideJuggernautHost("127.0.0.1", 9090, false);
    // The override replaces scheme, host and port, but the session query still comes from the
    // device.
    EXPECT_EQ(device->juggernautURLComponents().toString(), "http://127.0.0.1:9090/socket.io" + uuidQuery);
    EXPECT_EQ(log.count(log::Level::Info, "Setting Juggernaut to ws://127.0.0.1:9090"), 1);
    Device::setOverrideJuggernautHost(QString(), 0, false);
    EXPECT_EQ(log.count(log::Level::Info, "Clearing Juggernaut overrides"), 1);
    // The device's own address is back unchanged: the override is applied when the address is
    // built and not stored in the record.
    EXPECT_EQ(device->juggernautURLComponents().toString(), "https://push.kivo.example:443/socket.io" + uuidQuery);

    // No session uuid: no query; no path in the answer: the default path.
    const auto bare = Device::modelWithDictionary(
        QJsonObject{{"juggernaut_host", "push.kivo.example"}, {"juggernaut_port", 80}, {"juggernaut_secure", false}});
    EXPECT_EQ(bare->juggernautURLComponents().toString(), "http://push.kivo.example:80/socket.io");
    // A session uuid of the service's making stays one query value.
    bare->setJuggernautSessionUuid("a&b=c");
    EXPECT_EQ(bare->juggernautURLComponents().query(QUrl::FullyEncoded), "session_uuid=a%26b%3Dc");
}

TEST_F(DeviceTest, DisableSavesTheDeviceNotEnabledWithTwoRetries)
{
    // The first disable uses up the three dropped connections, one attempt and two retries. The
    // fourth answer is left for the second disable.
    ASSERT_TRUE(service().addRoute(
        "PUT", account.devicePath(),
        {Response::dropped(), Response::dropped(), Response::dropped(), Response::json(account.deviceJson())}));
    auto device = OsxDevice::modelWithDictionary(account.deviceJson());
    device->setProfile(profile());
    SaveOutcome outcome;
    device->disableWithSuccess(outcome.success(), outcome.failure());
    // Each pass waits for one attempt, lets its failure be handled, and then moves the manual
    // clock so the next retry falls due. The last pass advances the clock too, so the count of 3
    // below shows that no fourth attempt follows.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitForRequests(attempt));
        settle();
        clock->advance(1s);
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    EXPECT_EQ(outcome.failures, 1) << "three attempts, then the failure";
    EXPECT_EQ(service().requests().size(), 3);
    EXPECT_EQ(lastBody().value("osx_device").toObject().value("enabled"), false);

    device->disable(); // the default single retry; the fourth answer takes it
    ASSERT_TRUE(waitForRequests(4));
    settle();
    EXPECT_EQ(service().requests().size(), 4);
}

TEST_F(DeviceTest, ActivityReportsGoOutOneAtATimeInOrder)
{
    ASSERT_TRUE(account.addSignInRoutes(service()));
    // The delay keeps the first report unanswered while the next two observations are made. With
    // instant answers the queue could already be empty when it is checked.
    for (const char* kind : {"available", "idle", "locked"}) {
        Response slow = Response::text("", 204);
        slow.delayMs = 50;
        ASSERT_TRUE(service().addRoute("POST", account.devicePath(kind), slow));
    }
    const auto device = monitoredDevice();
    const auto listener = std::make_shared<IdleListener>();
    device->setIdleDelegate(listener);

    source->inputEvent();
    poll(301);
    source->lock();
    // The "available" report is not listed because it is already under way; the queue holds only
    // the reports that wait. Each keeps the idle seconds it was made with, 301 and 0.
    EXPECT_EQ(device->actionQueue(), QList<UserActivityReport>({{kUserIdleStateIdle, 301}, {kUserIdleStateLocked, 0}}))
        << "the later reports wait for the first";
    // The delegate hears the three changes at once, without waiting for the service to answer.
    EXPECT_EQ(listener->states, std::vector<qint32>({1, 2, 3}));
    // The latest state is locked, which counts as idle too.
    EXPECT_TRUE(device->userIsIdle());

    ASSERT_TRUE(waitUntil([] { return reports().size() == 3; }));
    EXPECT_EQ(reports(), QStringList({"available", "idle 301", "locked"}));
    EXPECT_TRUE(device->actionQueue().isEmpty());

    // An idle report after the lock goes out (locked does not block idle); activity does not.
    source->inputEvent();
    poll(0);
    poll(900);
    ASSERT_TRUE(waitUntil([] { return reports().size() == 4; }));
    settle();
    EXPECT_EQ(reports(), QStringList({"available", "idle 301", "locked", "idle 900"}));
    device->stopUserIdleMonitoring();
}

TEST_F(DeviceTest, FailedReportIsReportedAgainAtTheNextObservation)
{
    ASSERT_TRUE(account.addSignInRoutes(service()));
    const QJsonObject refused{{"error", "no"}};
    // The first report is refused and the second accepted, so a repeat after the failure can be
    // told from a repeat after success.
    ASSERT_TRUE(service().addRoute("POST", account.devicePath("idle"),
                                   {Response::json(refused, 500), Response::text("", 204)}));
    ASSERT_TRUE(service().addRoute("POST", account.devicePath("locked"),
                                   {Response::json(refused, 403), Response::text("", 204)}));
    const auto device = monitoredDevice();
    LogCapture log;

    poll(301);
    ASSERT_TRUE(waitUntil([] { return reports().size() == 1; }));
    // The failure must be handled before the next poll, otherwise that poll would find the first
    // report still under way.
    settle();
    EXPECT_EQ(log.count(log::Level::Error, "model failed; err="), 1);
    poll(311); // still idle: reported again
    ASSERT_TRUE(waitUntil([] { return reports().size() == 2; }));
    settle();
    // The 311 report was accepted, so a third poll in the same state sends nothing and the list
    // stays at two.
    poll(321); // answered this time
    settle();
    EXPECT_EQ(reports(), QStringList({"idle 301", "idle 311"}));

    // A report the 403 rule takes ends too: the queue goes on.
    source->lock();
    // Unlocking follows before the locked report is answered, so the "available" report waits in
    // the queue. It can go out only once the 403 has ended the report ahead of it.
    source->unlock();
    ASSERT_TRUE(waitUntil([] { return reports().size() == 4; }));
    settle();
    EXPECT_EQ(reports().mid(2), QStringList({"locked", "available"}));
    EXPECT_TRUE(device->actionQueue().isEmpty());
    device->stopUserIdleMonitoring();
}

TEST_F(DeviceTest, DeviceOwnFailuresAreLoggedButDoNotMoveTheQueue)
{
    ASSERT_TRUE(account.addSignInRoutes(service()));
    Response slow = Response::text("", 204);
    // Long enough for the device's own PUT to fail while this report is still unanswered; a quick
    // answer would release the idle report before the queue is checked.
    slow.delayMs = 1000;
    ASSERT_TRUE(service().addRoute("POST", account.devicePath("available"), slow));
    ASSERT_TRUE(service().addRoute("PUT", account.devicePath(), Response::json(QJsonObject{{"error", "no"}}, 500)));
    const auto device = monitoredDevice();
    LogCapture log;

    source->inputEvent(); // under way for a while
    poll(400);            // waits for it
    device->save();       // the device's own update fails meanwhile
    // The log entry shows that the failed update has been handled. Checking the queue any earlier
    // would prove nothing about the effect of that failure.
    ASSERT_TRUE(waitUntil([&] { return log.count(log::Level::Error, "model failed; err=") == 1; }));
    EXPECT_EQ(device->actionQueue(), QList<UserActivityReport>({{kUserIdleStateIdle, 400}}))
        << "the idle report still waits for the available one";
    // The idle report leaves once "available" is answered. The failed PUT is not counted here, as
    // its path does not end in a report name.
    ASSERT_TRUE(waitUntil([] { return reports().size() == 2; }));
    settle();
    EXPECT_EQ(reports(), QStringList({"available", "idle 400"}));
    device->stopUserIdleMonitoring();
}

} // namespace device_test
} // namespace kivo::test
