// Secrets never reach the log. Every run of this test binary writes its log at the most verbose
// level into a capturing sink, and at the end of the run looks for the test secrets in what was
// written. The test below goes through every path that handles a secret, including the failing
// ones, so that the check has something to look at even when it runs on its own.

#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/SystemProxy.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "tests/common/Utilities/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace secret_leak_test {

using namespace kivo;
using namespace kivo::test;

class SecretLeakEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        log::setLevel(log::Level::Verbose);
        capture = std::make_unique<LogCapture>();
    }
    void TearDown() override
    {
        const QString logged = text();
        capture.reset();
        EXPECT_EQ(secretsIn(logged), QStringList()) << "a secret was written to the log during this run";
    }

    QString text() const { return QString::fromStdString(capture->text()); }

    std::unique_ptr<LogCapture> capture;
};

SecretLeakEnvironment* const environment =
    static_cast<SecretLeakEnvironment*>(::testing::AddGlobalTestEnvironment(new SecretLeakEnvironment));

TEST(SecretLeakTest, NoSecretReachesTheLogOrTheSettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settingsFile = dir.filePath("settings.conf");
    UserDefaults defaults(settingsFile);
    defaults.setString(kTestSessionToken, "session_token"); // the legacy place of the token
    auto device = std::make_shared<DravoDevice>(defaults);

    auto wait = [](auto start) {
        std::optional<bool> result;
        start([&result](bool ok) { result = ok; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(false);
    };

    for (const std::shared_ptr<SecretStore>& store :
         {std::shared_ptr<SecretStore>(std::make_shared<MemorySecretStore>()),
          std::shared_ptr<SecretStore>(std::make_shared<RefusingSecretStore>())}) {
        DravoSettings::Environment env;
        env.defaults = &defaults;
        env.secrets = store;
        env.device = device;
        env.autostartDirectory = dir.filePath("autostart");
        env.applicationFilePath = QStringLiteral("/usr/bin/kivo");
        bool loaded = false;
        auto settings = DravoSettings::create(env, [&loaded] { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }));

        settings->setEmail("ann@kivo.example");
        settings->setPassword(kTestPassword);
        if (settings->sessionToken().isEmpty())
            settings->setSessionToken(kTestSessionToken);
        wait([&](auto done) { settings->save(done); });
        settings->setEmail("bob@kivo.example");
        settings->setPassword(kTestOtherPassword);
        wait([&](auto done) { settings->save(done); });
        wait([&](auto done) { settings->removeSessionToken(done); });
        settings->load();

        wait([&](auto done) { saveProxyPassword("proxyuser", kTestProxyPassword, done, store); });
        std::optional<bool> fetched;
        systemProxyParam({{true, "proxy", 3128, "proxyuser"}, {}, {}}, store, [&fetched](proxy_param_s record) {
            fetched = true;
            proxy_param_clear(record);
        });
        ASSERT_TRUE(waitUntil([&] { return fetched.has_value(); }));
    }
    defaults.synchronize();

    const QString logged = environment->text();
    // The paths above did log (the check below is not looking at an empty log).
    EXPECT_TRUE(logged.contains("loaded saved token from legacy storage"));
    EXPECT_TRUE(logged.contains("saveSessionToken sessionToken length:"));
    EXPECT_TRUE(logged.contains("failed to save session token with error:"));
    EXPECT_EQ(secretsIn(logged), QStringList());
    EXPECT_EQ(secretsIn(fileText(settingsFile)), QStringList());
}

} // namespace secret_leak_test
