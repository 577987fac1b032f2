// Joining meetings with the program's own host and delegate: off until a join hand-over is
// registered (the sign-in window's Join buttons disabled with the reason, a meeting link answered
// by one notice and no request to the service, whatever state the link finds), and as before once
// one is: the guest join and the link's join hand their meeting over, a link's failure shows on
// screen.

#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/UIKit/KivoHoverButton.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

namespace kivo::test {
namespace desktop_host_joining_test {

const QString kNotice = QStringLiteral("Joining meetings is not available in this version. / ");

// The requests a meeting link can lead to: the join by meeting ID, the guest session, the sign-in.
QList<FakeRestService::Request> linkRequests()
{
    QList<FakeRestService::Request> found;
    for (const FakeRestService::Request& request : FakeRestServiceEnvironment::service().requests())
        if (request.method == "POST"
            && QStringList{"/pin_joins", "/anonymous_sessions", "/v2/sessions"}.contains(request.path))
            found << request;
    return found;
}

class DesktopHostJoiningTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        if (HasFatalFailure())
            return;
        UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueKey);
        ASSERT_TRUE(account.addGuestRoutes(service()));
        host = std::make_unique<KivoDesktopHost>(loginManager, &shell);
        delegate = std::make_unique<KivoAppDelegate>(*host);
    }
    void TearDown() override
    {
        for (const ErrorMessageCoodinator::AlertViewItem& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        delegate.reset();
        host.reset();
        UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueKey);
        SignInTest::TearDown();
    }

    void registerHandOver()
    {
        host->setJoinHandOver([this](const std::shared_ptr<Meeting>& meeting) {
            joined << (meeting && meeting->modelId() ? *meeting->modelId() : -1);
        });
    }
    // Signs in with a saved session token, as a launch does.
    void signIn()
    {
        settings->setSessionToken("saved-token");
        bool ended = false;
        host->signInAutomatically([&] { ended = true; });
        ASSERT_TRUE(waitMovingRetryClock([&] { return ended; }));
        ASSERT_TRUE(host->hasCurrentSession());
        ASSERT_TRUE(settle());
    }
    // Three links, two at once and one while the notice is up: one notice, no request.
    void expectOneNoticeAndNoRequest()
    {
        const qsizetype requests = linkRequests().size();
        delegate->handleURL("kivo://meeting?pin=5550123");
        delegate->handleURL("kivo://meeting?pin=5550124");
        ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
        delegate->handleURL("kivo://meeting?pin=5550125");
        ASSERT_TRUE(drainMainQueue());
        EXPECT_TRUE(settle());
        EXPECT_EQ(shownAlertTexts(), QStringList{kNotice});
        EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().size(), 1);
        EXPECT_EQ(linkRequests().size(), requests);
        EXPECT_FALSE(delegate->appWasLaunchedByURL()) << "launch still opens its window";
        dismissAlerts();
        EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());
    }

    QMainWindow shell;
    std::unique_ptr<KivoDesktopHost> host;
    std::unique_ptr<KivoAppDelegate> delegate;
    QList<qint64> joined;
};

TEST_F(DesktopHostJoiningTest, TheJoinButtonsStayOffUntilAHandOverIsRegistered)
{
    host->showSignInWindow();
    SignInOrUpWindowController* window = host->signInOrUpWindowController();
    ASSERT_NE(window, nullptr);
    window->meetingNameTextField()->setText("Wren");
    const struct {
        SignInOrUpWindowController::ContentViewType view;
        QPushButton* button;
        QLineEdit* name;
    } joins[] = {
        {SignInOrUpWindowController::JoinMeeting, window->joinButton(), window->meetingNameTextField()},
        {SignInOrUpWindowController::JoinMeetingNoPin, window->joinNoPinButton(), window->meetingNameNoPinTextField()}};
    for (const auto& join : joins) {
        SCOPED_TRACE(join.view);
        window->showContentView(join.view);
        window->meetingPINTextField()->setText("5550123");
        QTest::keyClicks(join.name, "n");
        window->validateRequiredTextFields();
        EXPECT_FALSE(join.button->isEnabled()) << "whatever the filled fields say";
        EXPECT_EQ(join.button->toolTip(), "Joining meetings is not available in this version.");
        window->userClickedButton(join.button);
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(linkRequests().isEmpty()) << "a click that reaches the window asks nothing";

    // Registered: the fields decide again, and the join hands its meeting over.
    registerHandOver();
    EXPECT_TRUE(window->joinNoPinButton()->isEnabled()) << "the view on screen follows at once";
    EXPECT_TRUE(window->joinNoPinButton()->toolTip().isEmpty());
    window->showContentView(SignInOrUpWindowController::JoinMeeting);
    window->meetingPINTextField()->setText("5550123");
    EXPECT_TRUE(window->joinButton()->isEnabled());
    window->meetingPINTextField()->clear();
    EXPECT_FALSE(window->joinButton()->isEnabled());
    window->meetingPINTextField()->setText("5550123");
    window->joinButton()->click();
    ASSERT_TRUE(waitMovingRetryClock([&] { return !joined.isEmpty(); }));
    EXPECT_EQ(joined, QList<qint64>{account.guestMeetingId});
    ASSERT_EQ(linkRequests().size(), 1);
    EXPECT_EQ(linkRequests().first().path, "/anonymous_sessions");
}

// The home pane's Join Meeting follows the hand-over the same way, in a main window made before or
// after it is registered.
TEST_F(DesktopHostJoiningTest, TheHomePanesJoinMeetingFollowsTheHandOver)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    host->createMainWindow();
    ASSERT_NE(host->mainWindowController(), nullptr);
    const auto joinMeeting = [&] {
        return host->mainWindowController()->homeScreenViewController()->joinMeetingButton();
    };
    EXPECT_FALSE(joinMeeting()->isEnabled());
    EXPECT_EQ(joinMeeting()->toolTip(), "Joining meetings is not available in this version.");

    registerHandOver();
    EXPECT_TRUE(joinMeeting()->isEnabled());
    EXPECT_EQ(joinMeeting()->toolTip(), "Join an existing or upcoming meeting");

    host->showSignInWindow();
    host->createMainWindow();
    EXPECT_TRUE(joinMeeting()->isEnabled()) << "a new main window";
    host->setJoinHandOver(nullptr);
    EXPECT_FALSE(joinMeeting()->isEnabled());
}

