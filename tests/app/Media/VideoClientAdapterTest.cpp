// The meeting's video client over VideoClient, on the scripted stand-in of the video library: the
// session's parameters and reports pass through unchanged on the main thread, frames over the same
// bytes; a stop clears the forwarder before it is queued, so what the library posted before it,
// or what comes after the panel went, reaches nobody; a start waits for the service of an earlier
// stop, and so does the program's end; the cameras and the saved one are VideoClient's.

#include "app/Media/VideoClientAdapter.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "tests/media/video_client_qt/ScriptedVideoLibrary.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kivo::test {
namespace video_client_adapter_test {

using namespace std::chrono_literals;
using videoclienttest::ScriptedVideoLibrary;

// The video panel as far as the seam sees it: a QObject delegate noting what it hears.
class Panel : public QObject, public MeetingVideoClientDelegate {
public:
    QStringList heard;
    bool offMainThread = false;
    VideoFrameImage lastFrame;
    bool frameShared = false;

    void didReceiveFrame(MeetingVideoClient*, const VideoFrameImage& image, qint64 displayId, qint64 profileId,
                         int pauseType, quint32 videoId) override
    {
        note(QStringLiteral("frame %1 %2x%3 profile %4 pause %5 video %6")
                 .arg(displayId)
                 .arg(image.width)
                 .arg(image.height)
                 .arg(profileId)
                 .arg(pauseType)
                 .arg(videoId));
        // The client's copy is still held by the report being delivered: shared bytes are not
        // detached, a copy would be.
        frameShared = !image.pixels.isDetached();
        lastFrame = image;
    }
    void didUpdateNumberOfTracks(MeetingVideoClient*, const QList<qint64>& ids) override
    {
        QStringList text;
        for (qint64 id : ids)
            text << QString::number(id);
        note(QStringLiteral("tracks [%1]").arg(text.join(',')));
    }
    void cameraSendIsAvailable(MeetingVideoClient*, bool available) override
    {
        note(QStringLiteral("available %1").arg(available ? 1 : 0));
    }
    void videoClientIsConnecting(MeetingVideoClient*) override { note(QStringLiteral("connecting")); }
    void videoClientDidConnect(MeetingVideoClient*, int controlStatus) override
    {
        note(QStringLiteral("connected %1").arg(controlStatus));
    }
    void videoClientDidStop(MeetingVideoClient*) override { note(QStringLiteral("stopped")); }
    void videoClientDidFail(MeetingVideoClient*, int status, int controlStatus) override
    {
        note(QStringLiteral("failed %1 %2").arg(status).arg(controlStatus));
    }

private:
    void note(const QString& text)
    {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        heard << text;
    }
};

// Holds a queue until opened.
class Latch {
public:
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

class VideoClientAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        video::VideoClient::useInterface(library.table());
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kVideoClientSavedDeviceId));
        VideoClientAdapter::install();
    }
    void TearDown() override
    {
        MeetingVideoClient::installFactory(nullptr);
        // Every stop ran, and no client outlives the stand-in.
        EXPECT_TRUE(VideoClientAdapter::waitForStops(15s));
        for (const std::weak_ptr<video::VideoClient>& client : made)
            EXPECT_TRUE(waitUntil([&] { return client.expired(); })) << "a client outlived its test";
        video::VideoClient::useInterface(nullptr);
    }

    std::shared_ptr<VideoClientAdapter> make()
    {
        auto adapter = std::dynamic_pointer_cast<VideoClientAdapter>(MeetingVideoClient::make());
        if (adapter)
            made.push_back(adapter->videoClient());
        return adapter;
    }
    static void start(const std::shared_ptr<VideoClientAdapter>& adapter, bool sending)
    {
        adapter->start("wss://127.0.0.1:9/video/control", proxy_param_s(), "stun:127.0.0.1:3478", 77, "cookie-1",
                       sending);
    }
    // Everything queued for the main thread so far has run.
    static void drainMain()
    {
        auto ran = std::make_shared<bool>(false);
        DispatchQueue::main()->async([ran] { *ran = true; });
        ASSERT_TRUE(waitUntil([ran] { return *ran; }));
    }
    // The library's camera selections: the client's handle (0 none) and the camera's id.
    using Selection = std::pair<int, std::optional<std::string>>;
    std::vector<Selection> selections() const
    {
        return library.read<std::vector<Selection>>([&] { return library.deviceSelections; });
    }
    void plugCamera()
    {
        library.set([](ScriptedVideoLibrary& l) { l.cameras.push_back({"cam-1", "Desk Camera", 1}); });
    }

    ScopedEnvironment mode{"KIVO_ENV_VIDEO_TEST_MEDIA_MODE", nullptr};
    ScriptedVideoLibrary library;
    std::vector<std::weak_ptr<video::VideoClient>> made;
};

