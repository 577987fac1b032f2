/*
 * Exercises observer registrations that are tied to an owner's lifetime and the removal of many
 * registrations by their tokens. Each test registers counting callbacks, posts by name and
 * compares the counters, with owners held by shared_ptr or as a QObject pointer.
 */
#include "common/Categories/NotificationCenterKivoAdditions.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace notification_center_kivo_additions_test {

using namespace kivo;

struct Owner {
    int received = 0;
};

TEST(NotificationCenterKivoAdditionsTest, OwnerTiedObserversRunOnlyWhileTheOwnerLives)
{
    // This center is shared by the whole process and outlives the test, while the callbacks
    // capture locals by reference. The tokens must therefore be removed before those locals go out
    // of scope.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weakOwner = owner;
    int calls = 0;
    std::vector<ObserverToken> tokens;
    // The callback receives the live owner as an argument. Capturing owner by value in the lambda
    // would raise the use count checked below to 2 and keep the owner alive.
    tokens.push_back(
        center.addObserverForName<Owner>("KivoTestOwnerNotification", nullptr, nullptr, owner,
                                         [&calls](const Notification&, const std::shared_ptr<Owner>& liveOwner) {
                                             ++calls;
                                             ++liveOwner->received;
                                         }));
    // The registration does not keep the owner alive.
    EXPECT_EQ(weakOwner.use_count(), 1);

    center.postNotificationName("KivoTestOwnerNotification");
    EXPECT_EQ(owner->received, 1);
    owner.reset();
    EXPECT_TRUE(weakOwner.expired());
    center.postNotificationName("KivoTestOwnerNotification");
    EXPECT_EQ(calls, 1);

    auto qOwner = std::make_unique<QObject>();
    int qCalls = 0;
    tokens.push_back(center.addObserverForName<QObject>("KivoTestOwnerNotification", nullptr, nullptr, qOwner.get(),
                                                        [&qCalls](const Notification&, QObject*) { ++qCalls; }));
    center.postNotificationName("KivoTestOwnerNotification");
    // The object is destroyed while its registration still stands; the next post must not run the
    // callback with a dead pointer, so qCalls stays at 1.
    qOwner.reset();
    center.postNotificationName("KivoTestOwnerNotification");
    EXPECT_EQ(qCalls, 1);

    removeObservers(center, tokens);
}

TEST(NotificationCenterKivoAdditionsTest, RemoveObserversEndsEveryListedRegistration)
{
    NotificationCenter center;
    int kept = 0;
    int removed = 0;
    std::vector<ObserverToken> tokens;
    // "A" appears twice to get two separate registrations under one name, each with its own token.
    for (const char* name : {"A", "B", "A"})
        tokens.push_back(
            center.addObserverForName(name, nullptr, nullptr, [&removed](const Notification&) { ++removed; }));
    // Same name as two of the removed ones but not in the list, which shows that removal goes by
    // token and not by name.
    const ObserverToken keptToken =
        center.addObserverForName("A", nullptr, nullptr, [&kept](const Notification&) { ++kept; });

    removeObservers(center, tokens);
    // An empty list is accepted and removes nothing.
    removeObservers(center, {});
    center.postNotificationName("A");
    center.postNotificationName("B");
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(kept, 1);
    center.removeObserver(keptToken);
}

} // namespace notification_center_kivo_additions_test
