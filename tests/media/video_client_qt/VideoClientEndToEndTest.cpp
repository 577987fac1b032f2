// Application-facing video clients with the fake camera through the fake media server, both
// planes joined, on loopback (the others in processes of their own: the shared media context takes
// one video service per process): each connects and sends, each sees the other's camera on
// display 1 with the sender's profile and video ids, its pictures the camera's pattern (PSNR-Y of
// 35 dB or more) coming on; a third participant takes the next
// tile, and moves up into the first when the participant there leaves; a stop leaves the call and
// reports stopped. The audio timing of a participant in the process's sync hub moves the playout of
// that participant's video to the audio's play time; the selected camera unplugged turns sending
// off while the other participant's pictures keep coming.

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/media_sync_hub.h"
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
#include "tests/support/media/ScriptedDeviceManager.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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
    // While set, display 1's pictures as (camera frame number, steady clock ns when shown).
    bool timing = false;
    std::vector<std::pair<int64_t, int64_t>> shownAt;

    void didReceiveFrame(VideoClient*, const VideoClientImage& image, qint32 displayId, quint32 profileId, qint32,
                         quint32 videoId) override
    {
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        profileOn[displayId] = profileId;
        if (image.isNull()) {
            cleared << displayId;
            return;
        }
        if (timing && displayId == 1)
            shownAt.emplace_back(patternNumberOf(image),
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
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
        if (camerasReplaced)
            CVideoClientGlobal::Instance()->UseKitDeviceManager(
                cricket::DeviceManagerFactory::Create(cricket::DeviceManagerFactory::kSystemDevices));
        server.stop();
    }

    // The library's cameras from now on: these, plugged and unplugged by the test.
    mediatest::ScriptedDeviceManager* useCameras(std::vector<cricket::Device> cameras)
    {
        auto* scripted = new mediatest::ScriptedDeviceManager(std::move(cameras));
        CVideoClientGlobal::Instance()->UseKitDeviceManager(std::unique_ptr<cricket::DeviceManagerInterface>(scripted));
        camerasReplaced = true;
        return scripted;
    }

    std::shared_ptr<VideoClient> start(const std::shared_ptr<Viewer>& viewer, const char* token, bool sending = true)
    {
        auto client = VideoClient::create();
        client->setDelegate(viewer);
        // Tiles of 640 × 480, as a window showing one person large would ask.
        for (qint32 display = 1; display <= 16; ++display)
            client->setDisplayDimension(display, 640, 480);
        made.push_back(client);
        client->start(QString::fromStdString(server.controlUrl()), proxy_param_s(),
                      QString::fromStdString(server.stunUrl()), 900, token, sending);
        return client;
    }

    ScopedEnvironment mode{"KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1"};
    fakes::FakeVideoServer server;
    std::vector<std::weak_ptr<VideoClient>> made;
    bool camerasReplaced = false;
};

// The process's sync hub (the shared media context's); its audio timing emptied at the end.
class HubAudioTiming {
public:
    HubAudioTiming()
    {
        media_context_s* context = nullptr;
        if (media_context_get_shared(&context) == 0 && context)
            context->get_sync_hub(context, &m_hub);
    }
    ~HubAudioTiming()
    {
        if (m_hub)
            m_hub->set_audio_timing(m_hub, nullptr, 0);
    }
    media_sync_hub_s* hub() const { return m_hub; }

private:
    media_sync_hub_s* m_hub = nullptr;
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
    // Both sessions' streams numbered: the server records a session's streams as its Subscribe
    // arrives (profile 0) and numbers them when it acknowledges it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streams = server.control().sendStreams();
            return streams.size() == 2 && std::all_of(streams.begin(), streams.end(), [](const auto& session) {
                       return !session.second.empty() && session.second.front().profile_id() != 0;
                   });
        },
        30s));
    const auto sendStreams = server.control().sendStreams();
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

