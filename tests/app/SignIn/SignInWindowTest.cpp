// The sign-in window against the fake REST service and relay: the view it opens on, its titles and
// focus, the enabling of its main buttons, Cancel, the password sign-in with its hand-over, each
// failure's alert, the waiting-for-network sheet that signs in once when the network returns, the
// guest name it remembers, and the window's size following the view it shows.

#include "app/UIKit/WindowSheets.h"
#include "common/Services/KivoConnectivityManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <map>

namespace kivo::test {
namespace sign_in_window_test {

// Runs the sign-in window against a fake service and checks what it shows, what it asks of its
// delegate and what it sends. The saved e-mail is set first because it decides which view a new
// window opens on; the tests then type, click or post notifications. Results are read from the
// window, the delegate's steps, the alerts on screen and the service's request list. Sign-in ends
// asynchronously, so the loading state is checked right after the click and the outcome after a
// wait. Tests with several rows dismiss alerts and end connections before the next row.
class SignInWindowTest : public SignInTest {
protected:
    void TearDown() override
    {
        // The window goes before the base class releases the login manager it works with. The
        // remembered guest name is removed after that, so nothing the window stored reaches the
        // next test.
        window.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueDefaultsKey);
        SignInTest::TearDown();
    }

    // A second call builds the new window before the old one is destroyed. A reference or control
    // taken from the old window is invalid afterwards.
    SignInOrUpWindowController& openWindow()
    {
        window = std::make_unique<SignInOrUpWindowController>(loginManager, &delegate);
        window->show();
        // Handles the events that showing the window has queued, so that tests start from a window
        // already on screen.
        QCoreApplication::processEvents();
        return *window;
    }
    // Fills both fields and clicks like a user, which works only while the button is enabled. It
    // returns without waiting, so the caller can still see the loading state.
    void signInTyped(const QString& email)
    {
        window->emailTextField()->setText(email);
        window->passwordTextField()->setText(kSignInPassword);
        QTest::mouseClick(window->signInButton(), Qt::LeftButton);
    }
    // Posts the connectivity state as the notification's user info, so a test can announce network
    // changes without a real one.
    static void postConnectivity(int state)
    {
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(kKivoConnectivityManagerNotificationName), nullptr,
            {{QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState), state}});
    }
    // A typed sign-in that finds no network: the window shows its waiting sheet.
    void signInWithoutNetwork()
    {
        // A saved address makes the window open on the sign-in view, where the typed sign-in takes
        // place.
        settings->setEmail(account.email);
        openWindow();
        // Both halves are needed: the request is dropped, and the network reads as unreachable
        // when the failure is handled. The base class's TearDown makes it reachable again.
        NetworkReachability::shared().setStatus(NetworkReachability::StatusNotReachable);
        ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::dropped()));
        signInTyped(account.email);
        // This assertion ends only the helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
        // before they use the sheet.
        ASSERT_TRUE(waitMovingRetryClock([&] { return window->waitingForNetworkAlert() != nullptr; }));
    }
    // Counts over the service's whole request list, including attempts that were dropped, so a
    // test compares two readings. Each comparison adds 0 or 1.
    qsizetype sessionRequests() const
    {
        qsizetype count = 0;
        for (const FakeRestService::Request& request : service().requests())
            count += request.method == "POST" && request.path == "/v2/sessions";
        return count;
    }

    // Declared before the window, which holds a pointer to it: members are destroyed in reverse
    // order, so the delegate outlives the window.
    RecordingWindowDelegate delegate;
    std::unique_ptr<SignInOrUpWindowController> window;
};

