// The Kivo menu's Preferences… through the application delegate and the program's host: one window
// however often it is chosen, dropped once closed, a new one (on General) at the next choice, and
// closed with the signed-in user's windows.

#include "app/Media/CallAudioClientAdapter.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/SignIn/LoginManager.h"
#include "tests/app/Preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <QMainWindow>

namespace kivo::test {
namespace preferences_host_test {

class PreferencesMenuTest : public PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        if (HasFatalFailure())
            return;
        // The calls' audio client is the one the window lists the devices of.
        previousCalls = CallAudioClient::sharedInstance();
        ASSERT_TRUE(CallAudioClientAdapter::install(audio));
    }
    void TearDown() override
    {
        host.closeUserWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CallAudioClient::setSharedInstance(previousCalls);
        PreferencesTest::TearDown();
    }
    static int preferencesWindows()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<PreferencesWindowController*>(widget) ? 1 : 0;
        return count;
    }

    std::shared_ptr<CallAudioClient> previousCalls;
    QMainWindow shell;
    KivoDesktopHost host{std::make_shared<LoginManager>(), &shell};
    KivoAppDelegate delegate{host};
};

TEST_F(PreferencesMenuTest, TheMenuItemOpensOneWindowAndANewOneAfterItClosed)
{
    ASSERT_TRUE(delegate.performMenuAction(QStringLiteral("userSelectedPreferences")));
    const QPointer<PreferencesWindowController> first = host.preferencesWindowController();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(audio->deviceEventListenerCount(), 1u);
    first->toolbarItem("AudioPreferencesIdentifier")->trigger();
    ASSERT_TRUE(delegate.performMenuAction(QStringLiteral("userSelectedPreferences")));
    EXPECT_EQ(host.preferencesWindowController(), first);
    EXPECT_EQ(preferencesWindows(), 1);
    EXPECT_EQ(first->currentView(), first->audioPrefencesView()) << "the same window, raised";
    EXPECT_TRUE(first->toolbarItem("AudioPreferencesIdentifier")->isChecked());

    first->close();
    ASSERT_TRUE(waitUntil([&] { return !first; })) << "dropped once closed";
    EXPECT_EQ(host.preferencesWindowController(), nullptr);
    EXPECT_EQ(audio->deviceEventListenerCount(), 0u);

    ASSERT_TRUE(delegate.performMenuAction(QStringLiteral("userSelectedPreferences")));
    const QPointer<PreferencesWindowController> second = host.preferencesWindowController();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->currentView(), second->generalPreferencesView());
    EXPECT_TRUE(second->toolbarItem("GeneralPreferencesIdentifier")->isChecked());
    // Showing the sign-in window closes the user's windows, this one among them.
    host.closeUserWindows();
    ASSERT_TRUE(waitUntil([&] { return !second; }));
    EXPECT_EQ(preferencesWindows(), 0);
}

} // namespace preferences_host_test
} // namespace kivo::test
