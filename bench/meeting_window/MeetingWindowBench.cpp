// The meeting window, timed the way the user meets it:
//   1. the choose-meeting-audio window's "Use Mic & Speakers" → the meeting window's first paint
//      (the manager makes the window, shows it and the window paints itself);
//   2. a call state posted on a worker thread, as the audio engine's reports are → its alert on
//      screen (the alert queue's presenter has put it up as a sheet of the window);
//   3. a layout pass with a strip of video over a shared screen (plain panes stand in for the video
//      panel and the viewer): the window's height changes and the screen area follows;
//   4. a drag of the window's right edge with both shown: 4-pixel steps, each timed from the new
//      width to the end of the window's next painted frame, as the display gets it (run it on an X
//      server, QT_QPA_PLATFORM=xcb, to include the server's part). Out, back in, and out again:
//      on X11 every step wider than the window has been makes the platform a new backing store,
//      which the first out pays for; a step within the widest width so far reuses it;
//   5. a pushed invitation (the record read from its JSON and presented as the notification
//      manager does) → its join panel painted and ringing (the ring tone asked to play);
//   6. the control bar's full refresh (updateControls);
//   7. the floating controls' slide in and out: the longest gap between two steps of the slide
//      (run it under an X server, e.g. Xvfb, with QT_QPA_PLATFORM=xcb, for frames a display shows).
// The meeting is held in full and its call has no id, so nothing joins and no service is asked:
// what is timed is the window's own work. A measuring program, not a test.
//
// It prints, for each, the count, median, 95th percentile and slowest in milliseconds (the
// targets: 150 ms for the first, 16 ms for the second, 4 ms for the third, 16 ms for every frame
// of the fourth, 100 ms for the fifth, 1 ms for the sixth, 16 ms for the seventh).
//
// Usage: meeting_window_bench [rounds]   (default 50; offscreen unless a platform is set)

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/JoinPanelWindowController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/KivoAlertPresenter.h"
#include "bench/BenchSupport.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using kivo::bench::percentile;

void report(const char* what, const std::vector<double>& values, double target)
{
    std::printf("%-44s n=%zu median %.2f ms, p95 %.2f ms, slowest %.2f ms (target %.0f ms)\n", what, values.size(),
                percentile(values, 0.5), percentile(values, 0.95), percentile(values, 1.0), target);
}

