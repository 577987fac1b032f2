// Sessions against the fake REST service: signing in, the current session and the locale, the
// password check, single sign-on and the guest session.

#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/SSOSession.h"
#include "common/Models/Rest/HTTPClient.h"
#include "common/Utilities/DravoDevice.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/core/LoopbackServer.h"

#include <QUrlQuery>

namespace kivo::test {
namespace session_test {

using namespace std::chrono_literals;

class SessionTest : public AccountRecordTest { };

TEST_F(SessionTest, SignInSendsTheClientAndTakesTheProfileAtTheRoot)
{
    ASSERT_TRUE(account.addSignInRoutes(service()));
    auto session = std::make_shared<Session>();
    session->setEmail(account.email);
    SaveOutcome outcome;
    session->saveWithSuccess(outcome.success(), outcome.failure());
    // Waits for either callback, so a refused sign-in fails on the next line instead of using up
    // the whole time-out.
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);

    const FakeRestService::Request request = service().requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v2/sessions");
    // The whole body is compared, so a missing field and an unexpected extra one both fail.
    EXPECT_EQ(request.json.toObject(),
              (QJsonObject{{"client_static_id", "static-id-1"},
                           {"client_type", "OsxDevice"},
                           {"email", account.email},
                           {"privacy_mask", 0}}));

    // The whole answer is the profile.
    EXPECT_EQ(session->profileId(), account.profileId);
    EXPECT_EQ(session->fullName(), account.fullName);
    EXPECT_TRUE(session->hasFeature("vqe_audio_feature"));
    EXPECT_TRUE(session->hasMessagingPermission());
    EXPECT_FALSE(session->hasContactsPermission());
    // A signed-in session is its own profile: the accessor returns the same object, not a copy.
    EXPECT_EQ(session->profile(), session);
    EXPECT_TRUE(session->isPushEnabled());
    const QString deviceToken = DravoDevice::sharedInstance()->deviceToken();
    EXPECT_EQ(session->xmppResource(), deviceToken);
    // The address is built from the profile id, the chat host and the device token as resource, so
    // it ends in the same value that xmppResource returns.
    EXPECT_EQ(session->jid(), "101@chat.kivo.example/" + deviceToken);
    // The answer's session cookie is the saved session.
    EXPECT_EQ(settings->sessionToken(), account.sessionCookie);

