/*
 * Drives a video service through its C interface and checks the outcome in the observer's reports,
 * the log, the service's internal state and the frames that a fake control plane receives. The
 * fixture joins Sessions, each holding one service, to a shared control plane, log capture, device
 * manager and manual clock. A test opens a Session, usually brings it to Connected with connect(),
 * triggers an event and waits for its effect. The service's clock moves when a test advances it,
 * while the waits are bounded in real time, so the choice between a helper that moves the clock
 * and one that leaves it still decides which timeouts can fire.
 */
#include "media/media_client/video_client/video_service.h"

#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/ssl.h"
#include "media/kit_adaptations/logging.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "tests/fakes/media_server/FakeControlPlane.h"
#include "tests/media/video_client/VideoTestSupport.h"
#include "tests/support/media/ManualServiceClock.h"
#include "tests/support/media/ScriptedConnectionAttempt.h"
#include "tests/support/media/ScriptedDeviceManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <tuple>

namespace video_service_test {

using fakes::FakeControlPlane;
using mediatest::AttemptScript;
using mediatest::ManualServiceClock;
using mediatest::ScriptedConnectionAttempt;
using mediatest::ScriptedDeviceManager;
using Report = std::tuple<int32_t, uint32_t, uint32_t>; // service state, error, control status
using namespace std::chrono_literals;

// The manual clock counts in microseconds, so a step of 100 * kMs is a tenth of a second.
constexpr int64_t kMs = 1000;
constexpr int64_t kSec = 1'000'000;

// Collects what a service reports through its C callbacks, which may come on another thread than
// the test's. The mutex guards both lists, and readers get copies, so a test can walk a result
// while further reports come in. The record points back at this object, so an Observer has to stay
// at its address and outlive the service that was given the record.
class Observer {
public:
    // The default initializer of the record leaves ctx null; the static callbacks cast ctx back to
    // the Observer, so it has to be set before a service gets the record.
    Observer() { record.ctx = this; }

    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Searches the whole history, not just the latest report: a state that was reported once and
    // left again still counts, and a second wait for the same state returns at once. With a
    // timeout of 0 ms it is a plain poll, which is how the retry test uses it inside a condition.
    bool waitFor(int32_t state, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const Report& r : m_reports)
                if (std::get<0>(r) == state)
                    return true;
            return false;
        });
    }
    std::vector<bool> cameraAvailable()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_camera;
    }

    video_client_observer_s record = {&Observer::state, &Observer::camera, nullptr};

private:
    static void state(video_client_observer_s* o, int32_t state, uint32_t error, uint32_t control)
    {
        auto* self = static_cast<Observer*>(o->ctx);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_reports.emplace_back(state, error, control);
        self->m_changed.notify_all();
    }
    static void camera(video_client_observer_s* o, bool available)
    {
        auto* self = static_cast<Observer*>(o->ctx);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_camera.push_back(available);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    std::vector<bool> m_camera;
};

// A control URL whose server takes the connection and never answers the upgrade.
class SilentServer {
public:
    SilentServer()
    {
        // Nothing ever calls accept: the kernel completes the TCP handshake for a listening
        // socket, so the client sees an open connection on which no answer comes. That holds a
        // service in ConnectingSignaler for as long as the clock stands still.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address asks for port 0, for which the kernel picks a free port; getsockname
        // then reads the chosen port back for the URL. If a step fails the URL stays empty, so a
        // test should check for that before using it, since open() takes an empty URL to mean the
        // control plane's.
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 8) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + FakeControlPlane::kPath;
    }
    ~SilentServer() { close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    const std::string& url() const { return m_url; }

private:
    int m_fd = -1;
    std::string m_url;
};

// One service with its surroundings.
struct Session {
    Session(const std::string& url, ManualServiceClock* clock, CVideoCaptureDeviceManager* devices,
            videotest::VideoLogCapture* log, uint32_t sendGroup = 0)
        : url(url)
    {
        // A context of its own: one service takes six of a context's eight listener slots.
        EXPECT_EQ(media_context_create(&context), 0);
        // Set before the service exists, because the factory hands this script to the connection
        // attempts that the service makes.
        script->sendGroupId = sendGroup;
        params.service_type = VIDEO_SERVICE_CAMERA_DUPLEX;
        // Takes the pointer from the member, not from the parameter of the same name: the argument
        // may be a temporary, whereas the member lives as long as the service.
        params.control_url = this->url.c_str();
        params.token = "token";
        proxy_param_init(&params.proxy);
        CVideoServiceDeps deps;
        deps.clock = clock;
        deps.implFactory = ScriptedConnectionAttempt::Factory(script);
        deps.devices = devices;
        deps.mediaContext = context;
        // The service installs its log function: the capture's.
        EXPECT_EQ(video_service_create(&service, &params, &observer.record, nullptr,
                                       &videotest::VideoLogCapture::collect, log, deps),
                  0);
        video_client_set_log_time_stamps(0);
    }
    ~Session()
    {
        // The service goes first because it was created on the context. The observer, the script
        // and the URL are members, so they are still alive while this body runs and can take a
        // last callback.
        video_service_destroy(service);
        media_context_destroy(context);
    }

    std::string url;
    media_context_s* context = nullptr;
    std::shared_ptr<AttemptScript> script = std::make_shared<AttemptScript>();
    video_client_params_s params{};
    Observer observer;
    video_client_s* service = nullptr;
};

