/*
 * Checks which entry of the system proxy settings becomes the proxy record, and where the user
 * name and password in that record come from. fetch() starts the asynchronous lookup against the
 * fixture's secret store, waits for the callback and copies the C record into a Received that can
 * be compared and printed. savePassword() fills the same store, so the order of saving and
 * fetching inside a test decides which credentials are expected. The last checks swap in a store
 * that refuses every operation.
 */
#include "common/Utilities/SystemProxy.h"

#include "platform/MemorySecretStore.h"
#include "platform/desktop/SystemProxySettingsSource.h"
#include "tests/common/Utilities/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace system_proxy_test {

using namespace kivo;
using namespace kivo::test;

// An owning copy of a proxy record, so that its strings can still be compared after
// proxy_param_clear() has run on the record.
struct Received {
    Received() = default;
    Received(std::string host, uint16_t port, int32_t type, std::string user = {}, std::string password = {})
        : host(std::move(host)), port(port), type(type), user(std::move(user)), password(std::move(password))
    {
    }

    std::string host;
    uint16_t port = 0;
    int32_t type = -1;
    std::string user;
    std::string password;

    bool operator==(const Received&) const = default;
};

// Lies in the namespace of Received so that GoogleTest finds it by argument-dependent lookup and
// prints readable values when a comparison fails.
void PrintTo(const Received& r, std::ostream* out)
{
    *out << "{" << r.host << ":" << r.port << " type " << r.type << " user '" << r.user << "' password '" << r.password
         << "'}";
}

class SystemProxyTest : public ::testing::Test {
protected:
    Received fetch(const SystemProxySettings& settings)
    {
        std::optional<Received> received;
        systemProxyParam(settings, store, [&received](proxy_param_s record) {
            Received r;
            // A null field is read as an empty string, because building a std::string from a null
            // pointer is undefined.
            r.host = record.host ? record.host : "";
            r.port = record.port;
            r.type = record.type;
            r.user = record.user ? record.user : "";
            r.password = record.password ? record.password : "";
            received = r;
            proxy_param_clear(record);
        });
        EXPECT_TRUE(waitUntil([&] { return received.has_value(); }));
        // ASSERT_TRUE needs a function returning void, so a timeout is noted by EXPECT_TRUE and
        // the default Received, with type -1, is returned.
        return received.value_or(Received{});
    }

    void savePassword(const QString& account, const QString& password)
    {
        std::optional<bool> saved;
        saveProxyPassword(
            account, password, [&saved](bool ok) { saved = ok; }, store);
        // This must hold before `saved` is dereferenced. A failed assertion leaves only this
        // helper; the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
        ASSERT_TRUE(*saved);
    }

    // Gives an entry that is switched on; std::nullopt stands for a missing port and an empty user
    // for settings that name none.
    static SystemProxyEntry entry(const char* host, std::optional<quint16> port, const char* user = "")
    {
        return {true, host, port, user};
    }

    std::shared_ptr<SecretStore> store = std::make_shared<MemorySecretStore>();
};

TEST_F(SystemProxyTest, FirstApplicableKindWinsInTheOrderHttpsHttpSocks)
{
    const SystemProxyEntry https = entry("secure.proxy", 3129);
    const SystemProxyEntry http = entry("plain.proxy", 3128);
    const SystemProxyEntry socks = entry("socks.proxy", 1080);
    SystemProxyEntry disabled = https;
    disabled.enabled = false;

    struct Case {
        const char* name;
        SystemProxySettings settings;
        Received expected;
    };
    // The https entry also yields PROXY_TYPE_HTTP; only socks yields PROXY_TYPE_SOCKS. An entry
    // lacking its port, its host or its switch is passed over: without 3129 on https, the http
    // entry with 3128 wins.
    const Case cases[] = {
        {"all three", {https, http, socks}, {"secure.proxy", 3129, PROXY_TYPE_HTTP}},
        {"https without port",
         {entry("secure.proxy", std::nullopt), http, socks},
         {"plain.proxy", 3128, PROXY_TYPE_HTTP}},
        {"https without host", {entry("", 3129), http, socks}, {"plain.proxy", 3128, PROXY_TYPE_HTTP}},
        {"https switched off", {disabled, http, socks}, {"plain.proxy", 3128, PROXY_TYPE_HTTP}},
        {"only socks applies",
         {entry("secure.proxy", std::nullopt), entry("plain.proxy", std::nullopt), socks},
         {"socks.proxy", 1080, PROXY_TYPE_SOCKS}},
        {"nothing applies", {}, {"", 0, PROXY_TYPE_DIRECT}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetch(c.settings), c.expected) << c.name;
}

TEST_F(SystemProxyTest, CredentialsComeFromTheSecretStoreOnly)
{
    // A user named by the settings but no stored password: type set, no credentials.
    EXPECT_EQ(fetch({entry("p", 8080, "alice"), {}, {}}), (Received{"p", 8080, PROXY_TYPE_HTTP}));

    savePassword("alice", kTestProxyPassword);
    EXPECT_EQ(fetch({entry("p", 8080, "alice"), {}, {}}),
              (Received{"p", 8080, PROXY_TYPE_HTTP, "alice", kTestProxyPassword.toStdString()}));
    // Without a user in the settings, the first stored account is used.
    savePassword("bob", "other");
    EXPECT_EQ(fetch({{}, {}, entry("s", 1080)}),
              (Received{"s", 1080, PROXY_TYPE_SOCKS, "alice", kTestProxyPassword.toStdString()}));
    // A user the store does not know gets no credentials.
    EXPECT_EQ(fetch({{}, entry("p", 8080, "carol"), {}}), (Received{"p", 8080, PROXY_TYPE_HTTP}));

    auto refusing = std::make_shared<RefusingSecretStore>();
    // fetch() reads `store` at each call, so from here on lookups are refused. Host, port and type
    // must still arrive, without credentials.
    store = refusing;
    EXPECT_EQ(fetch({entry("p", 8080, "alice"), {}, {}}), (Received{"p", 8080, PROXY_TYPE_HTTP}));
    // savePassword() asserts success, so the refused save is made by hand here.
    std::optional<bool> saved;
    saveProxyPassword(
        "alice", kTestProxyPassword, [&saved](bool ok) { saved = ok; }, store);
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
}

} // namespace system_proxy_test
