// The login manager end to end, against the fake REST service and the fake push relay: the
// order of a sign-in up to a connected push channel, the saved sign-ins, what each failure keeps,
// guests, logout and the reset after a 403.

#include "common/Services/KivoLoginManager.h"

#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/AnonymousMeeting.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Utilities/DravoDevice.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/common/Utilities/SettingsTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/CallMediaDoubles.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace kivo::test {
namespace kivo_login_manager_test {

// Gives a record as the event list shows it, such as "OsxDevice/7", or "null" when there is none.
QString describe(const std::shared_ptr<DravoModel>& record)
{
    return record ? record->description() : QStringLiteral("null");
}

// Shows the code of the underlying error: the HTTP status for a refusal by the service, 1 for the
// manager's missing device token. A refusal the manager decides for itself after a good answer has
// no underlying error and reads "none".
QString describe(const DravoModelError& error)
{
    return error.underlyingError() ? QString::number(error.underlyingError()->code()) : QStringLiteral("none");
}

// Writes down, in order, what the base asks of the application's subclass; hands its device to
// the push channel as the application's managers do.
class RecordingLoginManager final : public KivoLoginManager {
public:
    explicit RecordingLoginManager(QStringList& events) : m_events(events) { }

    // Recorded before the base does its work, so whatever the base calls in turn appears after
    // this event. The other overrides that call the base keep the same order.
    void setSession(const std::shared_ptr<Profile>& session) override
    {
        m_events << "setSession:" + describe(session);
        KivoLoginManager::setSession(session);
    }
    void setDevice(const std::shared_ptr<Device>& device) override
    {
        m_events << "setDevice:" + describe(device);
        KivoLoginManager::setDevice(device);
        // Subscribes only when the base has really taken this device over. This is what brings up
        // the push channel that signIn() waits for.
        if (device && this->device() == device)
            device->subscribe();
    }

protected:
    // Makes the base work with OsxDevice records, hence the osx_devices paths in the expected
    // requests.
    const ModelClass& deviceClass() override { return OsxDevice::staticModelClass(); }
    // This hook and the two below only write down that they were called, which lets the tests
    // compare their order with the notifications and the caller's blocks.
    void loginDidSucceed() override { m_events << "loginDidSucceed"; }
    void loginDidFailWithError(const DravoModelError& error) override { m_events << "loginDidFail:" + describe(error); }
    void resetApp() override { m_events << "resetApp"; }
    void hangUpActiveCall() override
    {
        m_events << "hangUpActiveCall";
        KivoLoginManager::hangUpActiveCall();
        // Looked at after the base has returned, so the event shows what hanging up did to the
        // call at once. Without an active call only "hangUpActiveCall" is written.
        if (const std::shared_ptr<Call> active = Call::activeCall())
            m_events << "call " + Call::stringWithCallState(active->state());
    }
    void resetConversationsAndLocalArchive() override
    {
        m_events << "resetConversations";
        KivoLoginManager::resetConversationsAndLocalArchive();
    }

private:
    // A reference to the fixture's list, so the list must outlive the manager. The tests clear and
    // read the same list.
    QStringList& m_events;
};

// Builds the service's error shape: errorBody("base", 3001) gives {"errors": {"base": [{"code":
// 3001}]}}.
QJsonObject errorBody(const char* key, int code)
{
    return {{"errors", QJsonObject{{key, QJsonArray{QJsonObject{{"code", code}}}}}}};
}

// Hooks, notifications and the caller's blocks all write to one list, `events`, so a test can
// compare their order across all three. Expected lists are mostly compared whole, and an extra or
// repeated step fails as well as a missing one.
class LoginManagerTest : public SignInAccountTest {
protected:
    void SetUp() override
    {
        SignInAccountTest::SetUp();
        // An ASSERT that fails in the base's SetUp() leaves only that method. Without this check
        // the set-up would go on with a service or relay that may not be there.
        if (HasFatalFailure())
            return;
        // The cookie belongs to the process, not to the fixture; one left by an earlier test would
        // sign this one in.
        DravoModel::deleteCurrentSessionCookie();
        KivoConnectivityManager::sharedInstance()->start();

        NotificationCenter& center = NotificationCenter::defaultCenter();
        for (const char* name :
             {KivoLoginManagerLoginSuccessfulNotification, KivoLoginManagerLogoutSuccessfulNotification}) {
            // Listens to any sender and marks a foreign one in the text. The flag is read while
            // the notification is being posted, so "loggingIn=0" shows that the login had already
            // ended for the listeners. The block reads loginManager when it runs, so it may be
            // registered before the manager is made.
            observers.push_back(center.addObserverForName(name, nullptr, nullptr, [this](const Notification& posted) {
                const bool fromManager = posted.object() == std::static_pointer_cast<void>(loginManager);
                events << QStringLiteral("notification:%1%2 loggingIn=%3")
                              .arg(posted.name(), fromManager ? "" : " (other object)")
                              .arg(loginManager->isLoggingIn());
            }));
        }
        loginManager = std::make_shared<RecordingLoginManager>(events);
    }

