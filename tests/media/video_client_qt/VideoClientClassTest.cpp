// The application-facing video client over a scripted stand-in of the library: the cameras and the
// saved camera, the parameters a start hands the library, the queue's order with the pause after
// a stop, sending changes, the state reports with their filters, frames with the track list and
// the tile sizes handed back, camera events, the log sink's levels, and an instance that goes
// away without a stop.

#include "tests/media/video_client_qt/ScriptedVideoLibrary.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/media_sync_hub.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace kivo::test {
namespace video_client_class_test {

using video::VideoClient;
using video::VideoClientDelegate;
using video::VideoClientImage;
using video::VideoDevice;
using videoclienttest::Camera;
using videoclienttest::ScriptedVideoLibrary;

// The defaults key the class saves under. Reading it directly tells an empty saved value apart
// from none.
constexpr const char* kSavedKey = "kVideoClientSavedDeviceId";

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The arguments of one didReceiveFrame call, kept for checks after the fact.
struct Frame {
    VideoClientImage image;
    qint32 displayId = 0;
    quint32 profileId = 0;
    qint32 pauseType = 0;
    quint32 videoId = 0;
};

// Writes down every report, and whether any came off the main thread.
class RecordingDelegate : public VideoClientDelegate {
public:
    // One string per state report in order of arrival, with its numbers behind slashes, such as
    // "failed/41/509".
    QStringList reports;
    QList<Frame> frames;
    QList<QList<qint32>> trackLists;
    // Sticky: once a report has come on another thread it stays true. The lists have no lock, so
    // they rely on reports coming on the main thread, where the tests read them.
    bool offMainThread = false;

    void didReceiveFrame(VideoClient*, const VideoClientImage& image, qint32 displayId, quint32 profileId,
                         qint32 pauseType, quint32 videoId) override
    {
        offMainThread |= !onMainThread();
        frames.append({image, displayId, profileId, pauseType, videoId});
    }
    void didUpdateNumberOfTracks(VideoClient*, const QList<qint32>& displayIds) override
    {
        offMainThread |= !onMainThread();
        trackLists.append(displayIds);
    }
    void videoClientIsConnecting(VideoClient*) override { note(QStringLiteral("connecting")); }
    void videoClientDidConnect(VideoClient*, qint32 controlStatus) override
    {
        note(QStringLiteral("connected/%1").arg(controlStatus));
    }
    void videoClientDidFail(VideoClient*, qint32 status, qint32 controlStatus) override
    {
        note(QStringLiteral("failed/%1/%2").arg(status).arg(controlStatus));
    }
    void videoClientDidStop(VideoClient*) override { note(QStringLiteral("stopped")); }
    void cameraSendIsAvailable(VideoClient*, bool available) override
    {
        note(QStringLiteral("available/%1").arg(available ? 1 : 0));
    }

private:
    void note(const QString& report)
    {
        offMainThread |= !onMainThread();
        reports << report;
    }
};

// Puts the scripted table under the class for the length of one test. Clients come from make(), so
// that TearDown can wait for them before the table and the library go.
class VideoClientClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VideoClient::useInterface(library.table());
        // The defaults outlive a test, so a camera saved by an earlier one is removed first.
        UserDefaults::standardUserDefaults().removeObjectForKey(kSavedKey);
    }
    void TearDown() override
    {
        // Queued work of a client may still hold it: it ends before the stand-in goes.
        for (const std::weak_ptr<VideoClient>& client : made)
            EXPECT_TRUE(waitUntil([&] { return client.expired(); })) << "a client outlived its test";
        // Taken out while the library member still exists; members are destroyed after TearDown.
        VideoClient::useInterface(nullptr);
    }

    // Keeps a weak reference, so the fixture does not prolong the client's life and a test can
    // watch it go away.
    std::shared_ptr<VideoClient> make(std::shared_ptr<RecordingDelegate> withDelegate = nullptr)
    {
        auto client = VideoClient::create();
        if (withDelegate)
            client->setDelegate(withDelegate);
        made.push_back(client);
        return client;
    }
    // Everything queued on the client's queue so far has run.
    static void drain(const std::shared_ptr<VideoClient>& client)
    {
        // Once this returns, the effects of earlier queued calls are in the library's record,
        // which is why tests drain before reading its fields directly.
        client->queue()->sync([] {});
    }
    // Starts a client and waits until it is active. A failed ASSERT here leaves this helper only;
    // the test itself goes on.
    void startRunning(const std::shared_ptr<VideoClient>& client, bool sending)
    {
        client->start("wss://media.example/video/control", proxy_param_s(), "stun:127.0.0.1:3478", 42, "token-1",
                      sending);
        drain(client);
        ASSERT_TRUE(client->isActive());
    }
    // Changes the list without raising an event. A running client learns of it through
    // deviceEvent() or setDeviceCount().
    void plugCamera(const std::string& id = "cam-1")
    {
        library.set([&](ScriptedVideoLibrary& l) { l.cameras.push_back({id, "Camera " + id, 1}); });
    }

    // Null stands for no test media mode, the setting the tests run with unless one sets its own.
    ScopedEnvironment mode{"KIVO_ENV_VIDEO_TEST_MEDIA_MODE", nullptr};
    // Fresh for each test, so handle numbers begin at 1 again.
    ScriptedVideoLibrary library;
    std::vector<std::weak_ptr<VideoClient>> made;
};

