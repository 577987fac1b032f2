// meeting_road_bench: the meeting road timed the way the user meets it, on loopback against the
// fakes with the real audio, video and screen-sharing clients (the road test's set-up):
//   1. the join sheet's Join click → the meeting window's first paint (target p95 ≤ 150 ms);
//   2. the same click → the call joined at the audio server (state 2; ≤ 500 ms);
//   3. the "Start Webcam" click → the first painted frame of the own camera (≤ 1 s);
//   4. the presenter's start of sharing → the first shared frame painted in the viewer (≤ 1 s);
//   5. the main thread's load over 10 s with four remote cameras (second clients in processes of
//      their own, each sending a busy picture whose layers spend the whole rates they are given, as
//      a real camera's do) and the presenter's 1920 × 1080 screen shared at 3 frames a second (≤ 25 % of a
//      core).
// Each round joins, starts the webcam, watches the presentation and leaves; the first four are
// taken every round, the fifth once at the end. It prints count, median, 95th percentile and slowest
// in milliseconds, and the load in per cent of a core. Measured, never asserted: a round that
// cannot finish is reported and the program goes on with the figures it has.
//
// Usage (on an X server with two screens, the second the presenter's): bench/meeting_road/run
// [build] [rounds]; KIVO_ROAD_ROUNDS sets the rounds (default 20).

#include "bench/BenchSupport.h"
#include "tests/app/Meeting/MeetingRoadTestSupport.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace kivo::test::meeting_road_test {
namespace {

using bench::percentile;

void report(const char* what, const std::vector<double>& values, double target)
{
    if (values.empty()) {
        std::printf("%-48s no figures\n", what);
        return;
    }
    std::printf("%-48s n=%3zu  median %8.1f ms  p95 %8.1f ms  max %8.1f ms  (target %.0f ms)\n", what, values.size(),
                percentile(values, 0.5), percentile(values, 0.95), *std::max_element(values.begin(), values.end()),
                target);
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Notes the first paint after a start that the test asks for.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<bool(QWidget*)> matches) : m_matches(std::move(matches))
    {
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    void start()
    {
        m_timer.start();
        m_painted = -1;
    }
    double painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_painted < 0 && m_timer.isValid()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && m_matches(widget))
                m_painted = double(m_timer.nsecsElapsed()) / 1e6;
        }
        return false;
    }

private:
    std::function<bool(QWidget*)> m_matches;
    QElapsedTimer m_timer;
    double m_painted = -1;
};

class MeetingRoadBench : public MeetingRoadTest { };