    void TearDown() override
    {
        // The blocks use this fixture's list and manager, so they are removed before the base
        // takes its part down.
        for (const ObserverToken& observer : observers)
            NotificationCenter::defaultCenter().removeObserver(observer);
        SignInAccountTest::TearDown();
    }
    void releaseClients() override
    {
        loginManager.reset();
        // WithoutADeviceTokenTheLoginFails sets this override in the defaults. It goes after each
        // test, or later logins would have no proper device token.
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("deviceTokenOverride"));
    }

    KivoLoginManager::SuccessBlock success()
    {
        return [this] { events << "success"; };
    }
    // Writes the event and also keeps the whole error, for tests that need its domain or kind and
    // not just its code.
    KivoLoginManager::FailureBlock failure()
    {
        return [this](const DravoModelError& error) {
            events << "failure:" + describe(error);
            lastError = error;
        };
    }
    // Searches the whole list, so an event from an earlier login ends the wait at once. Tests that
    // sign in or out several times clear `events` in between.
    bool waitForEvent(const QString& event, std::chrono::milliseconds timeout = 5s)
    {
        return waitUntil([&] { return events.contains(event); }, timeout);
    }
    // Waits for the end of a login, moving the REST client's retry clock along.
    bool waitForLoginEnd()
    {
        // Either outcome ends the wait, so a login that goes the wrong way shows up in the
        // comparison that follows and not as a time-out. The clock has to be moved along because a
        // request lost on the network is tried again only after a pause on that clock.
        return waitMovingRetryClock([&] {
            return std::any_of(events.begin(), events.end(),
                               [](const QString& e) { return e == "success" || e.startsWith("failure:"); });
        });
    }
    // The events from `first` on.
    QStringList eventsFrom(const QString& first) const
    {
        // When the event is not there the list is empty, and the comparison then fails plainly.
        const qsizetype at = events.indexOf(first);
        return at < 0 ? QStringList() : events.mid(at);
    }
    // The requests in the order they arrived, as method and path. Comparing the whole list also
    // proves that nothing else was asked of the service.
    static QStringList requestLines()
    {
        QStringList lines;
        for (const FakeRestService::Request& request : service().requests())
            lines << request.method + " " + request.path;
        return lines;
    }

    void signIn()
    {
        loginManager->loginWithEmail(account.email, kTestPassword, success(), failure());
        ASSERT_TRUE(waitForEvent("success")) << events.join(", ").toStdString();
        // State 3 is a connected push channel. It is waited for separately from the success block,
        // as tests that drop the connection or look at channels need it to be up. An ASSERT
        // failing here leaves only signIn(), not the calling test.
        ASSERT_TRUE(waitUntil([] { return KivoConnectivityManager::sharedInstance()->state() == 3; }, 10s));
    }

    QStringList events;
    std::shared_ptr<RecordingLoginManager> loginManager;
    std::vector<ObserverToken> observers;
    // The most recent failure. Clearing `events` does not clear it.
    std::optional<DravoModelError> lastError;
};

TEST_F(LoginManagerTest, PasswordLoginRunsInOrderUpToAConnectedPushChannel)
{
    // The key is removed to make this the first sign-in on the computer, the case in which
    // starting at login is switched on.
    UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kStartOnLoginKey));
    // The relay is shared between tests, so its list may already hold handshakes of others; only
    // growth beyond this count belongs to this sign-in.
    const int handshakesBefore = static_cast<int>(s_relay->handshakes().size());
    signIn();

    // The old device is dropped first, before the answer brings the new one. The application's
    // hook then comes before the notification, and the caller's block is last.
    EXPECT_EQ(events,
              (QStringList{"setDevice:null", "setDevice:OsxDevice/7", "loginDidSucceed",
                           "notification:KivoLoginManagerLoginSuccessfulNotification loggingIn=0", "success"}));
    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requestLines(), (QStringList{"POST /v2/sessions", "POST /profiles/101/osx_devices"}));
    // Basic authorization is the Base64 form of "e-mail:password".
    EXPECT_EQ(requests[0].header("Authorization"),
              "Basic " + (account.email + ":" + kTestPassword).toUtf8().toBase64());
    const QJsonObject device = requests[1].json.toObject().value("osx_device").toObject();
    EXPECT_EQ(device.value("device_token").toString(), DravoDevice::sharedInstance()->deviceToken());
    EXPECT_EQ(device.value("capabilities").toInt(), 26);

    ASSERT_TRUE(loginManager->session());
    EXPECT_EQ(loginManager->session()->profileId(), account.profileId);
    EXPECT_TRUE(loginManager->isLoggedIn());
    EXPECT_FALSE(loginManager->isLoggingIn());
    EXPECT_EQ(settings->locale(), account.profileId);
    // The e-mail is kept, the password never; the answer's cookie is the saved session.
    EXPECT_EQ(settings->email(), account.email);
    EXPECT_TRUE(settings->password().isEmpty());
    // What is kept is the cookie the service set in its answer, which a later start can present as
    // its token.
    EXPECT_EQ(settings->sessionToken(), account.sessionCookie);
    EXPECT_TRUE(settings->startOnLogin()) << "first sign-in on this computer";

    // The device's answer named the relay; the relay knows the session by its cookie and has the
    // device's channel.
    const QJsonArray handshakes = s_relay->handshakes();
    ASSERT_GT(handshakes.size(), handshakesBefore);
    EXPECT_TRUE(
        handshakes.last().toObject().value("cookie").toString().contains("_relay_session=" + account.sessionCookie));
    const QJsonObject relayClient = s_relay->client(Juggernaut::sharedInstance()->sessionId());
    // The channel carries the id of the device just registered, 7, the same as in "OsxDevice/7".
    EXPECT_TRUE(relayClient.value("channels").toArray().contains(QStringLiteral("/clients/7")));
}

