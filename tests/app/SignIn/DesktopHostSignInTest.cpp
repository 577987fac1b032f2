// The program's host with the real sign-in window: the sign-in window and the main window take
// turns (automatic sign-in, sign-out back to sign-in), a meeting link opens the known-meeting view,
// an automatic sign-in with nothing saved ends at once, the window stays until a window follows
// it (a guest join has none yet), only the user's own close of it is handed on, the user's close of
// the post-sign-up window ends on a window or quits, and the quit confirmation's "Quit Kivo" ends
// the program's event loop.

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

    // Closed by the program.
    host.closeSignInWindows();
    EXPECT_FALSE(host.signInWindowExists());
}

TEST_F(DesktopHostSignInTest, TheSignInWindowStaysUntilAWindowFollowsItAndOnlyTheUsersCloseIsHandedOn)
{
    ASSERT_TRUE(account.addGuestRoutes(service()));
    KivoDesktopHost host(loginManager, &shell);
    int closedByUser = 0;
    host.setSignInWindowClosedHandler([&] { ++closedByUser; });
    host.showSignInWindow();
    QPointer<SignInOrUpWindowController> window = host.signInOrUpWindowController();

    // Joining is off (nothing takes a meeting), so the guest's Join button stays disabled. A guest
    // session made all the same has no window to follow the sign-in window: it stays, its controls
    // usable.
    window->showContentView(SignInOrUpWindowController::JoinMeeting);
    window->meetingPINTextField()->setText("5550123");
    window->meetingNameTextField()->setText(account.guestFullName);
    window->validateRequiredTextFields();
    EXPECT_FALSE(window->joinButton()->isEnabled());
    bool joined = false;
    loginManager->createAnonymousSessionWithPasscode(
        "5550123", account.guestFullName, [&](const std::shared_ptr<AnonymousSession>&) { joined = true; },
        [](const DravoModelError&, const QString&, const QString&) {});
    ASSERT_TRUE(waitMovingRetryClock([&] { return joined; }));
    EXPECT_TRUE(Session::currentSessionIsAnonymous());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->meetingNameTextField()->isEnabled());
    EXPECT_TRUE(host.signInWindowExists());
    // Nor is the main window a successor for a guest.
    host.showMainWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(host.mainWindowController(), nullptr);
    EXPECT_EQ(closedByUser, 0);

    // The user closes it.
    window->close();
    EXPECT_EQ(closedByUser, 1);
    EXPECT_FALSE(host.signInWindowExists());
    loginManager->logoutAnonymousSession();

    // The program's own close is not the user's, nor is any close once the application is
    // quitting (a quit closes every window; this one, outside the event loop, only marks it).
    host.showSignInWindow();
    host.closeSignInWindows();
    host.showSignInWindow();
    host.terminate();
    host.signInOrUpWindowController()->close();
    EXPECT_EQ(closedByUser, 1);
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

// Both Join buttons: the meeting ID and the name of their own view go to the service, the five
// controls stay off while the join runs (a second click sends nothing), and the sign-in window
// closes only once the meeting was handed over.
TEST_F(DesktopHostSignInTest, EachJoinButtonJoinsOnceAndTheWindowClosesAfterTheHandOver)
{
    ASSERT_TRUE(account.addGuestRoutes(service()));
    FakeRestService::Response slow = account.guestSessionAnswer(account.guestSessionJson());
    slow.delayMs = 200;
    ASSERT_TRUE(service().addRoute("POST", "/anonymous_sessions", slow));
    KivoDesktopHost host(loginManager, &shell);
    QStringList handOvers;
    host.setJoinHandOver([&](const std::shared_ptr<Meeting>& meeting) {
        handOvers << QStringLiteral("meeting %1, sign-in window %2")
                         .arg(meeting ? meeting->modelId().value_or(-1) : -1)
                         .arg(host.signInWindowExists() && host.signInOrUpWindowController()->isVisible() ? "shown"
                                                                                                          : "gone");
    });
    using W = SignInOrUpWindowController;
    const struct {
        qint32 view;
        QPushButton* (W::*button)() const;
        QString name;
    } cases[] = {
        {W::JoinMeeting, &W::joinButton, "Wren Calloway"},
        {W::JoinMeetingNoPin, &W::joinNoPinButton, "Ana Ruiz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        handOvers.clear();
        const qsizetype before = service().requests().size();
        if (c.view == W::JoinMeeting) {
            host.showSignInWindow();
            host.signInOrUpWindowController()->showContentView(W::JoinMeeting);
            host.signInOrUpWindowController()->meetingPINTextField()->setText("5550123");
            host.signInOrUpWindowController()->meetingNameTextField()->setText(c.name);
        } else {
            // A meeting link filled the ID; the name is the known-meeting view's own (the join
            // view's field still holds the name remembered from the first join).
            host.showSignInJoinView("5550123");
            host.signInOrUpWindowController()->meetingNameNoPinTextField()->setText(c.name);
            EXPECT_NE(host.signInOrUpWindowController()->meetingNameTextField()->text(), c.name);
        }
        QPointer<W> window = host.signInOrUpWindowController();
        QPushButton* join = (window.get()->*c.button)();
        ASSERT_TRUE(join->isEnabled());
        QTest::mouseClick(join, Qt::LeftButton);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 window->joinButton(), window->joinNoPinButton(), window->meetingPINTextField(),
                 window->meetingNameTextField(), window->meetingNameNoPinTextField()})
            EXPECT_FALSE(control->isEnabled());
        window->userClickedButton(window->joinButton());
        window->userClickedButton(window->joinNoPinButton());

        ASSERT_TRUE(waitMovingRetryClock([&] { return window.isNull(); })) << "closed after the hand-over";
        EXPECT_EQ(handOvers,
                  QStringList{QStringLiteral("meeting %1, sign-in window shown").arg(account.guestMeetingId)});
        const QList<FakeRestService::Request> requests = service().requests().mid(before);
        QStringList joins;
        for (const FakeRestService::Request& request : requests)
            if (request.method == "POST" && request.path == "/anonymous_sessions")
                joins << QString::fromUtf8(request.body);
        EXPECT_EQ(joins,
                  QStringList{QString::fromUtf8(
                      QJsonDocument(QJsonObject{{"anonymous_session",
                                                 QJsonObject{{"full_name", c.name}, {"passcode", "5550123"}}}})
                          .toJson(QJsonDocument::Compact))});
        loginManager->logoutAnonymousSession();
        ASSERT_TRUE(waitMovingRetryClock([&] { return !Session::currentSessionIsAnonymous(); }));
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueDefaultsKey);
}

