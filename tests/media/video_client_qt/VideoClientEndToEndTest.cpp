// Two application-facing video clients with the fake camera through the fake media server, both
// planes joined, on loopback (the second in a process of its own: the shared media context takes
// one video service per process): each connects and sends, each sees the other's camera on
// display 1 with the sender's profile and video ids, and a stop leaves the call and reports
// stopped.

#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "platform/UserDefaults.h"
#include "tests/fakes/media_server/FakeVideoServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace kivo::test {
namespace video_client_end_to_end_test {

using namespace std::chrono_literals;
using video::VideoClient;
using video::VideoClientImage;

struct Seen {
    int frames = 0;
    int width = 0;
    int height = 0;
    quint32 profileId = 0;
    quint32 videoId = 0;
};

// What one client's delegate heard, on the main thread.
class Viewer : public video::VideoClientDelegate {
public:
    QStringList reports;
    QMap<qint32, Seen> displays;
    bool offMainThread = false;

    void didReceiveFrame(VideoClient*, const VideoClientImage& image, qint32 displayId, quint32 profileId, qint32,
                         quint32 videoId) override
    {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        if (image.isNull())
            return;
        Seen& seen = displays[displayId];
        ++seen.frames;
        seen.width = image.width;
        seen.height = image.height;
        seen.profileId = profileId;
        seen.videoId = videoId;
    }
    void videoClientIsConnecting(VideoClient*) override { reports << QStringLiteral("connecting"); }
    void videoClientDidConnect(VideoClient*, qint32 controlStatus) override
    {
        reports << QStringLiteral("connected/%1").arg(controlStatus);
    }
    void videoClientDidFail(VideoClient*, qint32 status, qint32 controlStatus) override
    {
        reports << QStringLiteral("failed/%1/%2").arg(status).arg(controlStatus);
    }
    void videoClientDidStop(VideoClient*) override { reports << QStringLiteral("stopped"); }
    int framesOn(qint32 displayId) const { return displays.value(displayId).frames; }
};

class VideoClientEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        VideoClient::useInterface(nullptr);
        ASSERT_NO_THROW(VideoClient::globalInitialize());
        // Connection attempts gather on loopback only.
        CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory([](int fileMedia) {
            auto factory = webrtc::CreatePeerConnectionFactory(fileMedia);
            if (factory)
                factory->SetOptions({{"127.0.0.1"}});
            return factory;
        }));
    }
    void TearDown() override
    {
        for (const std::weak_ptr<VideoClient>& client : made)
            EXPECT_TRUE(waitUntil([&] { return client.expired(); }, 15s)) << "a client outlived its test";
        CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory());
        server.stop();
    }

    std::shared_ptr<VideoClient> start(const std::shared_ptr<Viewer>& viewer, const char* token)
    {
        auto client = VideoClient::create();
        client->setDelegate(viewer);
        // Tiles of 640 × 480, as a window showing one person large would ask.
        for (qint32 display = 1; display <= 16; ++display)
            client->setDisplayDimension(display, 640, 480);
        made.push_back(client);
        client->start(QString::fromStdString(server.controlUrl()), proxy_param_s(),
                      QString::fromStdString(server.stunUrl()), 900, token, true);
        return client;
    }

    ScopedEnvironment mode{"KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1"};
    fakes::FakeVideoServer server;
    std::vector<std::weak_ptr<VideoClient>> made;
};

TEST_F(VideoClientEndToEndTest, TwoClientsSeeEachOthersCameraAndLeave)
{
    auto viewerA = std::make_shared<Viewer>();
    auto a = start(viewerA, "token-a");
    ASSERT_TRUE(waitUntil([&] { return viewerA->reports.contains("connected/0"); }, 30s))
        << viewerA->reports.join(",").toStdString();
    EXPECT_EQ(a->getServiceType(), 5);

    ChildProcess b({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-b"});
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(b.waitForOutput("state connected 0", 30s)) << b.output();

    // Each sees the other's camera on display 1, the first remote tile, with the sender's ids.
    ASSERT_TRUE(waitUntil([&] { return viewerA->framesOn(1) >= 10; }, 30s))
        << "frames from B on display 1: " << viewerA->framesOn(1);
    const std::vector<int> sessions = server.control().sessions();
    ASSERT_EQ(sessions.size(), 2u);
    const auto sendStreams = server.control().sendStreams();
    ASSERT_FALSE(sendStreams.at(sessions[0]).empty());
    ASSERT_FALSE(sendStreams.at(sessions[1]).empty());
    // Which of the sender's two layers a receiver takes follows its bandwidth estimate; either is
    // the sender's camera at that layer's size.
    const auto layerText = [&](int sender, uint32_t videoId) -> std::string {
        const std::vector<StreamDescriptor>& streams = sendStreams.at(sessions[sender]);
        for (size_t layer = 0; layer < streams.size() && layer < 2; ++layer)
            if (streams[layer].stream_id() == videoId)
                return std::string(layer == 0 ? "640x480" : "160x120") + " profile "
                    + std::to_string(streams[layer].profile_id()) + " video " + std::to_string(videoId);
        return "not a stream of the sender";
    };
    EXPECT_TRUE(b.waitForOutput(
        [&](const std::string& text) {
            for (const StreamDescriptor& stream : sendStreams.at(sessions[0]))
                if (text.find("frame 1 " + layerText(0, stream.stream_id()) + " count 10") != std::string::npos)
                    return true;
            return false;
        },
        30s))
        << b.output();
    const Seen atA = viewerA->displays.value(1);
    EXPECT_EQ(QStringLiteral("%1x%2 profile %3 video %4")
                  .arg(atA.width)
                  .arg(atA.height)
                  .arg(atA.profileId)
                  .arg(atA.videoId)
                  .toStdString(),
              layerText(1, atA.videoId));
    EXPECT_TRUE(a->activeTracks().contains(1));
    EXPECT_FALSE(viewerA->offMainThread);

    // A stop leaves the call and reports stopped.
    b.send("stop\n");
    EXPECT_TRUE(b.waitForOutput("state stopped", 20s)) << b.output();
    EXPECT_EQ(b.waitForExit(20s), 0) << b.output();
    EXPECT_TRUE(server.control().waitForFrames(SignalFrame::Leave, 1, sessions[1], 15s));
    a->stop();
    EXPECT_TRUE(server.control().waitForFrames(SignalFrame::Leave, 1, sessions[0], 15s));
    EXPECT_TRUE(waitUntil([&] { return viewerA->reports.contains("stopped"); }, 15s))
        << viewerA->reports.join(",").toStdString();
}

} // namespace video_client_end_to_end_test
} // namespace kivo::test
