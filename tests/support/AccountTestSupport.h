#pragma once

// What the tests of the account records share: the fake REST service fixture with the account's
// settings and its session cleared after each test, and the same with a sign-in that leads to the
// suite's fake push relay.

#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/FakeAccount.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>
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

// The account signs in through the fake REST service's sign-in routes to a push relay of the
// suite's own, which accepts handshakes at once; no password or session token is saved. After each
// test the relay connection is closed and its events have run (then `releaseClients`), and the
// account's name, password and token are forgotten.
class SignInAccountTest : public AccountRecordTest {
protected:
    static void SetUpTestSuite() { s_relay = std::make_unique<FakePushRelay>(); }
    static void TearDownTestSuite() { s_relay.reset(); }

    void SetUp() override
    {
        AccountRecordTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(s_relay->isRunning()) << s_relay->failure().toStdString();
        ASSERT_TRUE(s_relay->configure({{"handshake", "accept"}, {"handshakeDelay", 0}}));
        account.relayPort = s_relay->port();
        ASSERT_TRUE(account.addSignInRoutes(service()));
        settings->setPassword(QString());
        settings->setSessionToken(QString());
    }
    void TearDown() override
    {
        Juggernaut::sharedInstance()->disconnect();
        settle();
        releaseClients();
        DravoModel::setUsername(QString(), QString());
        settings->setPassword(QString());
        settings->setSessionToken(QString());
        AccountRecordTest::TearDown();
    }
    // Drops what the test signed in with, once the relay's last events have reached it.
    virtual void releaseClients() { }

    static inline std::unique_ptr<FakePushRelay> s_relay;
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
