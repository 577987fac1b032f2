#include "media/media_client/video_client/video_client_impl.h"

#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/ssl.h"
#include "media/media_client/video_client/video_service.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "tests/fakes/media_server/FakeControlPlane.h"
#include "tests/fakes/media_server/FakeMediaServer.h"
#include "tests/media/video_client/VideoTestSupport.h"
#include "tests/support/media/ScriptedDeviceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace video_client_impl_test {

using fakes::ControlMessage;
using fakes::FakeControlPlane;
using fakes::FakeMediaServer;
using fakes::SubscribeAnswer;
using namespace std::chrono_literals;
using Report = std::tuple<int32_t, uint32_t, uint32_t>; // service state, error, control status

// The bound of each wait on the road from start to Connected, and the services' goal time-out in
// these tests. Under the thread sanitizer on two loaded cores a step of that road takes seconds of
// its own (setting the local description waits for the camera's thread, busy with the
// instrumented copies of its frames, to restart the capture: 10 to 13 s were seen) and the whole
// road over 20 s; the product's 10 s goal time-out would then reset the signaler half-way, which
// these tests (they send the first Index by hand, to the first session) do not follow. The goal
// time-out's own behaviour is VideoServiceTest's.
constexpr std::chrono::seconds kConnectBound = 60s;

// Waits, within a bound, until the condition holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The service's reports and the frames the application gets, per display.
class Application {
public:
    Application()
    {
        observer.ctx = this;
        renderer.ctx = this;
    }

    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    bool waitForReport(const std::function<bool(const Report&)>& match, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const Report& r : m_reports)
                if (match(r))
                    return true;
            return false;
        });
    }
    bool waitForState(int32_t state, std::chrono::milliseconds limit = 20s)
    {
        return waitForReport([&](const Report& r) { return std::get<0>(r) == state; }, limit);
    }
    // Frames of a display: (pause type, bytes) of each call.
    std::vector<std::pair<uint32_t, size_t>> frames(uint32_t display)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames[display];
    }
    void setWantHd(bool hd) { m_wantHd = hd; }

    video_client_observer_s observer = {&Application::state, &Application::camera, nullptr};
    video_client_renderer_s renderer = {&Application::render, nullptr, nullptr};

private:
    static void state(video_client_observer_s* o, int32_t state, uint32_t error, uint32_t control)
    {
        auto* self = static_cast<Application*>(o->ctx);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_reports.emplace_back(state, error, control);
        self->m_changed.notify_all();
    }
    static void camera(video_client_observer_s*, bool) { }
    static void render(void* ctx, const video_client_frame_info_s* info, const uint8_t*, size_t length, int*, int*,
                       int* hd)
    {
        auto* self = static_cast<Application*>(ctx);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_frames[info->display_id].emplace_back(info->pause_type, length);
        if (self->m_wantHd)
            *hd = 1;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    std::map<uint32_t, std::vector<std::pair<uint32_t, size_t>>> m_frames;
    std::atomic<bool> m_wantHd{false};
};

// A stream of the Index: stream id, group (= profile) and bitrate.
StreamDescriptor source(uint32_t streamId, uint32_t group, uint32_t kbps = 600)
{
    StreamDescriptor stream;
    stream.set_stream_id(streamId);
    stream.set_group_id(group);
    stream.set_profile_id(group);
    stream.set_max_bitrate_kbps(kbps);
    return stream;
}

