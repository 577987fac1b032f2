// The post-sign-up window against the fake REST service: the verify step's checks (the sheet
// after "Next", nothing after a silent check), resending, "Previous" back to the sign-in window,
// and the invite step's invitations with their counts, sheets and the move to the main window with
// a conversation for each person invited (through the main window's navigator).

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/SignIn/EmailNotVerifiedWindowController.h"
#include "app/SignIn/InviteContactsViewController.h"
#include "app/SignIn/PostSignUpWindowController.h"
#include "app/SignIn/VerifyEmailViewController.h"
#include "app/UIKit/WindowSheets.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace kivo::test {
namespace post_sign_up_window_test {

// The navigator of the main window the sign-up ends on: the people of each conversation opened,
// by profile id.
class ProfilesNavigator : public NavigatorDouble {
public:
    using NavigatorDouble::NavigatorDouble;
    // Nothing is opened: the profile ids are joined with " & " in the order given, so profiles 7
    // and 301 are kept as "7 & 301". A null profile, or one without an id, is kept as "none".
    void showConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles) override
    {
        QStringList ids;
        for (const std::shared_ptr<Profile>& profile : profiles)
            ids << (profile && profile->modelId() ? QString::number(*profile->modelId()) : QStringLiteral("none"));
        conversations << ids.join(" & ");
    }
    QStringList conversations;
};

// Writes each request from the window down as a string, in call order, so that a test can compare
// the whole sequence with one list. Only the main window is really made, because the invite step
// reaches its navigator.
class RecordingPostSignUpDelegate : public PostSignUpWindowControllerDelegate {
public:
    QStringList steps;
    // Declared before main and therefore destroyed after it, so the navigator's log outlives the
    // navigator.
    QStringList navigatorLog;
    std::unique_ptr<MainWindowController> main;
    // Not owned: the main window holds the navigator. Null until createMainWindow has run, and not
    // to be used once main is reset.
    ProfilesNavigator* navigator = nullptr;
    // The main window is made (not shown) with a navigator of its own, and becomes the current one.
    void createMainWindow() override
    {
        steps << "createMainWindow";
        main = std::make_unique<MainWindowController>(std::make_shared<ManualClock>());
        auto made = std::make_unique<ProfilesNavigator>(navigatorLog);
        // Taken before the move below, which leaves made empty.
        navigator = made.get();
        main->setNavigator(std::move(made));
        // This setting is shared by the whole program and does not own the window, so TearDown has
        // to clear it before main goes.
        MainWindowController::setCurrentMainWindowController(main.get());
    }
    void showMainWindow() override { steps << "showMainWindow"; }
    void showSignInWindowOnContentView(qint32 type) override { steps << QStringLiteral("signIn %1").arg(type); }
    // A fixed answer; the "Previous" test finds it again as "signIn 1".
    qint32 lastSignInContentViewType() const override { return 1; }
};

// Each test starts with the window shown on the verify step, the credentials saved and the address
// still unverified at the service.
class PostSignUpWindowTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the setup would go on with a half-made fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(account.addAccountRoutes(service()));
        settings->setEmail(account.email);
        settings->setPassword(kSignInPassword);
        // Not verified yet, as after a sign-up: showing the window may make the application active,
        // whose silent check must find the address as the test does.
        ASSERT_TRUE(service().setAddressVerified(account.email, false, account.emailId));
        window = new PostSignUpWindowController(loginManager, &delegate);
        // Closing deletes the window instead of just hiding it; the tests that wait for the
        // QPointer to become null depend on this.
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto email = std::make_shared<Email>();
        email->setModelId(account.emailId);
        email->setAddress(account.email);
        window->switchToVerifyEmail(email);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The window goes first, as it was given the delegate's address and the login manager. If
        // it has already deleted itself, the QPointer is null and the delete does nothing.
        delete window.data();
        // Cleared only if it is still this test's window; otherwise the reset below would leave
        // the current main window pointing at a deleted one.
        if (delegate.main && MainWindowController::currentMainWindowController() == delegate.main.get())
            MainWindowController::setCurrentMainWindowController(nullptr);
        delegate.main.reset();
        SignInTest::TearDown();
    }
    // Each match adds 1 to the count. It covers the whole list the service keeps, earlier checks
    // included, so a test compares it with a count taken beforehand.
    qsizetype requestsTo(const QString& method, const QString& path) const
    {
        qsizetype count = 0;
        for (const FakeRestService::Request& request : service().requests())
            count += request.method == method && request.path == path;
        return count;
    }

    RecordingPostSignUpDelegate delegate;
    QPointer<PostSignUpWindowController> window;
};