TEST_F(LoginManagerTest, TokenLoginSignsInWithTheTokenAsSessionCookie)
{
    loginManager->loginWithToken("saved-token", success(), failure());
    ASSERT_TRUE(waitForEvent("success")) << events.join(", ").toStdString();
    const FakeRestService::Request session = service().requests().first();
    EXPECT_EQ(session.path, "/v2/sessions");
    // The token travels as the value of the session cookie, in the place where an ordinary session
    // would be.
    EXPECT_TRUE(session.header("Cookie").contains("_relay_session=saved-token"));
    EXPECT_TRUE(loginManager->isLoggedIn());
    EXPECT_EQ(settings->sessionToken(), account.sessionCookie) << "the answer's cookie replaces it";
}

TEST_F(LoginManagerTest, SavedCredentialsPreferTheTokenAndNeedAPassword)
{
    struct Case {
        const char* token;
        const char* password;
        // Also what hasLoginCredentials() and isReAuthenticating() must answer in this round.
        bool signsIn;
        // Tells how the session request identifies the user: with the saved token as its cookie,
        // or with the e-mail and password as Basic authorization.
        bool withToken;
    };
    const Case cases[] = {
        {"saved-token", "pw-Quokka-7731!", true, true},
        {"", "pw-Quokka-7731!", true, false},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "token '" << c.token << "', password " << (*c.password ? "set" : "empty"));
        // Each round starts afresh: requests().first() has to be this round's request, and a
        // session or cookie left by the round before would hide which credentials were used.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(account.addSignInRoutes(service()));
        events.clear();
        Session::setCurrentSession(nullptr);
        DravoModel::deleteCurrentSessionCookie();
        settings->setSessionToken(c.token);
        settings->setPassword(c.password);

        EXPECT_EQ(loginManager->hasLoginCredentials(), c.signsIn);
        loginManager->loginUsingSavedCredentialsWithSuccess(success(), failure());
        // The flag is set before the call returns, and only when there was something to sign in
        // with.
        EXPECT_EQ(loginManager->isReAuthenticating(), c.signsIn);
        // The sign-in's request is queued at once, or never.
        EXPECT_EQ(manager->operationCount(), c.signsIn ? 1 : 0);
        if (!c.signsIn) {
            // Running what is waiting on the main queue first gives a stray request or callback
            // the chance to show itself before the lists are found empty.
            ASSERT_TRUE(drainMainQueue());
            EXPECT_TRUE(service().requests().isEmpty());
            EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
            continue;
        }
        ASSERT_TRUE(waitForEvent("success")) << events.join(", ").toStdString();
        const FakeRestService::Request session = service().requests().first();
        EXPECT_EQ(session.header("Cookie").contains("_relay_session=saved-token"), c.withToken);
        if (!c.withToken) {
            EXPECT_EQ(session.header("Authorization"),
                      "Basic " + (account.email + ":" + QString(c.password)).toUtf8().toBase64());
        }
        EXPECT_FALSE(loginManager->isReAuthenticating());
        // The sign-in connected the shared push channel; it is closed so that the next round does
        // not begin with a live connection.
        Juggernaut::sharedInstance()->disconnect();
    }
}