IndexFrame indexOf(const std::vector<StreamDescriptor>& sources)
{
    IndexFrame index;
    for (const StreamDescriptor& s : sources)
        *index.add_sources() = s;
    return index;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class VideoClientImplTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ssl_initialize();
        async_websocket_initialize();
    }
    static void TearDownTestSuite()
    {
        async_websocket_terminate();
        ssl_terminate();
    }
    void SetUp() override
    {
        ASSERT_TRUE(control.start());
        ASSERT_TRUE(media.start());
        control.setIndexAfterSubscribe(false);
        // The media plane answers each offer: a session per Subscribe of a control session.
        control.setSdpAnswerer([this](int session, const std::string& offer) {
            std::lock_guard<std::mutex> lock(m_mutex);
            FakeMediaServer::AnswerOptions options;
            options.tracks = announced;
            const auto known = mediaSessions.find(session);
            if (known != mediaSessions.end())
                return media.answerAgain(known->second, offer, options);
            const int index = media.sessions();
            const std::string answer = media.answer(offer, options);
            mediaSessions[session] = index;
            return answer;
        });
    }
    void TearDown() override
    {
        if (service)
            video_service_destroy(service);
        service = nullptr;
        if (sender)
            video_service_destroy(sender);
        sender = nullptr;
        for (media_context_s* context : contexts)
            media_context_destroy(context);
        if (HasFailure())
            for (const auto& line : log.lines())
                std::cerr << line.second;
        control.stop();
        media.stop();
    }

    // A service on the control plane whose attempts gather on loopback only, with the fake camera
    // unless a test media mode of 0 is given.
    void make(uint32_t type, uint32_t testMediaMode = 1, CVideoCaptureDeviceManager* cameras = nullptr)
    {
        service = makeService(type, app, testMediaMode, cameras);
    }
    video_client_s* makeService(uint32_t type, Application& to, uint32_t testMediaMode = 1,
                                CVideoCaptureDeviceManager* cameras = nullptr)
    {
        url = control.url();
        stun = media.stunUri();
        params.service_type = type;
        params.call_id = 7;
        params.control_url = url.c_str();
        params.token = "token";
        params.ice_server_conf = stun.c_str();
        params.test_media_mode = testMediaMode;
        CVideoServiceDeps deps;
        // A context of its own: one service takes six of a context's eight listener slots.
        media_context_s* context = nullptr;
        EXPECT_EQ(media_context_create(&context), 0);
        contexts.push_back(context);
        deps.mediaContext = context;
        deps.devices = cameras ? cameras : &devices;
        deps.implFactory = CVideoClientImpl::Factory([](int flag) {
            auto factory = webrtc::CreatePeerConnectionFactory(flag);
            if (factory)
                factory->SetOptions({{"127.0.0.1"}});
            return factory;
        });
        video_client_s* made = nullptr;
        EXPECT_EQ(video_service_create(&made, &params, &to.observer, &to.renderer, &videotest::VideoLogCapture::collect,
                                       &log, deps),
                  0);
        if (made)
            made->goal_timeout_seconds = static_cast<int32_t>(kConnectBound.count());
        return made;
    }
    // The receiver of a sender's camera (forwarded to it), its application asking for the HD mode
    // on every frame, once it has offered its one HD layer: its control session, media session and own two
    // layers' SSRCs.
    struct HdReceiver {
        int id = 0;
        int session = -1;
        std::vector<uint32_t> own;
    };
    void receiveASendersCameraInHd(HdReceiver& hd)
    {
        sender = makeService(VIDEO_SERVICE_CAMERA_TX, senderApp);
        const int from = mediaSession(connect(sender, senderApp));
        ASSERT_GE(from, 0);
        const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(from);
        ASSERT_EQ(ssrcs.size(), 2u);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            announced = {{ssrcs[0], "remote_stream", "remote_a"}};
        }
        SubscribeAnswer answer;
        TrackMapping mapping;
        mapping.set_stream_id(500);
        mapping.set_ssrc(ssrcs[0]);
        mapping.set_track_label("remote_a");
        answer.tracks = {mapping};
        control.setSubscribeAnswer(answer);
        app.setWantHd(true);
        make(VIDEO_SERVICE_CAMERA_DUPLEX);
        hd.id = connect(indexOf({source(500, 7)}));
        hd.session = mediaSession(hd.id);
        ASSERT_GE(hd.session, 0);
        hd.own = media.simulcastSsrcs(hd.session);
        ASSERT_EQ(hd.own.size(), 2u);
        media.forward(from, hd.session);
        // HD: a new offer of one layer at 30 frames a second.
        ASSERT_TRUE(waitForSubscribe(
            [](const SubscribeFrame& s) { return s.send_streams_size() == 1 && s.send_streams(0).framerate() == 30; },
            1));
    }
    // Start, join, the first Index and the road to Connected; the control session.
    int connect(const IndexFrame& first = IndexFrame()) { return connect(service, app, first); }
    int connect(video_client_s* s, Application& to, const IndexFrame& first = IndexFrame())
    {
        const size_t before = control.sessions().size();
        EXPECT_EQ(video_service_start(s), 0);
        EXPECT_TRUE(control.waitForSessions(before + 1, kConnectBound));
        if (control.sessions().size() <= before)
            return 0;
        const int id = control.sessions().back();
        EXPECT_TRUE(control.waitForFrames(SignalFrame::Join, 1, id, kConnectBound));
        EXPECT_TRUE(eventually([&] { return s->state == VIDEO_STATE_JOINED; }, kConnectBound));
        EXPECT_TRUE(control.sendIndex(id, first));
        EXPECT_TRUE(to.waitForState(VIDEO_SERVICE_STATE_CONNECTED, kConnectBound));
        EXPECT_TRUE(eventually([&] { return s->state == VIDEO_STATE_CONNECTED; }, kConnectBound));
        return id;
    }
    std::vector<ControlMessage> subscribes() { return control.received(SignalFrame::Subscribe); }
    // The capturers started so far, by every service of the test (a sender's too: they share the
    // log): each service starts one on its way to Connected, then one more per camera change.
    size_t capturerStarts() const { return log.containing("starting capturer at mode").size(); }
    // Waits for a Subscribe that matches, beyond the first `after`.
    bool waitForSubscribe(const std::function<bool(const SubscribeFrame&)>& match, size_t after = 0)
    {
        return eventually([&] {
            const auto all = subscribes();
            for (size_t i = after; i < all.size(); ++i)
                if (match(all[i].frame.subscribe()))
                    return true;
            return false;
        });
    }
    int mediaSession(int controlSession)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = mediaSessions.find(controlSession);
        return known == mediaSessions.end() ? -1 : known->second;
    }

    videotest::VideoLogCapture log;
    FakeControlPlane control;
    FakeMediaServer media;
    std::string url;
    std::string stun;
    mediatest::ScriptedDeviceManager* kitCameras = new mediatest::ScriptedDeviceManager();
    CVideoCaptureDeviceManager devices{std::unique_ptr<mediatest::ScriptedDeviceManager>(kitCameras)};
    video_client_params_s params{};
    Application app;
    video_client_s* service = nullptr;
    std::vector<media_context_s*> contexts;
    Application senderApp;
    video_client_s* sender = nullptr;
    std::vector<FakeMediaServer::AnnouncedTrack> announced; // with m_mutex once running
    std::mutex m_mutex;
    std::map<int, int> mediaSessions; // control session → media session
};

