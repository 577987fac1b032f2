// The secret store against a real Secret Service: scripts/test runs the tests on a private session
// bus with an unlocked throwaway keyring.

#include "platform/SecretServiceStore.h"

#include "tests/platform/SecretStoreTestSupport.h"

#include <QProcess>
#include <QUuid>

namespace secret_service_store_test {

using kivo::SecretResult;
using kivo::SecretServiceStore;
using kivo::SecretStatus;
using kivo::SecretStore;
using kivo::test::await;

// GoogleTest builds a new fixture for each test, so the random service name and the store are
// fresh every time, and entries one test leaves behind cannot show in another's account list.
class SecretServiceStoreTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running. Only the variable is looked at, so a bus
    // without a keyring still runs the tests; the isMemoryOnly check in the round trip then fails.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus with a Secret Service; scripts/test provides one";
    }

    // What another program reading the keyring sees.
    static QString lookUpWithSecretTool(const QString& service, const QString& account)
    {
        QProcess tool;
        // waitForFinished also returns false when the program could not be started, so a missing
        // secret-tool fails the test and is not mistaken for an absent password.
        tool.start("secret-tool", {"lookup", "service", service, "account", account});
        EXPECT_TRUE(tool.waitForFinished(20000));
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Each test run has its own service, so parallel runs do not meet.
    const QString service = "Kivo Test " + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretServiceStore store;
};

TEST_F(SecretServiceStoreTest, PasswordsRoundTripThroughTheKeyring)
{
    bool turnedMemoryOnly = false;
    store.setMemoryOnlyHandler([&] { turnedMemoryOnly = true; });
    store.prepare(); // reaching the keyring ahead of the operations changes nothing they answer
    const QString unicode = QString::fromUtf8("pässwörd ☃ \"quoted\"");

    // These lambdas turn callback operations into calls that return a result. Each step starts
    // only after the one before has answered, which the replace and remove checks rely on.
    auto store3 = [&](const QString& account, const QString& password) {
        return await([&](SecretStore::Callback done) { store.storePassword(service, account, password, done); });
    };
    auto find = [&](const QString& account) {
        return await([&](SecretStore::Callback done) { store.findPassword(service, account, done); });
    };
    auto accounts = [&] { return await([&](SecretStore::Callback done) { store.findAccounts(service, done); }); };
    auto remove = [&](const QString& account) {
        return await([&](SecretStore::Callback done) { store.deletePassword(service, account, done); });
    };

    SecretResult result = store3("alice@example.com", "first");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(store3("bob@example.com", unicode).ok());
    EXPECT_TRUE(store3("carol@example.com", "").ok());
    EXPECT_TRUE(store3("alice@example.com", "second").ok()) << "storing again replaces";

    EXPECT_EQ(find("alice@example.com").password, "second");
    EXPECT_EQ(find("bob@example.com").password, unicode);
    result = find("carol@example.com");
    // The password is empty for a missing entry as well, so only the status tells a stored empty
    // password from none.
    EXPECT_EQ(result.status, SecretStatus::Ok);
    EXPECT_EQ(result.password, "");
    EXPECT_EQ(find("nobody@example.com").status, SecretStatus::NotFound);
    // A store answering from its own memory would pass the checks above. This one shows that the
    // replacement is in the keyring, under the attributes service and account.
    EXPECT_EQ(lookUpWithSecretTool(service, "alice@example.com"), "second");

    result = accounts();
    EXPECT_TRUE(result.ok());
    // The comparison is ordered: alice was stored again last, yet appears once and stays first.
    EXPECT_EQ(result.accounts, (QStringList{"alice@example.com", "bob@example.com", "carol@example.com"}));

    EXPECT_TRUE(remove("alice@example.com").ok());
    EXPECT_EQ(remove("alice@example.com").status, SecretStatus::NotFound);
    EXPECT_EQ(find("alice@example.com").status, SecretStatus::NotFound);
    EXPECT_EQ(lookUpWithSecretTool(service, "alice@example.com"), "");
    EXPECT_EQ(accounts().accounts, (QStringList{"bob@example.com", "carol@example.com"}));
    EXPECT_TRUE(remove("bob@example.com").ok());
    EXPECT_TRUE(remove("carol@example.com").ok());
    EXPECT_TRUE(accounts().accounts.isEmpty());

    EXPECT_FALSE(store.isMemoryOnly());
    // The handler may be told through the event loop, so the loop runs briefly before the flag is
    // judged.
    kivo::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(turnedMemoryOnly);
}

TEST_F(SecretServiceStoreTest, StoreDestroyedWithOperationsInFlightCallsNothing)
{
    bool called = false;
    {
        SecretServiceStore doomed;
        // The event loop does not run inside this block, so all five calls are still unanswered
        // when doomed is destroyed. The flag lives outside the block, so a late callback would
        // still have a valid place to write.
        for (int i = 0; i < 5; ++i)
            doomed.findAccounts(service, [&](const SecretResult&) { called = true; });
    }
    // The keyring thread finishes or abandons its calls; none of them reaches a callback.
    kivo::test::spinFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(called);

    // The keyring is still usable by another store afterwards.
    const SecretResult result = await([&](SecretStore::Callback done) { store.findAccounts(service, done); });
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
}

} // namespace secret_service_store_test
