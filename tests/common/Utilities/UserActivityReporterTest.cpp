/*
 * Drives the reporter of user activity with a hand-moved clock and a fake source of input, lock
 * and idle events, and compares what it asks of its sender. The source or a timer poll causes a
 * state change, the reporter calls RecordingSender, and the test plays the server by calling
 * actionDidLoad() or actionDidFail(). Until one of those is called the report counts as under way
 * and later ones wait in the queue, so the place of these calls within a test matters.
 */
#include "common/Utilities/UserActivityReporter.h"

#include "platform/ManualClock.h"
#include "tests/support/FakeUserActivitySource.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <memory>

namespace kivo {
namespace user_activity_reporter_test {

using test::FakeUserActivitySource;

// Writes down what the reporter asks of it: "ping", "send <state> <seconds>", "changed <state>".
// Reports stay under way until the test answers them, unless `answerAtOnce` is set.
class RecordingSender final : public UserActivityReportSender {
public:
    QStringList log;
    // Set after both objects exist, since the reporter takes the sender in its constructor. It
    // must be set before a report goes out with `answerAtOnce` on.
    UserActivityReporter* reporter = nullptr;
    bool answerAtOnce = false;

    void sendPing() override { log << QStringLiteral("ping"); }
    void sendReport(const UserActivityReport& report) override
    {
        log << QStringLiteral("send %1 %2").arg(report.state).arg(report.seconds);
        // Calls back into the reporter while it is still inside its own sendReport() call, which
        // exercises re-entry.
        if (answerAtOnce)
            reporter->actionDidLoad();
    }
    void userIdleStateChanged(qint32 state) override { log << QStringLiteral("changed %1").arg(state); }

    // The lines sent, without pings and state changes.
    QStringList sent() const { return log.filter(QStringLiteral("send ")); }
};

class UserActivityReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sender.reporter = &reporter;
        reporter.startUserIdleMonitoring();
    }

