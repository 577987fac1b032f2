// The program's host with the real sign-in window: the sign-in window and the main window take
// turns (automatic sign-in, sign-out back to sign-in), a meeting link opens the known-meeting view,
// a guest join closes the window, and an automatic sign-in with nothing saved ends at once.

#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoDesktopHost.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>

namespace kivo::test {
namespace desktop_host_sign_in_test {

class DesktopHostSignInTest : public SignInTest {
protected:
    QMainWindow shell;
};

TEST_F(DesktopHostSignInTest, TheSignInWindowAndTheMainWindowTakeTurns)
{
    KivoDesktopHost host(loginManager, &shell);
    shell.show();
    host.showSignInWindow();
    ASSERT_TRUE(host.signInWindowExists());
    QPointer<SignInOrUpWindowController> signIn = host.signInOrUpWindowController();
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_FALSE(shell.isVisible()) << "never both";

    settings->setSessionToken("saved-token");
    bool ended = false;
    host.signInAutomatically([&] { ended = true; });
    EXPECT_TRUE(signIn->isLoading());
    ASSERT_TRUE(waitMovingRetryClock([&] { return ended; }));
    EXPECT_FALSE(host.signInWindowExists());
    EXPECT_TRUE(waitUntil([&] { return signIn.isNull(); })) << "closed and dropped";
    ASSERT_NE(host.mainWindowController(), nullptr);
    EXPECT_TRUE(host.mainWindowController()->window()->isVisible());
    EXPECT_FALSE(shell.isVisible()) << "the main window takes over from the shell window";

    // Sign-out ends on the sign-in window.
    host.signOut();
    ASSERT_TRUE(waitMovingRetryClock([&] { return host.signInWindowExists(); }));
    EXPECT_TRUE(host.signInOrUpWindowController()->isVisible());
    EXPECT_EQ(host.mainWindowController(), nullptr) << "never both";
    EXPECT_FALSE(shell.isVisible());
    EXPECT_FALSE(loginManager->isLoggedIn());
    EXPECT_TRUE(settings->sessionToken().isEmpty());

    // Nothing saved now: the automatic sign-in ends at once and leaves the controls up.
    ended = false;
    host.signInAutomatically([&] { ended = true; });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(host.signInOrUpWindowController()->isLoading());

    // A guest join closes it.
    host.closeSignInWindows();
    EXPECT_FALSE(host.signInWindowExists());
}

TEST_F(DesktopHostSignInTest, AMeetingLinkOpensTheKnownMeetingViewWithItsId)
{
    KivoDesktopHost host(loginManager, &shell);
    // Something takes the meeting, so joining is on.
    host.setJoinHandOver([](const std::shared_ptr<Meeting>&) {});
    UserDefaults::standardUserDefaults().setString("Wren", kJoinMeetingNameValueDefaultsKey);
    EXPECT_EQ(host.signInWindowMeetingName(), "Wren") << "made without being shown";
    EXPECT_FALSE(host.signInOrUpWindowController()->isVisible());

    host.showSignInJoinView("5550123");
    SignInOrUpWindowController* window = host.signInOrUpWindowController();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->currentSelectedViewType(), SignInOrUpWindowController::JoinMeetingNoPin);
    EXPECT_EQ(window->meetingPINTextField()->text(), "5550123");
    EXPECT_EQ(window->meetingNameNoPinTextField()->text(), "Wren");
    EXPECT_TRUE(window->joinNoPinButton()->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return window->focusWidget() == window->meetingNameNoPinTextField(); }));
    UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueDefaultsKey);
}

} // namespace desktop_host_sign_in_test
} // namespace kivo::test
