// The delegate's launch and quit orders, its menu validation, the confirmations and the
// conference-room password prompt in front of sign-out, quit and the preferences, and the paths
// that would leave a user who is not signed in with no window.

#include "app/Shell/KivoAccessoryViewRequiredPassword.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/MenuValidation.h"
#include "app/Shell/TerminationSignals.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "platform/UserDefaults.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/app/UIKit/AlertTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace kivo::test {
namespace app_delegate_test {

// The media adapters before the call record's global set-up of the libraries, whose result
// launch does not look at.
const QStringList kLaunchSteps = {"startLogging",  "installMediaAdapters", "initializeMediaLibraries", "initializeTLS",
                                  "clearURLCache", "initializeVideo",      "startConnectivityManager"};

// What applicationWillTerminate() must leave in the host, in this order: the draft is saved before
// anything closes, and the push client is disconnected before TLS is taken down.
const QStringList kQuitSteps = {"saveDraft", "closeEverything", "disconnectPushClient", "terminateMediaLibraries",
                                "terminateTLS"};

// Runs the two launch hooks against a recording host and compares the whole list of steps, so an
// extra or swapped step fails as well as a missing one.
TEST(AppDelegateLaunchTest, ServicesStartInOrderAndLaunchOpensTheSignInWindow)
{
    const struct {
        const char* name;
        // 0 is success. The failing case expects the same steps as a launch without credentials,
        // plus one logged error.
        int tlsStatus;
        bool credentials;
        QStringList expected;
        int tlsErrors;
    } cases[] = {
        {"no credentials", 0, false, kLaunchSteps + QStringList{"showSignInWindow", "activateApplication"}, 0},
        {"saved credentials", 0, true,
         kLaunchSteps + QStringList{"showSignInWindow", "signInAutomatically", "activateApplication"}, 0},
        {"TLS fails: launch goes on", 1, false, kLaunchSteps + QStringList{"showSignInWindow", "activateApplication"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round and before the delegate, so the error count belongs to this
        // launch alone.
        LogCapture log;
        RecordingHost host;
        host.tlsStatus = c.tlsStatus;
        host.credentials = c.credentials;
        KivoAppDelegate delegate(host);
        delegate.applicationWillFinishLaunching();
        // The flag must still be false between the two hooks; the second one sets it.
        EXPECT_FALSE(delegate.appDidFinishLaunching());
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(host.steps, c.expected);
        EXPECT_EQ(log.count(log::Level::Error, "ssl_initialize failed"), c.tlsErrors);
        EXPECT_TRUE(delegate.appDidFinishLaunching());
        EXPECT_FALSE(delegate.appWasLaunchedByURL());
    }
}

// A guest has a session but counts here as not signed in. An empty list means that the delegate
// asked nothing of the host.
TEST(AppDelegateWindowTest, ClosingTheSignInWindowQuitsUnlessAUserIsSignedIn)
{
    const struct {
        const char* name;
        bool session;
        bool guest;
        QStringList expected;
    } cases[] = {
        {"signed out: the quit action, which ends at once", false, false, {"stopConnectivityManager", "terminate"}},
        {"a guest with no window showing the meeting", true, true, {"stopConnectivityManager", "terminate"}},
        {"a signed-in user, on the way to the main window", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exists but is never shown, so there is no visible window that could carry a
        // confirmation.
        QWidget mainWindow;
        RecordingHost host;
        host.session = c.session;
        host.guest = c.guest;
        host.window = &mainWindow;
        KivoAppDelegate delegate(host);
        delegate.signInWindowClosed();
        EXPECT_EQ(host.steps, c.expected);
        EXPECT_EQ(delegate.shouldTerminateAlert(), nullptr) << "nothing to confirm";
    }
}

// For a guest the sign-in window comes forward only if it already exists; without one nothing is
// shown, yet the reopen still counts as handled.
TEST(AppDelegateWindowTest, ReopenShowsTheSignInWindowUnlessAUserIsSignedIn)
{
    const struct {
        const char* name;
        bool session;
        bool guest;
        bool signInWindow;
        bool mainWindowShown;
        // Lists calls on the host only. Showing the main window is not among them, so
        // mainWindowShownAfter checks the widget itself.
        QStringList expected;
        bool mainWindowShownAfter;
    } cases[] = {
        {"signed out", false, false, false, false, {"showSignInWindow"}, false},
        {"signed out, the sign-in window up", false, false, true, false, {"showSignInWindow"}, false},
        {"a guest, the sign-in window up", true, true, true, false, {"showSignInWindow"}, false},
        {"a guest, no sign-in window", true, true, false, false, {}, false},
        {"signed in, the main window closed", true, false, false, false, {}, true},
        {"signed in, the main window shown", true, false, false, true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget mainWindow;
        if (c.mainWindowShown)
            mainWindow.show();
        RecordingHost host;
        host.session = c.session;
        host.guest = c.guest;
        host.signInWindow = c.signInWindow;
        host.window = &mainWindow;
        KivoAppDelegate delegate(host);
        EXPECT_TRUE(delegate.applicationShouldHandleReopen());
        EXPECT_EQ(host.steps, c.expected);
        EXPECT_EQ(mainWindow.isVisible(), c.mainWindowShownAfter);
    }
}

TEST(MenuValidationTest, FirstRuleThatAppliesDecides)
{
    // SignedIn is the plain state and the others change it in one respect, except SignInWindow,
    // which also takes away the profile and the ability to log out.
    enum Who { SignedIn, SignInWindow, Guest, CoachMarks, NoProfile, NoLogout, NoHandlers };
    const auto stateFor = [](Who who) {
        MenuState state;
        state.hasCurrentProfile = who != NoProfile && who != SignInWindow;
        state.signInWindowExists = who == SignInWindow;
        state.guestSession = who == Guest;
        state.coachMarksVisible = who == CoachMarks;
        state.canLogout = who != NoLogout && who != SignInWindow;
        // Captures `who` by value because the state keeps this function after stateFor has
        // returned. unknownAction has no handler in any state.
        state.hasHandler = [who](const QString& action) { return who != NoHandlers && action != "unknownAction"; };
        return state;
    };
    // Some rows differ only in the state and so show which rule wins: the sign-in window disables
    // createChatRoom but leaves Quit enabled, while coach marks disable Quit too.
    const struct {
        const char* action;
        // Matters for showRoomsWindow: the header's tag is disabled even for a signed-in user,
        // whereas another tag, here 7, is a room that can be chosen.
        int tag;
        Who who;
        bool enabled;
    } cases[] = {
        {"createChatRoom", 0, SignedIn, true},
        {"createChatRoom", 0, SignInWindow, false},
        {"showScheduleWindowMenuItemTouched", 0, Guest, false},
        {"showJoinMeetingWindowMenuItemTouched", 0, SignedIn, true},
        {"userSelectedAbout", 0, CoachMarks, false},
        {"userSelectedQuit", 0, CoachMarks, false},
        {"userSelectedQuit", 0, SignInWindow, true},
        {"showRoomsWindow", RecentRoomsHeaderTag, SignedIn, false},
        {"showRoomsWindow", 7, SignedIn, true},
        {"userSelectedPreferences", 0, SignedIn, true},
        {"userSelectedPreferences", 0, Guest, false},
        {"userSelectedPreferences", 0, NoProfile, false},
        {"userSelectedSignOut", 0, SignedIn, true},
        {"userSelectedSignOut", 0, NoLogout, false},
        {"runNetworkDiagnostic", 0, SignedIn, true},
        {"runNetworkDiagnostic", 0, NoProfile, false},
        {"unknownAction", 0, SignedIn, false},
        // Whatever the other rules say, nothing is enabled without a handler.
        {"createChatRoom", 0, NoHandlers, false},
        {"userSelectedPreferences", 0, NoHandlers, false},
        {"userSelectedSignOut", 0, NoHandlers, false},
        {"runNetworkDiagnostic", 0, NoHandlers, false},
        {"userSelectedQuit", 0, NoHandlers, false},
    };
    for (const auto& c : cases) {
        // The state prints as its enum number, from 0 for SignedIn to 6 for NoHandlers.
        SCOPED_TRACE(testing::Message() << c.action << " tag " << c.tag << " state " << c.who);
        EXPECT_EQ(validateMenuItem(c.action, c.tag, stateFor(c.who)), c.enabled);
    }
}

// Validation has a side effect here: the header itself stays disabled, but asking about it loads
// the recent rooms, once per call and not for a guest.
TEST(MenuValidationTest, TheRecentRoomsHeaderReloadsOnlyForASignedInUser)
{
    for (const bool guest : {false, true}) {
        int reloads = 0;
        MenuState state;
        state.hasCurrentProfile = true;
        state.guestSession = guest;
        state.loadRecentRooms = [&reloads] { ++reloads; };
        EXPECT_FALSE(validateMenuItem("showRoomsWindow", RecentRoomsHeaderTag, state));
        EXPECT_EQ(reloads, guest ? 0 : 1);
    }
}

// Prompts on a real window, offscreen.
class PromptTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        // The standard defaults are shared by the whole process, so the mode is set explicitly and
        // not left to what an earlier test wrote.
        UserDefaults::standardUserDefaults().setObject(false, localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
        // Has to be on before a prompt is made, since the tests compare the alert's object name.
        UserDefaults::standardUserDefaults().setObject(true, QStringLiteral("KivoSettingEnableAutomation"));
        window.resize(600, 400);
        window.show();
        host.window = &window;
        // Signed in by default, because without a session quitting asks nothing and no prompt
        // would appear.
        host.session = true;
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test with its prompt still up. The sheet is ended here so
        // that it is not attached when the window member is destroyed.
        if (QWidget* sheet = WindowSheets::attachedSheet(&window))
            WindowSheets::endSheet(sheet, 0);
        UserDefaults::standardUserDefaults().removeObjectForKey(localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
        AccountRecordTest::TearDown();
    }
    KivoAlert* sheet() const
    {
        // Null both when no sheet is attached and when the attached one is not a KivoAlert. The
        // cast removes the const that this const method puts on the member.
        return qobject_cast<KivoAlert*>(WindowSheets::attachedSheet(const_cast<QWidget*>(&window)));
    }
    // Ends the shown sheet with the button titled `title`.
    void choose(const QString& title)
    {
        KivoAlert* alert = sheet();
        // A failed ASSERT here leaves choose() only; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(alert);
        QPushButton* button = alertButton(alert, title);
        ASSERT_NE(button, nullptr) << "no button " << title.toStdString();
        ASSERT_TRUE(button->isEnabled());
        button->click();
        // Waits for a change of sheet and not for none, since an answer may bring up the next
        // alert at once. `alert` may be deleted by then and is only compared, not used.
        ASSERT_TRUE(waitUntil([this, alert] { return sheet() != alert; }));
    }
    void setConferenceRoomMode()
    {
        UserDefaults::standardUserDefaults().setObject(true, localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
    }

    // The order of these members matters: the delegate is destroyed first, then the host it refers
    // to, and last the window the host points at.
    QWidget window;
    RecordingHost host;
    KivoAppDelegate delegate{host};
};

// Takes both commands through the same round: ask, ask again under the sheet, cancel with Return,
// then ask once more and confirm.
TEST_F(PromptTest, QuitAndSignOutAskFirstAndReturnCancels)
{
    const struct {
        const char* name;
        void (KivoAppDelegate::*action)();
        const char* identifier;
        const char* message;
        const char* confirm;
        QStringList confirmed;
    } cases[] = {
        {"quit",
         &KivoAppDelegate::userSelectedQuit,
         "sheet_quit_mainWindow",
         "Are you sure you want to quit Kivo?",
         "Quit Kivo",
         {"stopConnectivityManager", "terminate"}},
        {"sign out",
         &KivoAppDelegate::userSelectedSignOut,
         "sheet_signOut_mainWindow",
         "Are you sure you want to sign out of Kivo?",
         "Sign Out",
         {"signOut"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host serves both rounds, so the steps of the previous command have to go first.
        host.steps.clear();
        (delegate.*c.action)();
        KivoAlert* alert = sheet();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->objectName(), c.identifier);
        EXPECT_EQ(alert->messageText(), c.message);
        EXPECT_EQ(alert->alertStyle(), KivoAlert::Style::Critical);
        EXPECT_EQ(alert->informativeText(),
                  "You won’t be able to participate in meetings, or send and receive calls "
                  "and messages if you do.");
        // The confirming button comes first and Cancel second; the checks below rely on these
        // positions.
        ASSERT_EQ(alert->buttons().size(), 2);
        EXPECT_EQ(alert->buttons()[0]->text(), c.confirm);
        EXPECT_EQ(KivoAlert::keyEquivalent(alert->buttons()[1]), "\r");

        // Asked again while a sheet covers the window: the alert sound, nothing else.
        (delegate.*c.action)();
        EXPECT_EQ(host.steps, QStringList{"beep"});
        // The very same alert must still be up: the second request neither replaces it nor stacks
        // another on it.
        EXPECT_EQ(sheet(), alert);

        // Return is Cancel.
        QTest::keyClick(alert, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([this] { return sheet() == nullptr; }));
        // Still just the beep from before, so cancelling asked nothing of the host.
        EXPECT_EQ(host.steps, QStringList{"beep"});

        host.steps.clear();
        (delegate.*c.action)();
        choose(c.confirm);
        // Read without another wait: the action must have run by the time its sheet is gone.
        EXPECT_EQ(host.steps, c.confirmed);
    }
    EXPECT_EQ(delegate.shouldTerminateAlert(), nullptr);
}

TEST_F(PromptTest, QuitWhileSignedOutEndsAtOnce)
{
    host.session = false;
    // The missing session outweighs the mode: even a conference room asks for no password when
    // nobody is signed in.
    setConferenceRoomMode();
    delegate.userSelectedQuit();
    EXPECT_EQ(host.steps, (QStringList{"stopConnectivityManager", "terminate"}));
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(PromptTest, ConferenceRoomPromptVerifiesThePasswordWithTheService)
{
    // The real password check against the fake service: first refused, then accepted.
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions",
                                   {Response::json(QJsonObject{{"error", "Invalid email or password"}}, 401),
                                    Response::json(account.sessionJson())}));
    // Sends the password on to the session's own check, so this test covers the request as well as
    // the prompt. The handler gets just the yes or no; the second argument is dropped.
    host.verifier = [](const QString& password, std::function<void(bool)> handler) {
        // `handler` is copied into the callback because the service answers after this function
        // has returned.
        Session::verifyPassword(password, [handler](bool verified, const QByteArray&) { handler(verified); });
    };
    setConferenceRoomMode();

    delegate.userSelectedPreferences();
    KivoAlert* prompt = sheet();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(delegate.alertRequiredPassword(), prompt);
    EXPECT_EQ(prompt->messageText(), "Password Required");
    EXPECT_EQ(prompt->informativeText(), "Enter your password to view or edit preferences.");
    QPushButton* confirm = prompt->buttons().at(0);
    EXPECT_EQ(confirm->text(), "View Preferences");
    // The reverse of the quit confirmation: Return confirms here, and Cancel has no key of its
    // own.
    EXPECT_EQ(KivoAlert::keyEquivalent(confirm), "\r");
    EXPECT_EQ(KivoAlert::keyEquivalent(prompt->buttons().at(1)), "");
    KivoAccessoryViewRequiredPassword* accessory = delegate.accessoryViewRequiredPassword();
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->emailAddressTextField()->text(), account.email);

    // Confirm only with text; Escape does not cancel.
    EXPECT_FALSE(confirm->isEnabled());
    // The button follows the field in both directions: one letter enables it, and deleting that
    // letter disables it again.
    QTest::keyClicks(accessory->passwordTextField(), "w");
    EXPECT_TRUE(confirm->isEnabled());
    QTest::keyClick(accessory->passwordTextField(), Qt::Key_Backspace);
    EXPECT_FALSE(confirm->isEnabled());
    QTest::keyClick(prompt, Qt::Key_Escape);
    EXPECT_EQ(sheet(), prompt);

    // A second guarded request while the prompt is shown is dropped.
    delegate.userSelectedQuit();
    EXPECT_EQ(sheet(), prompt);

    // The Backspace above left the field empty, so exactly this text is sent, as the header check
    // at the end needs.
    QTest::keyClicks(accessory->passwordTextField(), "wrong-password");
    choose("View Preferences");
    EXPECT_EQ(delegate.alertRequiredPassword(), nullptr) << "cleared before the answer";
    // The refusal comes with the service's reply, after the prompt has closed, and shows as a new
    // sheet.
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->messageText(), "Sign-in Failed");
    EXPECT_EQ(sheet()->informativeText(), "Check the email address and password combination and try again.");
    EXPECT_FALSE(host.steps.contains("showPreferencesWindow"));
    choose("OK");

    delegate.userSelectedPreferences();
    // Fetched again from the delegate, because the accessory used above belonged to the first
    // prompt.
    QTest::keyClicks(delegate.accessoryViewRequiredPassword()->passwordTextField(), "right-password");
    choose("View Preferences");
    ASSERT_TRUE(waitUntil([this] { return host.steps.contains("showPreferencesWindow"); }));

    const QList<FakeRestService::Request> requests = service().requests();
    // One request for each confirmed prompt: neither the dropped request nor the refusal sent
    // another.
    ASSERT_EQ(requests.size(), 2);
    // Basic authorization is the base64 of the address, a colon and the password, so the headers
    // show which password went out in which round.
    EXPECT_EQ(requests[0].header("authorization"),
              "Basic " + QByteArray("mira@kivo.example:wrong-password").toBase64());
    EXPECT_EQ(requests[1].header("authorization"),
              "Basic " + QByteArray("mira@kivo.example:right-password").toBase64());
}

TEST_F(PromptTest, ConferenceRoomModeGuardsSignOutAndQuitWithTheirTexts)
{
    setConferenceRoomMode();
    const struct {
        void (KivoAppDelegate::*action)();
        const char* text;
        const char* button;
        QStringList afterwards;
    } cases[] = {
        {&KivoAppDelegate::userSelectedSignOut, "Enter your password to sign out of Kivo.", "Sign Out", {"signOut"}},
        {&KivoAppDelegate::userSelectedQuit,
         "Enter your password to quit Kivo.",
         "Quit Kivo",
         {"stopConnectivityManager", "terminate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        host.steps.clear();
        (delegate.*c.action)();
        ASSERT_TRUE(sheet());
        EXPECT_EQ(sheet()->informativeText(), c.text);
        // Any text will do to enable the button, since the answer is given by hand below.
        QTest::keyClicks(delegate.accessoryViewRequiredPassword()->passwordTextField(), "pw");
        choose(c.button);
        // With no verifier set, the host records the request and keeps its handler. This shows the
        // moment before the answer, when the action itself must not have begun.
        EXPECT_EQ(host.steps, QStringList{"verifyPassword"});
        ASSERT_TRUE(host.pendingVerification);
        // Answers yes. The action's own steps follow within this call, with no second confirmation
        // in between.
        host.pendingVerification(true);
        EXPECT_EQ(host.steps, QStringList{"verifyPassword"} + c.afterwards);
    }
    // Cancel verifies nothing.
    host.steps.clear();
    delegate.userSelectedSignOut();
    choose("Cancel");
    EXPECT_TRUE(host.steps.isEmpty());
}

TEST_F(PromptTest, SignalsDuringTheQuitConfirmationRunTheQuitStepsOnceInOrder)
{
    // In the program a signal quits the application, whose end calls applicationWillTerminate.
    TerminationSignals terminationSignals;
    // Has to hold before the first kill(): without a handler in place, SIGTERM would end the test
    // process itself.
    ASSERT_TRUE(terminationSignals.isInstalled());
    QList<int> received;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &delegate, [&](int number) {
        received << number;
        // Takes the place of the application's end, so each signal received calls the hook once.
        delegate.applicationWillTerminate();
    });
    delegate.userSelectedQuit();
    ASSERT_TRUE(sheet());

    ::kill(::getpid(), SIGTERM);
    // The request may reach the delegate after kill() has returned, so the test waits for it to be
    // counted.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(host.steps, kQuitSteps);
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    // Two signals were received, so the hook was called twice; the unchanged list shows that its
    // steps ran the first time only.
    EXPECT_EQ(host.steps, kQuitSteps) << "once";

    // The confirmation answered afterwards ends the application without running them again.
    choose("Quit Kivo");
    // The quit steps from the signal stay in front, and the confirmation adds just its usual two.
    const QStringList afterwards = kQuitSteps + QStringList{"stopConnectivityManager", "terminate"};
    EXPECT_EQ(host.steps, afterwards);
    // The host only records `terminate`, so the test makes the call that the ending application
    // would make.
    delegate.applicationWillTerminate();
    EXPECT_EQ(host.steps, afterwards);
}

} // namespace app_delegate_test
} // namespace kivo::test
