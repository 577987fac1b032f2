// The secret store where no Secret Service answers. Its own executable: the session bus a process
// reaches first is the one it keeps, and these tests point it elsewhere.

#include "platform/ManualClock.h"
#include "platform/SecretServiceStore.h"

#include "tests/platform/SecretStoreTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using kivo::SecretResult;
using kivo::SecretServiceStore;
using kivo::SecretStatus;
using kivo::SecretStore;
using kivo::test::await;
using kivo::test::ScopedEnvironment;

TEST(SecretStoreFallbackTest, WithoutSecretServiceSecretsStayInMemoryAndOneWarningIsLogged)
{
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus");
    kivo::test::LogCapture log;
    SecretServiceStore store;
    int told = 0;
    store.setMemoryOnlyHandler([&] { ++told; });

    // Both calls are under way before the first finds out that nothing answers.
    std::vector<SecretResult> results;
    store.storePassword("svc", "first", "one", [&](const SecretResult& r) { results.push_back(r); });
    store.storePassword("svc", "second", "two", [&](const SecretResult& r) { results.push_back(r); });
    ASSERT_TRUE(kivo::test::waitUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(results[0].ok()) << results[0].error.toStdString();
    EXPECT_TRUE(results[1].ok()) << results[1].error.toStdString();
    EXPECT_TRUE(store.isMemoryOnly());
    EXPECT_EQ(told, 1);

    auto run = [&](const std::function<void(SecretStore::Callback)>& start) { return await(start); };
    EXPECT_TRUE(run([&](auto done) { store.storePassword("svc", "first", "uno", done); }).ok());
    EXPECT_TRUE(run([&](auto done) { store.storePassword("other", "x", "y", done); }).ok());
    EXPECT_EQ(run([&](auto done) { store.findPassword("svc", "first", done); }).password, "uno");
    EXPECT_EQ(run([&](auto done) { store.findPassword("svc", "third", done); }).status, SecretStatus::NotFound);
    EXPECT_EQ(run([&](auto done) { store.findAccounts("svc", done); }).accounts, (QStringList{"first", "second"}))
        << "oldest first; replacing keeps the place";
    EXPECT_TRUE(run([&](auto done) { store.deletePassword("svc", "first", done); }).ok());
    EXPECT_EQ(run([&](auto done) { store.deletePassword("svc", "first", done); }).status, SecretStatus::NotFound);
    EXPECT_EQ(run([&](auto done) { store.findAccounts("svc", done); }).accounts, QStringList{"second"});
    EXPECT_EQ(run([&](auto done) { store.findPassword("other", "x", done); }).password, "y");

    EXPECT_EQ(log.count(kivo::log::Level::Warning, "no Secret Service is reachable"), 1);
    EXPECT_EQ(told, 1);
    // A handler set after the change hears of it too.
    store.setMemoryOnlyHandler([&] { ++told; });
    EXPECT_TRUE(kivo::test::waitUntil([&] { return told == 2; }));
}

// A bus socket that accepts connections and never answers.
class SilentBus {
public:
    SilentBus()
    {
        m_path = m_dir.filePath("bus").toUtf8();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.constData());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    ~SilentBus() { stopListening(); }
    // Connections are refused from now on.
    void stopListening()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    QByteArray address() const { return "unix:path=" + m_path; }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_fd = -1;
};

TEST(SecretStoreFallbackTest, AKeyringThatDoesNotAnswerTimesOut)
{
    SilentBus silent;
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", silent.address());
    auto clock = std::make_shared<kivo::ManualClock>();
    SecretServiceStore store(std::chrono::seconds(5), clock);

    std::optional<SecretResult> result;
    store.findPassword("svc", "account", [&](const SecretResult& r) { result = r; });
    kivo::test::spinFor(std::chrono::milliseconds(100));
    clock->advance(std::chrono::milliseconds(4999));
    kivo::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(result.has_value()) << "nothing before the time-out";

    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(kivo::test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, SecretStatus::TimedOut);
    EXPECT_FALSE(store.isMemoryOnly()) << "a slow keyring is not a missing one";

    // The abandoned call was cancelled, so the store's thread is free for the next one, which
    // finds the bus gone and keeps the secret in memory, all without the clock moving.
    silent.stopListening();
    result.reset();
    store.storePassword("svc", "account", "secret", [&](const SecretResult& r) { result = r; });
    ASSERT_TRUE(kivo::test::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    EXPECT_TRUE(store.isMemoryOnly());
}

} // namespace