TEST_F(MeetingRoadBench, Measure)
{
    const int rounds = std::max(1, qEnvironmentVariableIntValue("KIVO_ROAD_ROUNDS") ?: 20);
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    std::vector<double> painted, joined, ownFrame, screenFrame;
    PaintWatch windowPaint([](QWidget* widget) { return qobject_cast<MeetingWindowController*>(widget->window()); });
    PaintWatch ownPaint([](QWidget* widget) {
        auto* view = qobject_cast<KivoImageView*>(widget);
        auto* tile = view ? qobject_cast<VideoTileView*>(view->parentWidget()) : nullptr;
        for (QWidget* up = view; up && !tile; up = up->parentWidget())
            tile = qobject_cast<VideoTileView*>(up);
        return tile && !tile->isNotCurrentUser() && !view->heldImage().isNull();
    });
    PaintWatch screenPaint([](QWidget* widget) {
        auto* view = qobject_cast<ScreenView*>(widget);
        return view && !view->image().isNull();
    });
    QElapsedTimer clock;
    double joinedAt = -1;
    const ObserverToken joinedWatch = NotificationCenter::defaultCenter().addObserverForName(
        ActiveCallStateChangedNotification, nullptr, nullptr, [&](const Notification& posted) {
            if (Call::stateWithNotification(posted) == kCallStateJoined && joinedAt < 0)
                joinedAt = double(clock.nsecsElapsed()) / 1e6;
        });
    PatternScreen pattern;
    if (!pattern.show())
        std::printf("no second X screen: the presentation is not measured\n");
    ScreenClient::installDisplay(PatternScreen::displayName());

    for (int round = 0; round < rounds; ++round) {
        // 1, 2: the join.
        joinedAt = -1;
        joinFromTheSheet([&] {
            clock.start();
            windowPaint.start();
        });
        if (!waitUntil([&] { return windowPaint.painted() >= 0 && joinedAt >= 0; }, 20s)) {
            std::printf("round %d: the join did not finish\n", round);
            break;
        }
        painted.push_back(windowPaint.painted());
        joined.push_back(joinedAt);
        MeetingWindowController* window = current();

        // 3: the webcam.
        auto* webcam = window->findChild<HoverButton*>(QStringLiteral("startVideoButton"));
        ownPaint.start();
        webcam->click();
        if (waitUntil([&] { return ownPaint.painted() >= 0; }, 20s))
            ownFrame.push_back(ownPaint.painted());
        else
            std::printf("round %d: no own frame painted\n", round);

        // 4: the presentation.
        auto events = std::make_shared<PresenterEvents>();
        const std::shared_ptr<ScreenClient> presenter =
            ScreenClient::create(QString::fromStdString(relay.url("/desktop/presenter/4711")),
                                 QStringLiteral("token-ada"), 102, QStringLiteral("Ada Park"), nullptr);
        presenter->setDelegate(events);
        presenter->open();
        pushRoster(2 + 2 * round,
                   {{101, "Mira Tessel", "present", {}}, {102, "Ada Park", "present", {}, "presenting"}});
        waitUntil([&] { return window->screenViewController() && viewingConnection() > 0; }, 10s);
        const screen_client_source_s source = pattern.source();
        screenPaint.start();
        presenter->startSharingWithSource(&source);
        if (waitUntil([&] { return screenPaint.painted() >= 0; }, 20s))
            screenFrame.push_back(screenPaint.painted());
        else
            std::printf("round %d: no shared frame painted\n", round);

        // 5, once: four remote cameras and a 1080p share at 3 frames a second.
        if (round == rounds - 1) {
            std::vector<std::unique_ptr<ChildProcess>> others;
            for (int other = 0; other < 4; ++other)
                others.push_back(std::make_unique<ChildProcess>(
                    std::vector<std::string>{KIVO_VIDEO_CLIENT_PEER, videoServer.controlUrl(), videoServer.stunUrl(),
                                             "token-" + std::to_string(other), "--busy"}));
            // The others write their logs to their pipes: a thread of its own reads them all along,
            // so that no camera stops on a full pipe and the main thread's figure stays the window's.
            std::atomic<bool> reading{true};
            std::thread reader([&] {
                while (reading) {
                    for (const auto& other : others)
                        other->readAvailable();
                    std::this_thread::sleep_for(20ms);
                }
            });
            presenter->setFramerate(3);
            auto* pane = dynamic_cast<VideoViewController*>(window->videoViewController());
            waitUntil([&] { return pane && pane->currentTracks().size() >= 5; }, 60s);
            spinFor(3s);
            const double cpuBefore = threadCpuSeconds();
            QElapsedTimer wall;
            wall.start();
            spinFor(10s);
            const double load = (threadCpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
            std::printf("%-48s %5.1f %% of a core over 10 s, %lld tracks, share %dx%d  (target 25 %%)\n",
                        "main thread, 4 remote cameras + 1080p share", 100 * load,
                        (long long)(pane ? pane->currentTracks().size() : 0), pattern.size().width(),
                        pattern.size().height());
            reading = false;
            reader.join();
            const auto connected = std::count_if(others.begin(), others.end(), [](const auto& other) {
                return other->output().find("state connected 0") != std::string::npos;
            });
            if (connected < 4)
                std::printf("only %d of the 4 other cameras connected\n", int(connected));
            for (auto& other : others) {
                other->send("stop\n");
                other->waitForExit(20s);
            }
        }

        presenter->unshare();
        presenter->close();
        if (MeetingWindowController* open = current())
            open->leaveMeeting();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntil([&] { return !Call::activeCall(); }, 10s);
        VideoClientAdapter::waitForStops(15s);
        service().reset();
    }
    NotificationCenter::defaultCenter().removeObserver(joinedWatch);

    report("join click -> meeting window painted", painted, 150);
    report("join click -> audio joined (state 2)", joined, 500);
    report("webcam click -> own frame painted", ownFrame, 1000);
    report("presentation start -> first screen frame painted", screenFrame, 1000);
}

} // namespace
} // namespace kivo::test::meeting_road_test
