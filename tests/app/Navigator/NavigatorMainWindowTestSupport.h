#pragma once

// The navigator in a signed-in main window, for the tests that drive it there: the main window's
// navigator is made with the doubles of NavigatorTest, the first-run tour counts as shown, and
// the window, its factories and the tour's key are gone after each test.

#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Navigator/NavigatorTestSupport.h"
#include "tests/app/Shell/RecordingHost.h"

#include <QTest>

namespace kivo::test {

class NavigatorInMainWindowTest : public NavigatorTest {
protected:
    void SetUp() override
    {
        NavigatorTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        MainWindowController::registerNavigatorFactory([this] {
            NavigatorViewController::Environment environment;
            environment.applicationIsActive = [this] { return applicationActive; };
            environment.calls = calls;
            environment.badge = badge;
            return std::make_unique<NavigatorViewController>(environment);
        });
    }
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindowController::registerNavigatorFactory({});
        MainWindowController::registerChatViewFactory(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        NavigatorTest::TearDown();
    }

    // The signed-in main window, shown and exposed.
    void openMainWindow()
    {
        main = makeSignedInMainWindow(host, appDelegate, {}, me);
        main->window()->resize(1000, 640);
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }
    NavigatorViewController* mainNavigator() const { return static_cast<NavigatorViewController*>(main->navigator()); }

    RecordingHost host;
    KivoAppDelegate appDelegate{host};
    std::unique_ptr<MainWindowController> main;
};

} // namespace kivo::test