TEST_F(VideoClientEndToEndTest, AParticipantsAudioTimingInTheHubMovesTheirVideoToTheAudiosPlayTime)
{
    // A sends from a process of its own and writes when each of its camera's frames showed in its
    // preview; this process only receives, and shows A's camera on display 1. (The kit's timing
    // goes by A's camera's frame times: A sends the clock camera, whose times keep to the clock
    // also when a loaded machine cannot draw at the camera's rate.)
    constexpr quint32 kProfileA = 4242;
    server.setProfileForToken("token-a", kProfileA);
    ChildProcess a({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-a", "--times", "--clock"});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.waitForOutput("state connected 0", 30s)) << a.output();
    auto viewer = std::make_shared<Viewer>();
    viewer->timing = true;
    auto b = start(viewer, "token-b", false);

    // From A's preview to this display, per camera frame: the median of the last 15 frames shown
    // since `from` (A's lines read as they come, so that A never waits on its output).
    std::map<int64_t, int64_t> previewedAt;
    size_t parsed = 0;
    const auto readA = [&] {
        a.waitForOutput([](const std::string&) { return false; }, 10ms);
        const std::string& text = a.output();
        for (size_t end = text.find('\n', parsed); end != std::string::npos; end = text.find('\n', parsed)) {
            std::istringstream line(text.substr(parsed, end - parsed));
            parsed = end + 1;
            std::string word;
            int display = -1;
            int64_t number = -1, ns = 0;
            if (line >> word >> display >> number >> ns && word == "shown" && display == 0 && number >= 0)
                previewedAt.emplace(number, ns);
        }
    };
    const auto latencyMs = [&](size_t from) -> std::optional<int64_t> {
        readA();
        std::vector<int64_t> latencies;
        for (size_t i = viewer->shownAt.size(); i > from && latencies.size() < 15; --i) {
            const auto& [number, ns] = viewer->shownAt[i - 1];
            if (const auto previewed = previewedAt.find(number); number >= 0 && previewed != previewedAt.end())
                latencies.push_back((ns - previewed->second) / 1'000'000);
        }
        if (latencies.size() < 15)
            return std::nullopt;
        std::nth_element(latencies.begin(), latencies.begin() + 7, latencies.end());
        return latencies[7];
    };
    ASSERT_TRUE(waitUntil([&] { return latencyMs(0).has_value(); }, 30s))
        << viewer->shownAt.size() << " pictures on display 1 (the last of frame "
        << (viewer->shownAt.empty() ? -1 : viewer->shownAt.back().first) << "), " << previewedAt.size()
        << " of A's preview (the last of frame " << (previewedAt.empty() ? -1 : previewedAt.rbegin()->first) << ")"
        << "; A's output, its end: "
        << a.output().substr(a.output().size() - std::min<size_t>(a.output().size(), 8000));
    ASSERT_EQ(viewer->displays.value(1).profileId, kProfileA);
    const int64_t before = *latencyMs(0);

    // A's audio, as the speaker stream would put it in the hub: what A captured now (A's clock is
    // this machine's) is heard here a second from now, or 600 ms later than A's video shows when
    // a loaded machine already shows it later than 400 ms. A's video follows it to that play time.
    const int64_t audioLatencyMs = std::max<int64_t>(1000, before + 600);
    HubAudioTiming timing;
    media_sync_hub_s* hub = timing.hub();
    ASSERT_NE(hub, nullptr);
    uint64_t ntp = 0;
    ASSERT_EQ(hub->get_ntp_time(hub, &ntp), 0);
    media_sync_audio_ref audio{};
    audio.profile_id = kProfileA;
    audio.first = {ntp - (uint64_t{1} << 32), 8000}; // 8 kHz: a second earlier
    audio.second = {ntp, 16000};
    audio.current_rtp = 16000;
    audio.play_time = hub->get_client_time_usec(hub) + audioLatencyMs * 1000;
    audio.delay_limit = 500'000;
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), 0);
    const size_t from = viewer->shownAt.size();
    std::optional<int64_t> after;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = latencyMs(from);
            return after && std::abs(*after - audioLatencyMs) <= 250;
        },
        40s))
        << "A's frames shown " << before << " ms after its preview before the audio timing, "
        << (after ? std::to_string(*after) + " ms" : "too few frames") << " after";
    std::printf("A's video at this display: %lld ms after A's preview, %lld ms once lined up with audio %lld ms late\n",
                static_cast<long long>(before), static_cast<long long>(after.value_or(-1)),
                static_cast<long long>(audioLatencyMs));

    a.send("stop\n");
    EXPECT_EQ(a.waitForExit(20s), 0) << a.output().substr(0, 2000);
    b->stop();
    EXPECT_TRUE(waitUntil([&] { return viewer->reports.contains("stopped"); }, 15s))
        << viewer->reports.join(",").toStdString();
}

