// The update prompt on the test clock: the countdown and its restart, the deferrals by call,
// joinable meetings, session and coach marks, the retries that bring it back, and the update
// watcher, which sees a replaced program and never watches a build tree.

#include "app/Shell/KivoUpdateRestartWindowController.h"
#include "app/Shell/UpdateWatcher.h"

#include "app/Navigator/NavigatorViewController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "common/Models/Calls/Call.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace kivo::test {
namespace update_restart_test {

using namespace std::chrono_literals;

// Drives the prompt on a hand-moved clock, so seconds pass when a test advances it and not in real
// time. The obstacles are lambdas over the fixture's plain flags: a test flips a flag, then posts
// a notification or advances the clock so that the prompt looks again. The restart is a callback
// adding to `restarts`, so nothing is really restarted. The two settings live in the process-wide
// defaults and are therefore cleared before and after each test.
class UpdateRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value left behind would replace the default countdown of 15 seconds, on which expected
        // counts such as 14 and 13 rest.
        defaults().removeObjectForKey(kKivoUpdateRestartTimeKey);
        defaults().removeObjectForKey(kKivoUpdateRestartTimeRecheckKey);
        // The lambdas capture `this` and read the flags when called, so a flipped flag also
        // reaches a prompt that is already built. The prompts are locals of the test bodies and
        // are gone before the fixture is.
        obstacles.hasActiveCall = [this] { return inCall; };
        obstacles.hasLoadedJoinableMeetings = [this] { return meetingsLoaded; };
        // Negated: the flag says a meeting is listed, while the obstacle asks whether the list is
        // empty.
        obstacles.joinableMeetingsEmpty = [this] { return !meetingsListed; };
        obstacles.hasSession = [this] { return session; };
        obstacles.coachMarksVisible = [this] { return coachMarks; };
    }
    void TearDown() override
    {
        defaults().removeObjectForKey(kKivoUpdateRestartTimeKey);
        defaults().removeObjectForKey(kKivoUpdateRestartTimeRecheckKey);
    }
    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }
    std::unique_ptr<KivoUpdateRestartWindowController> make()
    {
        return std::make_unique<KivoUpdateRestartWindowController>([this] { ++restarts; }, obstacles, clock);
    }
    // Moves the clock second by second, noting the message after each tick.
    QStringList tick(int seconds, KivoUpdateRestartWindowController& prompt)
    {
        QStringList messages;
        for (int i = 0; i < seconds; ++i) {
            clock->advance(1s);
            // Read after the tick, so the text from before the first tick is not in the list. Zero
            // seconds give an empty list.
            messages << prompt.messageTextField()->text();
        }
        return messages;
    }
    // Posting tells the prompt of a state, but hasActiveCall still answers from `inCall`. A test
    // therefore sets the flag before it posts.
    static void postCallState(int state)
    {
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(ActiveCallStateChangedNotification), nullptr,
            {{kActiveCallStateChangedStateKey, state}});
    }
    // The meetings are plain numbers, as the tests tell an empty list from a filled one and
    // nothing more. The posted list is independent of `meetingsListed`.
    static void postJoinableMeetings(int count)
    {
        QVariantList meetings;
        for (int i = 0; i < count; ++i)
            meetings << i;
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedNotification), nullptr,
            {{QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedMeetingsKey), meetings}});
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    KivoUpdateRestartWindowController::Obstacles obstacles;
    // Together these starting values are the free state: no obstacle holds, so showWindow() shows
    // the prompt at once.
    bool inCall = false;
    bool meetingsLoaded = true;
    bool meetingsListed = false;
    bool session = true;
    bool coachMarks = false;
    int restarts = 0;
};