// The sizes, bitrates and modes of the sending settings.

TEST(VideoClientImplSettings, OutputSizesSwapOnlyTheConferenceModesWhenPortrait)
{
    struct Case {
        int32_t mode;
        bool portrait;
        int32_t width, height;
    } cases[] = {{1, false, 640, 480}, {1, true, 480, 640}, {2, false, 320, 240},
                 {2, true, 240, 320},  {3, true, 160, 120}, {4, true, 320, 240},
                 {5, true, 640, 480},  {6, true, 960, 720}, {0, false, 160, 120}};
    for (const Case& c : cases) {
        int32_t w = 0;
        int32_t h = 0;
        CVideoClientImpl::OutputSize(c.mode, c.portrait, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.mode << " " << c.portrait;
    }
}

TEST(VideoClientImplSettings, ConferenceBitrateFollowsTheParticipants)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 600}, {2, 600}, {3, 400}, {4, 400}, {5, 134}, {9, 134}};
    for (const auto& [n, kbps] : cases)
        EXPECT_EQ(CVideoClientImpl::ConferenceBitrateKbps(n), kbps) << n;
}

TEST(VideoClientImplSettings, HdModeIsTheSmallerOfDisplayAndBandwidth)
{
    struct Case {
        uint32_t width, height;
        uint64_t kbps;
        int32_t display, mode;
        uint32_t bitrate;
    } cases[] = {
        // A 1280x720 wish: w = 960, display mode 6; 700 kbps allows only mode 5, the bitrate stays 6's.
        {1280, 720, 700, 6, 5, 1400},
        // The starting estimate of 1000 kbps is above 800: mode 6.
        {1280, 720, 1000, 6, 6, 1400},
        {640, 480, 2000, 5, 5, 600},
        {320, 240, 2000, 4, 4, 134},
        {160, 120, 2000, 3, 3, 50},
        {0, 0, 2000, 3, 3, 50},
        // No estimate counts as 2400 kbps.
        {1280, 720, 0, 6, 6, 1400},
        {1280, 720, 299, 6, 4, 1400},
        {1280, 720, 119, 6, 3, 1400},
        // 480 between 320 and 640: 640 is nearer by ratio (0.75 against 0.67).
        {480, 360, 2000, 5, 5, 600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVideoClientImpl::DisplayModeFor(c.width, c.height), c.display) << c.width << "x" << c.height;
        EXPECT_EQ(CVideoClientImpl::HdModeFor(c.width, c.height, c.kbps, 1.0), c.mode) << c.width << " " << c.kbps;
        EXPECT_EQ(CVideoClientImpl::DisplayBitrateKbps(CVideoClientImpl::DisplayModeFor(c.width, c.height)), c.bitrate);
    }
}

