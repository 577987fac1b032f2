// The shared call manager registered with the program's own host and delegate: a meeting link's
// meeting is joined at once (no panel), a guest's join is forced, and quitting closes everything
// once, in its order, with nothing of the manager's after it (a guest's open choose-audio window
// closing at quit sends nobody back to the sign-in window).

#include "app/Calls/ConferenceCallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QMainWindow>

namespace kivo::test {
namespace desktop_host_call_manager_test {

using calls_test_support::idOf;
using calls_test_support::meetingWithCall;
using calls_test_support::RecordingJoinPanel;
using calls_test_support::RecordingMeetingWindow;

// Drives the process-wide call manager through a real host and delegate, but with factories that
// replace meeting windows and join panels by recorders. These write each step to `log`, so the
// tests compare whole sequences, and an unexpected window or panel shows up as an extra entry.
class DesktopHostCallManagerTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(account.addGuestRoutes(service()));
        // This goes into the shared user defaults, so TearDown has to remove it again. The joins
        // in these tests are expected with "audio on".
        UserDefaults::standardUserDefaults().setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
        host = std::make_unique<KivoDesktopHost>(loginManager, &shell);
        delegate = std::make_unique<KivoAppDelegate>(*host);
        manager = ConferenceCallManager::sharedInstance();
        // Both factories capture the fixture, while the shared manager outlives it; TearDown
        // therefore replaces them with empty ones.
        manager->setMeetingWindowFactory([this](ConferenceCallManager&, const std::shared_ptr<Meeting>& meeting,
                                                bool audio, MeetingWindow::Callbacks callbacks) {
            log << QStringLiteral("make window %1 audio %2").arg(idOf(meeting), audio ? "on" : "off");
            return std::make_shared<RecordingMeetingWindow>(log, meeting, audio, std::move(callbacks));
        });
        manager->setJoinPanelFactory([this](ConferenceCallManager& owner, const std::shared_ptr<Meeting>& meeting) {
            log << QStringLiteral("make panel %1").arg(idOf(meeting));
            return std::make_shared<RecordingJoinPanel>(log, owner, meeting);
        });
        // Installed after the factories are in place, so whatever the host asks of the manager
        // from here on is made by the recorders.
        ConferenceCallManager::install(*host);
    }
    void TearDown() override
    {
        // The manager is still null when SetUp returned early, and the rest of TearDown has to
        // work in that case too.
        if (manager) {
            // The recorders write to this fixture's log, so the manager has to give up its windows
            // and panels while the log still exists.
            manager->setMeetingWindowController(nullptr);
            manager->closeEverything();
            manager->setMeetingWindowFactory({});
            manager->setJoinPanelFactory({});
            manager->setCallsThatHaveRung({});
        }
        // The manager is unregistered and pending deletions are run while delegate and host are
        // still there. The delegate was built on a reference to the host, so it goes first.
        MainWindowController::registerCallManager(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delegate.reset();
        host.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kUserAlwaysUseAudioValueKey));
        UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kPreviouslyRungCallKey));
        SignInTest::TearDown();
    }

    // Signs in with a saved session token instead of a password and checks that a full, non-guest
    // session results. Its assertions only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void signIn()
    {
        settings->setSessionToken("saved-token");
        bool ended = false;
        host->signInAutomatically([&] { ended = true; });
        ASSERT_TRUE(waitMovingRetryClock([&] { return ended; }));
        ASSERT_TRUE(host->hasCurrentSession());
        ASSERT_FALSE(host->isGuestSession());
        ASSERT_TRUE(settle());
    }

    QMainWindow shell;
    std::unique_ptr<KivoDesktopHost> host;
    std::unique_ptr<KivoAppDelegate> delegate;
    std::shared_ptr<ConferenceCallManager> manager;
    QStringList log;
};