TEST_F(VideoClientAdapterTest, TheSessionAndItsReportsPassThroughUnchangedOnTheMainThread)
{
    plugCamera();
    const auto adapter = make();
    ASSERT_TRUE(adapter) << "the installed factory makes adapters";
    Panel panel;
    adapter->setDelegate(&panel);
    start(adapter, true);
    ASSERT_TRUE(waitUntil([&] { return library.createCount() == 1 && adapter->isActive(); }));
    const videoclienttest::Created created = library.lastCreate();
    EXPECT_EQ(created.controlUrl, "wss://127.0.0.1:9/video/control");
    EXPECT_EQ(created.iceServer.value_or(""), "stun:127.0.0.1:3478");
    EXPECT_EQ(created.callId, 77u);
    EXPECT_EQ(created.token, "cookie-1");
    EXPECT_EQ(created.serviceType, uint32_t(VIDEO_SERVICE_CAMERA_DUPLEX));
    EXPECT_EQ(adapter->getServiceType(), kVideoServiceTypeSendAndReceive);

    library.reportState(VIDEO_SERVICE_STATE_CONNECTING, 0, 0);
    library.reportState(VIDEO_SERVICE_STATE_CONNECTED, 0, 206);
    library.reportCameraSendAvailable(true);
    adapter->setDisplayDimension(1, 320, 180);
    adapter->setDisplayDimension(qint64(1) << 32 | 2, 999, 999); // wraps to 2 if cast blindly
    const ScriptedVideoLibrary::Rendered rendered = library.render(1, 31, 4711, 0, 4, 2, uint8_t(10));
    EXPECT_EQ(rendered.width, 320);
    EXPECT_EQ(rendered.height, 180);
    EXPECT_EQ(library.render(2, 32, 4712, 0, 2, 2, uint8_t(0)).width, 0) << "display 2 has no size set";
    library.render(2, 32, 4712, 3, 2, 2, std::nullopt);
    library.reportState(VIDEO_SERVICE_STATE_FAILED, 41, 7);
    ASSERT_TRUE(waitUntil([&] { return panel.heard.size() == 10; })) << panel.heard.join(" / ").toStdString();
    EXPECT_EQ(panel.heard,
              QStringList({"connecting", "connected 206", "available 1", "tracks [1]",
                           "frame 1 4x2 profile 4711 pause 0 video 31", "tracks [1,2]",
                           "frame 2 2x2 profile 4712 pause 0 video 32", "tracks [1]",
                           "frame 2 0x0 profile 4712 pause 3 video 32", "failed 41 7"}))
        << panel.heard.join(" / ").toStdString();
    EXPECT_FALSE(panel.offMainThread);
    EXPECT_EQ(adapter->stateString(), "failed");
}

TEST_F(VideoClientAdapterTest, AFrameArrivesOverTheClientsBytesUntouched)
{
    const auto adapter = make();
    Panel panel;
    adapter->setDelegate(&panel);
    start(adapter, false);
    ASSERT_TRUE(waitUntil([&] { return adapter->isActive(); }));
    library.render(0, 5, 6, 0, 3, 2, uint8_t(100));
    ASSERT_TRUE(waitUntil([&] { return !panel.lastFrame.isNull(); }));
    EXPECT_TRUE(panel.frameShared) << "the frame's bytes were copied on the way";
    EXPECT_EQ(panel.lastFrame.bytesPerRow, 12);
    ASSERT_EQ(panel.lastFrame.pixels.size(), 24);
    // The library overwrote its buffer once the call returned: the bytes are the frame's.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(uint8_t(panel.lastFrame.pixels.at(i)), uint8_t(100 + i)) << "byte " << i;
}

TEST_F(VideoClientAdapterTest, AStopClearsTheForwarderFirstAndWhatArrivesLaterReachesNobody)
{
    auto adapter = make();
    auto panel = std::make_unique<Panel>();
    adapter->setDelegate(panel.get());
    start(adapter, false);
    ASSERT_TRUE(waitUntil([&] { return adapter->isActive(); }));

    // Posted by the library before the stop, run after it: dropped, though the panel is still
    // the seam's delegate (as after a failure, when the panel stops without clearing it).
    library.render(1, 1, 2, 0, 2, 2, uint8_t(1));
    library.reportState(VIDEO_SERVICE_STATE_CONNECTED, 0, 0);
    adapter->stop();
    EXPECT_EQ(adapter->videoClient()->delegate(), nullptr) << "the client's delegate is cleared with the stop";
    // What the library reports while stopping reaches nobody either.
    library.render(1, 1, 2, 0, 2, 2, uint8_t(2));
    library.reportState(VIDEO_SERVICE_STATE_STOPPED, 0, 0);
    drainMain();
    EXPECT_TRUE(panel->heard.isEmpty()) << panel->heard.join(" / ").toStdString();
    ASSERT_TRUE(VideoClientAdapter::waitForStops(15s));
    EXPECT_EQ(library.read<std::vector<int>>([&] { return library.destroys; }), std::vector<int>({1}));

    // Started again, a new forwarder carries the new session's reports.
    start(adapter, false);
    ASSERT_TRUE(waitUntil([&] { return adapter->isActive(); }));
    library.reportState(VIDEO_SERVICE_STATE_CONNECTED, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return panel->heard == QStringList{"connected 0"}; }))
        << panel->heard.join(" / ").toStdString();

    // Queued, then the panel goes: nobody hears it (a freed panel would fail under the sanitizers).
    library.render(1, 1, 2, 0, 2, 2, uint8_t(3));
    library.reportState(VIDEO_SERVICE_STATE_FAILED, 41, 0);
    panel.reset();
    drainMain();
    EXPECT_EQ(adapter->delegate(), nullptr);

    // An adapter let go while running stops its session.
    std::weak_ptr<VideoClientAdapter> weak = adapter;
    adapter.reset();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(VideoClientAdapter::waitForStops(15s));
    EXPECT_EQ(library.read<std::vector<int>>([&] { return library.destroys; }), std::vector<int>({1, 2}));
}

