#include "platform/desktop/DesktopNotifications.h"

#include "tests/support/FakeNotificationServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

// The notifications go to a fake notification service on the run's private session bus.

namespace kivo::desktop_notifications_test {

using test::FakeNotifications;
using test::FakeNotificationServer;
using test::waitUntil;

TEST(DesktopNotificationsTest, NotificationsCarryADefaultActionAndEscapedBodiesWhereMarkupIsShown)
{
    struct Case {
        QStringList capabilities;
        QString body;
    };
    const Case cases[] = {
        {{"body", "body-markup", "actions"}, "&lt;b&gt;Ada&lt;/b&gt; &amp; you"},
        {{"body", "actions"}, "<b>Ada</b> & you"},
    };
    for (const Case& c : cases) {
        FakeNotifications fake;
        ASSERT_TRUE(fake.registered);
        fake.server.capabilities = c.capabilities;
        DesktopNotifications notifications;
        notifications.notify("Ada Lovelace", "<b>Ada</b> & you", {{"klass", "TextConversation"}});
        ASSERT_TRUE(waitUntil([&] { return notifications.pendingContexts() == 1; }));
        ASSERT_EQ(fake.server.received.size(), 1);
        const FakeNotificationServer::Received& sent = fake.server.received.first();
        EXPECT_EQ(sent.application, "Kivo");
        EXPECT_EQ(sent.summary, "Ada Lovelace");
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.actions.value(0), "default");
    }
}

TEST(DesktopNotificationsTest, AClickHandsBackTheNotificationsOwnContextOnce)
{
    FakeNotifications fake;
    ASSERT_TRUE(fake.registered);
    DesktopNotifications notifications;
    QList<QVariantMap> clicked;
    notifications.activated = [&clicked](const QVariantMap& context) { clicked.append(context); };
    notifications.notify("One", "first", {{"modelId", 1}});
    notifications.notify("Two", "second", {{"modelId", 2}});
    ASSERT_TRUE(waitUntil([&] { return notifications.pendingContexts() == 2; }));

    fake.emitSignal("ActionInvoked", 42, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicked.size() == 1; }));
    EXPECT_EQ(clicked.first().value("modelId"), 2);
    // The same click again, another action, a closed one and an unknown id: nothing more.
    fake.emitSignal("ActionInvoked", 42, QStringLiteral("default"));
    fake.emitSignal("ActionInvoked", 41, QStringLiteral("reply"));
    fake.emitSignal("NotificationClosed", 41, 2u);
    fake.emitSignal("ActionInvoked", 7, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return notifications.pendingContexts() == 0; }));
    fake.emitSignal("ActionInvoked", 41, QStringLiteral("default"));
    notifications.notify("Three", "third", {{"modelId", 3}});
    ASSERT_TRUE(waitUntil([&] { return notifications.pendingContexts() == 1; }));
    EXPECT_EQ(clicked.size(), 1);
}

TEST(DesktopNotificationsTest, WithoutAServerThePostIsHandedToTheFallback)
{
    QStringList fallback;
    {
        DesktopNotifications notifications;
        notifications.undelivered = [&fallback](const QString& title, const QString& body, const QVariantMap&) {
            fallback << title + ": " + body;
        };
        notifications.notify("Ada Lovelace", "Hello", {});
        ASSERT_TRUE(waitUntil([&] { return !fallback.isEmpty(); }));
        EXPECT_EQ(fallback, QStringList{"Ada Lovelace: Hello"});
    }
    // A server that refuses the post: the fallback too.
    FakeNotifications fake;
    ASSERT_TRUE(fake.registered);
    fake.server.failing = true;
    DesktopNotifications notifications;
    notifications.undelivered = [&fallback](const QString& title, const QString&, const QVariantMap&) {
        fallback << title;
    };
    notifications.notify("Refused", "Hello", {});
    ASSERT_TRUE(waitUntil([&] { return fallback.size() == 2; }));
    EXPECT_EQ(fallback.last(), "Refused");
}

} // namespace kivo::desktop_notifications_test