TEST_F(DesktopHostJoiningTest, AMeetingLinkWhileJoiningIsOffShowsOneNoticeAndAsksNothing)
{
    // Signed out with a guest name saved, during launch (else a guest session).
    UserDefaults::standardUserDefaults().setString("Wren", kJoinMeetingNameValueKey);
    delegate->applicationWillFinishLaunching();
    expectOneNoticeAndNoRequest();
    EXPECT_FALSE(host->signInWindowExists());
    UserDefaults::standardUserDefaults().removeObjectForKey(kJoinMeetingNameValueKey);

    // Signed out with a saved session token (else the automatic sign-in).
    settings->setSessionToken("saved-token");
    expectOneNoticeAndNoRequest();
    EXPECT_FALSE(host->signInWindowExists());

    // Signed in (else the join by meeting ID).
    signIn();
    expectOneNoticeAndNoRequest();
    EXPECT_TRUE(joined.isEmpty());
}

TEST_F(DesktopHostJoiningTest, WithAHandOverRegisteredAGuestsLinkJoinsAsBefore)
{
    registerHandOver();
    UserDefaults::standardUserDefaults().setString("Wren", kJoinMeetingNameValueKey);
    delegate->applicationWillFinishLaunching();
    delegate->handleURL("kivo://meeting?pin=5550123");
    ASSERT_TRUE(waitMovingRetryClock([&] { return !joined.isEmpty(); }));
    EXPECT_EQ(joined, QList<qint64>{account.guestMeetingId});
    ASSERT_EQ(linkRequests().size(), 1);
    EXPECT_EQ(linkRequests().first().path, "/anonymous_sessions");
    EXPECT_TRUE(delegate->appWasLaunchedByURL()) << "launch opens no sign-in window";
    EXPECT_FALSE(host->signInWindowExists());
}

TEST_F(DesktopHostJoiningTest, WithAHandOverRegisteredASignedInLinkJoinsAsBeforeAndItsFailureShows)
{
    registerHandOver();
    signIn();
    const QJsonObject meeting{{"id", 4711}, {"klass", "AdHocMeeting"}, {"joinable?", true}, {"passcode", "5550123"}};
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(QJsonObject{{"meeting", meeting}})));
    const qsizetype before = linkRequests().size();
    delegate->handleURL("kivo://meeting?pin=5550123");
    ASSERT_TRUE(waitMovingRetryClock([&] { return !joined.isEmpty(); }));
    EXPECT_EQ(joined, QList<qint64>{4711});
    ASSERT_EQ(linkRequests().size(), before + 1);
    EXPECT_EQ(linkRequests().last().path, "/pin_joins");
    EXPECT_EQ(linkRequests().last().json.toObject(), (QJsonObject{{"pin", "5550123"}}));

    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", Response::json(QJsonObject{}, 500)));
    delegate->handleURL("kivo://meeting?pin=5550123");
    ASSERT_TRUE(waitMovingRetryClock([] { return !shownAlerts().isEmpty(); }));
    ASSERT_EQ(shownAlerts().size(), 1);
    EXPECT_EQ(shownAlerts().first()->messageText(), "Request Error");
    EXPECT_EQ(joined, QList<qint64>{4711});
}

} // namespace desktop_host_joining_test
} // namespace kivo::test