TEST_F(VideoClientAdapterTest, AStartWaitsForTheServiceOfAnEarlierStopAsDoesTheProgramsEnd)
{
    const auto first = make();
    start(first, false);
    ASSERT_TRUE(waitUntil([&] { return first->isActive(); }));
    // The first client's queue is held, so its stop cannot run yet (opened however the test ends).
    const auto latch = std::make_shared<Latch>();
    const std::shared_ptr<void> opener(nullptr, [latch](void*) { latch->open(); });
    first->videoClient()->queue()->async([latch] { latch->wait(); });
    first->stop();
    EXPECT_FALSE(VideoClientAdapter::waitForStops(100ms)) << "the program's end waits for the stop";

    const auto second = make();
    start(second, false);
    EXPECT_FALSE(waitUntil([&] { return library.createCount() == 2; }, 300ms))
        << "a second service was made while the first still existed";
    latch->open();
    ASSERT_TRUE(waitUntil([&] { return library.createCount() == 2 && second->isActive(); }, 10s));
    const auto [stops, destroys] = library.read<std::pair<std::vector<int>, std::vector<int>>>(
        [&] { return std::make_pair(library.stops, library.destroys); });
    EXPECT_EQ(stops, std::vector<int>({1}));
    EXPECT_EQ(destroys, std::vector<int>({1}));
    EXPECT_GT(library.lastCreate().at,
              library.read<std::chrono::steady_clock::time_point>([&] { return library.stopTimes.front(); }));
    second->stop();
}

TEST_F(VideoClientAdapterTest, CamerasAndTheSavedCameraAreTheClientsClassOperations)
{
    library.set([](ScriptedVideoLibrary& l) { l.cameras = {{"usb-1", "Desk Camera", 1}, {"int-0", "Built-in", 2}}; });
    const QList<VideoDevice> devices = MeetingVideoClient::devices();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].identifier, "usb-1");
    EXPECT_EQ(devices[0].name, "Desk Camera");
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_FALSE(devices[0].isBuiltIn);
    EXPECT_TRUE(devices[1].isBuiltIn);
    EXPECT_EQ(MeetingVideoClient::currentDevice().value_or(VideoDevice()).identifier, "usb-1");

    MeetingVideoClient::setDevice(devices[1]);
    EXPECT_EQ(video::VideoClient::savedDeviceId().value_or("none"), "int-0");
    EXPECT_EQ(MeetingVideoClient::savedDeviceId(), "int-0");
    ASSERT_FALSE(selections().empty());
    EXPECT_EQ(selections().back().second.value_or(""), "int-0");

    MeetingVideoClient::setSavedDeviceId(std::nullopt);
    EXPECT_EQ(video::VideoClient::savedDeviceId().value_or("none"), "");
    EXPECT_EQ(MeetingVideoClient::savedDeviceId(), "");

    // A session's own camera switch goes to its library client.
    const auto adapter = make();
    start(adapter, false);
    ASSERT_TRUE(waitUntil([&] { return adapter->isActive(); }));
    adapter->setCurrentDevice(devices[0]);
    const Selection selection(1, "usb-1");
    EXPECT_EQ(selections().back(), selection);
    adapter->stop();

    // Without a camera, the test media mode's fake capturer is the one camera, and choosing it
    // chooses the library's default.
    library.set([](ScriptedVideoLibrary& l) {
        l.cameras.clear();
        l.currentStatus = 57;
    });
    EXPECT_TRUE(MeetingVideoClient::devices().isEmpty());
    EXPECT_FALSE(MeetingVideoClient::currentDevice());
    ScopedEnvironment testMode("KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1");
    const QList<VideoDevice> fake = MeetingVideoClient::devices();
    ASSERT_EQ(fake.size(), 1);
    EXPECT_EQ(fake[0].name, "Test Pattern");
    EXPECT_TRUE(MeetingVideoClient::currentDevice().value_or(VideoDevice()).isEqual(fake[0]));
    MeetingVideoClient::setDevice(fake[0]);
    EXPECT_EQ(selections().back(), Selection(0, std::nullopt));
}

} // namespace video_client_adapter_test
} // namespace kivo::test