// Walks through the class-level camera operations, which need no client: listing, the current
// camera, the saved identifier in its four states, selecting, and the answers when the library
// fails or is absent.
TEST_F(VideoClientClassTest, ListsTheCamerasAndKeepsTheSavedOne)
{
    library.cameras = {{"usb-1", "Desk Camera", 1}, {"int-0", "Built-in", 2}, {"x", "Both", 3}};
    const QList<VideoDevice> devices = VideoClient::devices();
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].identifier(), "usb-1");
    EXPECT_EQ(devices[0].name(), "Desk Camera");
    EXPECT_TRUE(devices[0].isDefault());
    EXPECT_FALSE(devices[0].isBuiltIn());
    EXPECT_FALSE(devices[1].isDefault());
    EXPECT_TRUE(devices[1].isBuiltIn());
    EXPECT_TRUE(devices[2].isDefault() && devices[2].isBuiltIn());
    EXPECT_EQ(devices[0].description(), "<VideoDevice name:\"Desk Camera\", uid:\"usb-1\"");
    // Equality goes by the identifier: the other device differs in its name and flags and is still
    // equal.
    EXPECT_TRUE(devices[0].isEqual(VideoDevice("usb-1", "another name", false, false)));
    EXPECT_EQ(VideoClient::deviceCount(), 3u);
    EXPECT_EQ(library.listReleases, library.listCalls) << "every list is released";

    // The current camera is wrapped and its handle released; none when it is gone.
    const int releases = library.deviceReleases;
    ASSERT_TRUE(VideoClient::currentDevice().has_value());
    EXPECT_EQ(VideoClient::currentDevice()->identifier(), "usb-1");
    // The two currentDevice() calls above each get a device object of their own, hence two
    // releases.
    EXPECT_EQ(library.deviceReleases, releases + 2);
    // A status other than 0 is how the library says there is no current camera, even though the
    // list still has three.
    library.currentStatus = 57;
    EXPECT_FALSE(VideoClient::currentDevice().has_value());

    // Saved identifier: absent, "", a listed camera, a camera that is gone.
    EXPECT_FALSE(VideoClient::savedDeviceId().has_value());
    VideoClient::setSavedDeviceId(std::nullopt);
    // Saving no identifier stores an empty string and keeps the key, unlike clearSavedDevice()
    // further down, which removes it.
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(kSavedKey).toString(), QString(""));
    EXPECT_TRUE(UserDefaults::standardUserDefaults().hasObjectForKey(kSavedKey));
    const int lists = library.listCalls;
    EXPECT_FALSE(VideoClient::savedDevice().has_value());
    EXPECT_EQ(library.listCalls, lists) << "an empty saved identifier lists nothing";
    // Saves "int-0"; savedDevice() then looks that identifier up in the list, which is where the
    // name "Built-in" comes from.
    VideoClient::setSavedDevice(devices[1]);
    ASSERT_TRUE(VideoClient::savedDevice().has_value());
    EXPECT_EQ(VideoClient::savedDevice()->name(), "Built-in");
    VideoClient::setSavedDeviceId(QStringLiteral("unplugged"));
    EXPECT_FALSE(VideoClient::savedDevice().has_value());
    VideoClient::clearSavedDevice();
    EXPECT_FALSE(UserDefaults::standardUserDefaults().hasObjectForKey(kSavedKey));

    // setDevice saves and selects for later captures, with no client.
    VideoClient::setDevice(devices[2]);
    EXPECT_EQ(VideoClient::savedDeviceId(), std::optional<QString>("x"));
    ASSERT_EQ(library.deviceSelections.size(), 1u);
    // Handle number 0 shows the selection was made with a null client.
    EXPECT_EQ(library.deviceSelections[0], std::make_pair(0, std::optional<std::string>("x")));

    // Failures: listing gives nothing; a refused selection is logged.
    library.listFails = true;
    EXPECT_TRUE(VideoClient::devices().isEmpty());
    EXPECT_EQ(VideoClient::deviceCount(), 0u);
    LogCapture log;
    library.setDeviceStatus = 56;
    VideoClient::setDeviceById(QStringLiteral("x"), nullptr);
    // The identifier and the library's status both appear in the line, so the message text is part
    // of what is checked.
    EXPECT_EQ(log.count(log::Level::Error, "error setting device x: 56"), 1);

    // Without an interface every class operation answers nothing.
    VideoClient::useInterface(nullptr);
    EXPECT_TRUE(VideoClient::devices().isEmpty());
    EXPECT_FALSE(VideoClient::currentDevice().has_value());
}

