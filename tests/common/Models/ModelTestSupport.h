#pragma once

// The fake REST service of this test process and the records' shared object manager bound to it.
// The shared manager takes its base URL once per process, so the service is started once, on
// first use, and the settings point at it before the manager is made; tests reset it.

#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/support/FakeRestService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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
            spinFor(std::chrono::milliseconds(10));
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

// Waits until the requests under way have ended and their results were handled.
inline bool settleRequests(const std::shared_ptr<DravoModelObjectManager>& manager)
{
    const bool done = waitUntil([&manager] { return manager->operationCount() == 0; });
    spinFor(std::chrono::milliseconds(20)); // delegate calls queued on the main queue
    return done;
}

} // namespace kivo::test
