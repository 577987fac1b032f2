#include "platform/NotificationCenter.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace notification_center_test {

using kivo::DispatchQueue;
using kivo::Notification;
using kivo::NotificationCenter;
using kivo::ObserverToken;
using kivo::test::waitUntil;

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center; // a centre of the test's own, so no observer outlives the test
};

TEST_F(NotificationCenterTest, ObserversReceiveWhatMatchesTheirNameAndObject)
{
    auto sender = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    // Shares ownership with `sender`: the same object to the centre.
    std::shared_ptr<void> senderAlias(sender, sender.get());

    struct Registration {
        const char* name;
        std::shared_ptr<void> object;
        int received = 0;
    };
    std::vector<Registration> registrations{{"A", nullptr}, {"", nullptr}, {"A", sender}, {"", sender}, {"B", other}};
    for (auto& r : registrations)
        center.addObserverForName(r.name, r.object, nullptr, [&r](const Notification&) { ++r.received; });

    center.postNotificationName("A", sender);
    center.postNotificationName("A", other);
    center.postNotificationName("A");
    center.postNotificationName("B", senderAlias);
    center.postNotificationName("C", other);

    const std::vector<int> expected{3, 5, 1, 2, 0};
    for (size_t i = 0; i < registrations.size(); ++i)
        EXPECT_EQ(registrations[i].received, expected[i]) << "registration " << i;
}

TEST_F(NotificationCenterTest, DeliversOnThePostingThreadOrOnTheObserversQueue)
{
    auto serial = DispatchQueue::createSerial();
    const QThread* mainThread = QCoreApplication::instance()->thread();

    struct Seen {
        std::atomic<int> count{0};
        std::atomic<const QThread*> thread{nullptr};
        QVariantMap userInfo; // written before `count` is raised
    };
    Seen inline_, onMain, onSerial;
    auto record = [](Seen& seen) {
        return [&seen](const Notification& n) {
            seen.userInfo = n.userInfo();
            seen.thread = QThread::currentThread();
            ++seen.count;
        };
    };
    center.addObserverForName("N", nullptr, nullptr, record(inline_));
    center.addObserverForName("N", nullptr, DispatchQueue::main(), record(onMain));
    center.addObserverForName("N", nullptr, serial, record(onSerial));

    // Posted on the main thread: the main-queue observer runs at once, like the plain one.
    center.postNotificationName("N", nullptr, {{"state", 2}});
    EXPECT_EQ(inline_.count, 1);
    EXPECT_EQ(onMain.count, 1);
    EXPECT_EQ(inline_.userInfo.value("state").toInt(), 2);
    serial->sync([] {});
    EXPECT_EQ(onSerial.count, 1);
    EXPECT_NE(onSerial.thread.load(), mainThread);

    // Posted from a worker: the plain observer runs there before the post returns; the main-queue
    // one runs later in the main loop.
    const QThread* worker = nullptr;
    int onMainRightAfterPost = -1;
    std::thread([&] {
        worker = QThread::currentThread();
        center.postNotificationName("N", nullptr, {{"state", 5}});
        EXPECT_EQ(inline_.count, 2);
        onMainRightAfterPost = onMain.count;
    }).join();
    EXPECT_EQ(inline_.thread.load(), worker);
    EXPECT_EQ(onMainRightAfterPost, 1); // the main thread was blocked in join()
    ASSERT_TRUE(waitUntil([&] { return onMain.count == 2; }));
    EXPECT_EQ(onMain.thread.load(), mainThread);
    EXPECT_EQ(onMain.userInfo.value("state").toInt(), 5);
    // The serial observer's second delivery must finish before `onSerial` leaves scope.
    serial->sync([] {});
    EXPECT_EQ(onSerial.count, 2);
}

TEST_F(NotificationCenterTest, NothingRunsOnceTheOwnerIsGone)
{
    struct Owner {
        int calls = 0;
    };
    auto owner = std::make_shared<Owner>();
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> captureWatch = capture;
    center.addObserverForName("N", nullptr, nullptr, owner,
                              [capture](const Notification&, const std::shared_ptr<Owner>& o) { ++o->calls; });
    capture.reset();

    auto qOwner = new QObject;
    int qCalls = 0;
    center.addObserverForName("N", nullptr, nullptr, qOwner,
                              [&](const Notification&, QObject* o) { qCalls += o == qOwner; });

    // Queued for the main loop while the owner lives; the owner dies before the loop runs it.
    auto lateOwner = std::make_shared<Owner>();
    int lateCalls = 0;
    center.addObserverForName("N", nullptr, DispatchQueue::main(), lateOwner,
                              [&](const Notification&, const std::shared_ptr<Owner>&) { ++lateCalls; });

    std::thread([&] { center.postNotificationName("N"); }).join();
    EXPECT_EQ(owner->calls, 1);
    EXPECT_EQ(qCalls, 1);
    lateOwner.reset();
    std::weak_ptr<Owner> ownerWatch = owner;
    owner.reset();
    delete qOwner;
    kivo::test::spinFor(std::chrono::milliseconds(20));

    center.postNotificationName("N");
    EXPECT_EQ(qCalls, 1);
    EXPECT_EQ(lateCalls, 0);
    EXPECT_TRUE(ownerWatch.expired());
    EXPECT_TRUE(captureWatch.expired()); // the dead owner's registration was let go
}

TEST_F(NotificationCenterTest, ObserversMayRemoveThemselvesAndOthersDuringDelivery)
{
    std::vector<std::string> calls;
    ObserverToken first, second, third, queued;
    first = center.addObserverForName("N", nullptr, nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(first);
        center.removeObserver(second);
    });
    second = center.addObserverForName("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("second"); });
    third = center.addObserverForName("N", nullptr, nullptr, [&](const Notification&) { calls.push_back("third"); });
    auto serial = DispatchQueue::createSerial();
    queued = center.addObserverForName("N", nullptr, serial, [&](const Notification&) { calls.push_back("queued"); });

    std::atomic<bool> hold{true};
    serial->async([&] { // keeps the queue busy while the posts go out
        while (hold)
            std::this_thread::yield();
    });
    center.postNotificationName("N");
    center.removeObserver(queued); // posted to its queue already, but removed before it ran
    center.postNotificationName("N");
    hold = false;
    serial->sync([] {});

    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
}

} // namespace notification_center_test