// Each case starts a new client under one combination of camera, test mode and sending, then
// compares the recorded create with what went in.
TEST_F(VideoClientClassTest, StartHandsTheLibraryItsParameters)
{
    // The last two fields are expectations: a service type of 4 receives only and 5 also sends,
    // and mode is the test media mode handed to the library.
    struct Case {
        const char* name;
        bool camera;
        const char* testMode;
        bool sending;
        uint32_t type;
        uint32_t mode;
    };
    // A request to send without a camera falls back to type 4, unless a test media mode supplies
    // the media; then it stays 5.
    const Case cases[] = {
        {"receive only", true, nullptr, false, 4, 0},
        {"sending with a camera", true, nullptr, true, 5, 0},
        {"sending without a camera", false, nullptr, true, 4, 0},
        {"fake capturer without a camera", false, "1", true, 5, 1},
        {"file engine", false, "2", true, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is shared by the cases, so the previous case's cameras and selections are
        // replaced before the next start.
        library.set([&](ScriptedVideoLibrary& l) {
            l.cameras = c.camera ? std::vector<Camera>{{"cam-1", "Camera", 1}} : std::vector<Camera>{};
            l.deviceSelections.clear();
        });
        // Lasts until the end of this round; the drain below makes sure the create has happened
        // while it is set.
        ScopedEnvironment testMode("KIVO_ENV_VIDEO_TEST_MEDIA_MODE", c.testMode);
        VideoClient::setSavedDeviceId(QStringLiteral("cam-1"));
        proxy_param_s proxy;
        // The field is a plain char pointer, so the literal needs the cast; it must not be written
        // through.
        proxy.host = const_cast<char*>("proxy.example");
        proxy.port = 3128;
        proxy.type = PROXY_TYPE_HTTP;
        auto client = make();
        client->start("wss://media.example/video/control", proxy, "stun:127.0.0.1:3478", 0x100000007LL, "token-1",
                      c.sending);
        drain(client);
        const videoclienttest::Created created = library.lastCreate();
        EXPECT_EQ(created.serviceType, c.type);
        EXPECT_EQ(created.testMediaMode, c.mode);
        // The call id passed in is 0x100000007, that is 2^32 + 7; the library's field has 32 bits,
        // so 7 remains.
        EXPECT_EQ(created.callId, 7u);
        EXPECT_EQ(created.locale, 0u);
        EXPECT_EQ(created.controlUrl, "wss://media.example/video/control");
        EXPECT_EQ(created.token, "token-1");
        EXPECT_EQ(created.iceServer, std::optional<std::string>("stun:127.0.0.1:3478"));
        EXPECT_FALSE(created.turnServer);
        EXPECT_FALSE(created.fileMedia);
        EXPECT_EQ(created.options, 0u);
        EXPECT_EQ(created.proxyHost, "proxy.example");
        EXPECT_EQ(created.proxyPort, 3128);
        // The count is taken at the start, also when the client does not send.
        EXPECT_EQ(client->lastDeviceCount(), c.camera ? 1u : 0u);
        // Sending selects the saved camera for the capture to come.
        const auto selections =
            library.read<decltype(library.deviceSelections)>([&] { return library.deviceSelections; });
        // Receiving alone selects no camera; sending selects exactly once.
        EXPECT_EQ(selections.size(), c.type == 5 ? 1u : 0u);
        if (c.type == 5 && !selections.empty()) {
            // In the test media modes without a camera the saved "cam-1" is not in the list, so
            // the library is handed a null identifier.
            EXPECT_EQ(selections[0].second, c.camera ? std::optional<std::string>("cam-1") : std::nullopt);
        }
        // The client registers itself as the listener's context, which is how an event finds its
        // instance.
        EXPECT_EQ(library.read<void*>([&] { return library.listenerContext; }), client.get());
        // Not drained, so this stop may still be running during the next case. TearDown waits for
        // the client to be gone.
        client->stop();
    }

    // No STUN URL leaves the library's own.
    auto client = make();
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    EXPECT_FALSE(library.lastCreate().iceServer.has_value());
    // A default proxy has no host, which the record shows as an empty string.
    EXPECT_EQ(library.lastCreate().proxyHost, "");
    client->stop();
}

// Goes through three starts of the same instance: one where the create is refused, one where the
// start is refused and one that succeeds.
TEST_F(VideoClientClassTest, FailedCreateAndStartLeaveNoClient)
{
    LogCapture log;
    library.createStatus = 3;
    auto client = make();
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    EXPECT_EQ(log.count(log::Level::Error, "failed to create VideoClient: 3"), 1);
    // With no library client made, start must not be called.
    EXPECT_TRUE(library.starts.empty());
    EXPECT_FALSE(client->isActive());
    // Without a library client the service type reads as 0, neither 4 nor 5.
    EXPECT_EQ(client->getServiceType(), 0);

    library.set([](ScriptedVideoLibrary& l) {
        l.createStatus = 0;
        l.startStatus = 29;
    });
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    EXPECT_EQ(log.count(log::Level::Error, "failed to start VideoClient: 29"), 1);
    // The refused start destroys the library client it had just made. Its number is 1, as the
    // refused create before it took none.
    EXPECT_EQ(library.destroys, std::vector<int>{1});
    EXPECT_TRUE(client->activeTracks().isEmpty());

    // The next start makes a client afresh.
    library.set([](ScriptedVideoLibrary& l) { l.startStatus = 0; });
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    // Three creates but two starts: the first create gave no client that could be started.
    EXPECT_EQ(library.createCount(), 3u);
    EXPECT_EQ(library.starts, (std::vector<int>{1, 2}));
    EXPECT_TRUE(client->isActive());
    client->stop();
}

// Checks first that a successful stop destroys the library client and delays the next start, then
// that a refused stop leaves the same client in use.
TEST_F(VideoClientClassTest, StopDestroysTheClientAndHoldsTheQueueASecond)
{
    auto client = make();
    startRunning(client, false);
    client->stop();
    // Queued right behind the stop, so the create's time shows how long the queue was held.
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    ASSERT_EQ(library.createCount(), 2u);
    EXPECT_EQ(library.stops, std::vector<int>{1});
    EXPECT_EQ(library.destroys, std::vector<int>{1});
    // Measured from the library's stop call to the next create, both on the steady clock.
    EXPECT_GE(library.lastCreate().at - library.stopTimes[0], std::chrono::seconds(1));
    EXPECT_EQ(library.starts, (std::vector<int>{1, 2}));

    // A refused stop keeps the client: the next start starts it again as it is.
    LogCapture log;
    // From here the library refuses to stop, so handle 2 must be kept.
    library.set([](ScriptedVideoLibrary& l) { l.stopStatus = 30; });
    client->stop();
    client->start("ws://127.0.0.1:1/video/control", proxy_param_s(), QString(), 1, "t", false);
    drain(client);
    EXPECT_EQ(log.count(log::Level::Error, "failed to stop VideoClient: 30"), 1);
    EXPECT_EQ(library.createCount(), 2u);
    // Handle 2 appears twice: started once when it was created and again after the refused stop,
    // with no third create.
    EXPECT_EQ(library.starts, (std::vector<int>{1, 2, 2}));
    // Lets the closing stop succeed, so the kept library client is destroyed as well.
    library.set([](ScriptedVideoLibrary& l) { l.stopStatus = 0; });
    client->stop();
}

// The library has room for one listener, and two instances share it. The later one takes it over,
// and the earlier one's stop must not remove it.
TEST_F(VideoClientClassTest, TheCameraListenerIsClearedOnlyByTheInstanceItNames)
{
    plugCamera();
    auto first = make();
    auto second = make();
    startRunning(first, false);
    startRunning(second, false);
    EXPECT_EQ(library.listenerContext, second.get());
    first->stop();
    // The first client is no longer the listener's context, so its stop leaves the registration
    // alone.
    EXPECT_EQ(library.read<void*>([&] { return library.listenerContext; }), second.get());
    second->stop();
    // Read without a drain: the listener has to be gone by the time stop() returns, not when the
    // queue gets to it.
    EXPECT_EQ(library.read<void*>([&] { return library.listenerContext; }), nullptr);
    // Dropped events do not reach a stopped instance.
    library.set([](ScriptedVideoLibrary& l) { l.cameras.clear(); });
    library.deviceEvent(1);
    // The list is empty by now, so a recount would give 0; the old count of 1 shows that the event
    // did not arrive.
    EXPECT_EQ(second->lastDeviceCount(), 1u);
}

// Covers dropping the last reference to a running client: the library client must be stopped and
// destroyed, the listener removed and a warning logged.
TEST_F(VideoClientClassTest, AClientGoneWithoutStopStopsItsLibraryClientFirst)
{
    LogCapture log;
    {
        // The inner scope holds the test's one strong reference and drops it without calling
        // stop().
        auto client = make();
        startRunning(client, false);
        EXPECT_EQ(library.listenerContext, client.get());
    }
    // Work still on the queue may hold the client past the scope, so the test waits for its end
    // before reading the record.
    ASSERT_TRUE(waitUntil([&] { return made.front().expired(); }));
    EXPECT_EQ(library.stops, std::vector<int>{1});
    EXPECT_EQ(library.destroys, std::vector<int>{1});
    EXPECT_EQ(library.listenerContext, nullptr);
    EXPECT_EQ(log.count(log::Level::Warning, "destroyed without stop"), 1);
}

// Follows one client through changes of sending, of the camera count and of the library's answers.
// The record of service types grows along the way and is compared step by step.
TEST_F(VideoClientClassTest, SendingChangesTheServiceTypeOfAnActiveClient)
{
    auto client = make();
    // The same value does nothing, even without an active client.
    client->setSending(false);
    drain(client);
    // The request was dropped before the client asked the library anything, since sending was off
    // to begin with.
    EXPECT_EQ(library.activeQueries, 0);

    // Plugged in before the start, because the start counts the cameras and sending depends on
    // that count.
    plugCamera();
    VideoClient::setSavedDeviceId(QStringLiteral("cam-1"));
    startRunning(client, false);
    // Starting asks for the active state too, so the check below compares with this count and not
    // with 0.
    const int queries = library.read<int>([&] { return library.activeQueries; });
    client->setSending(false);
    drain(client);
    EXPECT_EQ(library.read<int>([&] { return library.activeQueries; }), queries);

    client->setSending(true);
    drain(client);
    EXPECT_EQ(library.serviceTypes, std::vector<uint32_t>{5});
    // Turning sending on selects the saved camera again, this time for handle 1 instead of with a
    // null client.
    EXPECT_EQ(library.deviceSelections.back(), std::make_pair(1, std::optional<std::string>("cam-1")));
    EXPECT_EQ(client->getServiceType(), 5);
    client->setSending(false);
    drain(client);
    EXPECT_EQ(library.serviceTypes, (std::vector<uint32_t>{5, 4}));

    // Without a camera sending stays off; the type is set all the same.
    library.set([](ScriptedVideoLibrary& l) { l.cameras.clear(); });
    // Emptying the library's list raises no event, so the client is told the new count directly.
    client->setDeviceCount(0);
    client->setSending(true);
    drain(client);
    // The third entry is 4 where sending with a camera would have given 5.
    EXPECT_EQ(library.serviceTypes, (std::vector<uint32_t>{5, 4, 4}));

    // A refused type is logged; an inactive client is left alone.
    LogCapture log;
    plugCamera();
    // With a camera counted again the request really is for type 5, which the library now refuses.
    client->setDeviceCount(1);
    library.set([](ScriptedVideoLibrary& l) { l.serviceTypeStatus = 12; });
    client->setSending(true);
    drain(client);
    EXPECT_EQ(log.count(log::Level::Error, "failed to set VideoClient service type: 12"), 1);
    library.setActive(false);
    client->setSending(false);
    drain(client);
    // Four entries are 5, 4, 4 and the refused 5; the change made while the client was inactive
    // added none.
    EXPECT_EQ(library.serviceTypes.size(), 4u);

    // Updates reach only an active client; a refusal is logged.
    client->updateService();
    drain(client);
    EXPECT_TRUE(library.updates.empty());
    library.setActive(true);
    library.set([](ScriptedVideoLibrary& l) { l.updateStatus = 11; });
    client->updateService();
    drain(client);
    EXPECT_EQ(library.updates, std::vector<int>{1});
    EXPECT_EQ(log.count(log::Level::Error, "failed to update VideoClient service: 11"), 1);

    // Pauses go to the library at once.
    client->setLocalPause(true);
    // Read back with no drain in between, so the pause must have reached the library when the call
    // returned.
    EXPECT_TRUE(client->getLocalPause());
    client->setRemotePause(77, true);
    EXPECT_EQ(library.remotePauses, (std::vector<std::pair<uint32_t, bool>>{{77, true}}));
    client->stop();
    drain(client);
    client->setRemotePause(78, true);
    // The library client is gone, so the local pause reads as false, though it was set to true
    // before the stop.
    EXPECT_FALSE(client->getLocalPause());
    // Still just the pause for 77; the one for 78 had no library client to go to.
    EXPECT_EQ(library.remotePauses.size(), 1u);
}

// Plays a run of library states from other threads and checks which ones become reports, in what
// order and on which thread.
TEST_F(VideoClientClassTest, StatesReachTheDelegateOnTheMainThread)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = make(delegate);
    EXPECT_EQ(client->stateString(), "unknown");
    startRunning(client, false);
    library.reportState(2, 0, 0); // starting: ignored
    library.reportState(3, 0, 0);
    // The state is up to date as soon as the report returns, before the delegate has been told on
    // the main thread.
    EXPECT_EQ(client->stateString(), "connecting");
    library.reportState(3, 9, 0); // same state and control status
    library.reportState(4, 0, 0);
    library.reportState(5, 0, 0); // stopping: ignored
    library.reportState(1, 41, 509);
    library.reportState(0, 0, 0);
    library.reportState(6, 0, 0);
    library.reportCameraSendAvailable(false);
    // The reports wait in the main queue until it is drained here, so they arrive during this
    // call.
    ASSERT_TRUE(drainMainQueue());
    // Seven later states and one availability report give five lines: 3 is reported once although
    // it came twice, 4 carries its control status, 1 carries both numbers, and 0 and 6 together
    // give one "stopped".
    EXPECT_EQ(delegate->reports, (QStringList{"connecting", "connected/0", "failed/41/509", "stopped", "available/0"}));
    EXPECT_FALSE(delegate->offMainThread);
    EXPECT_EQ(client->stateString(), "stopped");

    // A delegate cleared before a report runs hears nothing of it.
    library.reportState(3, 0, 0);
    // The report is already queued but has not run, as the main queue has not been drained since.
    // It must look the delegate up when it runs.
    client->setDelegate(nullptr);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(delegate->reports.size(), 5);
    client->stop();
}