TEST(VideoClientImplSettings, EstimatesChangeTheHdModeOnlyFifteenPercentPastAThreshold)
{
    struct Case {
        int32_t current;
        uint64_t kbps;
        int32_t next;
    } cases[] = {
        {5, 850, 5},  {5, 919, 5}, {5, 920, 6}, // up past 800 only from 920
        {6, 790, 6},  {6, 680, 6}, {6, 679, 5}, // down past 800 only below 680
        {5, 290, 5},  {5, 255, 5}, {5, 254, 4}, // down past 300 only below 255
        {4, 340, 4},  {4, 345, 5},              // up past 300 only from 345
        {6, 1000, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVideoClientImpl::AdaptedHdMode(c.current, 1280, 720, c.kbps), c.next) << c.current << " " << c.kbps;
}

// End to end through the fake media server's two planes, with the kit's peer connection.

TEST_F(VideoClientImplTest, TheFirstSubscribeCarriesEveryGatheredCandidateAndLaterOnesFollow)
{
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    const int id = connect();
    ASSERT_GE(subscribes().size(), 1u);
    const std::string first = subscribes()[0].frame.subscribe().sdp_offer();
    // The host candidate on loopback and the server-reflexive one the STUN server gave.
    EXPECT_GE(count(first, "typ host"), 1u) << first;
    EXPECT_GE(count(first, "typ srflx"), 1u) << first;
    EXPECT_GE(media.stunRequests(), 1);
    // ICE connects to the media plane, and the fake camera's layers arrive there.
    const int session = mediaSession(id);
    ASSERT_GE(session, 0);
    EXPECT_TRUE(eventually([&] { return media.session(session).connected; }));
    const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(session);
    ASSERT_EQ(ssrcs.size(), 2u);
    EXPECT_TRUE(
        eventually([&] { return media.framesSeen(session, ssrcs[0]) > 3 && media.framesSeen(session, ssrcs[1]) > 3; }));

    // A changed Index makes a new subscription, sent once its description is set.
    const size_t before = subscribes().size();
    ASSERT_TRUE(control.sendIndex(id, indexOf({source(300, 3)})));
    EXPECT_TRUE(waitForSubscribe(
        [](const SubscribeFrame& s) { return s.receive_stream_ids_size() == 1 && s.receive_stream_ids(0) == 300; },
        before));
    // Gathering ended once, before the first Subscribe: the later one did not wait for it.
    EXPECT_EQ(log.containing("handling event IceCompleted").size(), 1u);
}

TEST_F(VideoClientImplTest, DuplexAndDirectionFollowTheCapabilities)
{
    struct Case {
        uint32_t type;
        StreamServiceType duplex;
        int sendStreams;
        const char* direction;
    } cases[] = {{VIDEO_SERVICE_CAMERA_RX, RX, 0, "a=recvonly"},
                 {VIDEO_SERVICE_CAMERA_TX, TX, 2, "a=sendonly"},
                 {VIDEO_SERVICE_CAMERA_DUPLEX, DUPLEX, 2, "a=sendrecv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const size_t before = subscribes().size();
        make(c.type);
        EXPECT_EQ(video_service_start(service), 0);
        ASSERT_TRUE(control.waitForSessions(before + 1, kConnectBound));
        const int id = control.sessions().back();
        ASSERT_TRUE(control.waitForFrames(SignalFrame::Join, 1, id, kConnectBound));
        ASSERT_TRUE(eventually([&] { return service->state == VIDEO_STATE_JOINED; }, kConnectBound));
        ASSERT_TRUE(control.sendIndex(id, IndexFrame()));
        ASSERT_TRUE(control.waitForFrames(SignalFrame::Subscribe, 1, id, kConnectBound));
        const SubscribeFrame s = control.received(SignalFrame::Subscribe, id)[0].frame.subscribe();
        EXPECT_EQ(s.duplex(), c.duplex);
        EXPECT_EQ(s.send_streams_size(), c.sendStreams);
        EXPECT_EQ(count(s.sdp_offer(), c.direction), 1u) << s.sdp_offer();
        EXPECT_TRUE(app.waitForState(VIDEO_SERVICE_STATE_CONNECTED, kConnectBound));
        video_service_destroy(service);
        service = nullptr;
    }
}

TEST_F(VideoClientImplTest, LocalPauseAndResumeNameTheAllocatedStreams)
{
    SubscribeAnswer answer;
    StreamAllocation high;
    high.set_track_label("video_cameralabel");
    high.set_stream_id(101);
    StreamAllocation low = high;
    low.set_stream_id(102);
    answer.allocations = {high, low};
    control.setSubscribeAnswer(answer);
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    const int id = connect();
    ASSERT_TRUE(log.waitFor("local stream allocation: video_id: 102 label: video_cameralabel", 20s));
    // The preview shows the camera.
    EXPECT_TRUE(eventually([&] { return !app.frames(0).empty(); }));

    ASSERT_EQ(video_service_set_local_pause(service, true), 0);
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Pause, 1, id, 20s));
    const auto pause = control.received(SignalFrame::Pause, id)[0].frame.pause_resume();
    EXPECT_EQ(std::vector<uint32_t>(pause.stream_ids().begin(), pause.stream_ids().end()),
              (std::vector<uint32_t>{101, 102}));
    // The preview turns grey: a frame marked with the local pause.
    EXPECT_TRUE(eventually([&] {
        for (const auto& [type, bytes] : app.frames(0))
            if (type == 1 && bytes > 0)
                return true;
        return false;
    }));
    EXPECT_TRUE(eventually([&] { return video_service_get_local_pause(service); }));

    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(video_service_set_local_pause(service, false), 0);
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Resume, 1, id, 20s));
    // The track is enabled 500 ms before the resume goes out.
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, 500ms);
    const auto resume = control.received(SignalFrame::Resume, id)[0].frame.pause_resume();
    EXPECT_EQ(std::vector<uint32_t>(resume.stream_ids().begin(), resume.stream_ids().end()),
              (std::vector<uint32_t>{101, 102}));
    const auto lines = log.lines();
    size_t paused = lines.size();
    size_t resumedAt = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (paused == lines.size() && lines[i].second.find("Local video paused") != std::string::npos)
            paused = i;
        if (lines[i].second.find("Local video resumed") != std::string::npos)
            resumedAt = i;
    }
    EXPECT_LT(paused, resumedAt);
    // The next offer's send streams carry the allocated ids.
    const size_t before = subscribes().size();
    ASSERT_TRUE(control.sendIndex(id, indexOf({source(300, 3)})));
    ASSERT_TRUE(waitForSubscribe([](const SubscribeFrame& s) { return s.send_streams_size() == 2; }, before));
    const SubscribeFrame next = subscribes().back().frame.subscribe();
    EXPECT_EQ(next.send_streams(0).stream_id(), 101u);
    EXPECT_EQ(next.send_streams(1).stream_id(), 102u);
}