    // Signing out deletes the session by its id.
    session->deleteModel();
    // The sign-in was the first request, so the delete is the second.
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(service().requests().last().method, "DELETE");
    EXPECT_EQ(service().requests().last().path, "/v2/sessions/101");
}

TEST_F(SessionTest, CurrentSessionSetsLocaleAndFeatureFlaggedSettings)
{
    // With no stored choice and the setting switched off by hand, the later value of true can only
    // come from making the session current.
    UserDefaults::standardUserDefaults().removeObjectForKey(kUseAuvpAudioKey);
    settings->setUseVqeAudio(false);
    EXPECT_FALSE(Session::currentSession());
    EXPECT_FALSE(Session::currentSessionIsAnonymous());

    const auto session = Session::modelWithDictionary(account.sessionJson());
    Session::setCurrentSession(session);
    EXPECT_EQ(Session::currentSession(), session);
    EXPECT_EQ(Session::currentProfile(), session);
    // The settings locale follows the id of whoever is current: 101 for the account, 901 for the
    // guest below, and 0 once nobody is signed in.
    EXPECT_EQ(settings->locale(), 101);
    EXPECT_FALSE(Session::currentSessionIsAnonymous());
    // The account may choose the voice processing, and has not: it is on.
    EXPECT_TRUE(settings->useVqeAudio());

    const auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(901);
    Session::setCurrentSession(guest);
    EXPECT_TRUE(Session::currentSessionIsAnonymous());
    EXPECT_EQ(settings->locale(), 901);

    // Passing null clears the current session, and having no session does not count as being
    // anonymous.
    Session::setCurrentSession(nullptr);
    EXPECT_FALSE(Session::currentSession());
    EXPECT_FALSE(Session::currentSessionIsAnonymous());
    EXPECT_EQ(settings->locale(), 0);
}

TEST_F(SessionTest, SessionTakesTheValuesOfASessionOnly)
{
    const auto session = Session::modelWithDictionary(account.sessionJson());
    // All three records below are built from this one dictionary, so only their type decides
    // whether the update is taken.
    QJsonObject renamed = account.sessionJson();
    renamed.insert("full_name", "Mira King");
    renamed.insert("lock_version", 4);

    LogCapture log;
    // A refused update returns false, logs one error naming both types and leaves the values
    // alone. Even a plain Profile is turned away.
    EXPECT_FALSE(session->updateModelPropertiesWithModel(*SSOSession::modelWithDictionary(renamed)));
    EXPECT_FALSE(session->updateModelPropertiesWithModel(*Profile::modelWithDictionary(renamed)));
    EXPECT_EQ(session->fullName(), account.fullName);
    EXPECT_EQ(
        log.count(log::Level::Error, "Attempted to update a Session object with the properties of a SSOSession object"),
        1);
    EXPECT_EQ(
        log.count(log::Level::Error, "Attempted to update a Session object with the properties of a Profile object"),
        1);

    EXPECT_TRUE(session->updateModelPropertiesWithModel(*Session::modelWithDictionary(renamed)));
    EXPECT_EQ(session->fullName(), "Mira King");
}

// What one password check heard.
struct Heard {
    // Calls are counted rather than flagged, so a callback that runs twice can be noticed.
    int calls = 0;
    bool verified = false;
    QByteArray body;
};

// Starts the check and returns at once, for tests that must act while it is still running. The
// callback shares ownership of the result, so an answer that comes after the caller has let go
// still writes to live memory.
std::shared_ptr<Heard> startVerify(const QString& password)
{
    auto heard = std::make_shared<Heard>();
    Session::verifyPassword(password, [heard](bool verified, const QByteArray& body) {
        ++heard->calls;
        heard->verified = verified;
        heard->body = body;
    });
    return heard;
}

// Starts the check and waits for its first answer. If none comes, the expectation fails but the
// untouched result is still returned, with no calls and not verified.
std::shared_ptr<Heard> verify(const QString& password)
{
    const auto heard = startVerify(password);
    EXPECT_TRUE(waitUntil([heard] { return heard->calls > 0; }));
    return heard;
}

// Points the settings store's relay at another port for the life of the object.
class RelayPort {
public:
    // The old port is read in the initializer list, before the body overwrites it; the destructor
    // could not restore it otherwise.
    RelayPort(const std::shared_ptr<DravoSettings>& settings, uint16_t port)
        : m_settings(settings), m_saved(settings->relayHostPort())
    {
        settings->setRelayHostPort(port);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed assertion.
    ~RelayPort() { m_settings->setRelayHostPort(m_saved); }

private:
    std::shared_ptr<DravoSettings> m_settings;
    qint64 m_saved;
};

TEST_F(SessionTest, VerifyPasswordAcceptsOnlyAnAnswerThatTakesTheCredentials)
{
    const QJsonObject refused{{"error", "Invalid email or password"}};
    Response accepted = Response::json(account.sessionJson());
    accepted.headers.insert("Set-Cookie", "_relay_session=from-verify; Path=/");
    // The answers are served in order: the 401 goes to the first check and the accepted session to
    // the second, so the order of the two calls below matters.
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", {Response::json(refused, 401), accepted}));
    // The token is put both in the settings and in the model layer, because a cookie taken over by
    // mistake could show up in either place.
    settings->setSessionToken("token-before");
    DravoModel::setCurrentSessionCookie("token-before");

    const auto wrong = verify("wrong-password");
    EXPECT_FALSE(wrong->verified) << "a refusal must not verify the password";
    // The callback gets the body of a refusal too, so the caller can read the service's error from
    // it.
    EXPECT_EQ(QJsonDocument::fromJson(wrong->body).object(), refused);

    const auto right = verify("right-password");
    EXPECT_TRUE(right->verified);
    EXPECT_EQ(right->calls, 1);

    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    // Basic authorization is the base64 form of the email, a colon and the password. The email
    // comes from the settings, since verifyPassword is given only the password.
    EXPECT_EQ(requests[0].header("authorization"),
              "Basic " + QByteArray("mira@kivo.example:wrong-password").toBase64());
    EXPECT_EQ(requests[1].header("authorization"),
              "Basic " + QByteArray("mira@kivo.example:right-password").toBase64());
    EXPECT_TRUE(requests[0].body.isEmpty());
    for (const FakeRestService::Request& request : requests)
        EXPECT_TRUE(request.header("cookie").isEmpty()) << "no cookie goes with the check";
    // Nor does its answer's cookie become the session.
    EXPECT_EQ(DravoModel::currentSessionCookie(), "token-before");
    EXPECT_EQ(settings->sessionToken(), "token-before");
}

TEST_F(SessionTest, APasswordBeyondAsciiIsCheckedInTheUtf8ItSignsInWith)
{
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::json(account.sessionJson())));
    // The password mixes letters that Latin-1 has with a Greek letter and a symbol outside the
    // 16-bit range, which Latin-1 cannot hold. A conversion through Latin-1 would therefore change
    // the bytes compared below.
    const QString password = QStringLiteral("p\u00e4ss w\u00f6rd \u03a9 \U0001F511");

