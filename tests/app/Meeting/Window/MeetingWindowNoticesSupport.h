#pragma once

// What the tests of the meeting window's notices share: the process's notification manager,
// posting through the desktop notifications to a fake notification service on the run's private
// bus, and the notices it received.

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Shell/NotificationManager.h"
#include "platform/desktop/DesktopNotifications.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"
#include "tests/support/FakeNotificationServer.h"

namespace kivo::test::meeting_window_test_support {

// The program's way to the desktop, without the tray fallback.
class DesktopBridge : public NotificationBridge {
public:
    void post(const QString& title, const QString& description, const QString&, const QVariantMap& context) override
    {
        m_notifications.notify(title, description, context);
    }

private:
    DesktopNotifications m_notifications;
};

class MeetingWindowNoticesTest : public MeetingWindowTest {
protected:
    void SetUp() override
    {
        MeetingWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(desktop.registered);
        NotificationManager::setSharedInstance(&notifications);
    }
    void TearDown() override
    {
        NotificationManager::setSharedInstance(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kDoNotNotifyForAllCallEvents));
        MeetingWindowTest::TearDown();
    }

    // The desktop notifications posted since the last call ("title | text"): a marker posted last
    // through the same manager shows that everything before it has arrived.
    QStringList notices()
    {
        notifications.presentMeetingNotification(QStringLiteral("marker"), QString::number(++markers));
        const QString marker = QStringLiteral("marker | ") + QString::number(markers);
        EXPECT_TRUE(waitUntil([&] { return desktop.texts().contains(marker); }));
        QStringList texts = desktop.texts();
        texts.removeAll(marker);
        desktop.server.received.clear();
        return texts;
    }

    FakeNotifications desktop;
    NotificationManagerHost host;
    NotificationManager notifications{host, std::make_shared<DesktopBridge>(),
                                      [](const QString&, double) { return true; }};
    int markers = 0;
};

} // namespace kivo::test::meeting_window_test_support