TEST_F(SignInWindowTest, OpensOnTheViewTheSavedEmailChoosesWithItsTitleAndFocus)
{
    // The last column is a pointer to the getter of the field that should have the focus, because
    // the field itself does not exist until the row's window is open.
    const struct {
        const char* saved;
        qint32 view;
        const char* title;
        QLineEdit* (SignInOrUpWindowController::*focus)() const;
    } cases[] = {
        {"mira@kivo.example", SignInOrUpWindowController::SignIn, "Sign In to Kivo",
         &SignInOrUpWindowController::passwordTextField},
        // Only spaces: the e-mail field gets the focus, yet the address counts as typed.
        {"   ", SignInOrUpWindowController::SignIn, "Sign In to Kivo", &SignInOrUpWindowController::emailTextField},
        {"", SignInOrUpWindowController::CreateAccount, "Welcome to Kivo",
         &SignInOrUpWindowController::firstNameTextField},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        // Must come before openWindow(), since the view is chosen when the window opens.
        settings->setEmail(c.saved);
        openWindow();
        EXPECT_EQ(window->currentSelectedViewType(), c.view);
        EXPECT_EQ(window->windowTitle(), c.title);
        // The address is filled in unchanged, blanks included, when the sign-in view opens; on the
        // create-account view the field stays empty.
        EXPECT_EQ(window->emailTextField()->text(), c.view == SignInOrUpWindowController::SignIn ? c.saved : "");
        // focusWidget() asks the window which of its children has the focus, which works even when
        // the window is not the active one on the desktop.
        EXPECT_TRUE(waitUntil([&] { return window->focusWidget() == (window.get()->*c.focus)(); }));
        if (c.view == SignInOrUpWindowController::SignIn) {
            // The password is still empty, so the button is off. One character turns it on in the
            // row with only spaces as well.
            EXPECT_FALSE(window->signInButton()->isEnabled());
            window->passwordTextField()->setText("x");
            EXPECT_TRUE(window->signInButton()->isEnabled());
        }
    }
}

