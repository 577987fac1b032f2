#include "common/Services/KivoConnectivityManager.h"

#include "platform/NotificationCenter.h"
#include "platform/desktop/NetworkReachability.h"
#include "push/Juggernaut/Juggernaut.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo_connectivity_manager_test {

using kivo::KivoConnectivityManager;
using kivo::NetworkReachability;
using kivo::Notification;
using kivo::NotificationCenter;

// One report of a source and what the manager should make of it.
struct Step {
    char source; // 'r' reachability status, 'p' push channel state
    int value;
    std::uint64_t state;
    bool posted;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class KivoConnectivityManagerTest : public ::testing::TestWithParam<Sequence> {
protected:
    void SetUp() override
    {
        token = NotificationCenter::defaultCenter().addObserverForName(
            // Only this manager's posts: a shared manager started elsewhere in the process may post too.
            kivo::kKivoConnectivityManagerNotificationName, manager, nullptr, [this](const Notification& notification) {
                EXPECT_EQ(notification.object(), manager);
                const QVariant value =
                    notification.userInfo().value(kivo::kKivoConnectivityManagerNotificationKeyState);
                EXPECT_EQ(value.typeId(), QMetaType::ULongLong);
                posted.push_back(value.toULongLong());
            });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token); }

    void report(char source, int value)
    {
        if (source == 'r') {
            reachability.setStatus(value);
        } else {
            NotificationCenter::defaultCenter().postNotificationName(
                kivo::JuggernautConnectionStateNotification, nullptr, {{kivo::JuggernautConnectionState, value}});
        }
    }

    std::shared_ptr<KivoConnectivityManager> manager = KivoConnectivityManager::create();
    NetworkReachability reachability;
    std::vector<std::uint64_t> posted;
    kivo::ObserverToken token;
};

TEST_P(KivoConnectivityManagerTest, StateFollowsTheLatestReportOfBothSourcesAndIsPostedOnChange)
{
    manager->start();
    EXPECT_EQ(manager->state(), 0u);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.source << step.value);
        const std::size_t before = posted.size();
        report(step.source, step.value);
        EXPECT_EQ(manager->state(), step.state);
        ASSERT_EQ(posted.size(), before + (step.posted ? 1 : 0));
        if (step.posted) {
            EXPECT_EQ(posted.back(), step.state);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, KivoConnectivityManagerTest,
    testing::Values(Sequence{"PushConnectedFirst",
                             {
                                 {'p', 2, 3, true},   // connected whatever the network says
                                 {'r', 0, 3, false},  // connected even without a reachable network
                                 {'p', 5, 1, true},   // lost, no network
                                 {'r', 2, 2, true},   // lost, network up
                                 {'r', 1, 2, false},  // another reachable status: the same in effect
                                 {'r', -1, 2, false}, // unknown counts as reachable
                                 {'p', 4, 2, false},  // closed: not connected either
                                 {'r', 0, 1, true},
                                 {'p', 0, 1, false},
                                 {'p', 2, 3, true},
                             }},
                    // Before its first report the network counts as not reachable.
                    Sequence{"PushLostFirst", {{'p', 5, 1, true}, {'r', 2, 2, true}}},
                    Sequence{"NoNetworkFirst", {{'r', 0, 1, true}, {'r', 0, 1, false}, {'p', 2, 3, true}}},
                    Sequence{"NetworkFirst", {{'r', 2, 2, true}, {'p', 2, 3, true}, {'p', 5, 2, true}}}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST_F(KivoConnectivityManagerTest, StartTwiceRegistersOnceAndStopEndsFollowing)
{
    manager->start();
    manager->start();
    report('r', 2);
    EXPECT_EQ(manager->state(), 2u);
    // After one stop nothing is followed any more: there was one registration per source.
    manager->stop();
    report('p', 2);
    report('r', 0);
    EXPECT_EQ(manager->state(), 2u);
    EXPECT_EQ(posted, (std::vector<std::uint64_t>{2}));

    // Started again, it goes on from the reports it keeps.
    manager->start();
    report('p', 2);
    EXPECT_EQ(manager->state(), 3u);

    // A manager that is gone follows nothing.
    const std::weak_ptr<KivoConnectivityManager> gone = manager;
    manager.reset();
    EXPECT_TRUE(gone.expired());
    report('p', 5);
    EXPECT_EQ(posted, (std::vector<std::uint64_t>{2, 3}));
}

} // namespace kivo_connectivity_manager_test
