// The application's login manager against the fake REST service and relay: the unauthorized alert
// registered once per signed-in period, the restricted-device alert with its clipboard, the exact
// preferences a reset forgets, and the order of the reset ending on the sign-in window.

#include "app/MainWindow/MainWindowController.h"
#include "app/Media/CallAudioClientAdapter.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"
#include "tests/app/UIKit/AlertTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace kivo::test {
namespace application_login_manager_test {

// The process's audio client as launch installs it for the calls, over an engine of its own; the
// previous one comes back at the end.
class InstalledAudioClient {
public:
    // The previous client is saved in the initializer list, before the body installs the new one;
    // the other way round it would save its own. The check is an EXPECT because a fatal assertion
    // cannot be used in a constructor.
    InstalledAudioClient() : m_previous(CallAudioClient::sharedInstance())
    {
        EXPECT_TRUE(CallAudioClientAdapter::install(AudioClient::create()));
    }
    ~InstalledAudioClient() { CallAudioClient::setSharedInstance(m_previous); }

private:
    // Sharing ownership keeps the previous client alive while another one is installed.
    const std::shared_ptr<CallAudioClient> m_previous;
};

// Drives the login manager directly, with no sign-in window: where a reset ends shows in `resets`,
// or in the sign-out test in a handler of its own. The observer for 403 responses marks the
// signed-in period: a sign-in registers it, a reset removes it, and the tests compare which
// observer is there.
class ApplicationLoginManagerTest : public SignInTest {
protected:
    // Runs a whole sign-in and returns when it has ended. A refusal sets `done` as well, so it is
    // reported at once instead of after the wait has run out.
    void signIn()
    {
        bool done = false;
        loginManager->loginWithEmail(
            account.email, kSignInPassword, [&] { done = true; },
            [&](const DravoModelError& error) {
                ADD_FAILURE() << "sign-in failed: " << error.errorMessage().toStdString();
                done = true;
            });
        ASSERT_TRUE(waitMovingRetryClock([&] { return done; }));
    }
    // Stands for a 403 answer without making a request; sender and details are left out.
    static void post403()
    {
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(KivoNotificationDravoModel403Response));
    }
    static int unauthorizedAlerts()
    {
        // Compares the whole text, message and informative part joined by " / ", so other alerts
        // do not count.
        return static_cast<int>(shownAlertTexts().count("Unauthorized to connect to Kivo. / Please sign in again."));
    }
};

TEST_F(ApplicationLoginManagerTest, TheUnauthorizedAlertIsRegisteredOncePerSignedInPeriod)
{
    // Before any sign-in a 403 only resets.
    post403();
    // An alert would come late, so the queue is drained before its absence is checked.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(unauthorizedAlerts(), 0);
    EXPECT_EQ(resets, QStringList{"showSignInWindow"});
    // The reset came although no observer is there, so resetting does not depend on the
    // registration that shows the alert.
    EXPECT_FALSE(loginManager->dravoModel403Observer());

    // Added before the sign-in, which leads to the configuration being fetched.
    ASSERT_TRUE(service().addRoute("GET", "/reachability_config",
                                   Response::json(QJsonObject{{"audio_ws_url", "wss://audio.kivo.example"}})));
    signIn();
    const auto first = loginManager->dravoModel403Observer();
    ASSERT_TRUE(first);
    signIn();
    // The same observer, not merely one of them: with a second registered, a single 403 would show
    // the alert twice.
    EXPECT_EQ(loginManager->dravoModel403Observer(), first) << "a second sign-in registers nothing more";
    // The configuration may arrive after the sign-in has reported success, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return loginManager->reachabilityConfig() != nullptr; }));
    EXPECT_EQ(loginManager->reachabilityConfig()->audioWebsocketUrl(), "wss://audio.kivo.example");

    // The first 403 has left its entry here; without clearing, the list below would hold two.
    resets.clear();
    post403();
    ASSERT_TRUE(waitUntil([] { return unauthorizedAlerts() > 0; }));
    // After the first alert, a second one from a double registration gets its chance to show
    // before the count.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(unauthorizedAlerts(), 1);
    EXPECT_EQ(resets, QStringList{"showSignInWindow"});
    EXPECT_FALSE(loginManager->dravoModel403Observer()) << "the reset removes it";
    EXPECT_FALSE(Session::currentSession());

    // The next signed-in period registers again.
    dismissAlerts();
    signIn();
    EXPECT_TRUE(loginManager->dravoModel403Observer());
}