TEST_F(LoginManagerTest, FailedPasswordLoginKeepsCredentialsOnlyToRepeatIt)
{
    struct Case {
        int status;
        QJsonObject body;
        // True where the same login can succeed later without retyping, once the user has
        // confirmed the address or allowed the device. A 401 means the password itself was
        // refused, so there is nothing worth repeating.
        bool keepsPassword;
    };
    const Case cases[] = {
        {403, errorBody("base", 3001), true}, // the e-mail awaits verification
        {422, errorBody("base", 3006), true}, // this device is not allowed yet
        {401, QJsonObject{{"error", "bad password"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        events.clear();
        // A password kept in the round before would otherwise still be there and could be mistaken
        // for this round's result.
        settings->setPassword(QString());
        ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::json(c.body, c.status)));

        loginManager->loginWithEmail("wren@kivo.example", kTestPassword, success(), failure());
        ASSERT_TRUE(waitForLoginEnd());
        const QString failed = "failure:" + QString::number(c.status);
        // No logout and no reset: a first login that is refused has nothing to undo beyond the
        // device cleared at its start.
        EXPECT_EQ(events, (QStringList{"setDevice:null", "loginDidFail:" + QString::number(c.status), failed}));
        EXPECT_FALSE(loginManager->isLoggingIn());
        EXPECT_EQ(settings->password().isEmpty(), !c.keepsPassword);
        if (c.keepsPassword) {
            EXPECT_EQ(settings->email(), "wren@kivo.example");
        }
    }
    // The error left here is that of the last case, the 401.
    ASSERT_TRUE(lastError.has_value());
    EXPECT_TRUE(lastError->isUnauthorized());
}

TEST_F(LoginManagerTest, ReAuthenticationRefusedAsUnauthorizedLogsOutBeforeReporting)
{
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::json(QJsonObject{}, 401)));
    // Both kinds of credentials are stored, so that the test can show the logout removing both.
    settings->setSessionToken("saved-token");
    settings->setPassword(kTestPassword);

    loginManager->loginUsingSavedCredentialsWithSuccess(success(), failure());
    ASSERT_TRUE(waitForLoginEnd());
    // No device and no session yet: logout resets at once, inside the failure's handling.
    EXPECT_EQ(eventsFrom("hangUpActiveCall"),
              (QStringList{"hangUpActiveCall", "setSession:null", "setDevice:null", "resetConversations",
                           "notification:KivoLoginManagerLogoutSuccessfulNotification loggingIn=0", "resetApp",
                           "loginDidFail:401", "failure:401"}));
    EXPECT_EQ(requestLines(), QStringList{"POST /v2/sessions"}) << "nothing to delete";
    EXPECT_TRUE(settings->sessionToken().isEmpty());
    EXPECT_TRUE(settings->password().isEmpty());
    EXPECT_FALSE(DravoModel::currentSessionHTTPCookie().has_value());
    EXPECT_FALSE(loginManager->isLoggingIn());
    EXPECT_FALSE(loginManager->isReAuthenticating());
}