// Holds what the sessions of one test share. Sessions are kept by pointer, so a reference from
// open() stays valid when a later open() makes the vector grow, and the observer record inside
// stays at its address.
class VideoServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The websocket layer comes up after SSL and goes down before it, once for the whole suite
        // and not for each test.
        ssl_initialize();
        async_websocket_initialize();
    }
    static void TearDownTestSuite()
    {
        async_websocket_terminate();
        ssl_terminate();
    }
    // A fatal failure here makes gtest skip the test body, so no test runs without its control
    // plane.
    void SetUp() override { ASSERT_TRUE(plane.start()); }
    void TearDown() override
    {
        // Printed before the sessions are cleared, so the output ends with what the test itself
        // caused and not with the shutdown. The captured lines bring their own newlines.
        if (HasFailure())
            for (const auto& line : log.lines())
                std::cerr << line.second;
        // Destroys the services while the control plane still runs; stopping the plane first would
        // show them a lost connection during their shutdown.
        sessions.clear();
        plane.stop();
    }
    // An empty URL stands for the fake control plane. A sendGroup other than 0 makes the scripted
    // attempt send a stream of that group: the tests see stream 70 for group 7 and 90 for group 9.
    // The reference is valid until sessions is cleared.
    Session& open(uint32_t sendGroup = 0, const std::string& url = {})
    {
        sessions.push_back(
            std::make_unique<Session>(url.empty() ? plane.url() : url, &clock, &devices, &log, sendGroup));
        return *sessions.back();
    }
    // Waits for the condition while moving the clock on by `step` whenever a thread sleeps on the
    // clock, else after `idle` of real time (bounded in real time). A longer idle keeps the clock
    // from running ahead of a slow service.
    bool advanceUntil(const std::function<bool()>& condition, int64_t step, std::chrono::seconds limit = 20s,
                      std::chrono::milliseconds idle = 20ms)
    {
        // The deadline is in real time, since the manual clock would run away from any deadline of
        // its own. The condition is tested before the deadline on each turn, so a condition that
        // has come true counts even when the time is up.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            clock.waitForSleeper(idle);
            clock.advance(step);
        }
        return true;
    }
    // The same, paced by the service: the clock moves on while a thread sleeps on it (the retry
    // delays) or once the log has been quiet for 100 ms (the service waits for time to pass), never
    // while the service is busy.
    bool advanceWhenQuiet(const std::function<bool()>& condition, int64_t step, std::chrono::seconds limit = 120s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The line count is taken before the wait and compared after it: an equal count means
            // that nothing was logged in those 100 ms. If a line did come and no thread sleeps on
            // the clock, this turn moves nothing and the next one measures again.
            const size_t lines = log.lines().size();
            if (clock.waitForSleeper(100ms) || log.lines().size() == lines)
                clock.advance(step);
        }
        return true;
    }
    // Waits (bounded) for the condition without moving the clock.
    static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Runs a stop that the server acknowledges on a thread of its own: once the service has
    // stopped (in real time, the clock standing still), the clock moves on to the stop's next look.
    int stopAdvancing(Session& session)
    {
        // The stop blocks its caller until the service has stopped or its own time runs out, and
        // that time is counted on the manual clock. It therefore needs a thread of its own while
        // this one moves the clock.
        auto stopped = std::async(std::launch::async, [&] { return video_service_stop(session.service); });
        EXPECT_TRUE(eventually([&] {
            const int32_t state = session.service->state;
            // Failed ends the wait as well, so that a service that breaks down while stopping does
            // not use up the whole limit; the code returned by the stop then tells the difference.
            return state == VIDEO_STATE_STOPPED || state == VIDEO_STATE_FAILED;
        }));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (stopped.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            // One step is taken per sleeping thread seen, and none on a turn without one, so the
            // clock does not run ahead of the stop's polling.
            if (clock.waitForSleeper(10ms))
                clock.advance(100 * kMs);
        }
        return stopped.get();
    }
    // Start (unless started), join and the first Index: the road to Connected over the control plane.
    int connect(Session& session, const IndexFrame& first = IndexFrame(), bool started = false)
    {
        // Counted before the start so that, with other services already connected, the wait is for
        // this service's session and not an earlier one. For example, with one session present it
        // waits for two, and back() is then the new one.
        const size_t before = plane.sessions().size();
        if (!started) {
            EXPECT_EQ(video_service_start(session.service), 0);
            EXPECT_TRUE(plane.waitForSessions(before + 1));
        } else {
            // With a service started earlier the session may already be there, so no count from
            // before can be used. One session is enough, which makes this path fit for a test
            // whose control plane has served no other service.
            EXPECT_TRUE(plane.waitForSessions(1));
        }
        // EXPECT lets the code run on after a failure, so back() on an empty list has to be kept
        // from happening here. The caller gets 0 and the test is already marked as failed.
        if (plane.sessions().empty())
            return 0;
        const int id = plane.sessions().back();
        EXPECT_TRUE(plane.waitForFrames(SignalFrame::Join, 1, id));
        // The Index goes out only after the service itself is in Joined; the Join frame at the
        // server shows merely that the request was sent.
        EXPECT_TRUE(eventually([&] { return session.service->state == VIDEO_STATE_JOINED; }));
        EXPECT_TRUE(plane.sendIndex(id, first));
        EXPECT_TRUE(session.observer.waitFor(VIDEO_SERVICE_STATE_CONNECTED));
        // The observer's report and the internal state are two separate signs, and tests go on to
        // read either, so both are awaited before returning.
        EXPECT_TRUE(eventually([&] { return session.service->state == VIDEO_STATE_CONNECTED; }));
        return id;
    }
    static std::vector<int32_t> states(Session& session)
    {
        std::vector<int32_t> states;
        for (const Report& r : session.observer.reports())
            states.push_back(std::get<0>(r));
        return states;
    }

    videotest::VideoLogCapture log;
    FakeControlPlane plane;
    ManualServiceClock clock;
    // The raw pointer is kept so that tests can plug and unplug cameras; the device manager below
    // owns the object. The order of these two declarations matters, because the second is
    // initialized from the first.
    ScriptedDeviceManager* cameras = new ScriptedDeviceManager(std::vector<cricket::Device>{{"USB", "u"}});
    CVideoCaptureDeviceManager devices{std::unique_ptr<ScriptedDeviceManager>(cameras)};
    // Declared last, so it is destroyed first: sessions use the log, the clock and the devices
    // above even where TearDown has not emptied the list.
    std::vector<std::unique_ptr<Session>> sessions;
};

