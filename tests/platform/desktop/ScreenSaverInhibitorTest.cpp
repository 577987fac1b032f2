// Holding the screen saver off through a fake org.freedesktop.ScreenSaver on the test's private
// session bus: the inhibition is given back with its cookie when the handle goes, also when the
// handle went before the service answered.

#include "platform/desktop/ScreenSaverInhibitor.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>

namespace kivo {
namespace {

using test::waitUntil;

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString& reason)
    {
        calls << QStringLiteral("Inhibit %1: %2").arg(application, reason);
        return ++lastCookie;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }

public:
    QStringList calls;
    uint lastCookie = 40;
};

class ScreenSaverInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isConnected()) << "no session bus";
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                       QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void TearDown() override
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kivo-fake-screen-saver"));
    }

    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kivo-fake-screen-saver"));
    FakeScreenSaver saver;
};

TEST_F(ScreenSaverInhibitorTest, AnInhibitionIsGivenBackWithItsCookie)
{
    std::shared_ptr<void> held = ScreenSaverInhibitor::inhibit(QStringLiteral("Kivo"), QStringLiteral("sharing"));
    ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 1; }));
    EXPECT_EQ(saver.calls.front(), "Inhibit Kivo: sharing");
    // Not before its holder lets it go.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(saver.calls.size(), 1);
    held.reset();
    ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 2; }));
    EXPECT_EQ(saver.calls.back(), "UnInhibit 41");

    // Let go before the answer came: given back once the answer comes.
    ScreenSaverInhibitor::inhibit(QStringLiteral("Kivo"), QStringLiteral("brief")).reset();
    ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 4; }));
    EXPECT_EQ(saver.calls.mid(2), (QStringList{"Inhibit Kivo: brief", "UnInhibit 42"}));
}

} // namespace
} // namespace kivo

#include "ScreenSaverInhibitorTest.moc"