TEST_F(LoginManagerTest, OtherFailuresKeepTheTokenForTheNextAttempt)
{
    struct Case {
        const char* name;
        bool reAuthenticating;
        QList<Response> answers;
        // Whether the session cookie, and the saved token along with it, is still there after the
        // failure.
        bool keepsCookie;
    };
    const QList<Response> lost{Response::dropped(), Response::dropped()}; // the retry is lost too
    // A lost connection says nothing about the token, so it is kept however the login was started.
    // After a 500 it depends on the caller: a re-authentication keeps it for another try, while a
    // login with a token just handed in gives it up.
    const Case cases[] = {
        {"re-authentication, 500", true, {Response::json(QJsonObject{}, 500)}, true},
        {"re-authentication, network", true, lost, true},
        {"token login, 500", false, {Response::json(QJsonObject{}, 500)}, false},
        {"token login, network", false, lost, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", c.answers));
        events.clear();
        // Stored anew in each round, as the third case ends without it.
        settings->setSessionToken("saved-token");

        if (c.reAuthenticating)
            loginManager->loginUsingSavedCredentialsWithSuccess(success(), failure());
        else
            loginManager->loginWithToken("saved-token", success(), failure());
        ASSERT_TRUE(waitForLoginEnd());
        EXPECT_TRUE(events.last().startsWith("failure:")) << events.join(", ").toStdString();
        // These failures are not a logout, so the application must not be reset.
        EXPECT_FALSE(events.contains("resetApp"));
        EXPECT_FALSE(loginManager->isLoggingIn());
        EXPECT_FALSE(loginManager->isReAuthenticating());
        EXPECT_EQ(DravoModel::currentSessionHTTPCookie().has_value(), c.keepsCookie);
        EXPECT_EQ(settings->sessionToken(), c.keepsCookie ? "saved-token" : "");
    }
}

TEST_F(LoginManagerTest, ALoginAskedForWhileOneRunsIsDropped)
{
    Response slow = Response::json(account.sessionJson());
    // An answer made by hand has to set the cookie itself; the manager takes the saved session
    // from it.
    slow.headers.insert("Set-Cookie", "_relay_session=" + account.sessionCookie + "; Path=/");
    // The delay keeps the first login under way while the four others are asked for.
    slow.delayMs = 300;
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", slow));
    settings->setSessionToken("saved-token");

    int dropped = 0;
    // Started first, so this is the login that runs. The four calls after it, one for each way of
    // signing in, must find it in progress.
    loginManager->loginWithEmail(account.email, kTestPassword, success(), failure());
    loginManager->loginWithEmail(
        account.email, kTestPassword, [&] { ++dropped; }, [&](const DravoModelError&) { ++dropped; });
    loginManager->loginWithToken(
        "saved-token", [&] { ++dropped; }, [&](const DravoModelError&) { ++dropped; });
    loginManager->loginWithSSOURL(
        QUrl("kivo://sso?token=t"), [&] { ++dropped; }, [&](const DravoModelError&) { ++dropped; });
    loginManager->loginUsingSavedCredentialsWithSuccess([&] { ++dropped; }, [&](const DravoModelError&) { ++dropped; });
    EXPECT_FALSE(loginManager->isReAuthenticating()) << "the password login is not a re-authentication";

    ASSERT_TRUE(waitForEvent("success")) << events.join(", ").toStdString();
    // Gives a request that was merely put off the time to arrive, so that the list below really
    // shows two and no more.
    settle();
    EXPECT_EQ(requestLines(), (QStringList{"POST /v2/sessions", "POST /profiles/101/osx_devices"}));
    // A dropped login calls neither of its blocks. A caller therefore cannot count on being told.
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(events.count("success"), 1);
}

TEST_F(LoginManagerTest, WithoutADeviceTokenTheLoginFails)
{
    UserDefaults::standardUserDefaults().setString(QStringLiteral(""), QStringLiteral("deviceTokenOverride"));
    ASSERT_TRUE(DravoDevice::sharedInstance()->deviceToken().isEmpty());

    // The session is granted by the service; the login fails only afterwards, when the device is
    // to be registered.
    loginManager->loginWithEmail(account.email, kTestPassword, success(), failure());
    ASSERT_TRUE(waitForLoginEnd());
    // The first event, the device cleared at the start, is left out. Code 1 is the manager's own
    // and no HTTP status, which is why the domain is checked as well.
    EXPECT_EQ(events.mid(1), (QStringList{"loginDidFail:1", "failure:1"}));
    ASSERT_TRUE(lastError && lastError->underlyingError());
    EXPECT_EQ(lastError->underlyingError()->domain(), KivoLoginManagerErrorDomain);
    EXPECT_EQ(requestLines(), QStringList{"POST /v2/sessions"}) << "no device is registered";
    EXPECT_FALSE(loginManager->isLoggingIn());
}

TEST_F(LoginManagerTest, SingleSignOnSetsTheSessionThenRegistersTheDevice)
{
    ASSERT_TRUE(account.addSingleSignOnRoutes(service()));
    // Stored beforehand to show that single sign-on removes it: the password plays no part in this
    // kind of login.
    settings->setPassword(kTestPassword);

    loginManager->loginWithSSOURL(QUrl("kivo://sso/callback?code=abc"), success(), failure());
    ASSERT_TRUE(waitForEvent("success")) << events.join(", ").toStdString();
    // Unlike a password login, the session arrives through setSession(), and no device is cleared
    // beforehand. From the device on, the order is the same.
    EXPECT_EQ(events,
              (QStringList{"setSession:SSOSession/101", "setDevice:OsxDevice/7", "loginDidSucceed",
                           "notification:KivoLoginManagerLoginSuccessfulNotification loggingIn=0", "success"}));
    EXPECT_EQ(requestLines(), (QStringList{"POST /sso_sessions", "POST /profiles/101/osx_devices"}));
    EXPECT_TRUE(settings->email().isEmpty());
    EXPECT_TRUE(settings->password().isEmpty());
}

TEST_F(LoginManagerTest, GuestJoinIsDecidedByTheMeetingOfTheAnswer)
{
    const QString ended = "This meeting has already been ended.";
    const QString inUse = "This Meeting ID is already in use. Please contact the meeting organizer.";
    const QString notStarted = "Your meeting will begin soon. Please try to join again in a few minutes.";
    // The guest's meeting as the service answers it: joinable or not, with or without a call, the
    // guest's own participation in that call with this status (none: not listed).
    auto answer = [this](std::optional<bool> joinable, bool withCall, const char* guestStatus) {
        // The account's session comes with a meeting and a running call, so the cases are made by
        // taking parts away or by replacing the call.
        QJsonObject session = account.guestSessionJson();
        if (!joinable) {
            session.remove("meeting");
        } else {
            QJsonObject meeting = session.value("meeting").toObject();
            meeting.insert("joinable?", *joinable);
            if (!withCall) {
                meeting.remove("call");
            } else if (guestStatus) {
                meeting.insert("call", account.guestCallJson(guestStatus));
            }
            // QJsonObject hands out copies, so the changed meeting has to be put back into the
            // session.
            session.insert("meeting", meeting);
        }
        return account.guestSessionAnswer(session);
    };
    struct Case {
        const char* name;
        Response answer;
        QString title;
        QString message;
    };
    // A guest who is already present or checked in means the ID is in use, whether or not the
    // meeting can be joined; an invited guest does not. Without that, a meeting that cannot be
    // joined has ended, and one that can but has no call yet has not started. The last two are
    // refused by the service itself.
    const Case cases[] = {
        {"no meeting", answer(std::nullopt, false, nullptr), "Meeting Ended", ended},
        {"ended, no call", answer(false, false, nullptr), "Meeting Ended", ended},
        {"ended, guest present", answer(false, true, "present"), "ID in Use", inUse},
        {"ended, guest invited", answer(false, true, "invited"), "Meeting Ended", ended},
        {"not started", answer(true, false, nullptr), "Meeting Has Not Started", notStarted},
        {"guest checked in", answer(true, true, "checked_in"), "ID in Use", inUse},
        {"no such meeting", Response::json(QJsonObject{}, 404), "Invalid Meeting ID",
         "Check the Meeting ID and try again."},
        {"locked", Response::json(errorBody("meeting", 4001), 422), "Meeting Locked",
         "The host has locked this meeting. Try again after it has been unlocked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The route added below must be the only one for the guest's session, with no answer left
        // from the case before.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/anonymous_sessions", c.answer));

        std::optional<QStringList> refused;
        std::optional<DravoModelError> error;
        loginManager->createAnonymousSessionWithPasscode(
            "123456789", "Wren Calloway", [](const std::shared_ptr<AnonymousSession>&) { ADD_FAILURE() << "joined"; },
            [&](const DravoModelError& e, const QString& title, const QString& message) {
                refused = QStringList{title, message};
                error = e;
            });
        ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }));
        EXPECT_EQ(*refused, (QStringList{c.title, c.message}));
        // A refusal after the save is an empty error; the guest's cookie is gone either way.
        EXPECT_EQ(error->underlyingError().has_value(), c.answer.status >= 400);
        EXPECT_FALSE(DravoModel::currentSessionHTTPCookie().has_value());
        EXPECT_FALSE(Session::currentSession());
        EXPECT_FALSE(loginManager->anonymousSession());
    }

    // Any other failure: no title, the error's own message.
    ASSERT_TRUE(service().addRoute("POST", "/anonymous_sessions", Response::json(QJsonObject{}, 500)));
    std::optional<QStringList> refused;
    DravoModelError reported;
    loginManager->createAnonymousSessionWithPasscode(
        "1", "G", nullptr, [&](const DravoModelError& e, const QString& title, const QString& message) {
            refused = QStringList{title, message};
            reported = e;
        });
    ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }));
    // Null and not just empty, so that a caller can tell that there is no title to show.
    EXPECT_TRUE((*refused)[0].isNull());
    EXPECT_EQ((*refused)[1], reported.errorMessage());
}