TEST_F(SignInWindowTest, EachViewEnablesItsMainButtonOnlyWithItsRequiredFields)
{
    settings->setEmail(QString());
    openWindow();
    using W = SignInOrUpWindowController;
    // Each row names a view, its main button and the fields that button waits for, as getters to
    // be called on the window.
    const struct {
        qint32 view;
        QPushButton* (W::*button)() const;
        std::vector<QLineEdit* (W::*)() const> required;
    } cases[] = {
        {W::CreateAccount,
         &W::createAccountButton,
         {&W::firstNameTextField, &W::lastNameTextField, &W::companyNameTextField, &W::primaryEmailTextField,
          &W::requestedPasswordTextField}},
        {W::SignIn, &W::signInButton, {&W::emailTextField, &W::passwordTextField}},
        {W::JoinMeeting, &W::joinButton, {&W::meetingPINTextField, &W::meetingNameTextField}},
        {W::JoinMeetingNoPin, &W::joinNoPinButton, {&W::meetingNameNoPinTextField}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        window->showContentView(c.view);
        QPushButton* button = (window.get()->*c.button)();
        // Filling all the listed fields must be enough to enable the button, which shows that the
        // list leaves out no required field.
        for (const auto& field : c.required)
            (window.get()->*field)()->setText(" ");
        EXPECT_TRUE(button->isEnabled()) << "a space counts";
        // Clears one field at a time and refills it with "a" before the next, so that exactly one
        // is missing at each check. A field that was not really required would leave the button
        // enabled.
        for (const auto& field : c.required) {
            (window.get()->*field)()->clear();
            EXPECT_FALSE(button->isEnabled());
            (window.get()->*field)()->setText("a");
        }
        EXPECT_TRUE(button->isEnabled());
    }
    // The phone number is optional.
    window->showContentView(W::CreateAccount);
    // The required fields still hold "a" from the loop, so the phone number is the only thing
    // missing.
    window->phoneNumberTextField()->clear();
    EXPECT_TRUE(window->createAccountButton()->isEnabled());
}

// The window takes the size of the view it shows, whichever view came before: the create-account
// view, the tallest, is never squeezed into the room another view left, and a shorter view does
// not keep its room.
TEST_F(SignInWindowTest, TheWindowFitsEachViewWhicheverViewCameBefore)
{
    settings->setEmail(account.email);
    openWindow();
    // The page stack has no getter in use here and is found by its object name; renaming it makes
    // the next assertion fail.
    auto* tabView = window->findChild<QStackedWidget*>("tabView");
    ASSERT_NE(tabView, nullptr);
    using W = SignInOrUpWindowController;
    // The order is the point: the create-account view is reached from three different views, and
    // the sign-in view comes back after a shorter walk and again right after the tallest one.
    const qint32 walk[] = {W::SignIn,           W::CreateAccount, W::JoinMeeting,   W::CreateAccount,
                           W::JoinMeetingNoPin, W::SignIn,        W::CreateAccount, W::SignIn};
    // Holds the height last seen for each view, so that a later visit can be compared with it.
    std::map<qint32, int> heights;
    for (const qint32 view : walk) {
        SCOPED_TRACE(view);
        window->showContentView(view);
        QWidget* page = tabView->currentWidget();
        // Once the window has laid itself out again: the page has at least the room it asks for, and
        // all of it lies inside the window.
        const auto fits = [&] {
            // The page's lower edge in window coordinates; a larger value than the window's height
            // would mean that part of the page is cut off.
            const int pageBottom = page->mapTo(window.get(), QPoint(0, page->height())).y();
            return window->size() == window->sizeHint() && page->width() >= page->sizeHint().width()
                && page->height() >= page->sizeHint().height() && pageBottom <= window->height();
        };
        // The new layout arrives through the event loop, so the condition is polled. The sizes are
        // printed because a bare "false" would not say which part failed.
        EXPECT_TRUE(waitUntil(fits)) << "window " << window->width() << "x" << window->height() << "; page "
                                     << page->width() << "x" << page->height() << ", asks for "
                                     << page->sizeHint().width() << "x" << page->sizeHint().height();
        // A page can have enough room in total while single controls are squeezed, so each one is
        // checked. isVisibleTo() leaves out controls that the page itself hides.
        for (const QWidget* control : page->findChildren<QWidget*>()) {
            if (control->isVisibleTo(page)) {
                EXPECT_GE(control->height(), control->minimumSizeHint().height())
                    << control->objectName().toStdString();
            }
        }
        // The first visit just records the height; later visits must match it, whatever was shown
        // in between.
        if (const auto seen = heights.find(view); seen != heights.end()) {
            EXPECT_EQ(window->height(), seen->second) << "the same view, the same height";
        }
        heights[view] = window->height();
    }
    // Without a real difference in height between the views, the checks above could pass for a
    // window that never resizes.
    EXPECT_GT(heights[W::CreateAccount], heights[W::SignIn]);
}

TEST_F(SignInWindowTest, CancelShowsTheViewBeforeTheSwitchAndTheJoinViewBecomesSignIn)
{
    settings->setEmail(account.email);
    openWindow();
    using W = SignInOrUpWindowController;
    // Cancel normally returns to the view before the switch. Starting from the join view there is
    // no other view to return to, so the result is the sign-in view.
    const struct {
        qint32 before;
        qint32 afterCancel;
    } cases[] = {{W::SignIn, W::SignIn}, {W::CreateAccount, W::CreateAccount}, {W::JoinMeeting, W::SignIn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        window->showContentView(c.before);
        // The switch is made through the window's own handler and not showContentView(), because
        // Cancel depends on the view it was made from.
        window->userClickedJoinUsingPINButton();
        ASSERT_EQ(window->currentSelectedViewType(), W::JoinMeeting);
        EXPECT_EQ(window->windowTitle(), "Join Meeting");
        QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(window->currentSelectedViewType(), c.afterCancel);
    }
}

TEST_F(SignInWindowTest, SignInOpensTheMainWindowAndForgetsAnotherUsersPreferences)
{
    // The same account signs in both times; only the saved address differs. The first row keeps
    // the preference, the second treats it as another user's and clears it.
    const struct {
        const char* saved;
        bool cleared;
    } cases[] = {{"mira@kivo.example", false}, {"someone.else@kivo.example", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        // Set again for each row, so that its absence at the end can come only from that row's
        // sign-in.
        UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("UserAlwaysUseAudioValue"));
        settings->setEmail(c.saved);
        delegate.steps.clear();
        openWindow();
        signInTyped(account.email);
        // Checked before the event loop can deliver an answer: the controls give way to the
        // progress indicator, and the way to the other view is closed.
        EXPECT_TRUE(window->isLoading());
        EXPECT_FALSE(window->controlsView()->isVisible());
        EXPECT_TRUE(window->progressIndicator()->isVisible());
        EXPECT_FALSE(window->jumpToCreateAccountButton()->isEnabled());

        ASSERT_TRUE(waitMovingRetryClock([&] { return delegate.steps.contains("showMainWindow"); }));
        // The exact list shows that the hand-over happened once and that nothing else was asked of
        // the application.
        EXPECT_EQ(delegate.steps, QStringList{"showMainWindow"});
        EXPECT_FALSE(window->isLoading());
        EXPECT_TRUE(window->controlsView()->isVisible());
        EXPECT_TRUE(window->jumpToCreateAccountButton()->isEnabled());
        EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey("UserAlwaysUseAudioValue").isValid(), !c.cleared);
        EXPECT_TRUE(shownAlerts().isEmpty());
        // The sign-in leaves a relay connection and a current session behind; both are ended so
        // that the next row starts signed out.
        Juggernaut::sharedInstance()->disconnect();
        Session::setCurrentSession(nullptr);
    }
    // The defaults outlive the test, so the value is removed whichever rows have run.
    UserDefaults::standardUserDefaults().removeObjectForKey("UserAlwaysUseAudioValue");
}

TEST_F(SignInWindowTest, EachRefusalShowsItsOwnAlert)
{
    // Each row pairs an answer with the full "message / informative" text. The restricted device's
    // identifier comes from the error's extra field: "dev-1" in the answer ends the alert's text.
    const struct {
        const char* name;
        Response answer;
        QStringList alerts;
    } cases[] = {
        {"503",
         Response::json(QJsonObject{}, 503),
         {"Unable to sign in to the Kivo Service on this network. / Connection offline. Check your network "
          "connection and try again."}},
        {"wrong password",
         Response::json(QJsonObject{}, 401),
         {"Sign-In Failed / Check the email address and password combination and try again."}},
        {"restricted device",
         Response::json(baseErrorBody(3006, {{"client_whitelist_token", "dev-1"}}), 422),
         {"Restricted Device / Your administrator has configured this device to restrict you from using Kivo on "
          "it.\n\nTo enable this device, contact your Kivo administrator with the following Device ID: dev-1"}},
        // The forced upgrade's own alert goes through the alert queue; this window adds its own.
        {"forced upgrade",
         Response::json(QJsonObject{}, 441),
         {"Sign-In Failed / Check the email address and password combination and try again."}},
    };
    // One window serves all the rows, so each row also shows that the refusal before it left the
    // window usable.
    settings->setEmail(account.email);
    openWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new route takes the place of the last row's answer for the same path.
        ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", c.answer));
        signInTyped(account.email);
        // The loading state ends and the alert appears in separate steps, so each gets its own
        // wait.
        ASSERT_TRUE(waitMovingRetryClock([&] { return !window->isLoading(); }));
        ASSERT_TRUE(waitUntil([&] { return !shownAlerts().isEmpty(); }));
        EXPECT_EQ(shownAlertTexts(), c.alerts);
        EXPECT_TRUE(window->controlsView()->isVisible());
        EXPECT_TRUE(delegate.steps.isEmpty());
        // An alert left open would be listed again in the next row and would also satisfy its wait
        // too early.
        dismissAlerts();
    }
}