TEST_F(ApplicationLoginManagerTest, ARestrictedDeviceShowsItsIdAndOnlyCopyIdCopiesIt)
{
    // The device ID travels in the error body. The alert quotes it and "Copy ID" must put the same
    // text on the clipboard.
    const QJsonObject refusal = baseErrorBody(3006, {{"client_whitelist_token", "dev-7f3a"}});
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::json(refusal, 422)));
    const struct {
        const char* button;
        QString clipboard;
    } cases[] = {{"OK", "left alone"}, {"Copy ID", "dev-7f3a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Set anew for each case, so finding it unchanged after "OK" proves that nothing was
        // copied.
        QGuiApplication::clipboard()->setText("left alone");
        // Made inside the loop, so each case counts its own warning and expects exactly one.
        LogCapture log;
        bool failed = false;
        // No success callback is given, as the service refuses both sign-ins.
        loginManager->loginWithEmail(account.email, kSignInPassword, nullptr,
                                     [&](const DravoModelError&) { failed = true; });
        ASSERT_TRUE(waitMovingRetryClock([&] { return failed; }));
        const QList<KivoAlert*> alerts = shownAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0]->messageText(), "Restricted Device");
        EXPECT_EQ(alerts[0]->informativeText(),
                  "Your administrator has configured this device to restrict you from using Kivo on it.\n\nTo "
                  "enable this device, contact your Kivo administrator with the following Device ID: dev-7f3a");
        ASSERT_EQ(alerts[0]->buttons().size(), 2);
        EXPECT_EQ(alerts[0]->buttons()[1]->text(), "Copy ID");
        EXPECT_TRUE(waitUntil([&] { return log.count(log::Level::Warning, "error loading session: ") == 1; }));

        QPushButton* button = alertButton(alerts[0], QString::fromUtf8(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        // Checked without waiting: either button closes the alert within the click.
        EXPECT_TRUE(shownAlerts().isEmpty());
    }
}

TEST_F(ApplicationLoginManagerTest, ClearUserDefaultsRemovesExactlyTheSignedInUsersKeys)
{
    // Together with `kept` this pins down the reset from both sides: a key missing from the
    // removal fails the first loop below, and one of the kept keys removed fails the second.
    const QStringList cleared = {"ScheduleMeetingApplication",
                                 "kDoNotNotifyForAllCallEvents",
                                 "SelectedDialIns",
                                 "IsAdHocMeetingUseOneTimeMeetingId",
                                 "UserAlwaysUseAudioValue",
                                 "IsScheduleCallUseOneTimePinMeetingId",
                                 "BeingConferenceRoomMode",
                                 "ConferenceRoomModePopingOutVideo",
                                 "kSuppressAllNotificationsWhileScreenSharing",
                                 "com.kivo.prefs.SavedFontSize"};
    const QStringList kept = {"JoinMeetingNameValue", "kSSODomainSuggestionKey", "DisableAppUpdates"};
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Every key gets a value first, so a missing value afterwards means it was removed and not
    // that it was never there.
    for (const QString& key : cleared + kept)
        defaults.setObject(QStringLiteral("value"), key);

    LoginManager::clearUserDefaults();

    for (const QString& key : cleared)
        EXPECT_FALSE(defaults.objectForKey(key).isValid()) << key.toStdString();
    for (const QString& key : kept) {
        EXPECT_EQ(defaults.stringForKey(key), "value") << key.toStdString();
        // The reset leaves these keys alone, so the test takes them out of the process-wide
        // defaults itself.
        defaults.removeObjectForKey(key);
    }
}