TEST_F(VideoClientImplTest, TheBitrateLadderFollowsTheParticipantsInTheSubscribeAndOnTheWire)
{
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    media.setDecoding(640, 480, 15);
    const int id = connect();
    const int session = mediaSession(id);
    ASSERT_GE(session, 0);
    struct Step {
        int remoteGroups;
        uint32_t kbps;
        const char* resolution;
    } steps[] = {{1, 600, "output resolution set to 640x480"},
                 {2, 400, nullptr},
                 {3, 400, nullptr},
                 {4, 134, "output resolution set to 320x240"}};
    uint32_t next = 1000;
    std::vector<StreamDescriptor> sources;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.remoteGroups);
        while (static_cast<int>(sources.size()) < step.remoteGroups) {
            sources.push_back(source(next, next));
            ++next;
        }
        const size_t before = subscribes().size();
        ASSERT_TRUE(control.sendIndex(id, indexOf(sources)));
        ASSERT_TRUE(waitForSubscribe(
            [&](const SubscribeFrame& s) {
                return s.send_streams_size() == 2 && s.send_streams(0).max_bitrate_kbps() == step.kbps
                    && s.send_streams(1).max_bitrate_kbps() == 50;
            },
            before));
        if (step.resolution) {
            EXPECT_TRUE(log.waitFor(step.resolution, 20s));
        }
    }
    // Five participants: the high layer goes out at 320x240.
    const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(session);
    ASSERT_FALSE(ssrcs.empty());
    EXPECT_TRUE(eventually([&] { return media.decoded(session, ssrcs[0]).sizes.count({320, 240}) > 0; }, 20s));
    EXPECT_TRUE(log.waitFor("set sending bitrate 134000", 20s));
}

TEST_F(VideoClientImplTest, TestMediaModeTwoOffersOneLayer)
{
    make(VIDEO_SERVICE_CAMERA_DUPLEX, 2);
    const int id = connect();
    const SubscribeFrame s = control.received(SignalFrame::Subscribe, id)[0].frame.subscribe();
    ASSERT_EQ(s.send_streams_size(), 1);
    EXPECT_EQ(s.send_streams(0).max_bitrate_kbps(), 600u);
    EXPECT_EQ(count(s.sdp_offer(), "a=ssrc-group:SIM"), 0u) << s.sdp_offer();
}

TEST_F(VideoClientImplTest, RemotePauseBlanksTheTileAndResumeAsksForAKeyFrame)
{
    // A sender's camera, forwarded by the media plane to a receiver that knows it as stream 500.
    sender = makeService(VIDEO_SERVICE_CAMERA_TX, senderApp);
    const int senderId = connect(sender, senderApp);
    const int from = mediaSession(senderId);
    ASSERT_GE(from, 0);
    const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(from);
    ASSERT_EQ(ssrcs.size(), 2u);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        announced = {{ssrcs[0], "remote_stream", "remote_a"}};
    }
    SubscribeAnswer answer;
    TrackMapping mapping;
    mapping.set_stream_id(500);
    mapping.set_ssrc(ssrcs[0]);
    mapping.set_track_label("remote_a");
    answer.tracks = {mapping};
    control.setSubscribeAnswer(answer);
    make(VIDEO_SERVICE_CAMERA_RX);
    const int id = connect(indexOf({source(500, 7)}));
    const int session = mediaSession(id);
    ASSERT_GE(session, 0);
    media.forward(from, session);
    // The sender's pictures reach display 1 with its ids.
    ASSERT_TRUE(eventually([&] { return app.frames(1).size() > 3; }));

    ASSERT_EQ(video_service_set_remote_pause(service, 500, true), 0);
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Pause, 1, id, 20s));
    const auto pause = control.received(SignalFrame::Pause, id)[0].frame.pause_resume();
    ASSERT_EQ(pause.stream_ids_size(), 1);
    EXPECT_EQ(pause.stream_ids(0), 500u);
    EXPECT_TRUE(log.waitFor("setting remote track pause; id=500 type=2 paused=1", 20s));
    // A blank frame marked as paused by the user, and no picture after it.
    EXPECT_TRUE(eventually([&] {
        for (const auto& [type, bytes] : app.frames(1))
            if (type == 2 && bytes > 0)
                return true;
        return false;
    }));

    const uint64_t plis = media.session(session).plis;
    ASSERT_EQ(video_service_set_remote_pause(service, 500, false), 0);
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Resume, 1, id, 20s));
    EXPECT_TRUE(eventually([&] { return media.session(session).plis > plis; }));

    // An id no remote track has: 51 reported with the connected state.
    ASSERT_EQ(video_service_set_remote_pause(service, 999, true), 0);
    EXPECT_TRUE(app.waitForReport(
        [](const Report& r) { return std::get<0>(r) == VIDEO_SERVICE_STATE_CONNECTED && std::get<1>(r) == 51; }));
}