    EXPECT_TRUE(verify(password)->verified);

    const QList<FakeRestService::Request> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray header = requests[0].header("authorization").toLatin1();
    ASSERT_TRUE(header.startsWith("Basic ")) << header.toStdString();
    // Skips the six characters of "Basic " and decodes the rest.
    EXPECT_EQ(QByteArray::fromBase64(header.mid(6)), (settings->email() + ":").toUtf8() + password.toUtf8());
    // The very header the REST client signs in with.
    HTTPClient signIn;
    signIn.setAuthorizationHeaderWithUsername(settings->email(), password);
    // The check and the real sign-in must encode alike, or a correct password could be refused by
    // one and accepted by the other.
    EXPECT_EQ(signIn.defaultValueForHeader("Authorization").toLatin1(), header);
}

TEST_F(SessionTest, VerifyPasswordRefusesWhatIsNoWholeAnswerOfTheServiceItself)
{
    // Another origin that would accept anything; the credentials must never reach it.
    std::atomic<int> elsewhereHeard{0};
    // This server answers 200 with an empty object to whoever connects. Only requests that carry
    // the credentials are counted, so following a redirect without them would not raise the count.
    loopback::Server elsewhere([&](int fd) {
        if (loopback::readUntil(fd, "\r\n\r\n").find("Authorization") != std::string::npos)
            ++elsewhereHeard;
        loopback::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    });
    const std::string elsewhereUrl = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/v2/sessions";

    // Each answer must leave the password unverified. The second one has a good status but
    // promises 1000 bytes and sends only the start of an object. Both redirect codes are tried
    // because clients treat them differently: 307 keeps the method, while 302 often turns a POST
    // into a GET.
    const struct {
        const char* name;
        std::string answer; // empty: the connection closes unanswered
    } cases[] = {
        {"no answer", ""},
        {"answer cut short",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"id\":"},
        {"redirect to another host (307)",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhereUrl + "\r\nContent-Length: 0\r\n\r\n"},
        {"redirect to another host (302)",
         "HTTP/1.1 302 Found\r\nLocation: " + elsewhereUrl + "\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every connection, also a resend of the network layer, gets the same treatment.
        loopback::Server peer(
            [&](int fd) {
                // Returning without writing is what produces the "no answer" case.
                if (loopback::readUntil(fd, "\r\n\r\n").empty() || c.answer.empty())
                    return;
                loopback::writeAll(fd, c.answer);
                loopback::pause();
            },
            4);
        // Declared after the server, so it is destroyed first: the settings have their old port
        // back before the server goes away.
        const RelayPort relay(settings, peer.port());
        const auto heard = verify("right-password");
        // Exactly one callback is expected even when the connection breaks or the network layer
        // sends the request again.
        EXPECT_EQ(heard->calls, 1);
        EXPECT_FALSE(heard->verified);
    }
    // Checked after the loop, so one count covers both redirect cases.
    EXPECT_EQ(elsewhereHeard, 0) << "the credentials went to another host";
}

TEST_F(SessionTest, VerifyPasswordGivesUpOnAStalledOrTricklingServer)
{
    // A silent server can be caught by an idle time-out, but one that keeps sending restarts such
    // a timer with every byte. The second case therefore needs a bound on the whole check.
    const struct {
        const char* name;
        bool trickle;
    } cases[] = {{"stalls after the request", false}, {"trickles a byte at a time", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loopback::Server peer([&](int fd) {
            if (loopback::readUntil(fd, "\r\n\r\n").empty())
                return;
            if (!c.trickle) {
                // Holds the connection open without a reply until the client closes it, for at
                // most 15 seconds of real time.
                loopback::waitForClose(fd, 15'000);
                return;
            }
            // The promised length is far above the 1500 bytes the loop can send, so the answer can
            // never complete and be taken as whole. The loop also ends when a write fails, which
            // is how it notices that the client has gone.
            loopback::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            // A byte every few milliseconds until the client gives up (or the peer's own bound).
            for (int i = 0; i < 1500 && loopback::writeAll(fd, " "); ++i)
                loopback::pause(10);
        });
        const RelayPort relay(settings, peer.port());
        // Uses startVerify because verify would block here, and the test clock has to be moved
        // while the check is running.
        const auto heard = startVerify("right-password");
        // Test time runs ahead in steps shorter than the idle time-out while the bytes arrive;
        // far beyond any sensible bound the check must have given up.
        for (int step = 0; step < 60 && heard->calls == 0; ++step) {
            waitUntil([heard] { return heard->calls > 0; }, 50ms);
            clock->advance(10s);
        }
        // One last wait covers a callback that the final clock step set off.
        EXPECT_TRUE(waitUntil([heard] { return heard->calls > 0; }, 2s));
        EXPECT_FALSE(heard->verified);
    }
}

TEST_F(SessionTest, SingleSignOnAddressEncodesTheDomainAndRemembersIt)
{
    // Clears a domain remembered earlier, so that the empty suggestion below is really the
    // starting state.
    UserDefaults::standardUserDefaults().removeObjectForKey(kSSODomainSuggestionKey);
    EXPECT_EQ(SSOSession::suggestedDomain(), "");

    const struct {
        QString domain;
        QString encoded;
    } cases[] = {
        {"acme.example", "acme.example"},
        {"acme corp&idpid=evil#x", "acme%20corp%26idpid%3Devil%23x"},
        {QString::fromUtf8("b\xc3\xbcro/../x"), "b%C3%BCro%2F..%2Fx"},
    };
    for (const auto& c : cases) {
        const QUrl url = SSOSession::SSOURLForDomain(c.domain);
        // Reserved characters must be escaped inside the value. In the second case a bare & would
        // begin another idpid parameter and a bare # would cut the query short, so they have to
        // appear as %26 and %23.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded),
                  settings->relayBaseURL() + "/sso_sessions/discovery?provider=pingidentity&idpid=" + c.encoded);
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("idpid", QUrl::FullyDecoded), c.domain);
        // Two items, provider and idpid, prove that nothing in the domain has split off into a
        // parameter of its own.
        EXPECT_EQ(query.queryItems().size(), 2);
        // Building the address is also what stores the suggestion; no separate call is made.
        EXPECT_EQ(SSOSession::suggestedDomain(), c.domain);
    }
}

TEST_F(SessionTest, SingleSignOnSavePostsTheReturnedQueryAndKeepsTheCookie)
{
    ASSERT_TRUE(account.addSingleSignOnRoutes(service()));
    auto session = std::make_shared<SSOSession>();
    session->setURL(QUrl("kivo://sso/callback?token=a%2Bb%26c&state=s1"));
    int successes = 0;
    std::shared_ptr<SSOSession> saved;
    session->saveWithSuccess(
        [&](const std::shared_ptr<SSOSession>& record) {
            ++successes;
            saved = record;
        },
        [](const DravoModelError&) { ADD_FAILURE() << "single sign-on failed"; });
    ASSERT_TRUE(waitUntil([&] { return successes > 0; }));

    const FakeRestService::Request request = service().requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/sso_sessions");
    // The callback's query is decoded once and encoded again for the request: a%2Bb%26c stands for
    // a+b&c. Sent on unescaped, the & would split the token and the + could be read as a space.
    EXPECT_EQ(request.query, (QJsonObject{{"token", "a+b&c"}, {"state", "s1"}}));
    // The success callback returns the very record that was saved, now filled with the profile.
    EXPECT_EQ(saved, session);
    EXPECT_EQ(session->profileId(), account.profileId);
    EXPECT_EQ(session->email(), account.email);
    EXPECT_EQ(settings->sessionToken(), account.sessionCookie);
}

TEST_F(SessionTest, SingleSignOnSaveMakesOneAttemptAndReportsA403)
{
    const QJsonObject suspended{{"errors", QJsonObject{{"base", QJsonArray{QJsonObject{{"code", 3004}}}}}}};
    // The first attempt has its connection dropped and the second gets the 403, so each pass of
    // the loop below meets a different failure.
    ASSERT_TRUE(service().addRoute("POST", "/sso_sessions", {Response::dropped(), Response::json(suspended, 403)}));
    int notified = 0;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        KivoNotificationDravoModel403Response, nullptr, nullptr, [&notified](const Notification&) { ++notified; });

    LogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto session = std::make_shared<SSOSession>();
        session->setURL(QUrl("kivo://sso/callback?token=t"));
        std::optional<DravoModelError> failed;
        session->saveWithSuccess([](const std::shared_ptr<SSOSession>&) { ADD_FAILURE() << "saved"; },
                                 [&](const DravoModelError& error) { failed = error; });
        ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
        clock->advance(5s); // a retry would fall due here
        settle();
        // After the first pass one request is expected and after the second two; a hidden retry
        // would also use up the 403 meant for the second pass.
        EXPECT_EQ(service().requests().size(), attempt + 1) << "one attempt only";
        // Only the second pass has an HTTP answer to examine, as the first ended without one.
        if (attempt == 1) {
            EXPECT_TRUE(failed->isHTTPForbidden());
            EXPECT_TRUE(failed->isAccountSuspendedError());
        }
    }
    EXPECT_EQ(notified, 0) << "the 403 rule does not take a single sign-on";
    // Both failures are logged, the dropped connection as well as the 403.
    EXPECT_EQ(log.count(log::Level::Error, "error requesting SSO session: "), 2);
    // The observer holds a reference to the local counter, so it has to be removed before that
    // counter goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SessionTest, GuestSessionSendsPasscodeAndNameAndNeverKeepsItsCookie)
{
    ASSERT_TRUE(account.addGuestRoutes(service()));
    // A token that is already stored makes it visible if the guest's sign-in overwrites it.
    settings->setSessionToken("token-before");
    DravoModel::setCurrentSessionCookie("token-before");

    const auto guest = AnonymousSession::initWithPasscode("123456789", "Wren Calloway");
    SaveOutcome outcome;
    guest->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() > 0; }));
    ASSERT_EQ(outcome.successes, 1);

    EXPECT_EQ(service().requests().last().path, "/anonymous_sessions");
    EXPECT_EQ(
        lastBody(),
        (QJsonObject{{"anonymous_session", QJsonObject{{"passcode", "123456789"}, {"full_name", "Wren Calloway"}}}}));
    ASSERT_TRUE(guest->principal());
    EXPECT_EQ(guest->principal()->profileId(), account.guestProfileId);
    // The answer leaves this path out, so the value is the default, and the device's address below
    // is built on it.
    EXPECT_EQ(guest->juggernautUri(), "/socket.io") << "unset in the answer";
    EXPECT_FALSE(guest->isPushEnabled());

    const std::shared_ptr<Device> device = guest->device();
    EXPECT_TRUE(device->isNew());
    // The device's address joins the host, the default path and the session uuid from the answer,
    // so a guest's device has it while still being new.
    EXPECT_EQ(device->juggernautURLComponents().toString(),
              "http://127.0.0.1:8080/socket.io?session_uuid=" + account.relaySessionUuid);

    EXPECT_EQ(settings->sessionToken(), "token-before") << "the guest's cookie is not the saved session";

    guest->deleteModel();
    // The guest's sign-in was request one and the delete is request two, sent to the guest path
    // rather than the one for accounts.
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(service().requests().last().method, "DELETE");
    EXPECT_EQ(service().requests().last().path, "/anonymous_sessions/55");
}

} // namespace session_test
} // namespace kivo::test