// A connection with control status 206 makes the client switch its own sending off. The service
// type shows this only indirectly, through which later requests count as a change.
TEST_F(VideoClientClassTest, ConnectedAtTheSendersLimitTurnsSendingOffBeforeTheDelegateHears)
{
    plugCamera();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = make(delegate);
    startRunning(client, true);
    // The client did start as a sender; without that, the check that sending is off would prove
    // nothing.
    ASSERT_EQ(library.lastCreate().serviceType, 5u);
    library.reportState(4, 0, 206);
    ASSERT_TRUE(waitUntil([&] { return delegate->reports.contains("connected/206"); }));
    // Sending is off already: turning it off changes nothing, turning it on sets the type.
    client->setSending(false);
    drain(client);
    EXPECT_TRUE(library.serviceTypes.empty());
    EXPECT_EQ(client->getServiceType(), 5) << "the library's type is answered as it is";
    client->setSending(true);
    drain(client);
    // Type 5 is set again although the library still has 5, because the client itself had gone
    // from sending to not sending.
    EXPECT_EQ(library.serviceTypes, std::vector<uint32_t>{5});
    client->stop();
}

// Sends frames through the renderer and checks three results: the sizes handed back to the
// library, the images given to the delegate, and the list of displays that have a picture.
TEST_F(VideoClientClassTest, FramesAreCopiedAndKeepTheTrackList)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = make(delegate);
    startRunning(client, false);
    client->setHDMode(true);
    // Displays 3 and 16 take a size, while 17 and -1 lie outside the tiles and their sizes are
    // ignored, as the render results below show.
    client->setDisplayDimension(3, 320, 240);
    client->setDisplayDimension(16, 160, 120);
    client->setDisplayDimension(17, 999, 999);
    client->setDisplayDimension(-1, 999, 999);

    struct Case {
        uint32_t displayId;
        int w, h;
        int backW, backH; // what the renderer gets back
    };
    const Case cases[] = {
        {3, 4, 2, 320, 240}, {16, 2, 2, 160, 120}, {5, 2, 2, 0, 0}, // no size set yet
        {17, 2, 2, 2, 2},                                           // untouched
        {3, 4, 2, 320, 240},
    };
    for (const Case& c : cases) {
        // The video id is made from the display id, 903 for display 3, so a mix-up of the two
        // would be seen. The bytes start at 10.
        const ScriptedVideoLibrary::Rendered back = library.render(c.displayId, 900 + c.displayId, 55, 0, c.w, c.h, 10);
        EXPECT_EQ(back.width, c.backW) << c.displayId;
        EXPECT_EQ(back.height, c.backH) << c.displayId;
        EXPECT_EQ(back.hd, 1);
    }
    // The frames reach the delegate later, on the main thread, so the test waits for all five.
    ASSERT_TRUE(waitUntil([&] { return delegate->frames.size() == 5; }));
    const Frame first = delegate->frames[0];
    EXPECT_EQ(first.displayId, 3);
    EXPECT_EQ(first.videoId, 903u);
    EXPECT_EQ(first.profileId, 55u);
    EXPECT_EQ(first.image.width, 4);
    EXPECT_EQ(first.image.height, 2);
    // Four pixels of 4 bytes make 16 bytes a row, and two rows make the 32 bytes checked next.
    EXPECT_EQ(first.image.bytesPerRow, 16);
    ASSERT_EQ(first.image.pixels.size(), 32);
    // The library's buffer was overwritten with 0xEE once the call returned, so bytes counting up
    // from 10 prove the image has a copy of its own.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(static_cast<uint8_t>(first.image.pixels[i]), static_cast<uint8_t>(10 + i)) << i;
    EXPECT_EQ(delegate->frames[3].displayId, 17) << "delivered though it is no tile";
    // In order of first arrival. The second frame for display 3 adds no entry, and 17 is left out
    // because it is no tile.
    EXPECT_EQ(client->activeTracks(), (QList<qint32>{3, 16, 5}));
    // The delegate's lists are sorted, so display 5 comes before 16 here although it arrived after
    // it. Five frames give three lists, as the frame for 17 and the repeated 3 change nothing.
    EXPECT_EQ(delegate->trackLists, (QList<QList<qint32>>{{3}, {3, 16}, {3, 5, 16}}));

    // A render call without pixels: the display leaves the list and the delegate gets no image.
    library.render(16, 916, 55, 3, 0, 0, std::nullopt);
    // A frame that does not fill its size is not delivered.
    library.render(6, 906, 55, 0, 4, 4, 1, 8);
    // The sixth frame is the empty one for display 16. The 4 × 4 frame needs 64 bytes and was
    // announced with 8.
    ASSERT_TRUE(waitUntil([&] { return delegate->frames.size() == 6; }));
    // Gives a wrongly delivered seventh frame the chance to arrive before the count is checked
    // again.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(delegate->frames.size(), 6);
    EXPECT_TRUE(delegate->frames[5].image.isNull());
    EXPECT_EQ(delegate->frames[5].displayId, 16);
    EXPECT_EQ(delegate->frames[5].pauseType, 3);
    // Display 16 left with its empty call, and the short frame did not bring display 6 in.
    EXPECT_EQ(delegate->trackLists.last(), (QList<qint32>{3, 5}));
    EXPECT_FALSE(delegate->offMainThread);

    int hd = -1;
    int w = 7;
    int h = 8;
    client->setHDMode(false);
    // For a display that is no tile the sizes stay at 7 and 8, but the HD value is written all the
    // same.
    client->getHdAndDisplayDimension(&hd, -1, &w, &h);
    EXPECT_EQ(std::make_tuple(hd, w, h), std::make_tuple(0, 7, 8));

    // After the stop the list is gone.
    client->stop();
    drain(client);
    EXPECT_TRUE(client->activeTracks().isEmpty());
}

