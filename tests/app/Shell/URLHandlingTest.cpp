// The "kivo" URLs: how strictly they are read, and what the delegate does with each in each state
// of the application, with meeting IDs answered by the fake REST service.

#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoURLRequest.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace url_handling_test {

using Kind = KivoURLRequest::Kind;

TEST(KivoURLRequestTest, OnlyTheTwoKnownFormsAreActedOn)
{
    const struct {
        const char* url;
        Kind kind;
        const char* meetingId;
    } cases[] = {
        {"kivo://meeting?pin=5550123", Kind::JoinMeeting, "5550123"},
        {"kivo://meeting/?pin=5550123&other=1", Kind::JoinMeeting, "5550123"},
        {"kivo://meeting?pin=111&pin=222", Kind::JoinMeeting, "222"},
        {"kivo://meeting?pin=55%2050", Kind::JoinMeeting, "55 50"},
        {"kivo://sso_session?code=abc&state=x", Kind::SingleSignOn, ""},
        {"kivo://meeting", Kind::MissingPin, ""},
        {"kivo://meeting?name=x", Kind::MissingPin, ""},
        {"kivo://meeting?pin=", Kind::MissingPin, ""},
        {"kivo://calendar?pin=1", Kind::UnknownHost, ""},
        {"kivo://Meeting?pin=1", Kind::UnknownHost, ""},
        {"kivo://meeting/join?pin=1", Kind::UnknownHost, ""},
        {"kivo://meeting:8080?pin=1", Kind::UnknownHost, ""},
        {"kivo://user@meeting?pin=1", Kind::UnknownHost, ""},
        {"kivo://meeting?pin=1#frag", Kind::UnknownHost, ""},
        {"KIVO://meeting?pin=1", Kind::Ignored, ""},
        {"https://meeting?pin=1", Kind::Ignored, ""},
        {"not a url at all", Kind::Ignored, ""},
        {"", Kind::Ignored, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const KivoURLRequest request = parseKivoURL(QString::fromUtf8(c.url));
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.meetingId, QString::fromUtf8(c.meetingId));
    }
}

TEST(KivoURLRequestTest, WhatIsNotActedOnLeavesOneLineWithSchemeAndHostOnly)
{
    const struct {
        const char* url;
        log::Level level;
        const char* line;
        const char* secret; // never in the log
    } links[] = {
        {"kivo://meeting?name=x-secret", log::Level::Warning, "no PIN in kivo url kivo://meeting", "x-secret"},
        {"kivo://calendar?x=%0A[ERROR] forged", log::Level::Info, "received unknown URL request kivo://calendar",
         "forged"},
        {"kivo://sso_session/next?code=sign-on-code", log::Level::Info,
         "received unknown URL request kivo://sso_session", "sign-on-code"},
        {"kivo://user:hunter2@meeting?pin=1", log::Level::Info, "received unknown URL request kivo://meeting",
         "hunter2"},
        {"kivo://meeting:8080?pin=1&token=t-secret", log::Level::Info, "received unknown URL request kivo://meeting",
         "t-secret"},
        {"kivo://meeting?pin=1#f-secret", log::Level::Info, "received unknown URL request kivo://meeting", "f-secret"},
        {"kivo:opaque-secret", log::Level::Info, "received unknown URL request kivo://", "opaque-secret"},
        {"https://example.invalid/?secret=1", log::Level::Info, "ignored a URL that is not a kivo URL", "secret"},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.url);
        LogCapture log;
        EXPECT_FALSE(parseKivoURL(QString::fromUtf8(link.url)).isActionable());
        EXPECT_EQ(log.count(link.level, link.line), 1) << log.text();
        EXPECT_EQ(log.text(), std::string(link.line) + "\n") << "the line is scheme and host, and nothing more";
        EXPECT_EQ(log.count(link.secret), 0);
    }
}

QJsonObject summaryJson(bool joinable)
{
    return {{"id", 4711}, {"klass", "AdHocMeeting"}, {"joinable?", joinable}, {"passcode", "5550123"}};
}

class URLHandlingTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueKey);
    }
    // The steps once every request of the fake service has been answered.
    QStringList stepsAfterJoin(qsizetype requests)
    {
        EXPECT_TRUE(waitForRequests(requests));
        EXPECT_TRUE(settle());
        return host.steps;
    }

    RecordingHost host;
    KivoAppDelegate delegate{host};
};

TEST_F(URLHandlingTest, SignedInJoinsByMeetingIdAndTellsWhyNot)
{
    const QJsonObject notFound{{"errors", QJsonObject{{"base", QJsonArray{QJsonObject{{"code", 0}}}}}}};
    const auto refusal = [](const char* key, int code) {
        return QJsonObject{{"errors", QJsonObject{{key, QJsonArray{QJsonObject{{"code", code}}}}}}};
    };
    const struct {
        const char* name;
        Response answer;
        const char* outcome;
    } cases[] = {
        {"joinable", Response::json(QJsonObject{{"meeting", summaryJson(true)}}), "presentJoinPanel"},
        {"ended", Response::json(QJsonObject{{"meeting", summaryJson(false)}}),
         "alert Meeting Ended: This meeting has already been ended."},
        {"unknown", Response::json(notFound, 404), "alert Invalid Meeting ID: Check the Meeting ID and try again."},
        {"not started", Response::json(refusal("meeting", 6001), 422),
         "alert Meeting Has Not Started: Your meeting will begin soon. Please try to join again in a few minutes."},
        {"locked", Response::json(refusal("meeting", 6002), 422),
         "alert Meeting Locked: The host has locked this meeting. Try again after it has been unlocked."},
        {"another attendee's", Response::json(refusal("pin", 6003), 422),
         "alert Unable to Join Meeting: The meeting could not be joined using the ID specified, since the ID "
         "belongs to another attendee."},
        {"other failure", Response::json(QJsonObject{}, 500), "errorAlert"},
    };
    host.session = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/pin_joins", c.answer));
        host.steps.clear();
        delegate.handleURL("kivo://meeting?pin=111&pin=5550123");
        EXPECT_EQ(stepsAfterJoin(1), (QStringList{"joinWithPIN 5550123", c.outcome}));
        EXPECT_EQ(service().requests().first().json.toObject(), (QJsonObject{{"pin", "5550123"}}));
    }
}