TEST_F(DesktopHostCallManagerTest, ALinksMeetingIsJoinedAtOnceWithoutAPanel)
{
    EXPECT_TRUE(host->canJoinMeetings()) << "registering turns joining on";
    EXPECT_EQ(MainWindowController::callManager(), manager);

    // Force and skip: no panel, though a signed-in user's forced presentation without skip opens one.
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The service answers the PIN with meeting 4711, and that id, not the PIN 5550123 from the
    // link, must appear in the log.
    const QJsonObject meeting{{"id", 4711}, {"klass", "Meeting"}, {"joinable?", true}};
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(QJsonObject{{"meeting", meeting}})));
    delegate->handleURL("kivo://meeting?pin=5550123");
    ASSERT_TRUE(waitMovingRetryClock([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, (QStringList{"make window 4711 audio on", "window 4711 show"}));
    EXPECT_TRUE(manager->windowControllers().empty());
    EXPECT_TRUE(manager->callsThatHaveRung().empty()) << "a join at once records no ring";

    // The joined call is ended first and the log cleared after it, so anything the hang-up records
    // stays out. The presentation that follows is then the contrast: same session, forced, but not
    // skipping the panel.
    manager->hangupActiveCall();
    log.clear();
    manager->presentJoinPanelForMeeting(meetingWithCall(4712, 12), true);
    EXPECT_EQ(log, (QStringList{"make panel 4712", "panel 4712 front (user)"}));
}

// A guest's join by meeting ID is forced, which in a guest session joins at once.
TEST_F(DesktopHostCallManagerTest, AGuestsJoinIsForcedAndJoinsAtOnce)
{
    // No sign-in comes before this; the guest session has to result from the join form itself.
    host->showSignInWindow();
    SignInOrUpWindowController* window = host->signInOrUpWindowController();
    ASSERT_NE(window, nullptr);
    window->showContentView(SignInOrUpWindowController::JoinMeeting);
    window->meetingNameTextField()->setText("Wren");
    window->meetingPINTextField()->setText("5550123");
    // The fields were filled by code rather than typed into, so validation is called explicitly
    // before the join button is expected to be enabled.
    window->validateRequiredTextFields();
    ASSERT_TRUE(window->joinButton()->isEnabled());
    window->joinButton()->click();
    ASSERT_TRUE(waitMovingRetryClock([&] { return !log.isEmpty(); }));
    EXPECT_TRUE(host->isGuestSession());
    const QString id = QString::number(account.guestMeetingId);
    EXPECT_EQ(log, (QStringList{"make window " + id + " audio on", "window " + id + " show"}));
    EXPECT_TRUE(manager->windowControllers().empty());
}

TEST_F(DesktopHostCallManagerTest, QuittingClosesEverythingOnceAndNothingFollows)
{
    // Sets up something of each kind to close: the window of meeting 9, panels for meetings 1 to 3
    // opened in that order, and a choose-audio window for meeting 4. Clearing the log at the end
    // leaves only what quitting does.
    const auto arrange = [&] {
        manager->joinCallForMeeting(meetingWithCall(9, 19));
        for (qint64 id : {1, 2, 3})
            manager->presentJoinPanelForMeeting(meetingWithCall(id, 10 + id), true);
        manager->showChooseMeetingAudioWindowForMeeting(
            meetingWithCall(4, 14), [this](bool) { log << QStringLiteral("answered"); }, false);
        log.clear();
    };
    // The meeting window is left first, then the panels close from newest to oldest. The
    // choose-audio window has no entry of its own; if its block were called, "answered" would
    // appear here.
    const QStringList closing = {"window 9 leave", "panel 3 close", "panel 2 close", "panel 1 close"};

    ASSERT_NO_FATAL_FAILURE(signIn());
    arrange();
    QPointer<ChooseMeetingAudioWindowController> chooser = manager->chooseMeetingAudioWindowController();
    ASSERT_TRUE(chooser);
    delegate->applicationWillTerminate();
    EXPECT_EQ(log, closing);
    EXPECT_TRUE(manager->windowControllers().empty());
    // The manager forgets the window at once, but the object itself goes only with the deferred
    // deletions, hence the separate check through the QPointer.
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(chooser) << "the choose-audio window goes";
    // A second quit must add nothing, and draining the main queue gives late callbacks their
    // chance to log before the comparison.
    delegate->applicationWillTerminate();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(log, closing) << "the quit steps run once; nothing answers or reopens after them";
}

// A guest whose choose-audio window is open when the application quits: the window closes as the
// program's close, not the user's, so no sign-in window comes up and the guest session stays.
TEST_F(DesktopHostCallManagerTest, AGuestsChooseAudioWindowClosingAtQuitSendsNobodyToSignIn)
{
    // The guest session is set directly, without a join, so no meeting window or panel exists and
    // the log must stay entirely empty.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(77);
    Session::setCurrentSession(guest);
    ASSERT_TRUE(host->isGuestSession());
    manager->showChooseMeetingAudioWindowForMeeting(
        meetingWithCall(4, 14), [this](bool) { log << QStringLiteral("answered"); }, false);
    ASSERT_NE(manager->chooseMeetingAudioWindowController(), nullptr);
    delegate->applicationWillTerminate();
    // A sign-in window could also be brought up by queued work, so the queue is drained before
    // checking that none exists.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_FALSE(host->signInWindowExists());
    EXPECT_TRUE(host->isGuestSession());
}

} // namespace desktop_host_call_manager_test
} // namespace kivo::test