// Plays a camera that comes, one that goes while the selected one stays, and the selected one
// going. The last case alone may change the service type.
TEST_F(VideoClientClassTest, CameraEventsRecountAndAnUnpluggedCameraStopsSending)
{
    plugCamera("cam-1");
    plugCamera("cam-2");
    auto client = make();
    startRunning(client, true);
    EXPECT_EQ(client->lastDeviceCount(), 2u);

    plugCamera("cam-3");
    // Event 2 stands for a camera that came, and event 1 below for one that went.
    library.deviceEvent(2);
    // Read before the drain: the recount happens within the event itself, while a change of
    // sending goes through the queue.
    EXPECT_EQ(client->lastDeviceCount(), 3u);
    drain(client);
    EXPECT_TRUE(library.serviceTypes.empty()) << "a camera that comes only recounts";

    // Another camera goes while the selected one stays: recounted, still sending.
    library.set([](ScriptedVideoLibrary& l) { l.cameras.pop_back(); });
    library.deviceEvent(1);
    drain(client);
    // Removing "cam-3" leaves the first camera in place and the current-device status at 0, so
    // sending goes on.
    EXPECT_EQ(client->lastDeviceCount(), 2u);
    EXPECT_TRUE(library.serviceTypes.empty());

    // The selected camera goes.
    library.set([](ScriptedVideoLibrary& l) {
        l.cameras.pop_back();
        // This status, and not the shorter list, tells the client that the selected camera is
        // gone. The script does not link the two, so the test sets both.
        l.currentStatus = 57;
    });
    library.deviceEvent(1);
    drain(client);
    EXPECT_EQ(client->lastDeviceCount(), 1u);
    // Type 4 turns sending off although one camera is still counted.
    EXPECT_EQ(library.serviceTypes, std::vector<uint32_t>{4});
    client->stop();
}

