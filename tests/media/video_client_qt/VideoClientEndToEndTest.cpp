// Application-facing video clients with the fake camera through the fake media server, both
// planes joined, on loopback (the others in processes of their own: the shared media context takes
// one video service per process): each connects and sends, each sees the other's camera on
// display 1 with the sender's profile and video ids, its pictures the camera's pattern (PSNR-Y of
// 35 dB or more) coming on; a third participant takes the next
// tile, and moves up into the first when the participant there leaves; a stop leaves the call and
// reports stopped.

#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"
#include "platform/UserDefaults.h"
#include "tests/fakes/media_server/FakeVideoServer.h"
#include "tests/media/video_client_qt/PatternPicture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

namespace kivo::test {
namespace video_client_end_to_end_test {

using namespace std::chrono_literals;
using video::VideoClient;
using video::VideoClientImage;

// The fake camera's pictures are 640 × 480; a layer is that box-scaled down.
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;

// One picture as the delegate got it: the camera frame its code names (-1 when the code cannot be
// read) and its PSNR-Y against the camera's pattern of that frame at the picture's size (-1 when
// not compared: no code, or a size the camera's is not a multiple of).
struct Picture {
    qint32 displayId = 0;
    quint32 profileId = 0;
    int64_t number = -1;
    double psnr = -1;
};

Picture lookAt(const VideoClientImage& image)
{
    Picture picture;
    const int width = image.width, height = image.height;
    const std::vector<uint8_t> luma = lumaOf(image);
    picture.number = cricket::ReadTestPatternNumber(luma.data(), width, width, height);
    const int factor = width > 0 ? kCameraWidth / width : 0;
    if (picture.number < 0 || factor < 1 || width * factor != kCameraWidth || height * factor != kCameraHeight)
        return picture;
    std::vector<uint8_t> reference(size_t(kCameraWidth) * kCameraHeight);
    cricket::DrawTestPatternLuma(reference.data(), kCameraWidth, uint32_t(picture.number), kCameraWidth, kCameraHeight);
    double sum = 0;
    uint64_t count = 0;
    for (int row = cricket::TestPatternCodeHeight(width); row < height; ++row)
        for (int x = 0; x < width; ++x) {
            int total = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                    total += reference[size_t(row * factor + j) * kCameraWidth + size_t(x * factor + i)];
            const int area = factor * factor;
            const double d = double(luma[size_t(row) * size_t(width) + size_t(x)]) - double((total + area / 2) / area);
            sum += d * d;
            ++count;
        }
    picture.psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
    return picture;
}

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
    QList<qint32> cleared;           // the displays of images without pixels, in order
    QMap<qint32, quint32> profileOn; // the profile of each display's last image, with pixels or not
    bool offMainThread = false;
    bool looking = false;          // while set, every picture is looked at
    std::vector<Picture> pictures; // looked at

    void didReceiveFrame(VideoClient*, const VideoClientImage& image, qint32 displayId, quint32 profileId, qint32,
                         quint32 videoId) override
    {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        profileOn[displayId] = profileId;
        if (image.isNull()) {
            cleared << displayId;
            return;
        }
        if (looking) {
            Picture picture = lookAt(image);
            picture.displayId = displayId;
            picture.profileId = profileId;
            pictures.push_back(picture);
        }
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
        // The library's own connection attempts: with the media server on loopback they gather on
        // loopback by themselves.
        CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory());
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
    const quint32 profileB = sendStreams.at(sessions[1]).front().profile_id();

    // B's camera at A's display 1, over five seconds of the camera's frames (the 75 from the next
    // one on): its pattern kept, and no more than one frame a second lost.
    viewerA->looking = true;
    const auto onDisplay1 = [&](const std::function<bool(const Picture&)>& match) {
        for (const Picture& picture : viewerA->pictures)
            if (picture.displayId == 1 && match(picture))
                return true;
        return false;
    };
    int64_t first = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            return onDisplay1([&](const Picture& picture) {
                first = picture.number + 1;
                return picture.number >= 0;
            });
        },
        30s));
    const int64_t end = first + 75;
    ASSERT_TRUE(
        waitUntil([&] { return onDisplay1([&](const Picture& picture) { return picture.number >= end; }); }, 60s));
    viewerA->looking = false;
    std::set<int64_t> numbers;
    double lowest = 99;
    size_t notCompared = 0, unreadable = 0, shown = 0, pending = 0;
    bool within = false;
    for (const Picture& picture : viewerA->pictures) {
        if (picture.displayId != 1)
            continue;
        EXPECT_EQ(picture.profileId, profileB);
        if (picture.number >= end)
            break;
        if (picture.number >= first) {
            within = true;
            numbers.insert(picture.number);
            // Unreadable pictures between two of the window's count as its frames.
            unreadable += pending;
            shown += pending + 1;
            pending = 0;
            if (picture.psnr < 0)
                ++notCompared;
            else
                lowest = std::min(lowest, picture.psnr);
        } else if (within && picture.number < 0) {
            // An encoder short of bits may leave a picture's code half updated: unreadable.
            ++pending;
        }
    }
    // The camera's frames keep coming: most of them shown. How many a second is a figure of
    // bench/video_e2e (a loaded machine drops some at the encoder's input and on the way).
    EXPECT_GE(numbers.size() + unreadable, 38u) << numbers.size() << " frames shown, " << unreadable << " unreadable";
    EXPECT_LE(unreadable * 5, shown);
    EXPECT_EQ(notCompared, 0u) << "every picture at a layer's size";
    EXPECT_GE(lowest, 35.0);
    RecordProperty("psnr_lowest", std::to_string(lowest));
    RecordProperty("frames_of_75", std::to_string(numbers.size() + unreadable));
    std::printf("B's camera at A: %zu of 75 camera frames shown (%zu with unreadable codes), lowest PSNR-Y %.1f dB\n",
                numbers.size() + unreadable, unreadable, lowest);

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

