/*
 * Exercises the main queue and serial queues of DispatchQueue: where work runs, in which order,
 * what sync returns, and what happens to queued work once its queue is let go. Work for the main
 * queue is served while the main thread waits in waitUntil, so the main-queue tests wait there
 * before they check results. The serial-queue tests use plain variables inside queued work and
 * rely on the queue to keep them consistent.
 */
#include "platform/DispatchQueue.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace dispatch_queue_test {

using kivo::DispatchQueue;
using kivo::test::waitUntil;

// Needs a live QCoreApplication, as the main thread is taken to be the one the application object
// belongs to.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(MainQueueTest, SyncFromWorkersReturnsResultsWhileMainLoopRuns)
{
    constexpr int workers = 4;
    constexpr int callsEach = 25;
    std::atomic<int> sum{0};
    std::atomic<int> offMain{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < callsEach; ++i) {
                const int value = DispatchQueue::main()->sync([&] {
                    if (!onMainThread())
                        ++offMain;
                    return w * 1000 + i;
                });
                sum += value;
            }
            ++finished;
        });
    }
    // Must come before the joins: the workers block in sync until the main thread serves them, so
    // joining first would leave both sides waiting.
    const bool done = waitUntil([&] { return finished == workers; });
    // Joined ahead of the ASSERT, which returns from the test on failure; destroying a thread that
    // is still joinable ends the process.
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(offMain, 0);
    // The values are 0 to 24, 1000 to 1024 and so on, which add up to 150000 + 1200 = 151200. A
    // lost or repeated answer would change the sum.
    int expected = 0;
    for (int w = 0; w < workers; ++w)
        for (int i = 0; i < callsEach; ++i)
            expected += w * 1000 + i;
    EXPECT_EQ(sum, expected);
}

TEST(MainQueueTest, SyncOnMainRunsInlineAsyncRunsLaterInOrder)
{
    auto main = DispatchQueue::main();
    EXPECT_TRUE(main->isCurrent());

    std::vector<int> order;
    main->async([&] { order.push_back(1); });
    main->async([&] { order.push_back(2); });
    // Inline even from inside main-queue work: no deadlock, no hop through the loop.
    main->async([&] { order.push_back(main->sync([] { return 3; })); });
    // Queued last but run first: the three async blocks wait for the main loop, so the order is
    // {0} here and {0, 1, 2, 3} after the wait.
    main->sync([&] { order.push_back(0); });
    EXPECT_EQ(order, std::vector<int>{0});

    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SerialQueueTest, RunsFifoPerProducerNeverConcurrentlyOffMain)
{
    auto queue = DispatchQueue::createSerial();
    constexpr int producers = 4;
    constexpr int tasksEach = 500;

    // Touched only by queue work: the queue's serial order is what keeps them consistent.
    std::vector<std::vector<int>> seen(producers);
    int running = 0;
    bool overlapped = false;
    bool ranOnMain = false;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < tasksEach; ++i) {
                auto task = [&, p, i] {
                    // A task that starts while another is between its increment and decrement
                    // would see 2 here. The yield below widens that window.
                    overlapped |= ++running != 1;
                    ranOnMain |= onMainThread();
                    seen[p].push_back(i);
                    std::this_thread::yield();
                    --running;
                };
                // Tasks 49, 99 and so on up to 499 block their producer until they have run, which
                // mixes sync with async without breaking the producer's order.
                if (i % 50 == 49)
                    queue->sync(task);
                else
                    queue->async(task);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    queue->sync([] {}); // everything queued before this has run

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(ranOnMain);
    for (int p = 0; p < producers; ++p) {
        // The size is asserted first so that the indexing below stays in range.
        ASSERT_EQ(seen[p].size(), size_t(tasksEach)) << "producer " << p;
        for (int i = 0; i < tasksEach; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(SerialQueueTest, SyncAnswersValueAndRunsInlineOnItsOwnQueue)
{
    auto queue = DispatchQueue::createSerial();
    EXPECT_FALSE(queue->isCurrent());
    const int value = queue->sync([&] {
        // A nested sync on the same queue would wait for itself; it runs at once instead.
        return queue->sync([&] { return queue->isCurrent() ? 7 : -1; }) * 6;
    });
    // The inner block sees its own queue as current and gives 7, and 7 * 6 = 42; otherwise the
    // result would be -6.
    EXPECT_EQ(value, 42);
}

TEST(SerialQueueTest, DroppedQueueStillRunsQueuedWork)
{
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> captured = counter;
    {
        auto queue = DispatchQueue::createSerial();
        // Holds the queue at its first task until release is set, so the eleven tasks after it are
        // still waiting when the scope ends.
        queue->async([&] {
            while (!release)
                std::this_thread::yield();
            ++ran;
        });
        for (int i = 0; i < 10; ++i)
            queue->async([&, counter] { ++*counter, ++ran; });
        // The last reference goes inside the queue's own work.
        queue->async([&, queue] { ++ran; });
    }
    counter.reset();
    release = true; // nobody outside holds the queue any more; its work still runs

    // The count is 1 blocking task + 10 counting ones + 1 holding the queue = 12. The weak pointer
    // expires only when the ten closures are destroyed as well, so finished work must also let go
    // of what it captured.
    ASSERT_TRUE(waitUntil([&] { return ran == 12 && captured.expired(); }));
}

} // namespace dispatch_queue_test
