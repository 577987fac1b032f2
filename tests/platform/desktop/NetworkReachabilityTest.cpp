#include "platform/desktop/NetworkReachability.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace network_reachability_test {

using namespace kivo;

TEST(NetworkReachabilityTest, PostsEachChangedStatusOnce)
{
    NetworkReachability reachability;
    std::vector<int> posted;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        NetworkReachabilityDidChangeNotification, nullptr, nullptr, [&](const Notification& notification) {
            posted.push_back(notification.userInfo().value(NetworkReachabilityNotificationStatusKey).toInt());
        });
    EXPECT_EQ(reachability.status(), NetworkReachability::StatusUnknown);
    for (int status : {2, 2, 0, 0, 2, -1})
        reachability.setStatus(status);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, (std::vector<int>{2, 0, 2, -1}));
    EXPECT_EQ(reachability.status(), -1);
}

TEST(NetworkReachabilityTest, MonitoringStartsOnceAndStops)
{
    NetworkReachability reachability;
    reachability.startMonitoring();
    reachability.startMonitoring();
    EXPECT_TRUE(reachability.isMonitoring());
    reachability.stopMonitoring();
    EXPECT_FALSE(reachability.isMonitoring());
}

} // namespace network_reachability_test