TEST_F(VideoServiceTest, ConnectsOverTheControlPlaneAndLeaves)
{
    Session& s = open();
    const int id = connect(s);
    EXPECT_EQ(plane.received(SignalFrame::Subscribe, id).size(), 1u);
    EXPECT_EQ(stopAdvancing(s), 0);
    EXPECT_EQ(s.service->state, VIDEO_STATE_STOPPED);
    EXPECT_EQ(plane.received(SignalFrame::Leave, id).size(), 1u);
    EXPECT_TRUE(s.observer.waitFor(VIDEO_SERVICE_STATE_STOPPED));
    // The wait above makes sure that the final report has been recorded before the list is
    // compared. The exact comparison also rules out repeated or additional reports on the way.
    EXPECT_EQ(states(s), (std::vector<int32_t>{3, 4, 5, 6}));
    for (const char* line :
         {"state transition Stopped -> ConnectingSignaler", "state transition Joined -> CreatingOffer",
          "state transition SettingRemoteDescription -> Connected", "state transition Leaving -> Stopped"})
        EXPECT_FALSE(log.containing(line).empty()) << line;
    // A stop when stopped answers at once, and start works again.
    EXPECT_EQ(video_service_stop(s.service), 0);
    EXPECT_TRUE(video_service_is_active(s.service) == false);
}

TEST_F(VideoServiceTest, ASecondServiceSubscribesToTheFirstsStreams)
{
    Session& first = open(7);
    connect(first);
    Session& second = open();
    const int id = connect(second);
    // The server's Index of the first's stream makes the second subscribe to it.
    ASSERT_TRUE(advanceUntil([&] { return plane.received(SignalFrame::Subscribe, id).size() >= 2; }, 20 * kMs));
    const SignalFrame subscribe = plane.received(SignalFrame::Subscribe, id).back().frame;
    ASSERT_EQ(subscribe.subscribe().receive_stream_ids_size(), 1);
    EXPECT_EQ(subscribe.subscribe().receive_stream_ids(0), 70u);
    EXPECT_FALSE(second.observer.cameraAvailable().empty());
}

