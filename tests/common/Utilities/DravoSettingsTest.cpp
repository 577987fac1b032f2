/*
 * Exercises DravoSettings over a temporary settings file, an in-memory secret store and a device
 * with a fixed machine ID. Loading and saving answer through callbacks, so the fixture's helpers
 * start an operation and wait for its callback, which lets the tests read as if it were
 * synchronous. Ordinary choices are looked up in the settings file, passwords and tokens in the
 * secret store. The last test works on the process-wide settings object instead and puts its host
 * back.
 */
#include "common/Utilities/DravoSettings.h"

#include "common/Categories/StringUtilityMethods.h"
#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/KivoCredentials.h"
#include "platform/AutostartEntries.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopServices.h"
#include "tests/common/Utilities/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace dravo_settings_test {

using namespace kivo;
using namespace kivo::test;

const QString kTokenService = QStringLiteral("Kivo Session Token");

class DravoSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(settingsFile());
        DravoDevice::SystemFiles files;
        files.machineId = dir.filePath("machine-id");
        files.productUuid = dir.filePath("product_uuid");
        QFile machineId(files.machineId);
        ASSERT_TRUE(machineId.open(QIODevice::WriteOnly));
        machineId.write("0123456789abcdef0123456789abcdef\n");
        // Closing writes out the buffered bytes, so the file is complete before a DravoDevice is
        // built on its path.
        machineId.close();
        device = std::make_shared<DravoDevice>(*defaults, files);
        // No feature unless a test says so; the process's own test comes back afterwards.
        featureTestBefore = DravoSettings::setFeatureTest(nullptr);
    }

    // The feature test and the authorization handler are static, so what one test installs would
    // reach the next if it were not undone here. The defaults are written out before the scan,
    // which reads the files themselves, including the case files that the URL test makes in the
    // same folder.
    void TearDown() override
    {
        DravoSettings::setFeatureTest(std::move(featureTestBefore));
        DravoSettings::setAuthorizationHandler(nullptr);
        defaults->synchronize();
        for (const QString& name : QDir(dir.path()).entryList({"*.conf"}, QDir::Files))
            EXPECT_EQ(secretsIn(fileText(dir.filePath(name))), QStringList())
                << name.toStdString() << ": a secret reached the settings file";
    }

    QString settingsFile() const { return dir.filePath("settings.conf"); }
    QString autostartDirectory() const { return dir.filePath("autostart"); }

    // Null arguments stand for the fixture's own store and defaults. Environments made without a
    // store share the same secrets object, so a second DravoSettings finds what the first one
    // saved, as after a restart of the program.
    DravoSettings::Environment environment(std::shared_ptr<SecretStore> store = nullptr,
                                           UserDefaults* userDefaults = nullptr) const
    {
        DravoSettings::Environment environment;
        environment.defaults = userDefaults ? userDefaults : defaults.get();
        environment.secrets = store ? store : secrets;
        environment.device = device;
        environment.autostartDirectory = autostartDirectory();
        environment.applicationFilePath = QStringLiteral("/opt/Kivo Beta/bin/kivo");
        return environment;
    }

    // Returns once the load callback has run or the wait has given up. In the second case the test
    // is marked as failed but still gets the object, since a fatal assertion cannot be used in a
    // function that returns a value.
    std::shared_ptr<DravoSettings> loadedSettings(std::shared_ptr<SecretStore> store = nullptr,
                                                  UserDefaults* userDefaults = nullptr)
    {
        bool loaded = false;
        auto settings =
            DravoSettings::create(environment(std::move(store), userDefaults), [&loaded] { loaded = true; });
        EXPECT_TRUE(waitUntil([&] { return loaded; }));
        return settings;
    }

    static bool saved(DravoSettings& settings)
    {
        // An empty optional means no answer yet, which keeps a save still under way apart from one
        // that reported false.
        std::optional<bool> result;
        settings.save([&result](bool ok) { result = ok; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(false);
    }

    // Takes the store call as a function that receives the callback to use, so accounts(),
    // password() and store() share one wait. Without an answer the test fails and a default
    // SecretResult comes back.
    SecretResult secret(const std::function<void(SecretStore::Callback)>& operation)
    {
        std::optional<SecretResult> result;
        operation([&result](const SecretResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(SecretResult{});
    }
    QStringList accounts(const QString& service)
    {
        return secret([&](auto done) { secrets->findAccounts(service, done); }).accounts;
    }
    QString password(const QString& service, const QString& account)
    {
        return secret([&](auto done) { secrets->findPassword(service, account, done); }).password;
    }
    void store(const QString& service, const QString& account, const QString& value)
    {
        EXPECT_TRUE(secret([&](auto done) { secrets->storePassword(service, account, value, done); }).ok());
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<DravoDevice> device;
    std::function<bool(const QString&)> featureTestBefore;
};

TEST_F(DravoSettingsTest, BaseURLsFollowHostPortAndSecureFlag)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        const char* relay;
        const char* webApp;
    };
    const Case cases[] = {
        {"nothing stored", {}, "https://www.kivo.example:443", "https://app.kivo.example:443"},
        {"port 0 keeps 443", {{"api_host_port", 0}}, "https://www.kivo.example:443", "https://app.kivo.example:443"},
        {"plain http, web app on the API port",
         {{"api_host_secure", false}, {"api_host_port", 8080}},
         "http://www.kivo.example:8080",
         "http://app.kivo.example:8080"},
        {"stage",
         {{"api_host", "stage.kivo.example"}},
         "https://stage.kivo.example:443",
         "https://app-stage.kivo.example:443"},
        {"integration",
         {{"api_host", "integration.kivo.example"}},
         "https://integration.kivo.example:443",
         "https://app-integration.kivo.example:443"},
        {"another label of the domain",
         {{"api_host", "eu.kivo.example"}},
         "https://eu.kivo.example:443",
         "https://app.kivo.example:443"},
        {"outside the domain",
         {{"api_host", "127.0.0.1"}, {"api_host_port", 3443}},
         "https://127.0.0.1:3443",
         "https://app.kivo.example:3443"},
        {"web app host set",
         {{"api_host", "stage.kivo.example"}, {"web_app_host", "localhost"}},
         "https://stage.kivo.example:443",
         "https://localhost:443"},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        // A settings file for each case, case1.conf, case2.conf and so on, keeps the keys of one
        // case from reaching the next.
        UserDefaults caseDefaults(dir.filePath(QStringLiteral("case%1.conf").arg(++caseNumber)));
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            caseDefaults.setObject(it.value(), it.key());
        auto settings = loadedSettings(nullptr, &caseDefaults);
        EXPECT_EQ(settings->relayBaseURL(), c.relay) << c.name;
        EXPECT_EQ(settings->webAppBaseURL(), c.webApp) << c.name;
    }
}

TEST_F(DravoSettingsTest, CodecsAreStoredByNameAndUnknownNamesGiveZero)
{
    auto settings = loadedSettings();
    EXPECT_EQ(settings->microphoneCodec(), 6);
    EXPECT_EQ(settings->micCodecString(), "opus-low");
    settings->setMicrophoneCodec(10);
    settings->setSpeakerCodec(4);
    EXPECT_TRUE(saved(*settings));
    // The file holds names, not numbers: 10 is written as g722 and 4 as speexnb, and the reload
    // below has to turn them back into the same numbers.
    EXPECT_EQ(defaults->stringForKey("mic_codec"), "g722");
    EXPECT_EQ(defaults->stringForKey("spk_codec"), "speexnb");

    auto reloaded = loadedSettings();
    EXPECT_EQ(reloaded->microphoneCodec(), 10);
    EXPECT_EQ(reloaded->speakerCodec(), 4);

    defaults->setString("OPUS-LOW", "mic_codec"); // names are case-sensitive
    defaults->setString("carrier-pigeon", "spk_codec");
    auto unknown = loadedSettings();
    // An unknown name gives 0 and not the default 6 seen above, so an unrecognised choice stays
    // distinct from a missing one.
    EXPECT_EQ(unknown->microphoneCodec(), 0);
    EXPECT_EQ(unknown->speakerCodec(), 0);
    EXPECT_EQ(unknown->micCodecString(), "unknown");
}

TEST_F(DravoSettingsTest, LegacyTokenIsAdoptedRemovedFromTheFileAndStoredAtTheNextSave)
{
    defaults->setString(kTestSessionToken, "session_token");
    defaults->synchronize();
    // Makes sure the plain token really is in the file, as the later check for its absence would
    // otherwise prove nothing.
    ASSERT_TRUE(fileText(settingsFile()).contains(kTestSessionToken));

    auto settings = loadedSettings();
    EXPECT_EQ(settings->sessionToken(), kTestSessionToken);
    EXPECT_FALSE(defaults->hasObjectForKey("session_token"));
    EXPECT_FALSE(fileText(settingsFile()).contains(kTestSessionToken));
    // Loading has moved the token into memory only; the secret store gets it with the save below.
    EXPECT_EQ(accounts(kTokenService), QStringList());

    EXPECT_TRUE(saved(*settings));
    EXPECT_EQ(password(kTokenService, "session_token"), kTestSessionToken);
    EXPECT_EQ(loadedSettings()->sessionToken(), kTestSessionToken);
}

TEST_F(DravoSettingsTest, StoredTokenWinsOverLegacyAndRemovalLeavesTheProperty)
{
    store(kTokenService, "session_token", kTestSessionToken);
    defaults->setString("tok-legacy", "session_token");
    auto settings = loadedSettings();
    EXPECT_EQ(settings->sessionToken(), kTestSessionToken);

    std::optional<bool> removed;
    settings->removeSessionToken([&removed](bool ok) { removed = ok; });
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    EXPECT_TRUE(*removed);
    EXPECT_EQ(accounts(kTokenService), QStringList());
    // Removal clears the stored copy only, so a caller that wants the token gone from memory too
    // has to clear the property itself.
    EXPECT_EQ(settings->sessionToken(), kTestSessionToken);
}

TEST_F(DravoSettingsTest, CredentialsOfAnotherEmailAreWipedBeforeTheNewPairIsStored)
{
    const QString service = KivoCredentials::serviceName();
    auto settings = loadedSettings();
    settings->setEmail("ann@kivo.example");
    settings->setPassword(kTestPassword);
    EXPECT_TRUE(saved(*settings));
    EXPECT_EQ(accounts(service), QStringList{"ann@kivo.example"});
    EXPECT_EQ(password(service, "ann@kivo.example"), kTestPassword);

    // A stray account of the same service goes too when the e-mail changes.
    store(service, "stray@kivo.example", "x");
    // Accounts are kept by name, so storing bob alone would leave ann beside him. The save
    // therefore removes the accounts under the service first, and the list ends up with bob alone.
    settings->setEmail("bob@kivo.example");
    settings->setPassword(kTestOtherPassword);
    EXPECT_TRUE(saved(*settings));
    EXPECT_EQ(accounts(service), QStringList{"bob@kivo.example"});
    EXPECT_EQ(password(service, "bob@kivo.example"), kTestOtherPassword);

    auto reloaded = loadedSettings();
    EXPECT_EQ(reloaded->email(), "bob@kivo.example");
    EXPECT_EQ(reloaded->password(), kTestOtherPassword);
    EXPECT_EQ(reloaded->uniqueDeviceId(), device->deviceToken());

    // Null and empty are tried separately because Qt tells them apart with isNull() although they
    // compare equal. The account is stored again in each round, so that the second save also has
    // something to remove.
    for (const QString& noEmail : {QString(), QString("")}) {
        store(service, "bob@kivo.example", kTestOtherPassword);
        reloaded->setEmail(noEmail);
        EXPECT_TRUE(saved(*reloaded));
        EXPECT_EQ(accounts(service), QStringList()) << "e-mail " << (noEmail.isNull() ? "null" : "empty");
    }
}

TEST_F(DravoSettingsTest, ASaveRightAfterCreationWaitsForTheStoredCredentials)
{
    const QString service = KivoCredentials::serviceName();
    store(service, "ann@kivo.example", kTestPassword);
    store(kTokenService, "session_token", kTestSessionToken);

    // Unlike loadedSettings(), this does not wait, so the save is requested before the load has
    // finished. Were it carried out with the e-mail still unset, it would wipe ann's account, just
    // as saving an empty e-mail does in the test before this one.
    auto settings = DravoSettings::create(environment());
    std::optional<bool> result;
    settings->save([&result](bool ok) { result = ok; }); // before the secret store has answered
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(settings->email(), "ann@kivo.example");
    EXPECT_EQ(accounts(service), QStringList{"ann@kivo.example"});
    EXPECT_EQ(password(service, "ann@kivo.example"), kTestPassword);
    EXPECT_EQ(password(kTokenService, "session_token"), kTestSessionToken);

    // A value set before the store answers is newer than the stored one and stays.
    bool loaded = false;
    auto early = DravoSettings::create(environment(), [&loaded] { loaded = true; });
    early->setSessionToken("tok-newer");
    early->setEmail("carl@kivo.example");
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    EXPECT_EQ(early->sessionToken(), "tok-newer");
    EXPECT_EQ(early->email(), "carl@kivo.example");
}

TEST_F(DravoSettingsTest, FailedSecretStoreWritesAreReportedNotTakenAsSaved)
{
    auto refusing = std::make_shared<RefusingSecretStore>();
    // The capture spans loading and both saves, so the search for secrets below covers the
    // messages of all three.
    LogCapture log;
    auto settings = loadedSettings(refusing);
    settings->setEmail("ann@kivo.example");
    settings->setPassword(kTestPassword);
    settings->setSessionToken(kTestSessionToken);
    EXPECT_FALSE(saved(*settings));
    std::optional<bool> tokenSaved;
    settings->saveSessionToken([&tokenSaved](bool ok) { tokenSaved = ok; });
    ASSERT_TRUE(waitUntil([&] { return tokenSaved.has_value(); }));
    EXPECT_FALSE(*tokenSaved);
    const QString logged = QString::fromStdString(log.text());

    EXPECT_EQ(settings->sessionToken(), kTestSessionToken); // the in-memory token stays
    EXPECT_TRUE(logged.contains("saveSessionToken failed to save session token with error:the keyring is locked"));
    // The log may give the length of the token but not its text, which the next check looks for.
    EXPECT_TRUE(logged.contains(QStringLiteral("sessionToken length:%1").arg(kTestSessionToken.size())));
    EXPECT_EQ(secretsIn(logged), QStringList());
}

// Two keys hold the same choice in opposite senses, use_vqe_audio directly and use_auvp_audio
// inverted, and the feature decides which one is used. With the feature on, a save turns
// useVqeAudio true into use_auvp_audio false and removes the other key, and a stored
// use_auvp_audio true loads as useVqeAudio false. A missing use_auvp_audio loads as true.
TEST_F(DravoSettingsTest, VoiceProcessingChoiceDependsOnTheFeature)
{
    defaults->setBool(true, "use_vqe_audio");
    auto settings = loadedSettings();
    settings->setUseVqeAudio(true);
    EXPECT_TRUE(saved(*settings));
    EXPECT_TRUE(defaults->hasObjectForKey("use_vqe_audio"));
    EXPECT_FALSE(defaults->hasObjectForKey("use_auvp_audio"));
    settings->loadFeatureFlaggedSettings();
    EXPECT_TRUE(settings->useVqeAudio());

    DravoSettings::setFeatureTest([](const QString& feature) { return feature == "vqe_audio_feature"; });
    EXPECT_TRUE(saved(*settings));
    EXPECT_FALSE(defaults->hasObjectForKey("use_vqe_audio"));
    ASSERT_TRUE(defaults->hasObjectForKey("use_auvp_audio"));
    EXPECT_FALSE(defaults->boolForKey("use_auvp_audio"));

    defaults->setBool(true, "use_auvp_audio");
    settings->loadFeatureFlaggedSettings();
    EXPECT_FALSE(settings->useVqeAudio());
    defaults->removeObjectForKey("use_auvp_audio");
    settings->loadFeatureFlaggedSettings();
    EXPECT_TRUE(settings->useVqeAudio());
}

TEST_F(DravoSettingsTest, AuthorizationFollowsTheLoadedCredentials)
{
    store(KivoCredentials::serviceName(), "ann@kivo.example", kTestPassword);
    QString user;
    QString secretSeen;
    // The handler has to be in place before the settings are created, because the load itself
    // passes on the e-mail and password; the test sets and saves nothing on the settings.
    DravoSettings::setAuthorizationHandler([&](const QString& u, const QString& p) {
        user = u;
        secretSeen = p;
    });
    auto settings = loadedSettings();
    EXPECT_EQ(user, "ann@kivo.example");
    EXPECT_EQ(secretSeen, kTestPassword);
}

TEST_F(DravoSettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    auto settings = loadedSettings();
    struct Delegate : DravoSettingsDelegate {
        int updates = 0;
        void didUpdateLoginItemsForDravoSettings(DravoSettings&) override { ++updates; }
    };
    auto delegate = std::make_shared<Delegate>();
    settings->setDelegate(delegate);

    EXPECT_TRUE(settings->isUserFirstTimeSignIn());
    EXPECT_FALSE(settings->startOnLogin());
    settings->setStartOnLogin(true);
    EXPECT_FALSE(settings->isUserFirstTimeSignIn());
    EXPECT_TRUE(defaults->boolForKey("start_on_login"));
    EXPECT_TRUE(settings->startOnLogin());

    const QString entry = fileText(QDir(autostartDirectory()).filePath("Kivo.desktop"));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    // The path has a space, so the Exec value needs its quotes; without them a desktop would take
    // "/opt/Kivo" as the program and the rest as an argument.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/Kivo Beta/bin/kivo\"\n")) << entry.toStdString();
    // Waiting, instead of reading the counter at once, lets a notification that arrives later
    // through the event loop count too.
    EXPECT_TRUE(waitUntil([&] { return delegate->updates > 0; }));

    settings->setStartOnLogin(true); // already there: nothing changes
    EXPECT_EQ(QDir(autostartDirectory()).entryList({"*.desktop"}, QDir::Files).size(), 1);

    settings->setStartOnLogin(false);
    EXPECT_FALSE(settings->startOnLogin());
    EXPECT_FALSE(defaults->boolForKey("start_on_login"));
    EXPECT_TRUE(QDir(autostartDirectory()).entryList({"*.desktop"}, QDir::Files).isEmpty());
}

// A program inside the build tree is registered only if KIVO_THROWAWAY_HOME names the current home
// folder; a marker naming another folder does not count. An installed program needs no marker.
TEST_F(DravoSettingsTest, AProgramRunFromItsBuildTreeRegistersAutostartOnlyInAThrowawayHome)
{
    // This test program lies in the build tree the library was built in.
    const QString fromBuildTree = QCoreApplication::applicationFilePath();
    const QString home = QDir::homePath();
    const struct {
        const char* name;
        QString program;
        QString throwawayHome; // null: no marker
        bool registered;
    } cases[] = {
        {"build tree, real home", fromBuildTree, QString(), false},
        {"build tree, marked home of another run", fromBuildTree, QStringLiteral("/tmp/kivo-run.gone/home"), false},
        {"build tree, throwaway home", fromBuildTree, home, true},
        {"installed, real home", QStringLiteral("/opt/Kivo Beta/bin/kivo"), QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The string has to stay alive while its c_str() pointer is in use. A null QString is
        // passed on as nullptr, so "no marker" stays distinct from an empty one.
        const std::string marker = c.throwawayHome.toStdString();
        const ScopedEnvironment environmentMarker("KIVO_THROWAWAY_HOME",
                                                  c.throwawayHome.isNull() ? nullptr : marker.c_str());
        // Removes what the previous case registered, since a leftover entry would be counted
        // below.
        QDir(autostartDirectory()).removeRecursively();
        auto env = environment();
        env.applicationFilePath = c.program;
        auto settings = DravoSettings::create(env);
        settings->setStartOnLogin(true);
        EXPECT_EQ(settings->startOnLogin(), c.registered);
        EXPECT_EQ(QDir(autostartDirectory()).entryList({"*.desktop"}, QDir::Files).size(), c.registered ? 1 : 0);
    }
}

TEST_F(DravoSettingsTest, WithoutAnAutostartFolderOnlyTheChoiceIsRecorded)
{
    // A plain file cannot have children, so making blocked/autostart fails even for a user with
    // full rights, which taking away folder permissions would not ensure.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto env = environment();
    env.autostartDirectory = dir.filePath("blocked/autostart"); // below a plain file: cannot be made
    auto settings = DravoSettings::create(env);
    settings->setStartOnLogin(true);
    // The stored key and the registration are separate: the key records what was asked for, while
    // startOnLogin() tells whether the program is registered.
    EXPECT_TRUE(defaults->boolForKey("start_on_login"));
    EXPECT_FALSE(settings->startOnLogin());
}

TEST_F(DravoSettingsTest, OnADesktopWithoutAutostartOnlyTheChoiceIsRecorded)
{
    AutostartEntries::installOpener(nullptr);
    auto settings = DravoSettings::create(environment());
    settings->setStartOnLogin(true);
    // The opener is process-wide, so the result is read while it is still missing, and the system
    // services go back in before the checks; other tests need them to register entries.
    const bool registered = settings->startOnLogin();
    installSystemDesktopServices();
    EXPECT_TRUE(defaults->boolForKey("start_on_login"));
    EXPECT_FALSE(registered);
    EXPECT_FALSE(QDir(autostartDirectory()).exists());
}

TEST(HostEnvironmentStringTest, NamesTheLabelBeforeTheServiceDomain)
{
    const auto settings = DravoSettings::settings();
    // The process's own store reads the secret store in the background; let it finish so that
    // nothing is under way when the test ends.
    bool loaded = false;
    settings->whenLoaded([&loaded] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, std::chrono::seconds(40)));
    const QString saved = settings->relayHost();
    const struct {
        QString host;
        QString expected;
    } cases[] = {{"stage.kivo.example", "stage"}, {"integration.kivo.example", "integration"},
                 {"www.kivo.example", "www"},     {"localhost", "www"},
                 {"kivo.example", "www"}, // no dot before the domain
                 {QString(), QString()}};
    for (const auto& c : cases) {
        settings->setRelayHost(c.host);
        EXPECT_EQ(hostEnvironmentString(), c.expected) << c.host.toStdString();
        // In Qt a null string equals an empty one, so the comparison above would let an empty
        // result pass for the null case.
        EXPECT_EQ(hostEnvironmentString().isNull(), c.expected.isNull()) << c.host.toStdString();
    }
    settings->setRelayHost(saved);
}

} // namespace dravo_settings_test