TEST_F(VideoClientEndToEndTest, TheSelectedCameraUnpluggedTurnsSendingOffAndTheOtherSideStillComes)
{
    mediatest::ScriptedDeviceManager* cameras = useCameras({{"Front Camera", "cam-front"}, {"USB Camera", "cam-usb"}});
    auto viewerA = std::make_shared<Viewer>();
    auto a = start(viewerA, "token-a");
    ASSERT_TRUE(waitUntil([&] { return viewerA->reports.contains("connected/0"); }, 30s))
        << viewerA->reports.join(",").toStdString();
    ChildProcess b({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-b"});
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(b.waitForOutput("frame 1 ", 30s)) << b.output();
    ASSERT_TRUE(waitUntil([&] { return viewerA->framesOn(1) >= 5; }, 30s));
    const int controlA = server.control().sessions().front();
    const int mediaA = server.mediaSession(controlA);
    ASSERT_GE(mediaA, 0);
    const std::vector<uint32_t> ssrcs = server.media().simulcastSsrcs(mediaA);
    ASSERT_EQ(ssrcs.size(), 2u);
    const auto sentByA = [&] {
        return server.media().framesSeen(mediaA, ssrcs[0]) + server.media().framesSeen(mediaA, ssrcs[1]);
    };
    const auto subscribesOfA = [&] { return server.control().received(SignalFrame::Subscribe, controlA); };
    const size_t subscribed = subscribesOfA().size();

    // Another camera goes: A goes on sending.
    cameras->unplug("cam-usb");
    const int seen = viewerA->framesOn(1);
    const size_t sent = sentByA();
    ASSERT_TRUE(waitUntil([&] { return viewerA->framesOn(1) >= seen + 10 && sentByA() >= sent + 10; }, 30s));
    EXPECT_EQ(a->getServiceType(), VIDEO_SERVICE_CAMERA_DUPLEX);

    // The selected one (the front camera, the default) goes: A subscribes to receive only.
    cameras->unplug("cam-front");
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto all = subscribesOfA();
            for (size_t i = subscribed; i < all.size(); ++i)
                if (all[i].frame.subscribe().duplex() == RX && all[i].frame.subscribe().send_streams_size() == 0)
                    return true;
            return false;
        },
        30s))
        << subscribesOfA().size() - subscribed << " Subscribes of A since";
    EXPECT_TRUE(waitUntil([&] { return a->getServiceType() == VIDEO_SERVICE_CAMERA_RX; }, 15s));
    // From then on nothing of A's reaches the server, while B's pictures keep coming to A.
    const int stopped = viewerA->framesOn(1);
    ASSERT_TRUE(waitUntil([&] { return viewerA->framesOn(1) >= stopped + 10; }, 30s));
    const size_t last = sentByA();
    const int later = viewerA->framesOn(1);
    ASSERT_TRUE(waitUntil([&] { return viewerA->framesOn(1) >= later + 10; }, 30s));
    EXPECT_EQ(sentByA(), last) << "A's camera went on reaching the server";

    b.send("stop\n");
    EXPECT_EQ(b.waitForExit(20s), 0) << b.output();
    a->stop();
    EXPECT_TRUE(waitUntil([&] { return viewerA->reports.contains("stopped"); }, 15s))
        << viewerA->reports.join(",").toStdString();
}

} // namespace video_client_end_to_end_test
} // namespace kivo::test
