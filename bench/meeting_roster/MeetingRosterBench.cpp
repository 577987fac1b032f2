// The meeting roster, timed the way pushes reach it:
//   1. a pushed roster of 200 rows (the account has the roster feature): the message handed to the
//      record layer as the push channel hands it, decoded on the decoding queue, then the meeting
//      window's handling on the main thread (the call takes the roster, the window lays itself out
//      and the attendee pane rebuilds its rows); the figure is the main thread's busy time from
//      the message to the rebuilt rows;
//   2. the attendee pane alone rebuilding those 200 rows (updateUIWithCall);
//   3. scrolling the 200 rows in 30-pixel steps, down and back up, each step painted at once
//      (run it under an X server, e.g. Xvfb, with QT_QPA_PLATFORM=xcb, for frames a display shows);
//   4. a burst of 50 pushed participant updates of a 20-person call (each a newer copy of the
//      call with one participant's video, sharing or status changed), posted at once: the main
//      thread's busy time until all 50 are handled, and with the paint that follows.
// Main-thread busy time is the time the main thread spends delivering events (the application's
// notify), so waiting for the decoding queue is not counted. The meeting's call is never joined
// and no desktop notification service is set up: what is timed is the window's and the pane's own
// work. A measuring program, not a test.
//
// It prints, for each, the count, median, 95th percentile and slowest in milliseconds (the
// targets: 8 ms for the first, 16 ms for every frame of the third, 20 ms for a burst of the
// fourth).
//
// Usage: meeting_roster_bench [rounds]   (default 30; offscreen unless a platform is set)

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/RosterViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "bench/BenchSupport.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/DravoModelPush.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using kivo::bench::percentile;

constexpr qint64 kUserId = 101;
constexpr qint64 kCallId = 4711;
constexpr int kRosterRows = 200;
constexpr int kBurstCallSize = 20;
constexpr int kBurstSize = 50;

void report(const char* what, const std::vector<double>& values, double target)
{
    std::printf("%-52s n=%zu median %.2f ms, p95 %.2f ms, slowest %.2f ms", what, values.size(),
                percentile(values, 0.5), percentile(values, 0.95), percentile(values, 1.0));
    if (target > 0)
        std::printf(" (target %.0f ms)", target);
    std::printf("\n");
}

// The application whose notify adds up the main thread's time in events while `measuring`.
class BusyApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool measuring = false;
    qint64 busyNs = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || m_depth > 0) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        ++m_depth;
        QElapsedTimer each;
        each.start();
        const bool handled = QApplication::notify(receiver, event);
        busyNs += each.nsecsElapsed();
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
};

// Runs the event loop until `done`, at most a minute (a first roster of 200 is announced person by
// person, each a layout of the window); false when it did not come.
template <class Done>
bool runUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the pushed records its record hands on.
class PushCounter : public kivo::DravoModelDelegate {
public:
    int handled = 0;
    void didLoadPushObject(const kivo::ModelPtr&, const kivo::ModelPtr&, const QString&) override { ++handled; }
};

// The main thread's busy time, in milliseconds, while `work` runs and the loop turns until `done`.
template <class Work, class Done>
std::optional<double> busyWhile(BusyApplication& application, Work work, Done done)
{
    application.busyNs = 0;
    application.measuring = true;
    QElapsedTimer direct;
    direct.start();
    work();
    const qint64 workNs = direct.nsecsElapsed();
    const bool came = runUntil(done);
    application.measuring = false;
    if (!came)
        return std::nullopt;
    return (workNs + application.busyNs) / 1e6;
}

QJsonObject pushMessage(const QString& channel, const char* klass, const QJsonObject& record)
{
    return QJsonObject{{"channel", channel},
                       {"data", QJsonObject{{"type", "update"}, {"klass", klass}, {"record", record}}}};
}

// The roster's row `index` at `revision`: most present, some late, invited or dropped, a third
// with video, a few viewing a shared screen; one row changes with each revision.
QJsonObject rosterRow(int index, qint64 revision)
{
    QJsonObject row{{"id", 20000 + index},
                    {"participant_id", index == 0 ? kUserId : 2000 + index},
                    {"full_name", QStringLiteral("Participant %1 of the all-hands").arg(index)},
                    {"participant_type", "Profile"},
                    {"email?", true},
                    {"messaging?", true}};
    QString status = QStringLiteral("present");
    if (index % 17 == 3) {
        status = QStringLiteral("running_late");
        row.insert("late_eta", QDateTime::currentDateTimeUtc().addSecs(60 * (index % 9 + 1)).toString(Qt::ISODate));
    } else if (index % 23 == 5) {
        status = QStringLiteral("invited");
    } else if (index % 31 == 7) {
        status = QStringLiteral("dropped");
    }
    row.insert("status", status);
    const bool video = (index % 3 == 0) != (index == revision % kRosterRows);
    if (video)
        row.insert("video_indicator", "present");
    if (index == 4)
        row.insert("shared_screen_indicator", "presenting");
    else if (index % 11 == 0)
        row.insert("shared_screen_indicator", "viewing");
    return row;
}