TEST_F(LoginManagerTest, AcceptedGuestTakesTheGuestSessionAndLeavesIt)
{
    // The default answer: a joinable meeting whose call lists the guest as invited.
    ASSERT_TRUE(account.addGuestRoutes(service()));

    std::shared_ptr<AnonymousSession> joined;
    loginManager->createAnonymousSessionWithPasscode(
        "123456789", "Wren Calloway", [&](const std::shared_ptr<AnonymousSession>& session) { joined = session; },
        [](const DravoModelError&, const QString& title, const QString&) { ADD_FAILURE() << title.toStdString(); });
    ASSERT_TRUE(waitUntil([&] { return joined != nullptr; }));

    EXPECT_EQ(loginManager->anonymousSession(), joined);
    // The guest keeps the meeting of the answer, with its running call.
    ASSERT_TRUE(joined->meeting() && joined->meeting()->call());
    EXPECT_EQ(joined->meeting()->call()->modelId(), account.guestCallId);
    // The call must point back to the very meeting object the session holds, not to a second copy
    // of it.
    EXPECT_EQ(joined->meeting()->call()->meeting(), joined->meeting());
    EXPECT_EQ(loginManager->session(), joined->principal());
    EXPECT_TRUE(Session::currentSessionIsAnonymous());
    // A guest has a session and a device but does not count as logged in, and leaves through
    // logoutAnonymousSession() and not logout().
    EXPECT_FALSE(loginManager->isLoggedIn());
    EXPECT_FALSE(loginManager->canLogout());
    ASSERT_TRUE(loginManager->device());
    // The push channel is aimed at the relay named by the guest's device. The empty event list
    // below shows that this does not pass through the overridden setDevice().
    EXPECT_EQ(Juggernaut::sharedInstance()->urlComponents()->toString(),
              loginManager->device()->juggernautURLComponents().toString());
    EXPECT_TRUE(events.isEmpty()) << "no hooks, no notifications: " << events.join(", ").toStdString();

    loginManager->logoutAnonymousSession();
    // The guest, the device and the current session are gone when the call returns; the DELETE
    // reaches the service later. It is the second request, after the one that created the session.
    EXPECT_FALSE(loginManager->anonymousSession());
    EXPECT_FALSE(loginManager->device());
    EXPECT_FALSE(Session::currentSession());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(requestLines().last(), "DELETE /anonymous_sessions/55");
}