TEST_F(ApplicationLoginManagerTest, SignOutResetsInOrderAndEndsOnTheSignInWindow)
{
    // First among the locals and so destroyed last: the installed client outlives the main window
    // controller made below.
    const InstalledAudioClient audio;
    signIn();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(true, QStringLiteral("UserAlwaysUseAudioValue"));
    const QStringList savedDevices = {kAudioClientSavedInputDeviceId, kAudioClientSavedOutputDeviceId,
                                      QStringLiteral("kVideoClientSavedDeviceId")};
    for (const QString& key : savedDevices)
        defaults.setString(QStringLiteral("usb-headset"), key);
    // "kept" means that every key of the list has a value, and one missing key is enough for
    // "gone". "gone" therefore does not prove that the whole list was removed, which is why the
    // saved devices are checked one by one at the end.
    const auto kept = [&defaults](const QStringList& keys) {
        return std::all_of(keys.begin(), keys.end(),
                           [&](const QString& key) { return defaults.objectForKey(key).isValid(); })
            ? "kept"
            : "gone";
    };
    // The main window's Room menu, a recent room under its header.
    MainWindowController main(nullptr, [](QMainWindow& window) {
        QAction* header = window.menuBar()->addMenu(applicationString("Room"))->addAction(QStringLiteral("Rooms"));
        // The tag marks this action as the header under which the recent rooms are placed.
        header->setProperty("tag", MainWindowController::kRecentRoomsHeaderTag);
    });
    MainWindowController::setCurrentMainWindowController(&main);
    auto room = std::make_shared<ChatRoom>();
    room->setName(QStringLiteral("Design"));
    main.updateRecentRoomsMenuItemsWithRooms({room});
    const auto recentRooms = [] {
        const QList<QAction*> items = MainWindowController::roomsMenu()->actions();
        // One less for the header: two actions give "1", the header alone gives "0".
        return QString::number(items.size() - 1);
    };
    // Without a room listed beforehand, the 0 expected after the sign-out would prove nothing.
    ASSERT_EQ(recentRooms(), "1");

    // The notification, the call manager and the window handler all write to this one list, so its
    // order is the order of the reset.
    QStringList order;
    // The token is kept for removing the observer, whose lambda refers to locals of this test.
    const ObserverToken logoutObserver = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(KivoLoginManagerLogoutSuccessfulNotification), nullptr, nullptr,
        [&](const Notification&) { order << "logout notification"; });
    // Takes a snapshot at the moment the sign-in window would open. It has to be taken here,
    // because the preferences and the saved devices still exist then and are gone by the end of
    // the test.
    loginManager->setShowSignInWindowHandler([&] {
        order << QStringLiteral("sign-in window: observer %1, session %2, device %3, preferences %4, saved devices "
                                "%5, recent rooms %6")
                     .arg(loginManager->dravoModel403Observer() ? "kept" : "gone",
                          Session::currentSession() ? "kept" : "gone", loginManager->device() ? "kept" : "gone",
                          kept({"UserAlwaysUseAudioValue"}), kept(savedDevices), recentRooms());
    });

    // The call manager's reset (the call left, its windows closed) comes before the sign-in window.
    class ResetRecorder : public CallManager {
    public:
        explicit ResetRecorder(QStringList& order) : m_order(order) { }
        // The joining calls play no part in a sign-out and stay empty; reset() alone leaves an
        // entry.
        void showJoinPanelForMeeting(const std::shared_ptr<Meeting>&, QObject*) override { }
        void joinCallForMeeting(const std::shared_ptr<Meeting>&) override { }
        void joinCallForMeeting(const std::shared_ptr<Meeting>&, QWidget*, bool) override { }
        void joinCallForMeeting(const std::shared_ptr<Meeting>&, QWidget*, bool, bool) override { }
        void reset() override { m_order << QStringLiteral("call manager reset"); }

    private:
        QStringList& m_order;
    };
    MainWindowController::registerCallManager(std::make_shared<ResetRecorder>(order));

    loginManager->logout();
    // The three entries make up the whole sequence: notification, call manager, window.
    ASSERT_TRUE(waitMovingRetryClock([&] { return order.size() == 3; }));
    // The recorder holds a reference to `order`, so it must not stay registered once the test has
    // returned.
    MainWindowController::registerCallManager(nullptr);
    NotificationCenter::defaultCenter().removeObserver(logoutObserver);
    EXPECT_EQ(order,
              (QStringList{"logout notification", "call manager reset",
                           "sign-in window: observer gone, session gone, device gone, preferences kept, saved "
                           "devices kept, recent rooms 0"}));
    // The snapshot said "preferences kept", so their absence here places the removal after the
    // handler.
    EXPECT_FALSE(defaults.objectForKey("UserAlwaysUseAudioValue").isValid()) << "forgotten after the window";
    for (const QString& key : savedDevices)
        EXPECT_FALSE(defaults.objectForKey(key).isValid()) << key.toStdString() << " forgotten after the window";
    EXPECT_FALSE(loginManager->isLoggedIn());
}

} // namespace application_login_manager_test
} // namespace kivo::test