TEST_F(VideoServiceTest, EventsActIgnoreOrDeferByState)
{
    // One event in one state. The log is not cleared between rows, so each row looks for a line
    // that no other row has; error is compared only where the row ends in Failed.
    struct Row {
        const char* name;
        int32_t reach; // the state to reach first: Stopped, ConnectingSignaler or Joining
        int32_t type;
        int32_t state; // after the event
        const char* line;
        uint32_t error;
    };
    SilentServer silent;
    ASSERT_FALSE(silent.url().empty());
    const Row rows[] = {
        {"stop when stopped", VIDEO_STATE_STOPPED, VIDEO_EVENT_STOP_REQUESTED, VIDEO_STATE_STOPPED,
         "ignoring event StopRequested in state Stopped", 0},
        {"connected when stopped", VIDEO_STATE_STOPPED, VIDEO_EVENT_SIGNALER_CONNECTED, VIDEO_STATE_STOPPED,
         "ignoring event SignalerConnected in state Stopped", 0},
        {"leave ack early", VIDEO_STATE_CONNECTING_SIGNALER, VIDEO_EVENT_LEAVE_ACK, VIDEO_STATE_CONNECTING_SIGNALER,
         "ignoring event LeaveAck in state ConnectingSignaler", 0},
        {"capturer restart deferred", VIDEO_STATE_CONNECTING_SIGNALER, VIDEO_EVENT_RESTART_CAPTURE_DEVICE,
         VIDEO_STATE_CONNECTING_SIGNALER, "posting event RestartCaptureDevice to pending queue", 0},
        {"stream removed", VIDEO_STATE_CONNECTING_SIGNALER, VIDEO_EVENT_STREAM_REMOVED, VIDEO_STATE_FAILED,
         "unknown event StreamRemoved", 31},
        {"ice candidate", VIDEO_STATE_STOPPED, VIDEO_EVENT_ICE_CANDIDATE_FOUND, VIDEO_STATE_FAILED,
         "unknown event IceCandidateFound", 31},
        {"outside the types", VIDEO_STATE_CONNECTING_SIGNALER, 36, VIDEO_STATE_FAILED, "unknown event [unknown]", 31},
        {"proxy refused", VIDEO_STATE_CONNECTING_SIGNALER, VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED, VIDEO_STATE_FAILED,
         "handling event SignalerProxyAuthFailed", 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session& s = open(0, silent.url());
        if (row.reach != VIDEO_STATE_STOPPED) {
            ASSERT_EQ(video_service_start(s.service), 0);
            ASSERT_TRUE(eventually([&] { return s.service->state == VIDEO_STATE_CONNECTING_SIGNALER; }));
        }
        ASSERT_EQ(video_service_post_type(s.service, row.type), 0);
        // The log line has to come first: in rows where the state does not change, the state check
        // alone would pass before the worker had even taken the event.
        ASSERT_TRUE(log.waitFor(row.line));
        ASSERT_TRUE(eventually([&] { return s.service->state == row.state; }));
        if (row.state == VIDEO_STATE_FAILED) {
            ASSERT_TRUE(s.observer.waitFor(VIDEO_SERVICE_STATE_FAILED));
            EXPECT_EQ(std::get<1>(s.observer.reports().back()), row.error);
            // A failed service takes no more posts, and stop answers at once.
            auto posted = std::async(std::launch::async, [&] {
                int refused = 0;
                // Each comparison adds 0 or 1, so the total reaches 200 only if every single post
                // answered 29, the code for a post that was not taken.
                for (int i = 0; i < 200; ++i)
                    refused += video_service_post_type(s.service, VIDEO_EVENT_UPDATE_REQUESTED) == 29;
                return refused;
            });
            ASSERT_EQ(posted.wait_for(10s), std::future_status::ready);
            EXPECT_EQ(posted.get(), 200);
            EXPECT_EQ(video_service_stop(s.service), 0);
        }
        // Destroys this row's service before the next one is opened, so the next row starts with a
        // fresh service in Stopped.
        sessions.clear();
    }
}

TEST_F(VideoServiceTest, DeferralsBeyondThePendingQueueAreDroppedWithoutWaiting)
{
    SilentServer silent;
    Session& s = open(0, silent.url());
    ASSERT_EQ(video_service_start(s.service), 0);
    ASSERT_TRUE(eventually([&] { return s.service->state == VIDEO_STATE_CONNECTING_SIGNALER; }));
    // 32 wait in the pending queue; the rest are dropped, and the worker goes on.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(video_service_set_remote_pause(s.service, 7, true), 0);
    ASSERT_TRUE(
        eventually([&] { return log.containing("failed to push onto pending event queue; err=29").size() == 8; }));
    EXPECT_EQ(log.containing("posting event SetRemotePauseRequested video_id=7 paused=true to pending queue").size(),
              40u);
    // Shows that a full pending queue does not block the main one: the stop is handled at once,
    // and from ConnectingSignaler it leads to Stopped without the clock moving.
    ASSERT_EQ(video_service_post_type(s.service, VIDEO_EVENT_STOP_REQUESTED), 0);
    ASSERT_TRUE(eventually([&] { return s.service->state == VIDEO_STATE_STOPPED; }));
}

TEST_F(VideoServiceTest, RetriesAfterTenQuietSecondsAndGivesUpAfterTwoMinutes)
{
    Session& s = open();
    ASSERT_EQ(video_service_start(s.service), 0);
    ASSERT_TRUE(plane.waitForFrames(SignalFrame::Join, 1));
    ASSERT_TRUE(eventually([&] { return s.service->state == VIDEO_STATE_JOINED; }));
    // No Index for 10 s: the goal check times out, and after the retry delay the signaler restarts.
    clock.advance(10 * kSec);
    ASSERT_TRUE(log.waitFor("timed out reaching goal state CreatingOffer after 10 seconds"));
    // The steps are small and paced by the service, so the clock passes the retry delay without
    // also using up the next attempt's 10 seconds while it is still joining.
    ASSERT_TRUE(advanceWhenQuiet([&] { return plane.received(SignalFrame::Join).size() >= 2; }, 100 * kMs));
    EXPECT_EQ(s.script->read<int>([&] { return s.script->attempts; }), 2);

    // From now on every upgrade is refused: the service keeps retrying until it gives up.
    plane.setUpgradeStatus(403);
    ASSERT_TRUE(advanceWhenQuiet([&] { return s.observer.waitFor(VIDEO_SERVICE_STATE_FAILED, 0ms); }, kSec));
    EXPECT_EQ(std::get<1>(s.observer.reports().back()), 41u);
    EXPECT_FALSE(log.containing("giving up after 120 seconds").empty());
    size_t refused = 0;
    for (const fakes::ControlUpgrade& upgrade : plane.upgrades())
        refused += upgrade.status == 403;
    // More than two refusals show that the service went on trying within the 120 seconds and did
    // not fail on the first 403.
    EXPECT_GT(refused, 2u);
}

TEST_F(VideoServiceTest, StopWithoutLeaveAckTimesOutThenTheGoalCheckStops)
{
    // Has to be set before the stop: with the Leave unanswered, the service stays in Leaving and
    // the stop has to end by its own time limit.
    plane.setAnswerLeave(false);
    Session& s = open();
    connect(s);
    auto stopped = std::async(std::launch::async, [&] { return video_service_stop(s.service); });
    ASSERT_TRUE(eventually([&] { return s.service->state == VIDEO_STATE_LEAVING; }));
    // Halfway through the stop's looks an event moves the goal deadline 5 s past the stop's end.
    for (int look = 0; stopped.wait_for(0ms) != std::future_status::ready; ++look) {
        // The stop may finish between the loop's check and this wait, in which case no thread
        // sleeps on the clock any more; the second half accepts that ending.
        ASSERT_TRUE(clock.waitForSleeper(10s) || stopped.wait_for(0ms) == std::future_status::ready);
        // At look 50 the clock has moved 50 * 100 ms = 5 s. The event sets the 10 s goal anew, so
        // it ends at 15 s, while the stop gives up at 10 s. Without this the two limits would fall
        // together, and the Leaving state checked below could already be gone.
        if (look == 50) {
            ASSERT_EQ(video_service_post_type(s.service, VIDEO_EVENT_UPDATE_REQUESTED), 0);
            ASSERT_TRUE(log.waitFor("handling event UpdateRequested state=Leaving"));
        }
        clock.advance(100 * kMs);
    }
    // The stop has given up with 44, yet the worker is still running; its own goal check is what
    // later brings the service to Stopped.
    EXPECT_EQ(stopped.get(), 44);
    EXPECT_EQ(s.service->state, VIDEO_STATE_LEAVING);
    ASSERT_TRUE(advanceUntil([&] { return s.service->state == VIDEO_STATE_STOPPED; }, 100 * kMs));
    // The observer was detached: "stopped" never reaches it.
    EXPECT_EQ(states(s), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_FALSE(log.containing("timed out reaching goal state Stopped after 10 seconds").empty());
}

TEST_F(VideoServiceTest, LocalPauseWhileNegotiatingWaitsForConnected)
{
    Session& s = open();
    ASSERT_EQ(video_service_set_local_pause(s.service, true), 11); // no attempt yet
    ASSERT_EQ(video_service_start(s.service), 0);
    // The query turns 2 once the service has an attempt to work with; before that the call answers
    // 11, as above.
    ASSERT_TRUE(eventually([&] { return video_service_implementation_query(s.service) == 2; }));
    ASSERT_EQ(video_service_set_local_pause(s.service, true), 0);
    ASSERT_TRUE(log.waitFor("posting event SetLocalPauseRequested true to pending queue"));
    // A deferred pause must not have touched the attempt yet; it is handed on when the service
    // reaches Connected.
    EXPECT_TRUE(s.script->read<std::vector<bool>>([&] { return s.script->localPauses; }).empty());
    // Passes true because the service was started above; the default would start it a second time
    // and wait for another session.
    connect(s, IndexFrame(), true);
    ASSERT_TRUE(
        eventually([&] { return !s.script->read<std::vector<bool>>([&] { return s.script->localPauses; }).empty(); }));
    EXPECT_EQ(s.script->read<std::vector<bool>>([&] { return s.script->localPauses; }), std::vector<bool>{true});
    EXPECT_FALSE(log.containing("handle set local pause/resume request: pause=true").empty());

    ASSERT_EQ(stopAdvancing(s), 0);
    ASSERT_EQ(video_service_set_local_pause(s.service, false), 0);
    ASSERT_TRUE(log.waitFor("ignoring event SetLocalPauseRequested false in state Stopped"));
    // The request is still noted in this flag although the event was ignored, while the attempt's
    // list keeps just the one pause from before the stop.
    EXPECT_FALSE(s.service->paused_by_application);
    EXPECT_EQ(s.script->read<std::vector<bool>>([&] { return s.script->localPauses; }), std::vector<bool>{true});
}

TEST_F(VideoServiceTest, SendRefusedSwitchesToReceiveOnly)
{
    fakes::SubscribeAnswer answer;
    answer.status = 206;
    // Set before the service is opened, so that its very first Subscribe is answered with 206. The
    // answer goes back to the default after connecting, and the receive-only Subscribe that
    // follows is accepted.
    plane.setSubscribeAnswer(answer);
    Session& s = open(3);
    const int id = connect(s);
    plane.setSubscribeAnswer(fakes::SubscribeAnswer());
    ASSERT_TRUE(advanceUntil([&] { return plane.received(SignalFrame::Subscribe, id).size() >= 2; }, 20 * kMs));
    const SignalFrame second = plane.received(SignalFrame::Subscribe, id).back().frame;
    EXPECT_EQ(second.subscribe().duplex(), RX);
    EXPECT_EQ(s.script->read<std::vector<uint32_t>>([&] { return s.script->serviceTypes; }),
              std::vector<uint32_t>{VIDEO_SERVICE_CAMERA_RX});
    // "connected" with 206 once, then repeated without it while the refusal is pending.
    const std::vector<Report> reports = s.observer.reports();
    size_t with206 = 0;
    size_t repeatedAfter = 0;
    for (const Report& r : reports) {
        EXPECT_EQ(std::get<0>(r) == VIDEO_SERVICE_STATE_CONNECTED || std::get<0>(r) == VIDEO_SERVICE_STATE_CONNECTING,
                  true);
        // The reports are walked in order: a plain "connected" counts as a repetition only once
        // the 206 has been seen, so the one from before the refusal does not count.
        if (std::get<2>(r) == 206)
            ++with206;
        else if (with206 == 1 && std::get<0>(r) == VIDEO_SERVICE_STATE_CONNECTED)
            ++repeatedAfter;
    }
    EXPECT_EQ(with206, 1u);
    EXPECT_GE(repeatedAfter, 1u);
}

TEST_F(VideoServiceTest, AudioTroubleAndSendLossPauseTheLocalVideo)
{
    Session& s = open();
    connect(s);
    auto pauses = [&] { return s.script->read<std::vector<bool>>([&] { return s.script->localPauses; }); };
    s.context->post_event(s.context, MEDIA_EVENT_AUDIO_IS_RECONNECTING);
    ASSERT_TRUE(log.waitFor("auto pausing local video for audio"));
    s.context->post_event(s.context, MEDIA_EVENT_AUDIO_IS_CONNECTED);
    // Waits for both entries, since the pause and the resume are carried out by the worker some
    // time after post_event returns.
    ASSERT_TRUE(eventually([&] { return pauses().size() == 2; }));
    EXPECT_EQ(pauses(), (std::vector<bool>{true, false}));
    EXPECT_EQ(log.containing("resuming local video after audio reconnected").size(), 1u);

    // Half the packets lost for more than 10 s: paused for video; resumed 10 s after the last trigger.
    {
        // The service's threads read the script while it runs, so the test changes it under the
        // script's mutex.
        std::lock_guard<std::mutex> lock(s.script->mutex);
        s.script->fractionLost = 50;
    }
    // In steps of half a second, more than 20 of them are needed before the loss has lasted for
    // over 10 s and the third entry appears.
    ASSERT_TRUE(advanceUntil([&] { return pauses().size() == 3; }, 500 * kMs));
    EXPECT_FALSE(log.containing("auto pausing local video for video").empty());
    {
        std::lock_guard<std::mutex> lock(s.script->mutex);
        s.script->fractionLost = 0;
    }
    ASSERT_TRUE(advanceUntil([&] { return pauses().size() == 4; }, 500 * kMs));
    EXPECT_EQ(pauses(), (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(log.containing("auto resuming local video").empty());
}

TEST_F(VideoServiceTest, UpdatesAlternateAndIndexBurstsMakeOneSubscribe)
{
    // Brings up a real sender first, so that the Index made by hand below describes a stream that
    // the control plane also knows.
    connect(open(9)); // sends stream 90 of group 9
    IndexFrame index;
    StreamDescriptor* source = index.add_sources();
    source->set_stream_id(90);
    source->set_group_id(9);
    source->set_profile_id(9);
    source->set_max_bitrate_kbps(600);
    source->set_track_label("video_cameralabel");
    Session& s = open();
    const int id = connect(s, index);
    ASSERT_EQ(plane.received(SignalFrame::Subscribe, id).back().frame.subscribe().receive_stream_ids(0), 90u);
    // Each update flips the streams between enabled and disabled, so three calls give on, off, on.
    // All three are queued without waiting in between, and the list shows that none was merged or
    // lost.
    ASSERT_EQ(video_service_update(s.service), 0);
    ASSERT_EQ(video_service_update(s.service), 0);
    ASSERT_EQ(video_service_update(s.service), 0);
    ASSERT_TRUE(
        eventually([&] { return s.script->read<size_t>([&] { return s.script->streamsEnabled.size(); }) == 3; }));
    const auto enabled = s.script->read<std::vector<std::map<int, bool>>>([&] { return s.script->streamsEnabled; });
    EXPECT_EQ(enabled[0], (std::map<int, bool>{{0, true}, {1, true}}));
    EXPECT_EQ(enabled[1], (std::map<int, bool>{{0, false}, {1, false}}));
    EXPECT_EQ(enabled[2], (std::map<int, bool>{{0, true}, {1, true}}));

    // Three Index frames without the stream, within the 100 ms: one subscribe sequence.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(plane.sendIndex(id, IndexFrame()));
    // The clock stands still here, so the sequence started by the first Index stays pending and
    // the other two find it so. Both services write to this log, which is why the count is a
    // minimum.
    ASSERT_TRUE(eventually([&] { return log.containing("subscribe already pending").size() >= 2; }));
    // Taken before the clock moves, so that the difference afterwards covers just the sequence
    // under test and not those of the connections above.
    const size_t sequences = log.containing("starting subscribe sequence").size();
    ASSERT_TRUE(advanceUntil([&] { return plane.received(SignalFrame::Subscribe, id).size() == 2; }, 20 * kMs));
    EXPECT_EQ(log.containing("starting subscribe sequence").size(), sequences + 1);
    EXPECT_EQ(plane.received(SignalFrame::Subscribe, id).back().frame.subscribe().receive_stream_ids_size(), 0);
}

// One line, of printable characters (and UTF-8) up to its newline.
bool isOneLine(const std::string& line)
{
    // The first newline has to be the last character: "a\nb\n" has it at 1 while the last index is
    // 3, and fails. The empty check comes first because end() - 1 needs an element. Bytes of UTF-8
    // sequences are negative where char is signed, and c >= 0 keeps them from being taken for
    // control characters.
    return !line.empty() && line.find('\n') == line.size() - 1
        && std::none_of(line.begin(), line.end() - 1, [](char c) { return c >= 0 && c < 0x20; });
}

TEST_F(VideoServiceTest, AServersErrorTextIsLoggedAsOneBoundedLine)
{
    struct Row {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Row rows[] = {
        {"a newline", "busy\nERROR video_client forged", "error=busy\\nERROR video_client forged\n"},
        {"control characters", "\x1b[2J\r\x07", "error=\\x1b[2J\\r\\x07\n"},
        {"8 MB", std::string(8 << 20, 'e'), "error=" + std::string(256, 'e') + "...(8388608 bytes)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session& s = open();
        const int id = connect(s);
        SignalFrame frame;
        frame.set_send_time(1);
        frame.set_type(SignalFrame::Index);
        frame.mutable_error()->set_status(500);
        frame.mutable_error()->set_error_text(row.text);
        // The log keeps the lines of earlier rows, so the row checks for one more than before.
        const size_t before = log.containing("error in SubscriptionIndex; status=500 ").size();
        ASSERT_TRUE(plane.sendFrame(id, frame));
        ASSERT_TRUE(s.observer.waitFor(VIDEO_SERVICE_STATE_FAILED));
        const auto lines = log.containing("error in SubscriptionIndex; status=500 ");
        ASSERT_EQ(lines.size(), before + 1);
        const std::string& line = lines.back().second;
        // Compares the end of the line, as its beginning varies. The min keeps the start position
        // from wrapping below zero when the line is shorter than the expected text; such a line is
        // then compared whole and fails.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), row.shown.size())), row.shown);
        for (const auto& any : log.lines())
            EXPECT_TRUE(isOneLine(any.second)) << any.second.substr(0, 200);
        sessions.clear();
    }
}

TEST_F(VideoServiceTest, AnIndexPastTheBoundsIsReadToTheBoundsAndTheServiceGoesOn)
{
    Session& s = open();
    const int id = connect(s);
    // One participant's group listing 16000 streams.
    IndexFrame index;
    // All sources are in one group, so the limit per group applies: of 16000 streams 4 are kept
    // and 15996 ignored, the numbers in the log line below.
    for (uint32_t i = 1; i <= 16'000; ++i) {
        StreamDescriptor* source = index.add_sources();
        source->set_stream_id(i);
        source->set_group_id(7);
        source->set_profile_id(7);
        source->set_max_bitrate_kbps(600);
    }
    ASSERT_TRUE(plane.sendIndex(id, index));
    ASSERT_TRUE(log.waitFor("ignoring 15996 of 16000 index sources: 15996 past 4 streams of their group", 20s));
    // The subscription that follows asks for one of the four streams kept.
    ASSERT_TRUE(advanceUntil([&] { return plane.received(SignalFrame::Subscribe, id).size() >= 2; }, 20 * kMs));
    const SubscribeFrame subscribe = plane.received(SignalFrame::Subscribe, id).back().frame.subscribe();
    ASSERT_EQ(subscribe.receive_stream_ids_size(), 1);
    // The ids count up from 1 in the order of the frame, so the streams kept are 1 to 4 and an id
    // within the limit is one of them.
    EXPECT_LE(subscribe.receive_stream_ids(0), CVideoTrackManager::kMaxStreamsPerGroup);
    // One summary line for the whole frame, not one for each source that was ignored.
    EXPECT_EQ(log.containing("index sources:").size(), 1u);
    EXPECT_TRUE(advanceUntil([&] { return s.service->state == VIDEO_STATE_CONNECTED; }, 20 * kMs));
}

TEST_F(VideoServiceTest, SyncRecordsBecomePlayoutDelays)
{
    // An NTP timestamp has its seconds in the upper 32 bits, hence the shifts by 32; the value is
    // widened to 64 bits first so that they are not lost.
    constexpr uint32_t ntpBase = 3900000000u;
    // Audio moves 16000 ticks in one NTP second and the video record below 90000, so the positions
    // 24000 and 135000 both lie half a second past their first reference. The offset therefore
    // comes from the times at the end: 10'250'000 here against 10'000'000 for the video.
    const media_sync_audio_ref audio = {
        7, {uint64_t{ntpBase} << 32, 16000}, {uint64_t{ntpBase + 1} << 32, 32000}, 24000, 10'250'000, 500000};
    Session& s = open();
    media_sync_hub_s* hub = nullptr;
    ASSERT_EQ(s.context->get_sync_hub(s.context, &hub), 0);
    ASSERT_EQ(hub->set_audio_timing(hub, &audio, 1), 0);
    CVideoSyncRecord record;
    record.profile_id = 7;
    record.track_label = "t7";
    record.valid = true;
    record.previous_ntp_seconds = ntpBase;
    record.previous_rtp = 90000;
    record.latest_ntp_seconds = ntpBase + 1;
    record.latest_rtp = 180000;
    record.last_rtp = 135000;
    record.last_receive_usec = 10'000'000;
    // Identical but for the label and the valid flag, so if t8 turned up among the delays, the
    // flag would have been ignored.
    CVideoSyncRecord invalid = record;
    invalid.track_label = "t8";
    invalid.valid = false;
    {
        std::lock_guard<std::mutex> lock(s.script->mutex);
        // Put in place before connecting, so that the first set of delays the service applies
        // already rests on these records.
        s.script->syncRecords = {record, invalid};
    }
    // The oracle: a hub of its own with the same audio, given the same record.
    media_sync_hub_s* oracle = nullptr;
    ASSERT_EQ(media_sync_hub_create(&oracle), 0);
    ASSERT_EQ(oracle->set_audio_timing(oracle, &audio, 1), 0);
    media_sync_video_ref ref = {
        7, "t7", {uint64_t{ntpBase} << 32, 90000}, {uint64_t{ntpBase + 1} << 32, 180000}, 135000, 10'000'000, 0, 0};
    ASSERT_EQ(oracle->compute_offsets(oracle, &ref, 1), 0);
    oracle->destroy(oracle);

    connect(s);
    ASSERT_TRUE(eventually([&] { return s.script->read<size_t>([&] { return s.script->playoutDelays.size(); }) > 0; }));
    const auto delays = s.script->read<std::map<std::string, int32_t>>([&] { return s.script->playoutDelays[0]; });
    // The delays handed to the attempt are a thousandth of the hub's adjustment, keyed by track
    // label; comparing the whole map also shows that t8 is absent.
    EXPECT_EQ(delays, (std::map<std::string, int32_t>{{"t7", static_cast<int32_t>(ref.adjustment / 1000)}}));
    // A zero adjustment would make the comparison above say little, since a delay that was never
    // computed could be zero too.
    EXPECT_NE(ref.adjustment, 0);
    // The hub hears that video is received while connected.
    EXPECT_EQ(hub->get_video_receiving(hub), 1);
}

// Records camera events from the device manager's listener, which may be called on another thread.
// The id is copied into a string during the call, so an entry does not depend on the device still
// being there, as after an unplug.
struct Heard {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> events;

    static void listen(int32_t event, video_capture_device_s* device, void* self)
    {
        auto* heard = static_cast<Heard*>(self);
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->events.emplace_back(event, device->id(device));
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

TEST_F(VideoServiceTest, CamerasComingAndGoingReachTheListenerAndSelectionRestartsTheCapturer)
{
    Heard heard;
    ASSERT_EQ(devices.SetListener(&Heard::listen, &heard), 0);
    Session& s = open();
    connect(s);
    cameras->plug("Front Camera", "f");
    ASSERT_TRUE(eventually([&] { return heard.size() == 1; }));
    cameras->unplug("f");
    ASSERT_TRUE(eventually([&] { return heard.size() == 2; }));
    // Plugging in gives event 2 and unplugging event 1, each with the id of the camera concerned.
    EXPECT_EQ(heard.events, (std::vector<std::pair<int32_t, std::string>>{{2, "f"}, {1, "f"}}));

    auto restarts = [&] { return s.script->read<int>([&] { return s.script->capturerRestarts; }); };
    ASSERT_EQ(video_service_set_capture_device(s.service, "u"), 0);
    ASSERT_TRUE(eventually([&] { return restarts() == 1; }));
    // Selecting the camera already in use is answered with 0 but leaves the capturer alone; the
    // restart count of 2 further down confirms that this call added none.
    ASSERT_EQ(video_service_set_capture_device(s.service, "u"), 0);
    EXPECT_EQ(log.containing("skipping capturer restart").size(), 1u);
    // Null differs from the selected "u", so it counts as a change and restarts the capturer.
    ASSERT_EQ(video_service_set_capture_device(s.service, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return restarts() == 2; }));
    // The listener holds a pointer to a local of this test, while the device manager belongs to
    // the fixture and lives on, so it has to be taken out before the function returns.
    ASSERT_EQ(devices.SetListener(nullptr, nullptr), 0);
}

TEST_F(VideoServiceTest, KitLinesFromWarningUpReachTheLog)
{
    // Opening a session is what installs the capture as the log function; without it the kit's
    // lines would not arrive in this log.
    open();
    RTC_LOG(LS_WARNING) << "kit warns";
    RTC_LOG(LS_INFO) << "kit informs";
    const auto lines = log.containing("kit warns");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, VIDEO_LOG_WARNING);
    EXPECT_NE(lines[0].second.find("VideoServiceTest.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].second.find(" thread="), std::string::npos);
    // Checked after the warning, which was found, so the absence of the informational line is due
    // to its level and not to a log that takes nothing.
    EXPECT_TRUE(log.containing("kit informs").empty());
}

// Needs no fixture, since it works on the shared context and the global hooks and opens no
// service.
TEST(VideoClientGlobalTest, HooksAnswerTheKitClockAfterGlobalInitialisation)
{
    ASSERT_EQ(video_client_global_initialize(), 0);
    media_context_s* shared = nullptr;
    ASSERT_EQ(media_context_get_shared(&shared), 0);
    media_sync_hub_s* hub = nullptr;
    ASSERT_EQ(shared->get_sync_hub(shared, &hub), 0);
    // The NTP time is the wall clock's, as the kit's sender reports carry it; the client time is
    // the clock of the kit's arrival times, which the hub sets against the audio's play times.
    const auto wallMicros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Each clock is read before and after the hub is asked, so the hub's answer has to lie between
    // two readings, however long the calls take.
    const int64_t wallBefore = wallMicros();
    const int64_t before = cricket::KitTimeMillis();
    uint64_t ntp = 0;
    ASSERT_EQ(hub->get_ntp_time(hub, &ntp), 0);
    const int64_t usec = hub->get_client_time_usec(hub);
    const int64_t after = cricket::KitTimeMillis();
    const int64_t wallAfter = wallMicros();
    EXPECT_GE(usec, before * 1000);
    // The kit's clock is in whole milliseconds and can hide up to 999 microseconds: with after = 5
    // the hub may rightly answer 5400, which 5 * 1000 would refuse and 6 * 1000 allows.
    EXPECT_LE(usec, (after + 1) * 1000);
    EXPECT_GE(ntp, cricket::NtpFromMicros(wallBefore));
    EXPECT_LE(ntp, cricket::NtpFromMicros(wallAfter));
    // The interface table is there, and its create refuses missing arguments.
    const video_client_interface_s* table = nullptr;
    ASSERT_EQ(video_client_get_interface(&table), 0);
    video_client_s* service = nullptr;
    // The place for the result is given here and the parameters are not, so 23 is due to those;
    // start and update give the same code for a null service, while is_active has no error to
    // return and says false.
    EXPECT_EQ(table->create(&service, nullptr, nullptr, nullptr, nullptr, nullptr), 23);
    EXPECT_EQ(table->start(nullptr), 23);
    EXPECT_EQ(table->update(nullptr), 23);
    EXPECT_FALSE(table->is_active(nullptr));
}

} // namespace video_service_test