// Calls the log function the client gave to the library directly, with levels 1 to 6, and looks
// for the lines in the application's log.
TEST_F(VideoClientClassTest, LibraryLinesGoToTheApplicationLogByLevel)
{
    auto client = make();
    startRunning(client, false);
    const video_client_log_callback sink = library.lastCreate().log;
    ASSERT_NE(sink, nullptr);
    // Opened after the start, so the lines logged while starting are not captured.
    LogCapture log;
    // Levels from 3 up are passed on, with 5 and 6 both becoming errors; 1 and 2 are dropped, as
    // the count of 0 below checks.
    const std::pair<int, log::Level> levels[] = {
        {3, log::Level::Info}, {4, log::Level::Warning}, {5, log::Level::Error}, {6, log::Level::Error}};
    sink(1, "line trace", nullptr);
    sink(2, "line debug", nullptr);
    for (const auto& [level, mapped] : levels)
        sink(level, ("line " + std::to_string(level)).c_str(), nullptr);
    EXPECT_EQ(log.count("line trace") + log.count("line debug"), 0);
    for (const auto& [level, mapped] : levels)
        EXPECT_EQ(log.count(mapped, "line " + std::to_string(level)), 1) << level;
    client->stop();
}

// Uses the real library in place of the scripted one, so the expected values are asked of it
// during the test and not written down.
TEST_F(VideoClientClassTest, GlobalInitializeInstallsTheLibraryAndItsClockInTheSyncHub)
{
    // Removes the scripted table SetUp installed, so what answers afterwards was put there by
    // globalInitialize().
    VideoClient::useInterface(nullptr);
    ASSERT_NO_THROW(VideoClient::globalInitialize());

    // From now on the class answers what the library's own table answers.
    const video_client_interface_s* table = nullptr;
    ASSERT_EQ(video_client_get_interface(&table), 0);
    video_capture_device_list_s* list = nullptr;
    ASSERT_EQ(table->get_capture_device_list(&list), 0);
    // The number depends on the machine and may be 0; what matters is that the class gives the
    // same one.
    const quint64 listed = static_cast<quint64>(list->count);
    list->release(list);
    EXPECT_EQ(VideoClient::deviceCount(), listed);

    // The hub's client time is the kit's clock.
    media_context_s* context = nullptr;
    ASSERT_EQ(media_context_get_shared(&context), 0);
    media_sync_hub_s* hub = nullptr;
    ASSERT_EQ(context->get_sync_hub(context, &hub), 0);
    const int64_t before = video_client_kit_time_usec();
    // Read between two readings of the kit's clock, so a hub on the same clock must give a value
    // within them.
    const int64_t hubTime = hub->get_client_time_usec(hub);
    const int64_t after = video_client_kit_time_usec();
    EXPECT_GE(hubTime, before);
    EXPECT_LE(hubTime, after);
    uint64_t ntp = 0;
    ASSERT_EQ(hub->get_ntp_time(hub, &ntp), 0);
    // The upper 32 bits of an NTP time are whole seconds, the lower 32 the fraction.
    const int64_t ntpSeconds = static_cast<int64_t>(ntp >> 32);
    // The two clocks are read one after the other and a second may turn over in between, so a
    // difference of up to 2 is accepted.
    EXPECT_NEAR(static_cast<double>(ntpSeconds), static_cast<double>(video_client_kit_ntp_time() >> 32), 2.0);
}

} // namespace video_client_class_test
} // namespace kivo::test