// Runs the event loop until `done`, at most five seconds; false when it did not come.
template <class Done>
bool runUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Notes the gaps between the moves of the widget it watches.
class MoveGaps : public QObject {
public:
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<double> gaps;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move) {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                gaps.push_back((now - last) / 1e6);
            last = now;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Notes the width of the window it watches whenever something in it paints: a paint at a new
// width is that width's frame (the event loop turn that carries it lays it out, paints and flushes).
class PaintedWidth : public QObject {
public:
    explicit PaintedWidth(QWidget* window) : m_window(window) { }
    int width = -1;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_window)
            width = m_window->width();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

// Notes the first paint of the window it watches.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

std::shared_ptr<kivo::Meeting> demoMeeting()
{
    auto meeting = std::make_shared<kivo::Meeting>();
    meeting->setModelId(700);
    meeting->setSummary(QStringLiteral("Demo Standup"));
    // The full record of a call (an audio host and a uuid), but without an id: never joined.
    auto call = std::make_shared<kivo::Call>();
    call->setHost(QStringLiteral("audio.kivo.test:5000"));
    call->setUuid(QStringLiteral("bench-call"));
    meeting->setCall(call);
    return meeting;
}

// The ring tone: only notes that it was asked to play.
class NotedTone : public kivo::RingTone {
public:
    explicit NotedTone(bool& playing) : m_playing(playing) { }
    void play() override { m_playing = true; }
    void stop() override { m_playing = false; }

private:
    bool& m_playing;
};

// An invitation as the service pushes it: a meeting whose call rings the user (call `callId`).
QJsonObject invitationJson(qint64 callId)
{
    const QJsonObject user{{"id", 101}, {"full_name", "Mira Tessel"}};
    const QJsonObject ada{{"id", 102}, {"full_name", "Ada Park"}};
    return QJsonObject{{"id", callId + 100000},
                       {"klass", "Meeting"},
                       {"summary", "Quarterly Planning"},
                       {"joinable?", true},
                       {"noisy?", true},
                       {"call",
                        QJsonObject{{"id", callId},
                                    {"owner", ada},
                                    {"participations",
                                     QJsonArray{QJsonObject{{"id", 1}, {"status", "invited"}, {"profile", user}},
                                                QJsonObject{{"id", 2}, {"status", "present"}, {"profile", ada}}}}}}};
}

// A video panel that keeps a strip of 120 above the shared screen.
class StripVideoPane : public kivo::MeetingVideoPane {
public:
    int minimumGridHeight() const override { return 120; }
};

// The frames of a drag of the right edge, each way.
struct DragFrames {
    std::vector<double> out;
    std::vector<double> in;
    std::vector<double> outAgain;
};

// The window with a strip of video over a shared screen: each height change's layout pass, then
// the frames of a drag of the right edge out by 240 pixels, back in and out again.
bool timeLayout(kivo::ConferenceCallManager& manager, kivo::MeetingWindowController::Environment environment,
                int rounds, std::vector<double>& passes, DragFrames& frames)
{
    environment.showPreviewForMyOwnVideo = [] { return true; };
    environment.panes.makeVideoPane = [](const std::shared_ptr<kivo::Call>&, bool) { return new StripVideoPane; };
    environment.panes.makeScreenPane = [](const std::shared_ptr<kivo::Call>&) { return new kivo::MeetingScreenPane; };
    kivo::MeetingWindowController window(manager, demoMeeting(), false, {}, environment);
    window.show();
    window.showVideoWindowWithMyVideoEnabled(true);
    window.showScreenViewWindow();
    auto* screen = window.findChild<QWidget*>(QStringLiteral("screenContainerView"));
    if (!screen || !runUntil([&window] { return window.isVisible(); }))
        return false;
    QCoreApplication::processEvents();
    for (int round = 0; round < rounds; ++round) {
        const int before = screen->height();
        const int step = round % 2 ? -24 : 24;
        QElapsedTimer pass;
        pass.start();
        window.resize(window.width(), window.height() + step);
        if (!runUntil([screen, before, step] { return screen->height() == before + step; }))
            return false;
        passes.push_back(pass.nsecsElapsed() / 1e6);
    }
    PaintedWidth painted(&window);
    QCoreApplication::instance()->installEventFilter(&painted);
    const auto drag = [&window, &painted](int by, std::vector<double>& into) {
        const int width = window.width();
        for (int step = 1; step <= 60; ++step) {
            const int wanted = width + by * step;
            QElapsedTimer frame;
            frame.start();
            window.resize(wanted, window.height());
            if (!runUntil([&painted, wanted] { return painted.width == wanted; }))
                return false;
            into.push_back(frame.nsecsElapsed() / 1e6);
        }
        return true;
    };
    if (!drag(4, frames.out) || !drag(-4, frames.in) || !drag(4, frames.outAgain))
        return false;
    QCoreApplication::instance()->removeEventFilter(&painted);
    window.cleanUp();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    QTemporaryDir folder;
    kivo::UserDefaults defaults(folder.filePath(QStringLiteral("kivo.conf")));
    auto user = std::make_shared<kivo::Profile>();
    user->setModelId(101);
    kivo::Session::setCurrentSession(user);
    kivo::ErrorMessageCoodinator::sharedInstance().setPresenter(std::make_shared<kivo::KivoAlertPresenter>());

    kivo::ConferenceCallManager::Environment environment;
    environment.showMeetingOngoingView = [](const std::shared_ptr<kivo::Meeting>&) {};
    environment.didAnswerCallWithMeeting = [](const std::shared_ptr<kivo::Meeting>&) {};
    environment.referenceFrame = [] { return QRect(0, 0, 1280, 800); };
    kivo::ConferenceCallManager manager(defaults, environment);
    kivo::MeetingWindowController::Environment windowEnvironment;
    // The display lock and the devices stay out of the timing.
    windowEnvironment.sessionBus = QDBusConnection(QStringLiteral("no-bus"));
    windowEnvironment.systemBus = QDBusConnection(QStringLiteral("no-bus"));
    windowEnvironment.audioDevices = [] { return QList<kivo::AudioDevice>(); };
    windowEnvironment.savedInputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.savedOutputDeviceId = [] { return std::optional<QString>(); };
    windowEnvironment.dismissMutedNotification = [] {};
    manager.setMeetingWindowFactory(kivo::MeetingWindowController::factory(windowEnvironment));

    std::vector<double> firstPaints;
    std::vector<double> alerts;
    for (int round = 0; round < rounds; ++round) {
        const std::shared_ptr<kivo::Meeting> meeting = demoMeeting();
        manager.joinCallForMeeting(meeting);
        kivo::ChooseMeetingAudioWindowController* choose = manager.chooseMeetingAudioWindowController();
        if (!choose || !runUntil([choose] { return choose->isVisible(); })) {
            std::fprintf(stderr, "the choose-audio window did not show\n");
            return 1;
        }
        FirstPaint paint;
        QElapsedTimer clicked;
        // The window is made inside the click; its filter goes on as soon as it exists.
        clicked.start();
        choose->enableAudioButton()->click();
        kivo::MeetingWindowController* window = kivo::MeetingWindowController::current(manager);
        if (!window)
            return 1;
        window->installEventFilter(&paint);
        if (!runUntil([&paint] { return paint.painted; })) {
            std::fprintf(stderr, "the meeting window did not paint\n");
            return 1;
        }
        firstPaints.push_back(clicked.nsecsElapsed() / 1e6);

        const std::shared_ptr<kivo::Call> call = window->call();
        QElapsedTimer posted;
        posted.start();
        std::thread([call] {
            kivo::NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(kivo::ActiveCallStateChangedNotification), call,
                {{QLatin1String(kivo::kActiveCallStateChangedStateKey), 6},
                 {QLatin1String(kivo::kActiveCallStateChangedStatusKey), 3}});
        }).join();
        const auto shown = [window] {
            for (const auto& item : kivo::ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window))
                if (auto* sheet = qobject_cast<QWidget*>(item.alertView->window()))
                    return sheet->isVisible();
            return false;
        };
        if (!runUntil(shown)) {
            std::fprintf(stderr, "the alert did not show\n");
            return 1;
        }
        alerts.push_back(posted.nsecsElapsed() / 1e6);
        window->leaveMeeting();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool ringing = false;
    kivo::JoinPanelWindowController::Environment panelEnvironment;
    panelEnvironment.mainWindowFrame = [] { return std::optional<QRect>(QRect(0, 0, 1280, 800)); };
    panelEnvironment.toneLoader = [&ringing](const QString&) { return std::make_unique<NotedTone>(ringing); };
    manager.setJoinPanelFactory(kivo::JoinPanelWindowController::factory(panelEnvironment));
    std::vector<double> panels;
    for (int round = 0; round < rounds; ++round) {
        ringing = false;
        QElapsedTimer pushed;
        pushed.start();
        const auto meeting = kivo::Meeting::modelWithDictionary(invitationJson(5000 + round));
        manager.presentJoinPanelForMeeting(meeting, false);
        if (manager.windowControllers().empty()) {
            std::fprintf(stderr, "the invitation made no panel\n");
            return 1;
        }
        QWidget* panel = manager.windowControllers().back()->window();
        FirstPaint paint;
        panel->installEventFilter(&paint);
        if (!runUntil([&] { return paint.painted && ringing; })) {
            std::fprintf(stderr, "the panel did not paint and ring\n");
            return 1;
        }
        panels.push_back(pushed.nsecsElapsed() / 1e6);
        manager.windowControllers().back()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<double> passes;
    DragFrames frames;
    if (!timeLayout(manager, windowEnvironment, rounds, passes, frames)) {
        std::fprintf(stderr, "the layout with video over a shared screen did not settle\n");
        return 1;
    }
    report("choose-audio answer -> first paint", firstPaints, 150);
    report("worker-thread state -> alert on screen", alerts, 16);
    report("layout pass, video strip over shared screen", passes, 4);
    report("right-edge drag out, one frame each", frames.out, 16);
    report("right-edge drag back in", frames.in, 16);
    report("right-edge drag out again, within the widest", frames.outAgain, 16);
    report("pushed invitation -> panel painted, ringing", panels, 100);

    // The control bar and the floating controls over one more window.
    manager.joinCallForMeeting(demoMeeting());
    if (auto* choose = manager.chooseMeetingAudioWindowController())
        choose->enableAudioButton()->click();
    kivo::MeetingWindowController* window = kivo::MeetingWindowController::current(manager);
    if (!window)
        return 1;
    window->setIsSharing(true);
    kivo::MeetingControlsViewController bar(kivo::MeetingControlsViewController::Layout::Toolbar, nullptr, &manager);
    std::vector<double> refreshes;
    for (int round = 0; round < rounds * 20; ++round) {
        QElapsedTimer refresh;
        refresh.start();
        bar.updateControls();
        refreshes.push_back(refresh.nsecsElapsed() / 1e6);
    }
    report("updateControls", refreshes, 1);

    std::vector<double> slideGaps;
    {
        kivo::MeetingControlsWindowController floating(window, nullptr, &manager);
        floating.showWindow();
        MoveGaps gaps;
        gaps.clock.start();
        floating.containerView()->installEventFilter(&gaps);
        for (int round = 0; round < std::max(1, rounds / 5); ++round) {
            gaps.last = -1;
            floating.showMeetingControls();
            if (!runUntil([&floating] { return floating.meetingControlsAnimationState() == 2; }))
                return 1;
            gaps.last = -1;
            floating.hideMeetingControls();
            if (!runUntil([&floating] { return floating.meetingControlsAnimationState() == 0; }))
                return 1;
        }
        floating.closeMeetingControls();
        slideGaps = gaps.gaps;
    }
    report("floating controls slide: gap between steps", slideGaps, 16);
    window->leaveMeeting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    kivo::ErrorMessageCoodinator::sharedInstance().setPresenter(nullptr);
    return 0;
}