    // One poll of the idle time, by the reporter's own timer.
    void pollWithIdle(qint64 seconds)
    {
        source->idleSeconds = seconds;
        // Moves the clock by exactly one poll interval, so the idle time set above is read by a
        // single poll.
        clock->advance(UserActivityReporter::kHidPollInterval);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeUserActivitySource> source = std::make_shared<FakeUserActivitySource>();
    RecordingSender sender;
    // Declared last: it is built from the members above and destroyed before them, so the sender
    // outlives it.
    UserActivityReporter reporter{sender, source, clock};
};

TEST_F(UserActivityReporterTest, PollOfIdleTimeReportsOnlyBeyondThresholdOrAtZero)
{
    struct Case {
        qint64 idle;
        QStringList expected;
    };
    // Idle time must exceed 300 seconds to count: 300 gives no report, 301 gives state 2. Only
    // exactly 0 gives state 1; values between leave the state as it is.
    const Case cases[] = {
        {300, {}},
        {150, {}},
        {1, {}},
        {-1, {}}, // unreadable
        {301, {QStringLiteral("send 2 301")}},
        {0, {QStringLiteral("send 1 0")}},
    };
    for (const Case& c : cases) {
        // Each case gets its own objects, because a state reported by one case would suppress the
        // same report in the next.
        RecordingSender caseSender;
        auto caseClock = std::make_shared<ManualClock>();
        auto caseSource = std::make_shared<FakeUserActivitySource>();
        UserActivityReporter caseReporter(caseSender, caseSource, caseClock);
        caseSender.reporter = &caseReporter;
        caseReporter.startUserIdleMonitoring();
        caseSource->idleSeconds = c.idle;
        // Nine seconds and then one more pin the first poll to the tenth second, not earlier.
        caseClock->advance(std::chrono::seconds(9));
        EXPECT_TRUE(caseSender.sent().isEmpty()) << "polled before 10 s, idle " << c.idle;
        caseClock->advance(std::chrono::seconds(1));
        EXPECT_EQ(caseSender.sent(), c.expected) << "idle " << c.idle;
    }
}

TEST_F(UserActivityReporterTest, EachChangeIsReportedOnceAndToldToTheSender)
{
    pollWithIdle(0);
    reporter.actionDidLoad();
    // Neither a second poll at 0 nor an input event changes the state, so the log keeps its three
    // lines.
    pollWithIdle(0);
    source->inputEvent();
    EXPECT_EQ(sender.log, QStringList({"ping", "send 1 0", "changed 1"}));
    EXPECT_FALSE(reporter.userIsIdle());

    pollWithIdle(400);
    // Index 3 skips the ping, report and state change already compared. No ping precedes an idle
    // report.
    EXPECT_EQ(sender.log.mid(3), QStringList({"send 2 400", "changed 2"}));
    EXPECT_TRUE(reporter.userIsIdle());
    reporter.actionDidLoad();
    pollWithIdle(410); // still idle: no change
    EXPECT_EQ(sender.sent().size(), 2);
}

TEST_F(UserActivityReporterTest, LockedScreenIgnoresActivityButNotIdle)
{
    source->lock();
    // The lock is reported at once, without waiting for a poll, as state 3 with 0 seconds.
    EXPECT_EQ(sender.sent(), QStringList({"send 3 0"}));
    reporter.actionDidLoad();

    source->inputEvent();
    pollWithIdle(0);
    EXPECT_EQ(sender.sent().size(), 1) << "available while locked must be ignored";

    pollWithIdle(301); // locked does not block idle
    EXPECT_EQ(sender.sent().last(), QStringLiteral("send 2 301"));
    reporter.actionDidLoad();

    source->unlock();
    EXPECT_EQ(sender.sent().last(), QStringLiteral("send 1 0"));
    // Only the available report after the unlock was preceded by a ping; the lock and idle reports
    // were not.
    EXPECT_EQ(sender.log.filter("ping").size(), 1);
}

TEST_F(UserActivityReporterTest, UnlockReportsAvailableEvenWhenAlreadyAvailable)
{
    source->inputEvent();
    reporter.actionDidLoad();
    source->lock();
    reporter.actionDidLoad();
    source->unlock();
    reporter.actionDidLoad();
    source->unlock(); // a second unlock without a lock in between still reports
    // Unlocking bypasses the check for an unchanged state: two unlocks in a row give two "send 1
    // 0" lines.
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 3 0", "send 1 0", "send 1 0"}));
    // Every available report is preceded by a ping.
    EXPECT_EQ(sender.log.filter(QRegularExpression("^(ping|send 1)")),
              QStringList({"ping", "send 1 0", "ping", "send 1 0", "ping", "send 1 0"}));
}

TEST_F(UserActivityReporterTest, ActivationClearsTheLock)
{
    source->lock();
    reporter.actionDidLoad();
    // Activation reports available just as an unlock does, although no unlock event arrived.
    source->activate();
    reporter.actionDidLoad();
    source->inputEvent(); // no longer locked, already available: no change
    EXPECT_EQ(sender.sent(), QStringList({"send 3 0", "send 1 0"}));
}

TEST_F(UserActivityReporterTest, ReportsGoOutOneAtATimeInOrder)
{
    source->inputEvent();
    pollWithIdle(500);
    source->lock();
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0"}));
    // The queue holds only what waits. The available report is already under way, so it is not
    // listed.
    EXPECT_EQ(reporter.actionQueue(), QList<UserActivityReport>({{2, 500}, {3, 0}}));

    reporter.actionDidLoad();
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 2 500"}));
    reporter.actionDidLoad();
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 2 500", "send 3 0"}));
    EXPECT_TRUE(reporter.actionQueue().isEmpty());
    // Answers the last report with nothing waiting, so no fourth report may appear.
    reporter.actionDidLoad();
    EXPECT_EQ(sender.sent().size(), 3);

    // Nothing under way any more: the next change goes out at once.
    source->unlock();
    EXPECT_EQ(sender.sent().last(), QStringLiteral("send 1 0"));
}

TEST_F(UserActivityReporterTest, ReportsAnsweredAtOnceAreEachSentOnce)
{
    // An answer without a report under way must not disturb the reports that follow.
    reporter.actionDidLoad(); // nothing under way: harmless
    sender.answerAtOnce = true;
    source->inputEvent();
    pollWithIdle(320);
    source->lock();
    source->unlock();
    // Each report is answered from within its own sending, so nothing queues up and none is
    // repeated or lost.
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 2 320", "send 3 0", "send 1 0"}));
    EXPECT_TRUE(reporter.actionQueue().isEmpty());
}

TEST_F(UserActivityReporterTest, FailedReportRollsBackSoTheChangeIsReportedAgain)
{
    source->inputEvent();
    reporter.actionDidLoad();
    pollWithIdle(301);
    // The failure puts the state back to available. The next poll, at 311, therefore counts as a
    // fresh change to idle and is sent with the new seconds.
    reporter.actionDidFail();
    EXPECT_EQ(reporter.currentUserIdleState(), kUserIdleStateAvailable);
    pollWithIdle(311);
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 2 301", "send 2 311"}));
    reporter.actionDidLoad();
    pollWithIdle(321); // answered this time: no repeat
    EXPECT_EQ(sender.sent().size(), 3);
}

TEST_F(UserActivityReporterTest, FailureLetsTheQueueGoOn)
{
    source->inputEvent();
    source->lock();
    // The failed report is not sent again here; the waiting lock report goes out in its place.
    reporter.actionDidFail();
    EXPECT_EQ(sender.sent(), QStringList({"send 1 0", "send 3 0"}));
    reporter.actionDidLoad();
    EXPECT_TRUE(reporter.actionQueue().isEmpty());
}

TEST_F(UserActivityReporterTest, StoppedMonitoringHearsNothing)
{
    reporter.stopUserIdleMonitoring();
    EXPECT_FALSE(source->isMonitored());
    // The clock still advances a full interval each time, so a poll timer left running would show
    // up in the log.
    pollWithIdle(0);
    pollWithIdle(900);
    source->inputEvent();
    source->lock();
    EXPECT_TRUE(sender.log.isEmpty());

    // Monitoring can be started again after a stop, and polling resumes with it.
    reporter.startUserIdleMonitoring();
    pollWithIdle(900);
    EXPECT_EQ(sender.sent(), QStringList({"send 2 900"}));
}

TEST(UserActivityReporterLifetimeTest, DestroyedReporterLeavesNoTimerOrHandlers)
{
    auto clock = std::make_shared<ManualClock>();
    auto source = std::make_shared<FakeUserActivitySource>();
    RecordingSender sender;
    {
        // The inner scope ends the reporter's life while clock, source and sender live on, so a
        // leftover timer or handler could still fire.
        UserActivityReporter reporter(sender, source, clock);
        reporter.startUserIdleMonitoring();
    }
    EXPECT_FALSE(source->isMonitored());
    source->idleSeconds = 0;
    // Thirty seconds cover three poll intervals, and an idle time of 0 would be reported by the
    // first poll.
    clock->advance(std::chrono::seconds(30));
    EXPECT_TRUE(sender.log.isEmpty());
}

} // namespace user_activity_reporter_test
} // namespace kivo