TEST_F(LoginManagerTest, LogoutDisablesTheDeviceDeletesTheSessionResetsAndStaysDisconnected)
{
    signIn();
    // The profile manager follows the device and someone's presence, as the application has it.
    const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance();
    // ProfileManager is shared by the process and keeps a device and channels of its own, so the
    // reset has to clear it separately from the login manager.
    profiles->setDevice(loginManager->device());
    profiles->subscribePresenceChannel("presence-77");
    ASSERT_TRUE(Juggernaut::sharedInstance()->channelNames().contains("presence-77"));
    // The connection is lost and a new one is under way when the user signs out; the relay holds
    // its answer back.
    ASSERT_TRUE(s_relay->configure({{"handshakeDelay", 600000}}));
    // The number of handshakes so far is also the index of the next one. It is used below to find
    // the attempt that starts after the drop.
    const qsizetype handshakes = s_relay->handshakes().size();
    const qsizetype upgrades = s_relay->upgrades().size();
    ASSERT_TRUE(s_relay->drop(Juggernaut::sharedInstance()->sessionId()));
    // The logout must not begin before the new attempt has reached the relay, or there would be
    // nothing under way to give up.
    ASSERT_TRUE(waitUntil([&] { return s_relay->handshakes().size() == handshakes + 1; }));
    events.clear();
    // Marks where the sign-in's requests end, so that only those of the logout are compared.
    const qsizetype signInRequests = service().requests().size();

    loginManager->logout();
    ASSERT_TRUE(waitForEvent("resetApp")) << events.join(", ").toStdString();
    // The call is hung up and the device dropped at the start. From setSession:null on it is the
    // common reset, which clears the device again and so accounts for the second setDevice:null.
    EXPECT_EQ(
        events,
        (QStringList{"hangUpActiveCall", "setDevice:null", "setSession:null", "setDevice:null", "resetConversations",
                     "notification:KivoLoginManagerLogoutSuccessfulNotification loggingIn=0", "resetApp"}));
    const QList<FakeRestService::Request> requests = service().requests().mid(signInRequests);
    // The device is disabled first, while the session still exists, and only then is the session
    // deleted.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "PUT /profiles/101/osx_devices/7");
    EXPECT_EQ(requests[0].json.toObject().value("osx_device").toObject().value("enabled"), false);
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "DELETE /v2/sessions/101");

    EXPECT_FALSE(loginManager->isLoggedIn());
    EXPECT_FALSE(loginManager->device());
    // The reset left the presence channel and the old device.
    EXPECT_TRUE(profiles->profilePresenceUpdates().isEmpty());
    EXPECT_FALSE(profiles->device());
    EXPECT_FALSE(Juggernaut::sharedInstance()->channelNames().contains("presence-77"));
    EXPECT_TRUE(settings->password().isEmpty());
    EXPECT_TRUE(settings->sessionToken().isEmpty());
    EXPECT_FALSE(DravoModel::currentSessionHTTPCookie().has_value());

    // No connection comes back: the attempt under way was given up.
    ASSERT_TRUE(waitUntil([&] { return !s_relay->handshakes().at(handshakes).toObject().value("answer").isNull(); }));
    EXPECT_EQ(s_relay->handshakes().at(handshakes).toObject().value("answer").toString(), "given up");
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(Juggernaut::sharedInstance()->isActive());
    // Neither another handshake nor an upgrade may follow: giving up the attempt must not set off
    // a reconnection.
    EXPECT_EQ(s_relay->handshakes().size(), handshakes + 1);
    EXPECT_EQ(s_relay->upgrades().size(), upgrades);
    EXPECT_NE(KivoConnectivityManager::sharedInstance()->state(), 3u);
}

TEST_F(LoginManagerTest, SignOutDuringACallHangsUpFirst)
{
    // Stands in for the audio and must be in place before the call joins. The test itself plays
    // the audio client and reports its states.
    ScopedCallMedia media;
    ASSERT_TRUE(Call::init());
    signIn();
    const auto call =
        Call::modelWithDictionary({{"id", 4711}, {"channel", "/calls/4711"}, {"host", "audio3.kivo.example:5000"}});
    call->join();
    // The call asks for audio first, and counts as joined only after the double has reported the
    // connection.
    ASSERT_TRUE(waitUntil([&] { return !media.audio->starts.isEmpty(); }));
    media.audio->report(kAudioClientStateConnected);
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }));
    // Waits until the relay knows the call's channel, so that its absence after the logout is the
    // work of hanging up and not of a subscription that never happened.
    ASSERT_TRUE(waitUntil([&] {
        return s_relay->client(Juggernaut::sharedInstance()->sessionId())
            .value("channels")
            .toArray()
            .contains("/calls/4711");
    }));
    events.clear();

    loginManager->logout();
    // Checked without waiting: logout() itself moves the call to leaving before it returns.
    EXPECT_EQ(call->state(), kCallStateLeaving);
    ASSERT_TRUE(waitForEvent("resetApp")) << events.join(", ").toStdString();
    // "call leaving" stands before "setDevice:null", so the call is already on its way out when
    // the device, and with it the push channel's owner, is dropped.
    EXPECT_EQ(events.mid(0, 3), (QStringList{"hangUpActiveCall", "call leaving", "setDevice:null"}));
    // The audio session stops on the audio work queue.
    ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("stop=").isEmpty(); }));
    EXPECT_EQ(media.audio->entries("stop="), QStringList{"stop=0"});
    EXPECT_FALSE(Juggernaut::sharedInstance()->channelNames().contains("/calls/4711"));
    // The active call is shared by the process; cleared here so that the next test does not hang
    // it up at its logout.
    Call::setActiveCall(nullptr);
}

