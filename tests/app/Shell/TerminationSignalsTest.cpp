// SIGTERM and SIGINT sent to the process reach the main thread as requests to quit, and the
// handling that was there before comes back when the watcher goes.

#include "app/Shell/TerminationSignals.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace kivo::test {
namespace termination_signals_test {

volatile sig_atomic_t g_earlierHandlerRuns = 0;

void earlierHandler(int)
{
    g_earlierHandlerRuns = g_earlierHandlerRuns + 1;
}

struct sigaction handlerAction(void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return action;
}

TEST(TerminationSignalsTest, SignalsArriveOnTheMainThreadAndTheEarlierHandlingComesBack)
{
    g_earlierHandlerRuns = 0;
    const struct sigaction earlierTerminate = handlerAction(earlierHandler);
    const struct sigaction earlierInterrupt = handlerAction(SIG_IGN);
    struct sigaction originalTerminate { };
    struct sigaction originalInterrupt { };
    ASSERT_EQ(::sigaction(SIGTERM, &earlierTerminate, &originalTerminate), 0);
    ASSERT_EQ(::sigaction(SIGINT, &earlierInterrupt, &originalInterrupt), 0);
    {
        TerminationSignals terminationSignals;
        ASSERT_TRUE(terminationSignals.isInstalled());
        QList<int> received;
        QList<QThread*> threads;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, [&](int number) {
            received << number;
            threads << QThread::currentThread();
        });
        // Sent to the process from another thread, as another program's signal would be.
        std::thread([] {
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGINT);
        }).join();
        ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, (QList<int>{std::min(SIGTERM, SIGINT), std::max(SIGTERM, SIGINT)}));
        EXPECT_EQ(threads, (QList<QThread*>{qApp->thread(), qApp->thread()}));
        EXPECT_EQ(g_earlierHandlerRuns, 0) << "the watcher's handler ran instead";
    }
    struct sigaction now { };
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &earlierHandler);
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::raise(SIGTERM);
    EXPECT_EQ(g_earlierHandlerRuns, 1);
    ::sigaction(SIGTERM, &originalTerminate, nullptr);
    ::sigaction(SIGINT, &originalInterrupt, nullptr);
}

} // namespace termination_signals_test
} // namespace kivo::test
