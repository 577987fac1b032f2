#pragma once

// The fake REST service of this test process and the records' shared object manager bound to it.
// The shared manager takes its base URL once per process, so the service is started once, on
// first use, and the settings point at it before the manager is made; tests reset it. The
// fixture FakeServiceTest is what the tests of records that talk to it start from.

#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/ManualClock.h"
#include "platform/desktop/NetworkReachability.h"
#include "tests/support/FakeRestService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kivo::test {

class FakeRestServiceEnvironment : public ::testing::Environment {
public:
    static FakeRestService& service()
    {
        if (!s_service) {
            s_service = std::make_unique<FakeRestService>();
            const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
            settings->setRelayHost(QStringLiteral("127.0.0.1"));
            settings->setRelayHostPort(s_service->port());
            settings->setRelayHostSecure(false);
            // The secret store's answers reach the REST client's authorization; let them come
            // before any test sets its own.
            bool loaded = false;
            settings->whenLoaded([&loaded] { loaded = true; });
            EXPECT_TRUE(waitUntil([&loaded] { return loaded; }, std::chrono::seconds(30)));
            DravoModelObjectManager::sharedManager();
            EXPECT_TRUE(drainMainQueue());
        }
        return *s_service;
    }

    // Stops the service while the application object still exists.
    void TearDown() override { s_service.reset(); }

private:
    static inline std::unique_ptr<FakeRestService> s_service;
};

inline ::testing::Environment* const kFakeRestServiceEnvironment =
    ::testing::AddGlobalTestEnvironment(new FakeRestServiceEnvironment);

// The shared object manager, bound to the fake service.
inline std::shared_ptr<DravoModelObjectManager> sharedManagerOnFakeService()
{
    FakeRestServiceEnvironment::service();
    return DravoModelObjectManager::sharedManager();
}

// Waits until the fake service has received `count` requests.
inline bool waitForRequests(FakeRestService& service, qsizetype count)
{
    return waitUntil([&service, count] { return service.requests().size() >= count; });
}

// Waits until the requests under way have ended and their results were handled, up to the
// delegate calls their completion queued on the main queue.
inline bool settleRequests(const std::shared_ptr<DravoModelObjectManager>& manager)
{
    const bool done = waitUntil([&manager] { return manager->operationCount() == 0; });
    return drainMainQueue() && done;
}

// Records against the fake REST service: the service reset before each test, the REST client's
// retries and time-outs on a manual clock, the network reachable, and every request ended before
// the next test.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = sharedManagerOnFakeService();
        ASSERT_TRUE(service().isRunning()) << service().failure().toStdString();
        ASSERT_TRUE(service().reset());
        manager->setClock(clock);
        // The tests say what the network reachability is.
        NetworkReachability::shared().stopMonitoring();
        NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
    }
    void TearDown() override
    {
        settle();
        manager->setClock(nullptr);
    }

    static FakeRestService& service() { return FakeRestServiceEnvironment::service(); }
    bool waitForRequests(qsizetype count) { return test::waitForRequests(service(), count); }
    bool settle() { return settleRequests(manager); }
    // Waits for `done`, moving the clock of the REST client's retries a second at a time, but only
    // while no request is in flight: an answer still on its way never times out on the moved
    // clock, however slowly a loaded machine brings it.
    bool waitMovingRetryClock(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitBound)
    {
        return waitUntil(
            [&] {
                if (manager->operationCount() == 0)
                    clock->advance(std::chrono::seconds(1));
                return done();
            },
            timeout);
    }

    std::shared_ptr<DravoModelObjectManager> manager;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

} // namespace kivo::test