TEST_F(LoginManagerTest, LogoutWithoutDeviceDeletesTheSessionAndWithNeitherResetsAtOnce)
{
    // The signed-in user's local archive, left by an earlier run.
    const QString archive = DravoCoreDataManager::storeFilePath();
    ASSERT_TRUE(makePrivateDirectoryPath(QFileInfo(archive).absolutePath()));
    QFile stored(archive);
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly) && stored.write("earlier conversations") > 0);
    // Closing writes the content out, so a real file is on disk for the logout to remove.
    stored.close();

    auto session = Session::initWithId(101);
    // A session alone, with no device, skips the step that disables the device: the DELETE is the
    // first and only request.
    Session::setCurrentSession(session);
    loginManager->logout();
    EXPECT_FALSE(events.contains("resetApp")) << "waits for the DELETE";
    ASSERT_TRUE(waitForEvent("resetApp"));
    EXPECT_EQ(requestLines(), QStringList{"DELETE /v2/sessions/101"});
    // Waited for, as the file may disappear a little after resetApp.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(archive); })) << "the archive goes with the user";

    events.clear();
    // With neither session nor device there is no answer to wait for, so the whole reset happens
    // inside the call and is checked right after it.
    loginManager->logout();
    EXPECT_TRUE(events.contains("resetApp")) << events.join(", ").toStdString();
}

TEST_F(LoginManagerTest, A403ResetsAtOnceClearsTheLoginFlagsAndLetsTheNextLoginRun)
{
    // The session is granted and the 403 comes one step later, from the device's registration, so
    // the reset strikes in the middle of a login.
    ASSERT_TRUE(service().addRoute("POST", "/profiles/101/osx_devices", Response::json(errorBody("base", 3004), 403)));
    settings->setSessionToken("saved-token");

    loginManager->loginUsingSavedCredentialsWithSuccess(success(), failure());
    ASSERT_TRUE(waitForEvent("resetApp")) << events.join(", ").toStdString();
    // No events are compared before this one. From here on the reset runs in the same order as
    // after a logout.
    EXPECT_EQ(eventsFrom("setSession:null"),
              (QStringList{"setSession:null", "setDevice:null", "resetConversations",
                           "notification:KivoLoginManagerLogoutSuccessfulNotification loggingIn=0", "resetApp"}));
    EXPECT_FALSE(loginManager->isLoggingIn());
    EXPECT_FALSE(loginManager->isReAuthenticating());
    EXPECT_FALSE(loginManager->session());
    settle();
    EXPECT_EQ(requestLines(), (QStringList{"POST /v2/sessions", "POST /profiles/101/osx_devices"}))
        << "the reset asks nothing of the service";
    // The reset takes the place of an outcome: the login that was under way calls neither of its
    // blocks. Its flags must still be cleared, or the next login would be dropped as a second one.
    EXPECT_FALSE(events.contains("success") || events.contains("failure:403"));

    // Brings back the good answers, in particular for the device's registration, which was refused
    // until now.
    ASSERT_TRUE(account.addSignInRoutes(service()));
    events.clear();
    signIn();
    EXPECT_TRUE(loginManager->isLoggedIn());
}

TEST_F(LoginManagerTest, ASupersededDeviceIsDisabledWhenItsSaveEnds)
{
    Session::setCurrentSession(Session::initWithId(101));
    Response slow = Response::json(account.deviceJson());
    // The first save is answered 200 ms late and the second at once, so the second device is
    // already in place when the first save ends.
    slow.delayMs = 200;
    ASSERT_TRUE(service().addRoute("POST", "/profiles/101/osx_devices", {slow, Response::json(account.deviceJson())}));

    int firstSucceeded = 0;
    LogCapture log;
    loginManager->createDeviceWithSuccess([&] { ++firstSucceeded; }, failure());
    loginManager->createDeviceWithSuccess(success(), failure());
    ASSERT_TRUE(waitUntil([&] { return firstSucceeded == 1 && events.contains("success"); }));
    settle();
    // The PUT disables the first device. Both answers carry the id 7, so the path alone does not
    // tell the two apart; the log line does name the record being disabled.
    EXPECT_EQ(requestLines(),
              (QStringList{"POST /profiles/101/osx_devices", "POST /profiles/101/osx_devices",
                           "PUT /profiles/101/osx_devices/7"}));
    EXPECT_EQ(log.count(log::Level::Info, "disabling device OsxDevice/7 with token "), 1);
    // Both callers hear of their success, but the application's hook runs for one device only, not
    // for the superseded one.
    EXPECT_EQ(events.count("loginDidSucceed"), 1);
}

} // namespace kivo_login_manager_test
} // namespace kivo::test
