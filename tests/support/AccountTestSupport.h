#pragma once

// What the tests of the account records share: the fake REST service fixture with the account's
// settings and its session cleared after each test.

#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakeAccount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <optional>

namespace kivo::test {

using Response = FakeRestService::Response;
using namespace std::chrono_literals;

class AccountRecordTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        settings = DravoSettings::settings();
        settings->setUniqueDeviceId(QStringLiteral("static-id-1"));
        settings->setEmail(account.email);
    }
    void TearDown() override
    {
        FakeServiceTest::TearDown();
        Session::setCurrentSession(nullptr);
        DravoModel::deleteCurrentSessionCookie();
    }

    // The body of the last request as a JSON object.
    static QJsonObject lastBody()
    {
        const QList<FakeRestService::Request> requests = service().requests();
        return requests.isEmpty() ? QJsonObject() : requests.last().json.toObject();
    }

    FakeAccount account;
    std::shared_ptr<DravoSettings> settings;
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