TEST_F(UpdateRestartTest, TheCountdownRestartsOnItsLastTick)
{
    struct Case {
        qint64 setting; // 0: not set
        int ticksToRestart;
        QStringList messages;
    };
    // A stored 3 counts 3, 2, 1 and restarts on the third tick. A stored -4 is not replaced by the
    // default and restarts on its first tick. Without a setting the restart takes 15 ticks.
    const Case cases[] = {
        {3, 3, {"Kivo will automatically restart in 2 seconds.", "Kivo will automatically restart in 1 seconds."}},
        {-4, 1, {}},
        {0, 15, {}},
    };
    for (const Case& c : cases) {
        restarts = 0;
        // Zero is the table's mark for an absent key and is not itself stored.
        if (c.setting)
            defaults().setInteger(c.setting, kKivoUpdateRestartTimeKey);
        else
            defaults().removeObjectForKey(kKivoUpdateRestartTimeKey);
        auto prompt = make();
        prompt->showWindow();
        ASSERT_TRUE(prompt->isShowing()) << c.setting;
        EXPECT_TRUE(prompt->isVisible());
        // The first message shows a stored value as it stands, even "-4 seconds"; the absent key
        // alone gives 15.
        const int start = c.setting > 0 ? int(c.setting) : c.setting == 0 ? 15 : int(c.setting);
        EXPECT_EQ(prompt->messageTextField()->text(),
                  QStringLiteral("Kivo will automatically restart in %1 seconds.").arg(start));
        // Stops one tick short of the restart. For 3 that is two ticks with the messages for 2 and
        // 1; for -4 it is none.
        const QStringList seen = tick(c.ticksToRestart - 1, *prompt);
        // An empty list means the texts go unchecked, as for the 14 messages of the default
        // countdown.
        if (!c.messages.isEmpty()) {
            EXPECT_EQ(seen, c.messages);
        }
        EXPECT_EQ(restarts, 0) << c.setting;
        clock->advance(1s);
        EXPECT_EQ(restarts, 1) << c.setting;
        EXPECT_FALSE(prompt->isVisible());
        EXPECT_FALSE(prompt->isTimerRunning());
        EXPECT_FALSE(prompt->hasInvocation());
        // An hour of clock time would set off a timer that was still running.
        clock->advance(1h);
        EXPECT_EQ(restarts, 1) << "the invocation runs once";
    }
}

TEST_F(UpdateRestartTest, ObstaclesDeferTheRestartUntilTheyGo)
{
    // A call: hidden until the call's state becomes inactive or server-hung-up.
    inCall = true;
    auto prompt = make();
    prompt->showWindow();
    EXPECT_FALSE(prompt->isShowing());
    EXPECT_FALSE(prompt->isTimerRunning());
    // The flag still reports the call, so this state change must not bring the prompt back.
    postCallState(3);
    EXPECT_FALSE(prompt->isShowing());
    inCall = false;
    postCallState(7);
    EXPECT_TRUE(prompt->isShowing());

    // A meeting becoming joinable while the prompt counts hides it at the next tick.
    meetingsListed = true;
    // No notification is posted here: the tick itself asks the obstacles again and hides the
    // prompt instead of counting on.
    clock->advance(1s);
    EXPECT_FALSE(prompt->isShowing());
    EXPECT_FALSE(prompt->isTimerRunning());
    meetingsListed = false;
    // The flag already says that no meeting is listed, so it is the two meetings in the
    // notification that keep the prompt hidden.
    postJoinableMeetings(2);
    EXPECT_FALSE(prompt->isShowing());
    postJoinableMeetings(0);
    EXPECT_TRUE(prompt->isShowing());
    clock->advance(1s);
    // One tick since the prompt came back: 15 - 1 = 14. The tick that hid it cost no second.
    EXPECT_EQ(prompt->countdown(), 14);
    // The cases below advance the same clock. Left alive, this prompt would count on with them,
    // and its restart would spoil the zero checked at the end.
    prompt.reset();

    // No session, coach marks, meetings not loaded yet: each defers for the retry delay.
    struct Case {
        const char* name;
        bool session, coachMarks, loaded;
    };
    // Each row blocks on one condition alone, with the other two free, so a failure points at that
    // condition.
    for (const Case& c : {Case{"no session", false, false, true}, Case{"coach marks", true, true, true},
                          Case{"meetings not loaded", true, false, false}}) {
        session = c.session;
        coachMarks = c.coachMarks;
        meetingsLoaded = c.loaded;
        auto waiting = make();
        waiting->showWindow();
        EXPECT_FALSE(waiting->isShowing()) << c.name;
        // The obstacle goes without a notification, which leaves the retry timer to bring the
        // prompt back. One second before the delay ends it must still be hidden.
        session = true;
        coachMarks = false;
        meetingsLoaded = true;
        clock->advance(std::chrono::seconds(KivoUpdateRestartWindowController::recheckDelay() - 1));
        EXPECT_FALSE(waiting->isShowing()) << c.name;
        clock->advance(1s);
        EXPECT_TRUE(waiting->isShowing()) << c.name << ": back after the retry delay";
    }
    EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateRestartTest, TryLaterWaitsTheRecheckDelayAndRestartNowRestartsAtOnce)
{
    // Counted in seconds: still hidden after 599, back at 600.
    defaults().setInteger(600, kKivoUpdateRestartTimeRecheckKey);
    auto prompt = make();
    prompt->showWindow();
    QTest::mouseClick(prompt->tryLaterButton(), Qt::LeftButton);
    EXPECT_FALSE(prompt->isShowing());
    EXPECT_FALSE(prompt->isTimerRunning());
    clock->advance(599s);
    EXPECT_FALSE(prompt->isShowing());
    clock->advance(1s);
    ASSERT_TRUE(prompt->isShowing());
    // A retry meeting the countdown running keeps one timer: the countdown goes one per second.
    prompt->showWindow();
    // 15 - 2 = 13. A second timer running beside the first would have taken it to 11.
    clock->advance(2s);
    EXPECT_EQ(prompt->countdown(), 13);
    // The clock does not move after this click, so the restart comes from the button and not from
    // the countdown.
    QTest::mouseClick(prompt->restartNowButton(), Qt::LeftButton);
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(prompt->isVisible());
}