TEST_F(VideoClientEndToEndTest, ALeaversTileIsTakenByTheLastOne)
{
    // Two participants in the call before this client joins: its first choice takes both, one
    // tile each.
    ChildProcess b({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-b"});
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(b.waitForOutput("state connected 0", 30s)) << b.output();
    ChildProcess c({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-c"});
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.waitForOutput("state connected 0", 30s)) << c.output();
    ASSERT_TRUE(waitUntil([&] { return server.control().sendStreams().size() == 2; }, 30s));
    const auto sendStreams = server.control().sendStreams();
    ASSERT_FALSE(sendStreams.begin()->second.empty());
    ASSERT_FALSE(sendStreams.rbegin()->second.empty());
    // In the order of joining: B's, then C's.
    const quint32 profiles[2] = {sendStreams.begin()->second.front().profile_id(),
                                 sendStreams.rbegin()->second.front().profile_id()};
    auto viewer = std::make_shared<Viewer>();
    auto a = start(viewer, "token-a");
    // Each has a tile: pictures, or the paused state of a stream the bandwidth left out.
    const auto tiled = [&](qint32 display) {
        const quint32 profile = viewer->profileOn.value(display);
        return profile == profiles[0] || profile == profiles[1];
    };
    ASSERT_TRUE(waitUntil([&] { return tiled(1) && tiled(2) && viewer->framesOn(1) + viewer->framesOn(2) >= 10; }, 30s))
        << "profiles " << viewer->profileOn.value(1) << " and " << viewer->profileOn.value(2)
        << " on displays 1 and 2, " << viewer->framesOn(1) << " and " << viewer->framesOn(2) << " pictures; "
        << viewer->cleared.size() << " cleared; " << viewer->reports.join(",").toStdString();
    const quint32 first = viewer->profileOn.value(1), second = viewer->profileOn.value(2);
    ASSERT_NE(first, second);

    // The participant on display 1 leaves: the one on display 2 moves up, display 2 is cleared
    // and shows nothing more.
    const qsizetype clearedBefore = viewer->cleared.size();
    ChildProcess& leaver = first == profiles[0] ? b : c;
    leaver.send("stop\n");
    EXPECT_EQ(leaver.waitForExit(20s), 0) << leaver.output();
    int movedAt = -1;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (movedAt < 0 && viewer->displays.value(1).profileId == second)
                movedAt = viewer->framesOn(1);
            return movedAt >= 0 && viewer->framesOn(1) >= movedAt + 10
                && viewer->cleared.mid(clearedBefore).contains(2);
        },
        30s))
        << "display 1 shows profile " << viewer->displays.value(1).profileId << " (" << viewer->framesOn(1)
        << " pictures); displays cleared since: " << viewer->cleared.size() - clearedBefore;
    EXPECT_EQ(viewer->profileOn.value(1), second);
    const int onTwo = viewer->framesOn(2);
    const int onOne = viewer->framesOn(1);
    EXPECT_TRUE(waitUntil([&] { return viewer->framesOn(1) >= onOne + 10; }, 30s));
    EXPECT_EQ(viewer->framesOn(2), onTwo) << "no picture on display 2";
    EXPECT_FALSE(a->activeTracks().contains(2));

    ChildProcess& stayer = first == profiles[0] ? c : b;
    stayer.send("stop\n");
    EXPECT_EQ(stayer.waitForExit(20s), 0) << stayer.output();
    a->stop();
    EXPECT_TRUE(waitUntil([&] { return viewer->reports.contains("stopped"); }, 15s))
        << viewer->reports.join(",").toStdString();
}

} // namespace video_client_end_to_end_test
} // namespace kivo::test
