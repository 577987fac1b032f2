#pragma once

// What the tests of the account records share: the fake REST service with the account's routes,
// a manual clock for the REST client's retries, and waiting for requests to end.

#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/ManualClock.h"
#include "platform/desktop/NetworkReachability.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakeAccount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <optional>

namespace kivo::test {

using Response = FakeRestService::Response;
using namespace std::chrono_literals;

class AccountRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = sharedManagerOnFakeService();
        ASSERT_TRUE(service().isRunning()) << service().failure().toStdString();
        ASSERT_TRUE(service().reset());
        manager->setClock(clock);
        NetworkReachability::shared().stopMonitoring();
        NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
        settings = DravoSettings::settings();
        settings->setUniqueDeviceId(QStringLiteral("static-id-1"));
        settings->setEmail(account.email);
    }
    void TearDown() override
    {
        settle();
        manager->setClock(nullptr);
        Session::setCurrentSession(nullptr);
        DravoModel::deleteCurrentSessionCookie();
    }

    static FakeRestService& service() { return FakeRestServiceEnvironment::service(); }

    bool waitForRequests(qsizetype count) { return test::waitForRequests(service(), count); }
    bool settle() { return settleRequests(manager); }
    // The body of the last request as a JSON object.
    static QJsonObject lastBody()
    {
        const QList<FakeRestService::Request> requests = service().requests();
        return requests.isEmpty() ? QJsonObject() : requests.last().json.toObject();
    }

    FakeAccount account;
    std::shared_ptr<DravoSettings> settings;
    std::shared_ptr<DravoModelObjectManager> manager;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// What the callbacks of one save heard.
struct SaveOutcome {
    int successes = 0;
    int failures = 0;
    ModelPtr first;
    std::optional<DravoModelError> error;

    DravoModel::SuccessBlock success()
    {
        return [this](const ModelPtr& object, const ModelList&) {
            ++successes;
            first = object;
        };
    }
    DravoModel::FailureBlock failure()
    {
        return [this](const DravoModelError& e) {
            ++failures;
            error = e;
        };
    }
    int calls() const { return successes + failures; }
};

} // namespace kivo::test
