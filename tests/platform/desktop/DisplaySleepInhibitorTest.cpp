#include "platform/desktop/DisplaySleepInhibitor.h"

#include "tests/support/FakeScreenSaver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// The lock goes to fake services on the run's private session bus; the system bus of these tests
// is a connection that never connected, or the private bus standing in for it (logind).

namespace kivo::display_sleep_inhibitor_test {

using test::ScopedInhibitService;
using test::waitUntil;

QDBusConnection noBus()
{
    return QDBusConnection(QStringLiteral("kivo-no-bus"));
}

TEST(DisplaySleepInhibitorTest, TheScreenSaverTakesOneLockAndGetsItsCookieBackOnce)
{
    ScopedInhibitService screenSaver(false);
    ASSERT_TRUE(screenSaver.registered);
    {
        DisplaySleepInhibitor inhibitor(QDBusConnection::sessionBus(), noBus());
        inhibitor.inhibit("Kivo Confererence Call is open.");
        inhibitor.inhibit("again");
        ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
        inhibitor.release();
        inhibitor.release();
        EXPECT_FALSE(inhibitor.isHeld());
    }
    ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() >= 2; }));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(screenSaver.service.calls,
              QStringList({"Inhibit(Kivo, Kivo Confererence Call is open.)", "UnInhibit(7)"}));
}

TEST(DisplaySleepInhibitorTest, GivenBackBeforeTheAnswerTheLockIsReturnedWhenItArrives)
{
    ScopedInhibitService screenSaver(false);
    ASSERT_TRUE(screenSaver.registered);
    DisplaySleepInhibitor inhibitor(QDBusConnection::sessionBus(), noBus());
    inhibitor.inhibit("reason");
    inhibitor.release();
    ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() == 2; }));
    EXPECT_EQ(screenSaver.service.calls.last(), "UnInhibit(7)");
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_FALSE(inhibitor.isPending());
}

TEST(DisplaySleepInhibitorTest, WithoutAScreenSaverLogindsIdleLockIsHeldUntilGivenBack)
{
    ScopedInhibitService logind(true);
    ASSERT_TRUE(logind.registered);
    DisplaySleepInhibitor inhibitor(QDBusConnection::sessionBus(), QDBusConnection::sessionBus());
    inhibitor.inhibit("Kivo Confererence Call is open.");
    ASSERT_TRUE(waitUntil([&] { return inhibitor.isHeld(); }));
    EXPECT_EQ(logind.service.calls, QStringList{"Inhibit(idle, Kivo, Kivo Confererence Call is open., block)"});
    EXPECT_FALSE(logind.service.lockReleased());
    inhibitor.release();
    EXPECT_TRUE(logind.service.lockReleased());
}

TEST(DisplaySleepInhibitorTest, WithNeitherServiceOneLineIsLoggedAndNothingIsHeld)
{
    test::LogCapture logs;
    for (const bool sessionBus : {true, false}) {
        SCOPED_TRACE(sessionBus);
        DisplaySleepInhibitor inhibitor(sessionBus ? QDBusConnection::sessionBus() : noBus(), noBus());
        inhibitor.inhibit("reason");
        ASSERT_TRUE(waitUntil([&] { return !inhibitor.isPending(); }));
        EXPECT_FALSE(inhibitor.isHeld());
        inhibitor.release();
    }
    EXPECT_EQ(logs.count(log::Level::Warning, "the display may go to sleep"), 2);
}

} // namespace kivo::display_sleep_inhibitor_test
