#include "platform/desktop/SystemProxySettingsSource.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace system_proxy_settings_source_test {

using namespace kivo;

TEST(SystemProxySettingsSourceTest, EnvironmentVariablesGiveTheThreeKinds)
{
    QProcessEnvironment environment;
    environment.insert("https_proxy", "http://alice:inline-secret@secure.proxy:3129/");
    environment.insert("HTTP_PROXY", "plain.proxy:3128");
    environment.insert("all_proxy", "socks5h://socks.proxy:1080");
    SystemProxySettings settings = SystemProxySettingsSource::fromEnvironment(environment);
    EXPECT_TRUE(settings.https.enabled);
    EXPECT_EQ(settings.https.host, "secure.proxy");
    EXPECT_EQ(settings.https.port, quint16(3129));
    EXPECT_EQ(settings.https.user, "alice");
    EXPECT_EQ(settings.http.host, "plain.proxy");
    EXPECT_EQ(settings.http.port, quint16(3128));
    EXPECT_EQ(settings.socks.host, "socks.proxy");
    EXPECT_EQ(settings.socks.port, quint16(1080));

    QProcessEnvironment other;
    other.insert("https_proxy", "http://secure.proxy"); // no port
    other.insert("all_proxy", "http://not-socks:8080"); // all_proxy counts only as SOCKS
    settings = SystemProxySettingsSource::fromEnvironment(other);
    EXPECT_TRUE(settings.https.enabled);
    EXPECT_FALSE(settings.https.port.has_value());
    EXPECT_FALSE(settings.http.enabled);
    EXPECT_FALSE(settings.socks.enabled);
}

} // namespace system_proxy_settings_source_test