TEST_F(VideoClientImplTest, AnHdWishAtLowBandwidthSendsASmallerSizeAtTheDisplaysBitrate)
{
    // The receiver shows a sender's camera; its application asks for the HD mode on every frame.
    HdReceiver hd;
    receiveASendersCameraInHd(hd);
    if (HasFatalFailure())
        return;
    const int id = hd.id;
    const int session = hd.session;
    const std::vector<uint32_t>& own = hd.own;
    // The send estimate falls to 700 kbps, then the server wishes 1280x720 of this client. The
    // client takes the estimate in its statistics step before it sends the sample, so two samples
    // in range sent in HD mode tell that it holds it.
    const size_t inHd = control.received(SignalFrame::Stats, id).size();
    media.setRemb(session, 700'000);
    ASSERT_TRUE(eventually(
        [&] {
            const auto stats = control.received(SignalFrame::Stats, id);
            if (stats.size() < inHd + 2)
                return false;
            for (size_t i = stats.size() - 2; i < stats.size(); ++i) {
                const uint64_t txest = stats[i].frame.stats_sample().txest();
                if (txest <= 300'000 || txest >= 800'000)
                    return false;
            }
            return true;
        },
        30s));
    ClientInfoFrame wish;
    wish.set_group_id(1);
    wish.set_width(1280);
    wish.set_height(720);
    ASSERT_TRUE(control.sendClientInfo(id, wish));
    EXPECT_TRUE(log.waitFor("get clientinfo msg: [1 1280 720]", 20s));
    EXPECT_TRUE(log.waitFor("hd max sending bitrate set to 1400 kbps", 20s));
    EXPECT_TRUE(log.containing("hd output resolution set to 960x720").empty());
    const auto sizes = log.containing("hd output resolution set to ");
    ASSERT_FALSE(sizes.empty());
    EXPECT_NE(sizes.back().second.find("640x480 fps: 30"), std::string::npos) << sizes.back().second;

    // On the wire: the one HD layer goes on on the first SSRC; the small layer sends no more.
    const size_t top = media.framesSeen(session, own[0]), small = media.framesSeen(session, own[1]);
    EXPECT_TRUE(eventually([&] { return media.framesSeen(session, own[0]) >= top + 15; }, 60s))
        << top << " frames, then " << media.framesSeen(session, own[0]);
    EXPECT_EQ(media.framesSeen(session, own[1]), small);
    EXPECT_TRUE(log.containing("number of layers aren't set correctly for sdp").empty());
}

TEST_F(VideoClientImplTest, ACameraChangeMidCallKeepsThePicturesComingOnTheSameSsrcs)
{
    make(VIDEO_SERVICE_CAMERA_TX);
    const int session = mediaSession(connect());
    ASSERT_GE(session, 0);
    const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(session);
    ASSERT_EQ(ssrcs.size(), 2u);
    auto framesOn = [&](size_t layer) { return media.framesSeen(session, ssrcs[layer]); };
    ASSERT_TRUE(eventually([&] { return framesOn(0) >= 10 && framesOn(1) >= 10; }, 30s));

    // Another camera chosen mid-call: the service stops its capturer and starts a new one.
    const size_t starts = capturerStarts();
    ASSERT_EQ(video_service_set_capture_device(service, "another"), 0);
    ASSERT_TRUE(eventually([&] { return capturerStarts() == starts + 1; }));
    const size_t top = framesOn(0), small = framesOn(1);
    EXPECT_TRUE(eventually([&] { return framesOn(0) >= top + 15 && framesOn(1) >= small + 15; }, 30s))
        << framesOn(0) << " and " << framesOn(1) << " frames";
    const auto record = media.session(session);
    EXPECT_EQ(record.ssrcs.size(), 2u);
    EXPECT_EQ(record.foreignPackets, 0u);
    EXPECT_TRUE(log.containing("failed to restart capturer").empty());
}

TEST_F(VideoClientImplTest, ACameraChangeWhilePausedKeepsSendingBlack)
{
    make(VIDEO_SERVICE_CAMERA_TX);
    const int id = connect();
    const int session = mediaSession(id);
    ASSERT_GE(session, 0);
    const std::vector<uint32_t> ssrcs = media.simulcastSsrcs(session);
    ASSERT_EQ(ssrcs.size(), 2u);
    media.setDecoding(640, 480, 15);
    ASSERT_EQ(video_service_set_local_pause(service, true), 0);
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Pause, 1, id, 20s));
    // The disabled track sends black: flat pictures once a key frame has cleared the camera's
    // picture (at the paused bitrate the encoder gets there slowly otherwise).
    const size_t pausedAt = media.framesSeen(session, ssrcs[0]);
    ASSERT_TRUE(eventually([&] { return media.framesSeen(session, ssrcs[0]) >= pausedAt + 15; }, 30s));
    media.requestKeyFrame(session, ssrcs[0]);
    ASSERT_TRUE(eventually([&] { return media.decoded(session, ssrcs[0]).flatFrames >= 5; }, 30s)) << [&] {
        const auto stats = media.decoded(session, ssrcs[0]);
        return std::to_string(stats.frames) + " decoded, " + std::to_string(stats.flatFrames) + " flat";
    }();

    // Another camera while paused: its pictures do not go out either.
    const size_t starts = capturerStarts();
    ASSERT_EQ(video_service_set_capture_device(service, "another"), 0);
    ASSERT_TRUE(eventually([&] { return capturerStarts() == starts + 1; }));
    const size_t from = media.decoded(session, ssrcs[0]).pictures.size();
    ASSERT_TRUE(eventually([&] { return media.decoded(session, ssrcs[0]).pictures.size() >= from + 15; }, 60s));
    const auto pictures = media.decoded(session, ssrcs[0]).pictures;
    size_t camera = 0;
    for (size_t i = from; i < pictures.size(); ++i)
        camera += pictures[i].flat ? 0 : 1;
    EXPECT_EQ(camera, 0u) << "of " << pictures.size() - from << " pictures since the change";
    EXPECT_TRUE(video_service_get_local_pause(service));

    // Resumed: the new camera's pictures.
    ASSERT_EQ(video_service_set_local_pause(service, false), 0);
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = media.decoded(session, ssrcs[0]).pictures;
            return std::any_of(now.begin() + std::ptrdiff_t(pictures.size()), now.end(),
                               [](const auto& picture) { return !picture.flat; });
        },
        30s));
}