TEST_F(URLHandlingTest, UrlsThatAreNotActedOnDoNothingVisible)
{
    host.session = true;
    for (const char* url : {"kivo://meeting", "kivo://meeting?x=1", "kivo://other?pin=1", "mailto:x@y"})
        delegate.handleURL(url);
    EXPECT_TRUE(host.steps.isEmpty()) << host.steps.join(", ").toStdString();
    EXPECT_TRUE(service().requests().isEmpty());
    EXPECT_FALSE(delegate.appWasLaunchedByURL());
}

TEST_F(URLHandlingTest, GuestJoinTakesTheSavedNameDuringLaunchAndTheFieldAfterIt)
{
    UserDefaults::standardUserDefaults().setObject(QStringLiteral(" Ana Ruiz "), kJoinMeetingNameValueKey);
    delegate.applicationWillFinishLaunching();
    delegate.handleURL("kivo://meeting?pin=5550123");
    EXPECT_EQ(host.steps,
              (QStringList{"createAnonymousSession 5550123  Ana Ruiz ", "presentJoinPanel", "closeSignInWindows"}));
    EXPECT_TRUE(delegate.appWasLaunchedByURL());

    host.steps.clear();
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(host.steps.contains("showSignInWindow")) << "launch by URL opens no sign-in window";

    // After launch the sign-in window's field, trimmed; an empty one opens the join view.
    host.steps.clear();
    host.meetingNameField = "\t Bo Chen  ";
    delegate.handleURL("kivo://meeting?pin=42");
    EXPECT_EQ(host.steps, (QStringList{"createAnonymousSession 42 Bo Chen", "presentJoinPanel", "closeSignInWindows"}));
    host.steps.clear();
    host.meetingNameField = " \t";
    delegate.handleURL("kivo://meeting?pin=42");
    EXPECT_EQ(host.steps, (QStringList{"showSignInJoinView 42"}));

    // No join panel to show the meeting in: the sign-in window stays, and shows.
    host.steps.clear();
    host.joinPanelShown = false;
    host.meetingNameField = "Bo";
    delegate.handleURL("kivo://meeting?pin=42");
    EXPECT_EQ(host.steps, (QStringList{"createAnonymousSession 42 Bo", "presentJoinPanel", "showSignInWindow"}));
    host.joinPanelShown = true;

    // A refused guest join brings the sign-in window back before its alert.
    host.steps.clear();
    host.meetingNameField = "Bo";
    host.guestError = DravoModelError(Error(QStringLiteral("test"), 1));
    host.guestTitle = "Webinar Full";
    host.guestMessage = "No seats are left.";
    delegate.handleURL("kivo://meeting?pin=42");
    EXPECT_EQ(
        host.steps,
        (QStringList{"createAnonymousSession 42 Bo", "showSignInWindow", "alert Webinar Full: No seats are left."}));
}

TEST_F(URLHandlingTest, SavedCredentialsSignInFirstThenJoinInWhateverStateThatLeft)
{
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(QJsonObject{{"meeting", summaryJson(true)}})));
    host.credentials = true;
    host.sessionAfterAutomaticSignIn = true;
    delegate.handleURL("kivo://meeting?pin=5550123");
    EXPECT_EQ(stepsAfterJoin(1),
              (QStringList{"showSignInWindow", "signInAutomatically", "joinWithPIN 5550123", "presentJoinPanel"}));

    // The sign-in fails: the guest join with the field's name.
    host.steps.clear();
    host.session = false;
    host.sessionAfterAutomaticSignIn = false;
    host.meetingNameField = "Ana";
    delegate.applicationDidFinishLaunching();
    host.steps.clear();
    delegate.handleURL("kivo://meeting?pin=7");
    EXPECT_EQ(host.steps,
              (QStringList{"showSignInWindow", "signInAutomatically", "createAnonymousSession 7 Ana",
                           "presentJoinPanel", "closeSignInWindows"}));
}

TEST_F(URLHandlingTest, AMeetingUrlDuringACallAsksFirst)
{
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(QJsonObject{{"meeting", summaryJson(true)}})));
    host.session = true;
    host.callInProgress = true;
    delegate.handleURL("kivo://meeting?pin=5550123");
    EXPECT_EQ(host.steps, (QStringList{"confirmLeavingCall"}));
    ASSERT_TRUE(host.pendingLeave);
    host.pendingLeave();
    EXPECT_EQ(stepsAfterJoin(1), (QStringList{"confirmLeavingCall", "joinWithPIN 5550123", "presentJoinPanel"}));
}

TEST_F(URLHandlingTest, SingleSignOnReturnGoesToTheLoginManagerWhole)
{
    delegate.applicationWillFinishLaunching();
    delegate.handleURL("kivo://sso_session?code=a%20b&state=9");
    EXPECT_EQ(host.steps, (QStringList{"loginWithSSOURL kivo://sso_session?code=a%20b&state=9", "showMainWindow"}));
    EXPECT_TRUE(delegate.appWasLaunchedByURL());
}

} // namespace url_handling_test
} // namespace kivo::test