QJsonObject rosterRecord(qint64 revision)
{
    QJsonArray rows;
    for (int index = 0; index < kRosterRows; ++index)
        rows.append(rosterRow(index, revision));
    return QJsonObject{{"revision", revision}, {"inactive_present_count", 0}, {"participants", rows}};
}

// The call at `version`: its participations, one of them changed by the version.
QJsonObject callRecord(qint64 version)
{
    QJsonArray participations;
    for (int index = 0; index < kBurstCallSize; ++index) {
        const bool changed = index == version % kBurstCallSize;
        QJsonObject participation{{"id", 30000 + index},
                                  {"status", changed && version % 4 == 0 ? "hung_up" : "present"},
                                  {"profile",
                                   QJsonObject{{"id", index == 0 ? kUserId : 3000 + index},
                                               {"full_name", QStringLiteral("Caller %1").arg(index)}}}};
        if ((index % 2 == 0) != changed)
            participation.insert("video_indicator", "present");
        if (changed && version % 4 == 2)
            participation.insert("shared_screen_indicator", "viewing");
        participations.append(participation);
    }
    // The whole record, as the service pushes it.
    return QJsonObject{{"id", kCallId},
                       {"lock_version", version},
                       {"host", "audio.kivo.test:5000"},
                       {"uuid", "bench-call"},
                       {"participations", participations}};
}