TEST_F(VideoClientImplTest, ACameraChangeInHdModeCapturesAtTheHdSizeAgain)
{
    // As above: the receiver of a sender's camera, its application asking for the HD mode.
    HdReceiver hd;
    receiveASendersCameraInHd(hd);
    if (HasFatalFailure())
        return;
    const int id = hd.id;
    const int session = hd.session;
    const std::vector<uint32_t>& own = hd.own;
    // Connected again in HD mode (two statistics samples sent since), a 1280x720 wish and plenty
    // of bandwidth: once the estimate has risen, 960x720 sent, captured at 1280x720.
    const size_t inHd = control.received(SignalFrame::Stats, id).size();
    ASSERT_TRUE(eventually([&] { return control.received(SignalFrame::Stats, id).size() >= inHd + 2; }, 30s));
    media.setRemb(session, 3'000'000);
    ClientInfoFrame wish;
    wish.set_group_id(1);
    wish.set_width(1280);
    wish.set_height(720);
    ASSERT_TRUE(control.sendClientInfo(id, wish));
    ASSERT_TRUE(log.waitFor("hd max sending bitrate set to 1400 kbps", 20s));
    ASSERT_TRUE(log.waitFor("hd output resolution set to 960x720 fps: 30", 60s));
    constexpr size_t kHdCapture = 1280 * 720 * 4;
    const auto previewOf = [&](size_t bytes, size_t after) {
        return eventually(
            [&] {
                const auto preview = app.frames(0);
                size_t matching = 0;
                for (size_t i = after; i < preview.size(); ++i)
                    matching += preview[i].second == bytes ? 1 : 0;
                return matching >= 5;
            },
            30s);
    };
    ASSERT_TRUE(previewOf(kHdCapture, 0));

    // Another camera: the new one captures at the HD size too, and its pictures keep coming. The
    // sender's start is in the log as well, so the receiver's restart is one start past those seen
    // here. The old camera is stopped and its preview detached before the new one starts: the
    // pictures counted from then on are the new camera's.
    const size_t starts = capturerStarts();
    ASSERT_EQ(video_service_set_capture_device(service, "another"), 0);
    ASSERT_TRUE(eventually([&] { return capturerStarts() == starts + 1; }));
    const size_t before = app.frames(0).size();
    const size_t top = media.framesSeen(session, own[0]);
    EXPECT_TRUE(previewOf(kHdCapture, before))
        << "the new camera's last preview picture: "
        << (app.frames(0).size() > before ? app.frames(0).back().second : 0) << " bytes";
    EXPECT_TRUE(eventually([&] { return media.framesSeen(session, own[0]) >= top + 15; }, 60s));
    EXPECT_TRUE(log.containing("failed to restart capturer").empty());
}