TEST_F(PostSignUpWindowTest, NextWhileUnverifiedShowsTheSheetEachTimeAndComingBackChecksSilently)
{
    VerifyEmailViewController* verify = window->verifyEmailViewController();
    EXPECT_EQ(verify->emailTextField()->text(), account.email);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        verify->nextButton()->click();
        ASSERT_TRUE(waitMovingRetryClock([&] { return verify->emailNotVerifiedWindowController() != nullptr; }));
        EmailNotVerifiedWindowController* sheet = verify->emailNotVerifiedWindowController();
        EXPECT_EQ(WindowSheets::sheetParent(sheet), window.data());
        EXPECT_EQ(sheet->boldText()->text(), "Email Not Verified");
        EXPECT_EQ(sheet->regularText()->text(),
                  "Check your email and click on the \"Verify\" button in the email to "
                  "finish creating your account.");
        sheet->okButton()->click();
        // Answering the sheet must not move the window on: step 0 is the verify step, step 1 the
        // invite step.
        EXPECT_EQ(window->currentStep(), 0);
    }
    // The sheet after the second "Next" is the one still kept; coming back checks without it.
    delete verify->emailNotVerifiedWindowController();
    // Taken after both "Next" checks, so that only the request caused by the activation below is
    // counted.
    const qsizetype before = requestsTo("POST", "/v2/sessions");
    // Sent by hand, so the test does not depend on the desktop really bringing the application to
    // the front.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitMovingRetryClock([&] { return requestsTo("POST", "/v2/sessions") == before + 1; }));
    // The request count rises before the answer has been handled. The sign-in has to end and the
    // main queue has to run empty first, or finding no sheet below would prove nothing.
    ASSERT_TRUE(waitMovingRetryClock([&] { return !loginManager->isLoggingIn(); }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(verify->emailNotVerifiedWindowController(), nullptr);
    EXPECT_TRUE(shownAlerts().isEmpty());

    // Resending says so.
    verify->resendEmailButton()->click();
    ASSERT_TRUE(waitMovingRetryClock([&] { return !shownAlerts().isEmpty(); }));
    EXPECT_EQ(shownAlertTexts(), QStringList{"Success! / We have resent your verification email to " + account.email});
    dismissAlerts();

    // Verified: the next check moves on to the invite step.
    ASSERT_TRUE(service().setAddressVerified(account.email, true));
    verify->nextButton()->click();
    ASSERT_TRUE(waitMovingRetryClock([&] { return window->currentStep() == 1; }));
    EXPECT_EQ(verify->emailNotVerifiedWindowController(), nullptr);
    Juggernaut::sharedInstance()->disconnect();
}

TEST_F(PostSignUpWindowTest, PreviousForgetsTheCredentialsAndReopensTheLastSignInView)
{
    window->verifyEmailViewController()->previousButton()->click();
    // The 1 comes from the delegate's lastSignInContentViewType: the window asks for the view last
    // used, not a fixed one.
    EXPECT_EQ(delegate.steps, QStringList{"signIn 1"});
    EXPECT_TRUE(settings->email().isEmpty());
    EXPECT_TRUE(settings->password().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

TEST_F(PostSignUpWindowTest, InvitationsOfFiveCharactersOrMoreAreSentAndCounted)
{
    // Goes straight to the invite step without a verified sign-in, which is why this test sets the
    // session itself further down.
    window->switchToInviteContactsView();
    InviteContactsViewController* invite = window->inviteContactsViewController();
    EXPECT_FALSE(invite->inviteButton()->isEnabled()) << "nothing typed";
    // Exactly five characters, so it passes the length check, and the refusal has to come from the
    // service's 422.
    const QString invalid = QStringLiteral("bad@x");
    ASSERT_TRUE(service().addRoute(
        "POST", "/invites",
        Response::json(QJsonObject{{"id", 801}})
            .answerFor(invalid, Response::json(QJsonObject{}, 422))
            .answerFor("a@b.c", account.inviteAnswer(FakeAccount::InviteAnswer::Unregistered, "a@b.c"))
            .answerFor("bo@kivo.example",
                       account.inviteAnswer(FakeAccount::InviteAnswer::Registered, "bo@kivo.example"))));
    // The new user, signed in by the verify step.
    auto me = std::make_shared<Profile>();
    me->setModelId(account.profileId);
    // The id of this profile becomes the first half of each conversation expected at the end.
    Session::setCurrentSession(me);
    const QStringList typed = {"a@b.c", "ab@c", "bo@kivo.example", invalid, ""};
    for (int i = 0; i < typed.size(); ++i)
        invite->addressFields()[i]->setText(typed[i]);
    // Shared with the observer's block, so a notification handled late never writes to a local
    // that is gone.
    auto finishedPosted = std::make_shared<bool>(false);
    const auto observer = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kFinishedSignUpProcessNotification), nullptr, DispatchQueue::main(),
        [finishedPosted](const Notification&) { *finishedPosted = true; });
    // Used as a scope guard: a shared_ptr runs its deleter even for a null pointer, so the
    // observer is removed also when an ASSERT returns early.
    const std::shared_ptr<void> removal(
        nullptr, [observer](void*) { NotificationCenter::defaultCenter().removeObserver(observer); });
    invite->inviteButton()->click();
    // Off as soon as the click returns, so a second click cannot send the same invitations again.
    EXPECT_FALSE(invite->inviteButton()->isEnabled());

    // The window's sheets come one after the other: the refusal, then the count.
    ASSERT_TRUE(waitMovingRetryClock([&] { return !invite->isSendingInvitation(); }));
    ASSERT_TRUE(waitUntil([&] { return !shownAlerts().isEmpty(); }));
    EXPECT_EQ(shownAlertTexts(), QStringList{"Invalid Email Address / Enter a valid email address."});
    dismissAlerts();
    // The dismissed refusal may still be listed for a moment, so the wait is for a single alert
    // with another title.
    ASSERT_TRUE(waitUntil(
        [&] { return shownAlerts().size() == 1 && shownAlerts()[0]->messageText() != "Invalid Email Address"; }));
    EXPECT_EQ(shownAlertTexts(),
              QStringList{
                  "Invitations Sent / We sent 2 invitations to connect on Kivo.\nWe'll let you know when they join."});
    // The addresses are read from the request bodies, in the order they reached the service.
    QStringList sent;
    for (const FakeRestService::Request& request : service().requests())
        if (request.path == "/invites")
            sent << QRegularExpression(QStringLiteral("\"email\":\"([^\"]*)\"")).match(request.body).captured(1);
    EXPECT_EQ(sent, (QStringList{"a@b.c", "bo@kivo.example", invalid})) << "the four characters skipped";
    // The main window must wait until the count has been dismissed.
    EXPECT_TRUE(delegate.steps.isEmpty());

    dismissAlerts();
    ASSERT_TRUE(waitUntil([&] { return delegate.steps.size() == 2; }));
    EXPECT_EQ(delegate.steps, (QStringList{"createMainWindow", "showMainWindow"}));
    // One conversation between the new user and each of the two invited (in the order the answers
    // came, which is the service's).
    ASSERT_NE(delegate.navigator, nullptr);
    // Sorted in a copy, because the two answers may arrive in either order.
    QStringList conversations = delegate.navigator->conversations;
    conversations.sort();
    // Both the registered and the unregistered person get a conversation; the refused address gets
    // none.
    EXPECT_EQ(conversations,
              (QStringList{QStringLiteral("%1 & 301").arg(account.profileId),
                           QStringLiteral("%1 & 302").arg(account.profileId)}));
    // The observer's block runs on the main queue, so the flag is read only after the queue has
    // been drained.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(*finishedPosted);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

TEST_F(PostSignUpWindowTest, AllInvitationsFailingLeaveTheStepOpenWithoutTheSentAlert)
{
    window->switchToInviteContactsView();
    InviteContactsViewController* invite = window->inviteContactsViewController();
    ASSERT_TRUE(service().addRoute("POST", "/invites", Response::json(QJsonObject{}, 500)));
    // The other fields stay empty and send nothing, so this one failure means that all invitations
    // failed.
    invite->addressFields()[0]->setText("cy@kivo.example");
    invite->inviteButton()->click();
    ASSERT_TRUE(waitMovingRetryClock([&] { return !invite->isSendingInvitation(); }));
    ASSERT_TRUE(waitUntil([&] { return !shownAlerts().isEmpty(); }));
    // Lets anything still queued run, so that a wrongly shown "Invitations Sent" alert would
    // appear in the list compared next.
    ASSERT_TRUE(drainMainQueue());
    // The text ends in "/ " because this alert has a title but no further text.
    EXPECT_EQ(shownAlertTexts(), QStringList{"Couldn't invite email cy@kivo.example / "});
    // On again, so the user can retry from the same step.
    EXPECT_TRUE(invite->inviteButton()->isEnabled());
    EXPECT_EQ(window->currentStep(), 1);
    EXPECT_TRUE(delegate.steps.isEmpty());

    // Skip goes on without invitations.
    dismissAlerts();
    invite->skipButton()->click();
    // Checked without waiting: "Skip" reaches the delegate within the click itself, with no sheet
    // in between.
    EXPECT_EQ(delegate.steps, (QStringList{"createMainWindow", "showMainWindow"}));
}

} // namespace post_sign_up_window_test
} // namespace kivo::test