std::shared_ptr<kivo::Meeting> benchMeeting()
{
    auto meeting = std::make_shared<kivo::Meeting>();
    meeting->setModelId(700);
    meeting->setSummary(QStringLiteral("All Hands"));
    // The full record of a call (an audio host and a uuid), but without an id: never joined.
    auto call = std::make_shared<kivo::Call>();
    call->setHost(QStringLiteral("audio.kivo.test:5000"));
    call->setUuid(QStringLiteral("bench-call"));
    meeting->setCall(call);
    call->setMeeting(meeting);
    return meeting;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BusyApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir folder;
    kivo::UserDefaults defaults(folder.filePath(QStringLiteral("kivo.conf")));
    auto user = std::make_shared<kivo::Profile>();
    user->setModelId(kUserId);
    user->setFullName(QStringLiteral("Participant 0 of the all-hands"));
    user->setFeatures({QStringLiteral("rostering_feature")});
    kivo::Session::setCurrentSession(user);

    kivo::ConferenceCallManager::Environment managerEnvironment;
    managerEnvironment.showMeetingOngoingView = [](const std::shared_ptr<kivo::Meeting>&) {};
    managerEnvironment.didAnswerCallWithMeeting = [](const std::shared_ptr<kivo::Meeting>&) {};
    kivo::ConferenceCallManager manager(defaults, managerEnvironment);
    kivo::MeetingWindowController::Environment environment;
    // The display lock and the devices stay out of the timing.
    environment.sessionBus = QDBusConnection(QStringLiteral("no-bus"));
    environment.systemBus = QDBusConnection(QStringLiteral("no-bus"));
    environment.audioDevices = [] { return QList<kivo::AudioDevice>(); };
    environment.savedInputDeviceId = [] { return std::optional<QString>(); };
    environment.savedOutputDeviceId = [] { return std::optional<QString>(); };
    environment.dismissMutedNotification = [] {};

    kivo::MeetingWindowController window(manager, benchMeeting(), true, {}, environment);
    window.resize(1100, 760);
    window.show();
    const std::shared_ptr<kivo::Call> call = window.call();
    auto* roster = window.findChild<kivo::RosterViewController*>();
    if (!call || !roster || !runUntil([&window] { return window.isVisible(); })) {
        std::fprintf(stderr, "the meeting window did not show its attendee pane\n");
        return 1;
    }
    // The call as the join leaves it: its id, active, holding a roster the push channel feeds.
    call->setModelId(kCallId);
    kivo::Call::setActiveCall(call);
    auto subscribed = std::make_shared<kivo::Roster>();
    call->setRoster(subscribed);
    subscribed->setDelegate(call->delegate());
    auto rosterPushes = std::make_shared<PushCounter>();
    subscribed->addDelegate(rosterPushes);
    const QString rosterChannel = QStringLiteral("private-call-roster-%1").arg(kCallId);

    // 1. Pushed rosters of 200 through the window to the rows.
    std::vector<double> pushedRosters;
    for (int round = 0; round <= rounds; ++round) {
        const int before = rosterPushes->handled;
        const QJsonObject message = pushMessage(rosterChannel, "Roster", rosterRecord(round + 1));
        const auto busy = busyWhile(
            application, [&] { kivo::DravoModelPush::receive(subscribed, message, rosterChannel); },
            [&] { return rosterPushes->handled > before; });
        if (!busy) {
            std::fprintf(stderr, "a pushed roster was not handled\n");
            return 1;
        }
        // The first round warms the caches and is not counted.
        if (round > 0)
            pushedRosters.push_back(*busy);
    }
    const qsizetype rows = roster->tableViewDatasource().size();
    if (rows < kRosterRows) {
        std::fprintf(stderr, "the pane shows %lld rows, not the pushed roster's\n", static_cast<long long>(rows));
        return 1;
    }

    // 2. The pane alone.
    std::vector<double> rebuilds;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer rebuild;
        rebuild.start();
        roster->updateUIWithCall(call);
        rebuilds.push_back(rebuild.nsecsElapsed() / 1e6);
    }

    // 3. Scrolling the rows.
    QCoreApplication::processEvents();
    kivo::ConferenceRosterTableView* table = roster->tableView();
    QScrollBar* bar = table->verticalScrollBar();
    std::vector<double> frames;
    if (bar->maximum() <= 0) {
        std::fprintf(stderr, "the list does not scroll (%d rows in %d pixels)\n", int(rows), table->height());
        return 1;
    }
    for (int pass = 0; pass < std::max(1, rounds / 10); ++pass) {
        for (int direction : {1, -1}) {
            for (int step = 0; step <= bar->maximum() / 30; ++step) {
                QElapsedTimer frame;
                frame.start();
                bar->setValue(bar->value() + direction * 30);
                table->viewport()->repaint();
                frames.push_back(frame.nsecsElapsed() / 1e6);
            }
        }
    }

    // 4. Bursts of participant updates of a smaller call, without the roster feature (the call's
    //    own copies carry its participants).
    user->setFeatures({});
    auto callPushes = std::make_shared<PushCounter>();
    call->addDelegate(callPushes);
    const QString callChannel = QStringLiteral("private-call-%1").arg(kCallId);
    qint64 version = 1;
    {
        const QJsonObject first = pushMessage(callChannel, "Call", callRecord(version++));
        kivo::DravoModelPush::receive(call, first, callChannel);
        if (!runUntil([&] { return callPushes->handled == 1; })) {
            std::fprintf(stderr, "the first copy of the call was not handled\n");
            return 1;
        }
    }
    std::vector<double> bursts;
    std::vector<double> burstsPainted;
    for (int round = 0; round < rounds; ++round) {
        std::vector<QJsonObject> messages;
        for (int update = 0; update < kBurstSize; ++update)
            messages.push_back(pushMessage(callChannel, "Call", callRecord(version++)));
        const int target = callPushes->handled + kBurstSize;
        const auto busy = busyWhile(
            application,
            [&] {
                for (const QJsonObject& message : messages)
                    kivo::DravoModelPush::receive(call, message, callChannel);
            },
            [&] { return callPushes->handled >= target; });
        if (!busy) {
            std::fprintf(stderr, "a burst of participant updates was not handled\n");
            return 1;
        }
        bursts.push_back(*busy);
        // The paint the burst left behind.
        application.busyNs = 0;
        application.measuring = true;
        QCoreApplication::processEvents();
        application.measuring = false;
        burstsPainted.push_back(*busy + application.busyNs / 1e6);
    }
    if (roster->tableViewDatasource().size() != kBurstCallSize) {
        std::fprintf(stderr, "the pane does not show the call's participants\n");
        return 1;
    }

    std::printf("platform %s, %lld rows\n", qPrintable(QGuiApplication::platformName()), static_cast<long long>(rows));
    report("pushed roster of 200 -> rows rebuilt (main thread)", pushedRosters, 8);
    report("attendee pane: updateUIWithCall, 200 rows", rebuilds, 0);
    report("scrolling 200 rows, one 30-pixel step each", frames, 16);
    std::printf("%-52s %zu of %zu\n", "  frames over 16 ms",
                static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; })),
                frames.size());
    report("burst of 50 participant updates (main thread)", bursts, 20);
    report("  the same with the paint that follows", burstsPainted, 20);

    kivo::Call::setActiveCall(nullptr);
    window.cleanUp();
    return 0;
}