// The service's 403 resets the application and never answers the login itself: the window still
// ends its loading state and shows one unauthorized alert, also when the login manager's observer
// of a signed-in period announces the same refusal, and an automatic sign-in's caller hears of it.
TEST_F(SignInWindowTest, ARefusalWith403EndsTheLoadingStateWithOneAlert)
{
    const QString devices = QStringLiteral("/profiles/%1/osx_devices").arg(account.profileId);
    // The second row is refused after the session has been granted, at the step that registers the
    // device. The others are refused at the session request itself.
    const struct {
        const char* name;
        QString refusedPath;
        bool signedInBefore;
        bool automatic;
    } cases[] = {
        {"session refused", "/v2/sessions", false, false},
        {"device refused", devices, false, false},
        {"refused after a signed-in period", "/v2/sessions", true, false},
        {"saved session refused", "/v2/sessions", false, true},
    };
    settings->setEmail(account.email);
    openWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back all the working routes first, because the row before has turned one of them
        // into a 403. The refusal below must therefore be added after this.
        ASSERT_TRUE(account.addSignInRoutes(service()));
        if (c.signedInBefore) {
            bool signedIn = false;
            // Signs in through the login manager and not the window, which gives the manager its
            // own 403 observer. That makes two listeners for the refusal that follows.
            loginManager->loginWithEmail(
                account.email, kSignInPassword, [&] { signedIn = true; }, nullptr);
            ASSERT_TRUE(waitMovingRetryClock([&] { return signedIn; }));
            ASSERT_TRUE(loginManager->dravoModel403Observer());
        }
        ASSERT_TRUE(service().addRoute("POST", c.refusedPath, Response::json(QJsonObject{}, 403)));
        // Signing in above may have added to the list, and the check below expects exactly one
        // reset from this refusal.
        resets.clear();
        QList<bool> callerFailures;
        if (c.automatic) {
            // An automatic sign-in needs a saved token; without one it would return false and send
            // nothing.
            settings->setSessionToken("saved-token");
            ASSERT_TRUE(window->autoLoginWithSuccessHandler(
                [&] { ADD_FAILURE() << "signed in"; },
                [&](const DravoModelError& error) { callerFailures << error.isHTTPForbidden(); }));
        } else {
            signInTyped(account.email);
        }
        EXPECT_TRUE(window->isLoading());

        ASSERT_TRUE(waitMovingRetryClock([&] { return !window->isLoading(); }));
        // Lets queued work run before the alerts are counted, so that a second alert from the
        // other listener would be caught.
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(shownAlertTexts(), QStringList{"Unauthorized to connect to Kivo. / Please sign in again."});
        EXPECT_TRUE(window->controlsView()->isVisible());
        EXPECT_FALSE(window->progressIndicator()->isVisible());
        EXPECT_TRUE(window->signInButton()->isEnabled());
        EXPECT_EQ(resets, QStringList{"showSignInWindow"});
        EXPECT_TRUE(delegate.steps.isEmpty());
        EXPECT_FALSE(loginManager->isLoggingIn()) << "the next sign-in is not blocked";
        // Only the automatic sign-in has a caller to tell, who hears once and with a forbidden
        // error; the typed rows expect an empty list.
        EXPECT_EQ(callerFailures, c.automatic ? QList<bool>{true} : QList<bool>{});
        dismissAlerts();
        Juggernaut::sharedInstance()->disconnect();
    }

    // The refusal ended those logins: a later 403 while the window is idle is not taken for one.
    resets.clear();
    // Posts the refusal's notification directly, with no request behind it, so the window has no
    // login it could belong to.
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(KivoNotificationDravoModel403Response));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(shownAlerts().isEmpty());
    EXPECT_FALSE(window->isLoading());
}