// The user closing the post-sign-up window never leaves the program without a window: on the
// verify step, signed out, it is handed on as the sign-in window's close is (the quit); on the
// invite step, signed in, the sign-up ends as "Skip" ends it, on the main window. The program's own
// close of it is neither.
TEST_F(DesktopHostSignInTest, TheUsersCloseOfThePostSignUpWindowQuitsOrGoesOnToTheMainWindow)
{
    ASSERT_TRUE(account.addAccountRoutes(service()));
    KivoDesktopHost host(loginManager, &shell);
    int closedByUser = 0;
    host.setSignInWindowClosedHandler([&] { ++closedByUser; });
    auto finished = std::make_shared<int>(0);
    const auto observer = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kFinishedSignUpProcessNotification), nullptr, DispatchQueue::main(),
        [finished](const Notification&) { ++*finished; });
    const std::shared_ptr<void> removal(
        nullptr, [observer](void*) { NotificationCenter::defaultCenter().removeObserver(observer); });

    // The verify step: not verified yet, so a silent check that showing the window starts is
    // refused without a word.
    settings->setEmail(account.email);
    settings->setPassword(kSignInPassword);
    ASSERT_TRUE(service().setAddressVerified(account.email, false, account.emailId));
    auto email = std::make_shared<Email>();
    email->setModelId(account.emailId);
    email->setAddress(account.email);
    host.showSignInWindow();
    host.showPostSignUpWindow(email);
    QPointer<PostSignUpWindowController> window = host.postSignUpWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->currentStep(), 0);
    EXPECT_FALSE(host.signInWindowExists());
    EXPECT_EQ(closedByUser, 0) << "the sign-in window's close was the program's";
    ASSERT_TRUE(waitMovingRetryClock([&] { return !loginManager->isLoggingIn(); }));
    window->close();
    EXPECT_EQ(closedByUser, 1);
    EXPECT_EQ(host.postSignUpWindowController(), nullptr);
    EXPECT_EQ(host.mainWindowController(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));

    // The invite step, signed in.
    ASSERT_TRUE(service().setAddressVerified(account.email, true));
    bool signedIn = false;
    loginManager->loginWithEmail(
        account.email, kSignInPassword, [&] { signedIn = true; }, [](const DravoModelError&) {});
    ASSERT_TRUE(waitMovingRetryClock([&] { return signedIn; }));
    host.showPostSignUpWindow(nullptr);
    window = host.postSignUpWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->currentStep(), 1);
    ASSERT_TRUE(waitMovingRetryClock([&] { return !loginManager->isLoggingIn(); }));
    window->close();
    ASSERT_NE(host.mainWindowController(), nullptr);
    EXPECT_TRUE(host.mainWindowController()->window()->isVisible());
    EXPECT_EQ(host.postSignUpWindowController(), nullptr);
    EXPECT_EQ(closedByUser, 1);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(*finished, 1);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));

    // Closed by the program.
    host.showPostSignUpWindow(nullptr);
    window = host.postSignUpWindowController();
    host.closeSignInWindows();
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(closedByUser, 1);
    EXPECT_EQ(*finished, 1);
}

// The quit confirmation terminates from its own completion handler, while the sheet is still on
// the window: the event loop must end all the same, not wait for every window to agree to close
// (the sheet does not).
TEST_F(DesktopHostSignInTest, TerminatingFromASheetsHandlerEndsTheEventLoop)
{
    KivoDesktopHost host(loginManager, &shell);
    shell.show();
    // As the quit confirmation has them: Cancel answers Return, so no button answers Escape and
    // the sheet refuses to be closed other than by a button.
    KivoAlert alert;
    QPushButton* quit = alert.addButtonWithTitle(QStringLiteral("Quit Kivo"));
    KivoAlert::setKeyEquivalent(quit, QString());
    KivoAlert::setKeyEquivalent(alert.addButtonWithTitle(QStringLiteral("Cancel")), QStringLiteral("\r"));
    int chosen = 0;
    bool timedOut = false;
    QTimer::singleShot(0, &alert, [&] {
        alert.beginSheetModalForWindow(&shell, [&](int returnCode) {
            chosen = returnCode;
            host.terminate();
        });
        QTimer::singleShot(0, quit, &QPushButton::click);
    });
    QTimer::singleShot(10000, &alert, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    const int exitCode = QApplication::exec();
    EXPECT_EQ(chosen, 1000);
    EXPECT_FALSE(timedOut) << "the event loop went on after terminate";
    EXPECT_EQ(exitCode, 0);
}

} // namespace desktop_host_sign_in_test
} // namespace kivo::test