TEST_F(VideoClientImplTest, AnAnswerMissingOrUnparsableFailsTheService)
{
    const std::pair<SubscribeAnswer::Sdp, uint32_t> cases[] = {{SubscribeAnswer::Sdp::None, 17},
                                                               {SubscribeAnswer::Sdp::Garbage, 38}};
    for (const auto& [sdp, error] : cases) {
        SCOPED_TRACE(error);
        SubscribeAnswer answer;
        answer.sdp = sdp;
        control.setSubscribeAnswer(answer);
        make(VIDEO_SERVICE_CAMERA_DUPLEX);
        EXPECT_EQ(video_service_start(service), 0);
        ASSERT_TRUE(eventually([&] { return service->state == VIDEO_STATE_JOINED; }, kConnectBound));
        ASSERT_TRUE(control.sendIndex(control.sessions().back(), IndexFrame()));
        EXPECT_TRUE(app.waitForReport(
            [&](const Report& r) { return std::get<0>(r) == VIDEO_SERVICE_STATE_FAILED && std::get<1>(r) == error; },
            kConnectBound));
        video_service_destroy(service);
        service = nullptr;
    }
    EXPECT_FALSE(log.containing("failed to parse sdp answer").empty());
}

TEST_F(VideoClientImplTest, SendRefusedTurnsTheServiceToReceiveOnly)
{
    SubscribeAnswer answer;
    answer.status = 206;
    control.setSubscribeAnswer(answer);
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    const int id = connect();
    EXPECT_TRUE(app.waitForReport(
        [](const Report& r) { return std::get<0>(r) == VIDEO_SERVICE_STATE_CONNECTED && std::get<2>(r) == 206; }));
    ASSERT_TRUE(
        waitForSubscribe([](const SubscribeFrame& s) { return s.duplex() == RX && s.send_streams_size() == 0; }, 1));
    EXPECT_EQ(count(control.received(SignalFrame::Subscribe, id).back().frame.subscribe().sdp_offer(), "a=recvonly"),
              1u);
    EXPECT_TRUE(eventually([&] { return video_service_get_service_type(service) == VIDEO_SERVICE_CAMERA_RX; }));
}

TEST_F(VideoClientImplTest, ACameraThatIsGoneGivesNoCapturerAndFailsTheService)
{
    ASSERT_EQ(devices.SetCaptureDevice("gone"), 0);
    make(VIDEO_SERVICE_CAMERA_DUPLEX, 0);
    EXPECT_EQ(video_service_start(service), 0);
    ASSERT_TRUE(eventually([&] { return service->state == VIDEO_STATE_JOINED; }, kConnectBound));
    ASSERT_TRUE(control.sendIndex(control.sessions().back(), IndexFrame()));
    EXPECT_TRUE(app.waitForReport(
        [](const Report& r) { return std::get<0>(r) == VIDEO_SERVICE_STATE_FAILED && std::get<1>(r) == 8; },
        kConnectBound));
    EXPECT_FALSE(log.containing("failed to create video capturer").empty());
}

TEST_F(VideoClientImplTest, StatisticsGoOutAtMostOnceASecondAndOtherMessagesAreDropped)
{
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    const int id = connect();
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(control.waitForFrames(SignalFrame::Stats, 3, id, 20s));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    const auto stats = control.received(SignalFrame::Stats, id);
    EXPECT_LE(static_cast<int64_t>(stats.size()), elapsed.count() / 1000 + 2);
    // The sample carries the kit's send estimate.
    EXPECT_TRUE(eventually([&] {
        const auto all = control.received(SignalFrame::Stats, id);
        return !all.empty() && all.back().frame.stats_sample().txest() > 0;
    }));

    // A control message of a kind the client does not take is dropped with its number.
    SignalFrame join;
    join.set_type(SignalFrame::Join);
    join.set_send_time(1);
    join.mutable_join();
    ASSERT_TRUE(control.sendFrame(id, join));
    EXPECT_TRUE(log.waitFor("unexpected control message type1", 20s));
    EXPECT_EQ(service->state, VIDEO_STATE_CONNECTED);
}

TEST_F(VideoClientImplTest, StopLeavesAndClosesThePeerConnection)
{
    make(VIDEO_SERVICE_CAMERA_DUPLEX);
    const int id = connect();
    const int session = mediaSession(id);
    ASSERT_GE(session, 0);
    ASSERT_TRUE(eventually([&] { return media.session(session).connected; }));
    EXPECT_EQ(video_service_stop(service), 0);
    EXPECT_TRUE(control.waitForFrames(SignalFrame::Leave, 1, id, 20s));
    EXPECT_TRUE(app.waitForState(VIDEO_SERVICE_STATE_STOPPED));
    // Closing says BYE for the send streams.
    EXPECT_TRUE(eventually([&] { return !media.session(session).byes.empty(); }));
    EXPECT_FALSE(log.containing("stop peer connection").empty());
}

} // namespace video_client_impl_test
