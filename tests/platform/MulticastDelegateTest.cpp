/*
 * Checks that MulticastDelegate calls its registered listeners on their own queues without owning
 * them. Recorder notes the values it gets and whether they arrived on the expected queue. Calls
 * are queued rather than run in place, so the tests wait before reading: waitUntil for the main
 * queue, an empty sync for a serial one.
 */
#include "platform/MulticastDelegate.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace multicast_delegate_test {

using kivo::DispatchQueue;
using kivo::MulticastDelegate;
using kivo::test::waitUntil;

class Listener {
public:
    virtual ~Listener() = default;
    virtual void didChange(int value) { (void)value; }
};

class Recorder : public Listener {
public:
    explicit Recorder(std::shared_ptr<DispatchQueue> expectedQueue = DispatchQueue::main())
        : m_expectedQueue(std::move(expectedQueue))
    {
    }
    void didChange(int value) override
    {
        if (!m_expectedQueue->isCurrent())
            ++wrongQueue;
        values.push_back(value);
        // Raised last, so a test that sees the new count through the atomic also sees the value
        // already appended.
        ++calls;
    }
    std::vector<int> values; // touched only on the expected queue
    std::atomic<int> calls{0};
    std::atomic<int> wrongQueue{0};

private:
    std::shared_ptr<DispatchQueue> m_expectedQueue;
};

TEST(MulticastDelegateTest, CallsEachLiveDelegateOnItsQueue)
{
    auto serial = DispatchQueue::createSerial();
    auto onMain = std::make_shared<Recorder>();
    auto onSerial = std::make_shared<Recorder>(serial);
    auto dropped = std::make_shared<Recorder>();
    auto removed = std::make_shared<Recorder>();

    MulticastDelegate<Listener> multicast;
    multicast.addDelegate(onMain);
    multicast.addDelegate(onMain, serial); // already registered: ignored
    multicast.addDelegate(onSerial, serial);
    multicast.addDelegate(dropped);
    multicast.addDelegate(removed);
    multicast.addDelegate(nullptr);
    // The four are onMain, onSerial, dropped and removed; the repeated and the null registration
    // add nothing.
    EXPECT_EQ(multicast.count(), 4u);

    multicast.removeDelegate(removed);
    std::weak_ptr<Recorder> droppedWatch = dropped;
    dropped.reset();
    EXPECT_EQ(multicast.count(), 2u);

    multicast.invoke([](Listener& l) { l.didChange(1); });
    multicast.invoke([](Listener& l) { l.didChange(2); });
    EXPECT_TRUE(onMain->values.empty()); // asynchronous even when invoked on the main thread

    ASSERT_TRUE(waitUntil([&] { return onMain->calls == 2 && onSerial->calls == 2; }));
    // The empty block runs after the queued ones, so its return means the serial queue has
    // finished them.
    serial->sync([] {});
    EXPECT_EQ(onMain->values, (std::vector<int>{1, 2}));
    EXPECT_EQ(onSerial->values, (std::vector<int>{1, 2}));
    EXPECT_EQ(onMain->wrongQueue + onSerial->wrongQueue, 0);
    EXPECT_EQ(removed->calls, 0);
    EXPECT_TRUE(droppedWatch.expired()); // the list never kept it alive
}

TEST(MulticastDelegateTest, DelegateGoneBeforeItsQueuedCallRunsIsSkipped)
{
    MulticastDelegate<Listener> multicast;
    auto delegate = std::make_shared<Recorder>();
    auto witness = std::make_shared<Recorder>();
    multicast.addDelegate(delegate);
    multicast.addDelegate(witness);

    multicast.invoke([](Listener& l) { l.didChange(7); });
    std::weak_ptr<Recorder> watch = delegate;
    delegate.reset(); // the call is queued on the main loop, not yet run
    // Shows that the pending call holds no strong reference, which would have kept the listener
    // alive.
    EXPECT_TRUE(watch.expired());
    // witness gets the same invoke, so its call shows that the main loop has got to this round.
    ASSERT_TRUE(waitUntil([&] { return witness->calls == 1; }));
    EXPECT_EQ(multicast.count(), 1u);
}

TEST(MulticastDelegateTest, AddRemoveAndInvokeFromManyThreads)
{
    MulticastDelegate<Listener> multicast;
    auto serial = DispatchQueue::createSerial();
    auto steady = std::make_shared<Recorder>(serial);
    multicast.addDelegate(steady, serial);

    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                auto passing = std::make_shared<Recorder>(serial);
                multicast.addDelegate(passing, serial);
                multicast.invoke([](Listener& l) { l.didChange(0); });
                // Odd rounds remove the listener and even ones let it expire at the end of the
                // scope, so both ways of leaving run alongside invoke.
                if (i % 2)
                    multicast.removeDelegate(passing);
            } // the others simply go away
        });
    }
    for (auto& w : workers)
        w.join();
    // Joined workers have queued their last calls, so one empty block behind them is enough.
    serial->sync([] {});

    // 4 threads times 200 rounds is 800 calls; a lost or doubled one would change the count.
    EXPECT_EQ(steady->calls, threads * rounds);
    EXPECT_EQ(steady->wrongQueue, 0);
    EXPECT_EQ(multicast.count(), 1u);
}

} // namespace multicast_delegate_test