TEST_F(SignInWindowTest, WithoutNetworkTheSheetWaitsAndSignsInOnceWhenTheNetworkReturns)
{
    ASSERT_NO_FATAL_FAILURE(signInWithoutNetwork());
    // The pointer is kept to check later that the same sheet is still waiting, and not a new one.
    KivoAlert* sheet = window->waitingForNetworkAlert();
    EXPECT_EQ(sheet->messageText(), "Waiting for Network");
    EXPECT_EQ(sheet->informativeText(),
              "You will automatically be signed in when your computer connects to the internet.");
    EXPECT_EQ(sheet->alertStyle(), KivoAlert::Style::Critical);
    ASSERT_EQ(sheet->buttons().size(), 2);
    EXPECT_EQ(sheet->buttons()[0]->text(), "Retry");
    EXPECT_EQ(sheet->buttons()[1]->text(), "Cancel");
    EXPECT_EQ(WindowSheets::sheetParent(sheet), window.get());
    // While the sheet waits the window is not loading: no request is under way until the network
    // returns.
    EXPECT_FALSE(window->isLoading());

    // The session the automatic sign-in uses; the service answers again.
    settings->setSessionToken("saved-token");
    // Replaces the dropped answer with working routes before the network is announced, as the
    // sign-in starts from the announcement.
    ASSERT_TRUE(account.addSignInRoutes(service()));
    NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
    // The dropped attempts are already in the request list, so the sign-in below is counted from
    // this point.
    const qsizetype before = sessionRequests();
    // State 1 must leave the sheet alone, even though reachability already reads as reachable.
    postConnectivity(1);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(window->waitingForNetworkAlert(), sheet) << "no network yet";

    // Both states count as a usable network and arrive back to back, before the queue is drained.
    // The second must not start another sign-in.
    postConnectivity(2);
    postConnectivity(3);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(window->waitingForNetworkAlert(), nullptr);
    ASSERT_TRUE(waitMovingRetryClock([&] { return delegate.steps.contains("showMainWindow"); }));
    // Read after the hand-over to the main window, so a duplicate request sent along the way would
    // make the difference 2.
    EXPECT_EQ(sessionRequests() - before, 1) << "signed in once";
}