TEST_F(UpdateRestartTest, TheWatcherSeesAReplacedProgramButNotInABuildTreeOrWhenDisabled)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("bin/kivo");
    ASSERT_TRUE(QDir(folder.path()).mkpath("bin"));
    // The file closes as the lambda returns, which flushes its bytes before a rename or a watcher
    // sees it.
    const auto writeProgram = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeProgram(program, "old program"));

    {
        UpdateWatcher watcher(program);
        ASSERT_TRUE(watcher.isWatching());
        // The spy is connected before the file is replaced, so the signal cannot slip by unseen.
        QSignalSpy installed(&watcher, &UpdateWatcher::updateInstalled);
        // As the package manager does: a new file renamed over the old one.
        ASSERT_TRUE(writeProgram(program + ".new", "the new program, longer"));
        ASSERT_TRUE(::rename(QFile::encodeName(program + ".new").constData(), QFile::encodeName(program).constData())
                    == 0);
        EXPECT_TRUE(waitUntil([&] { return installed.count() > 0; }));
        // A further change after the first signal must add no second one; handling the pending
        // events gives it the chance to show.
        ASSERT_TRUE(writeProgram(program, "and again"));
        QCoreApplication::processEvents();
        EXPECT_EQ(installed.count(), 1);
    }

    defaults().setBool(true, kDisableAppUpdatesKey);
    EXPECT_FALSE(UpdateWatcher(program).isWatching());
    // Removed before the build-tree check, which would otherwise pass because updates are
    // disabled.
    defaults().removeObjectForKey(kDisableAppUpdatesKey);

    // The cache file lies in the folder above "bin", so the check has to look beyond the program's
    // own folder. It is written last because the watcher above needs a folder that is no build
    // tree.
    ASSERT_TRUE(writeProgram(folder.filePath("CMakeCache.txt"), "# build tree"));
    EXPECT_TRUE(UpdateWatcher::isInBuildTree(program));
    EXPECT_FALSE(UpdateWatcher(program).isWatching());
}

} // namespace update_restart_test
} // namespace kivo::test