TEST_F(SignInWindowTest, RetryWithNothingSavedReturnsToTheControls)
{
    ASSERT_NO_FATAL_FAILURE(signInWithoutNetwork());
    NetworkReachability::shared().setStatus(NetworkReachability::StatusReachable);
    // Counts requests of all kinds, so any request that Retry sends would be noticed, not just one
    // for a session.
    const qsizetype requests = service().requests().size();

    // Nothing saved to sign in with: no request, and the window does not stay in its loading state.
    QTest::mouseClick(window->waitingForNetworkAlert()->buttons()[0], Qt::LeftButton);
    // Gives a request or a late loading state time to appear before the checks that expect
    // neither.
    ASSERT_TRUE(settle());
    EXPECT_EQ(window->waitingForNetworkAlert(), nullptr);
    EXPECT_EQ(service().requests().size(), requests);
    EXPECT_FALSE(window->isLoading());
    EXPECT_TRUE(window->controlsView()->isVisible());
    EXPECT_TRUE(window->signInButton()->isEnabled());
    // The return value tells the caller that no sign-in was started, so it knows not to wait for a
    // handler.
    EXPECT_FALSE(window->autoLoginWithSuccessHandler(nullptr, nullptr)) << "started nothing";
}

TEST_F(SignInWindowTest, ClosingRemembersTheTypedGuestName)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Stored before the window is created, because the name is filled in as it opens.
    defaults.setString("Wren", kJoinMeetingNameValueDefaultsKey);
    openWindow();
    EXPECT_EQ(window->meetingNameTextField()->text(), "Wren") << "the remembered name is filled in";
    window->meetingNameTextField()->setText("Ana Ruiz");
    // Closing is what stores the name; typing alone is not shown to do so.
    window->close();
    EXPECT_EQ(defaults.stringForKey(kJoinMeetingNameValueDefaultsKey), "Ana Ruiz");

    openWindow();
    // The second window opened with the name just stored, so clearing the field is a real change
    // by the user.
    window->meetingNameTextField()->clear();
    window->close();
    // An empty name removes the entry instead of storing an empty string, so isValid() is false
    // here.
    EXPECT_FALSE(defaults.objectForKey(kJoinMeetingNameValueDefaultsKey).isValid());
}

} // namespace sign_in_window_test
} // namespace kivo::test
