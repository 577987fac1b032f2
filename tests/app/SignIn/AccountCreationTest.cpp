// The sign-in window's create-account view and single-sign-on prompt against the fake REST
// service: the sign-up as the service receives it, once however often Return is pressed, the
// hand-over to the next steps (verify or invite), each refusal's sheet with the e-mail-taken
// choices, and the domain prompt with what it stores and opens.

#include "app/SignIn/LoginManager.h"
#include "app/SignIn/ProfileDecorator.h"
#include "common/Models/Account/SSOSession.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"
#include "tests/app/UIKit/AlertTestSupport.h"

#include <QLineEdit>
#include <QTest>
#include <QUrlQuery>

namespace kivo::test {
namespace account_creation_test {

const QString kNewAddress = QStringLiteral("ines.okoro@kivo.example");
const QString kNewPassword = QStringLiteral("pw-Ibis-2291!");

// Drives a real sign-in window: a test fills in the fields, clicks or presses Return, then waits
// for the outcome. What the window asks of the application lands in `delegate.steps` as text, such
// as "openURL " and an address, and what it asks of the service is read back from
// service().requests(). Where a server's answer is awaited the tests use waitMovingRetryClock, and
// for changes in the window itself waitUntil. Steps and sheets pile up during a test, so loops
// reset what they compare between cases.
class AccountCreationTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        // A fatal failure leaves just the function it occurs in, so the base set-up's failure has
        // to be asked for here. Going on would build the window over a half-made fixture.
        if (HasFatalFailure())
            return;
        // Cleared so that the address found in the settings after a sign-up must have been put
        // there by that sign-up.
        settings->setEmail(QString());
        window = std::make_unique<SignInOrUpWindowController>(loginManager, &delegate);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The window was built on the base fixture's login manager, so it goes before the base
        // class tears down.
        window.reset();
        // The suggested domain is stored process-wide. Left there, it would fill the prompt of the
        // next test, which expects an empty field at first.
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kSSODomainSuggestionKey));
        SignInTest::TearDown();
    }

    // The service creates the account of the address signed up.
    bool addSignUpRoute()
    {
        return service().addRoute("POST", "/signups", Response::json(QJsonObject{{"id", 12}, {"email", kNewAddress}}));
    }
    // The create-account view filled in, the phone number left empty.
    void fillIn(const QString& address = kNewAddress)
    {
        // Selected on each call, because a case in a loop may have left the window on the sign-in
        // view.
        window->showContentView(SignInOrUpWindowController::CreateAccount);
        // The space before "Ines" and the one after "Okoro" are deliberate: the sign-up test
        // expects the names to be sent untrimmed.
        window->firstNameTextField()->setText(" Ines");
        window->lastNameTextField()->setText("Okoro ");
        window->companyNameTextField()->setText("Heron Labs");
        window->phoneNumberTextField()->clear();
        window->primaryEmailTextField()->setText(address);
        window->requestedPasswordTextField()->setText(kNewPassword);
    }
    qsizetype requestsTo(const QString& method, const QString& path) const
    {
        qsizetype count = 0;
        // Counts the requests recorded so far; each comparison adds 1 when both method and path
        // match exactly, else 0.
        for (const FakeRestService::Request& request : service().requests())
            count += request.method == method && request.path == path;
        return count;
    }
    // The prompt for the domain answered with `typed` and the button `returnCode` (1 OK, 0 Cancel).
    void answerDomainPrompt(const QString& typed, int returnCode)
    {
        window->userClickedSingleSignOnButton();
        KivoAlert* prompt = window->singleSignOnPrompt();
        // The assertions here end the helper but not its caller, which is why the calling test
        // wraps it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(prompt, nullptr);
        auto* field = qobject_cast<QLineEdit*>(prompt->accessoryView());
        ASSERT_NE(field, nullptr);
        field->setText(typed);
        // The button is found by its return code, so the helper does not depend on the order or
        // the titles of the buttons.
        for (QPushButton* button : prompt->buttons())
            if (prompt->returnCodeForButton(button) == returnCode)
                button->click();
        // The prompt may go some time after the click. Waiting for that lets the next call begin
        // with none up.
        ASSERT_TRUE(waitUntil([&] { return window->singleSignOnPrompt() == nullptr; }));
    }

    // Declared before the window, which is given its address: members are destroyed in reverse
    // order, so the delegate outlives the window even where TearDown did not reset it.
    RecordingWindowDelegate delegate;
    std::unique_ptr<SignInOrUpWindowController> window;
};

TEST_F(AccountCreationTest, TwoReturnsSendOneSignUpAsTypedThenSignInAndHandOverToTheInviteStep)
{
    ASSERT_TRUE(addSignUpRoute());
    fillIn();
    // Return twice in the password field: the button is off from the first.
    QTest::keyClick(window->requestedPasswordTextField(), Qt::Key_Return);
    EXPECT_FALSE(window->createAccountButton()->isEnabled());
    EXPECT_TRUE(window->isCreatingAccount());
    QTest::keyClick(window->requestedPasswordTextField(), Qt::Key_Return);
    // A disabled button ignores click(), so the handler is called directly. It must refuse this
    // third try by itself, whatever the button's state.
    window->userClickedButton(window->createAccountButton());

    // The main window is the last step expected, so waiting for it makes the list complete before
    // its order is compared.
    ASSERT_TRUE(waitMovingRetryClock([&] { return delegate.steps.contains("createMainWindow"); }));
    EXPECT_EQ(delegate.steps, (QStringList{"showPostSignUpWindow", "createMainWindow"}));
    // A null e-mail is what tells the invite step from the verify step, where the delegate is
    // handed the address to verify.
    EXPECT_EQ(delegate.verifyEmail, nullptr) << "the invite step";
    EXPECT_EQ(requestsTo("POST", "/signups"), 1);
    QJsonObject body;
    for (const FakeRestService::Request& request : service().requests())
        if (request.path == "/signups")
            body = request.json.toObject().value("signup").toObject();
    // Compared as a whole, so an additional or a missing key fails too. The phone number left
    // empty is sent as an empty text, not left out.
    EXPECT_EQ(body,
              (QJsonObject{{"email", kNewAddress},
                           {"first_name", " Ines"},
                           {"last_name", "Okoro "},
                           {"password", kNewPassword},
                           {"terms", true},
                           {"company_name", "Heron Labs"},
                           {"work_phone", ""}}));
    EXPECT_EQ(settings->email(), kNewAddress);
    EXPECT_EQ(settings->password(), kNewPassword);
    // The sign-up is followed by one sign-in. Its header must carry the Base64 form of
    // "address:password" for the new account, not for the account of the base fixture.
    EXPECT_EQ(requestsTo("POST", "/v2/sessions"), 1);
    for (const FakeRestService::Request& request : service().requests()) {
        if (request.path == "/v2/sessions") {
            EXPECT_EQ(request.header("authorization"),
                      "Basic " + (kNewAddress + ":" + kNewPassword).toUtf8().toBase64())
                << "the new credentials";
        }
    }
    EXPECT_TRUE(shownAlerts().isEmpty());
}

TEST_F(AccountCreationTest, AnUnverifiedAddressGoesToTheVerifyStep)
{
    ASSERT_TRUE(addSignUpRoute());
    // The 47 is the id of the e-mail address; it comes back below as the modelId() of what the
    // delegate receives.
    ASSERT_TRUE(service().setAddressVerified(kNewAddress, false, 47));
    fillIn();
    window->userClickedButton(window->createAccountButton());

    ASSERT_TRUE(waitMovingRetryClock([&] { return delegate.steps.contains("showPostSignUpWindow"); }));
    // Gives a mistaken createMainWindow time to arrive. Without it the comparison below could pass
    // merely by being early.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(delegate.steps, QStringList{"showPostSignUpWindow"}) << "no main window yet";
    ASSERT_NE(delegate.verifyEmail, nullptr);
    EXPECT_EQ(delegate.verifyEmail->modelId(), 47);
    EXPECT_EQ(delegate.verifyEmail->address(), kNewAddress);
    EXPECT_TRUE(shownAlerts().isEmpty());
    EXPECT_FALSE(window->isCreatingAccount());
}

TEST_F(AccountCreationTest, EachRefusalShowsItsSheetAndTheFieldsStay)
{
    // Both bodies come with status 422, so the sheet is chosen by the error inside: code 1001
    // under "emails.address" means taken, code 1 under "email" means invalid. The 500 with an
    // empty body has neither and gets the general sheet.
    const QJsonObject taken{{"errors", QJsonObject{{"emails.address", QJsonArray{QJsonObject{{"code", 1001}}}}}}};
    const QJsonObject invalid{{"errors", QJsonObject{{"email", QJsonArray{QJsonObject{{"code", 1}}}}}}};
    const struct {
        const char* name;
        Response answer;
        // Message and informative text joined by " / "; an entry ending in " / " has no
        // informative text.
        QString alert;
    } cases[] = {
        {"taken", Response::json(taken, 422),
         "Email Already Registered / An account with " + kNewAddress
             + " already exists. Would you like to recover your password or sign in to this account?"},
        {"invalid", Response::json(invalid, 422), "Invalid Email Address / Enter a valid email address."},
        {"other", Response::json(QJsonObject{}, 500), "Couldn't create account with email " + kNewAddress + " / "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Added anew for each case: the latest answer for a path has to be the one in force, or
        // the second case would still get the first refusal.
        ASSERT_TRUE(service().addRoute("POST", "/signups", c.answer));
        fillIn();
        window->userClickedButton(window->createAccountButton());
        ASSERT_TRUE(waitMovingRetryClock([&] { return !window->isCreatingAccount(); }));
        // The end of the request and the sheet are waited for separately, as the sheet may come
        // after the flag is cleared.
        ASSERT_TRUE(waitUntil([&] { return !shownAlerts().isEmpty(); }));
        EXPECT_EQ(shownAlertTexts(), QStringList{c.alert});
        EXPECT_TRUE(window->createAccountButton()->isEnabled());
        EXPECT_EQ(window->primaryEmailTextField()->text(), kNewAddress);
        EXPECT_EQ(window->requestedPasswordTextField()->text(), kNewPassword);
        EXPECT_TRUE(delegate.steps.isEmpty());
        // A sheet left up would be listed together with the one of the next case.
        dismissAlerts();
    }
}

TEST_F(AccountCreationTest, TheEmailTakenSheetComesOnceAndOffersSignInOrPasswordRecovery)
{
    const QJsonObject taken{{"errors", QJsonObject{{"emails.address", QJsonArray{QJsonObject{{"code", 1001}}}}}}};
    ASSERT_TRUE(service().addRoute("POST", "/signups", Response::json(taken, 422)));
    // "Sign In" changes the view and carries the address over. "Recover Password" opens a page and
    // stays on the create-account view, and "Cancel" changes nothing.
    const struct {
        const char* button;
        qint32 view;
        QStringList steps;
        QString signInAddress;
    } cases[] = {
        {"Cancel", SignInOrUpWindowController::CreateAccount, {}, QString()},
        {"Sign In", SignInOrUpWindowController::SignIn, {}, kNewAddress},
        {"Recover Password",
         SignInOrUpWindowController::CreateAccount,
         {"openURL " + ProfileDecorator::passwordRecoveryURLString()},
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        delegate.steps.clear();
        // The "Sign In" case fills this field, and the case after it expects it empty.
        window->emailTextField()->clear();
        fillIn();
        window->userClickedButton(window->createAccountButton());
        ASSERT_TRUE(waitMovingRetryClock([&] { return window->emailTakenAlert() != nullptr; }));
        // A second refusal while the sheet is up shows no second one.
        fillIn("second." + kNewAddress);
        window->userClickedButton(window->createAccountButton());
        ASSERT_TRUE(waitMovingRetryClock([&] { return !window->isCreatingAccount(); }));
        // A second sheet would arrive late, so the queue is drained before the sheets are counted.
        ASSERT_TRUE(drainMainQueue());
        EXPECT_EQ(shownAlerts().size(), 1);
        // Edited meanwhile: "Sign In" still takes the address that was refused first.
        window->primaryEmailTextField()->setText("edited@kivo.example");

        KivoAlert* alert = window->emailTakenAlert();
        QStringList titles;
        for (QPushButton* button : alert->buttons())
            titles << button->text();
        EXPECT_EQ(titles, (QStringList{"Cancel", "Sign In", "Recover Password"}));
        QPushButton* button = alertButton(alert, QString::fromUtf8(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        ASSERT_TRUE(waitUntil([&] { return window->emailTakenAlert() == nullptr; }));
        EXPECT_EQ(window->currentSelectedViewType(), c.view);
        EXPECT_EQ(window->emailTextField()->text(), c.signInAddress);
        EXPECT_EQ(delegate.steps, c.steps);
        // Drained again after the first sheet has gone: the second refusal must have been dropped,
        // not held back to show now.
        ASSERT_TRUE(drainMainQueue());
        EXPECT_TRUE(shownAlerts().isEmpty());
    }
}

TEST_F(AccountCreationTest, TermsOfUseOpenTheServicesWebSite)
{
    window->termsOfUseButton()->click();
    EXPECT_EQ(delegate.steps, QStringList{"openURL https://www.kivo.example/terms.html"});
    // The stored site ends in a slash, yet the opened address has a single one before
    // "terms.html". The window is the same as before, so the setting is read at the click and not
    // when the window is built.
    UserDefaults::standardUserDefaults().setString("https://site.kivo.example/", "public_web_site");
    delegate.steps.clear();
    window->termsOfUseButton()->click();
    EXPECT_EQ(delegate.steps, QStringList{"openURL https://site.kivo.example/terms.html"});
    // The defaults are shared by the process, so the site must not stay set for later tests.
    UserDefaults::standardUserDefaults().removeObjectForKey("public_web_site");
}

TEST_F(AccountCreationTest, TheSingleSignOnLinksShowOnTheCreateAccountAndSignInViews)
{
    window->showContentView(SignInOrUpWindowController::CreateAccount);
    // A widget counts as visible only while its parents are shown too, so each button is checked
    // with its own view selected.
    EXPECT_TRUE(window->createSingleSignOnButton()->isVisible());
    window->showContentView(SignInOrUpWindowController::SignIn);
    EXPECT_TRUE(window->singleSignOnButton()->isVisible());
}

TEST_F(AccountCreationTest, TheDomainPromptOpensTheDiscoveryPageOfTheTrimmedDomain)
{
    // Its look: the field of 200 x 24 with the domain suggested.
    window->userClickedSingleSignOnButton();
    KivoAlert* prompt = window->singleSignOnPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->messageText(), "Sign In");
    EXPECT_EQ(prompt->informativeText(), "Enter your domain");
    QStringList titles;
    for (QPushButton* button : prompt->buttons())
        titles << button->text();
    EXPECT_EQ(titles, (QStringList{"OK", "Cancel"}));
    ASSERT_NE(prompt->accessoryView(), nullptr);
    EXPECT_EQ(prompt->accessoryView()->size(), QSize(200, 24));
    EXPECT_EQ(qobject_cast<QLineEdit*>(prompt->accessoryView())->text(), "") << "nothing entered before";
    // The last button is "Cancel", as the titles just compared show. This prompt has to be gone
    // before the loop opens its own.
    prompt->buttons().last()->click();
    ASSERT_TRUE(waitUntil([&] { return window->singleSignOnPrompt() == nullptr; }));

    const QString discovery = settings->relayBaseURL() + "/sso_sessions/discovery";
    // The first domain loses its surrounding white space. The second holds characters with a
    // meaning in a URL. White space alone counts as nothing entered and raises an alert, and a
    // cancelled prompt does nothing, even with a domain typed.
    const struct {
        QString typed;
        int button;
        QString idpid; // null: no page opened
        QStringList alerts;
    } cases[] = {
        {" acme.example \n", 1, "acme.example", {}},
        {"a&b#c", 1, "a&b#c", {}},
        {"  \t", 1, QString(), {"No domain name entered / "}},
        {"other.example", 0, QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        delegate.steps.clear();
        ASSERT_NO_FATAL_FAILURE(answerDomainPrompt(c.typed, c.button));
        // Where no alert is expected, this is what gives a stray one the time to show.
        ASSERT_TRUE(drainMainQueue());
        if (!c.alerts.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return !shownAlerts().isEmpty(); }));
        }
        EXPECT_EQ(shownAlertTexts(), c.alerts);
        dismissAlerts();
        ASSERT_TRUE(waitUntil([&] { return shownAlerts().isEmpty(); }));
        if (c.idpid.isNull()) {
            EXPECT_TRUE(delegate.steps.isEmpty());
            continue;
        }
        ASSERT_EQ(delegate.steps.size(), 1);
        // Drops the recorded step's "openURL " prefix, leaving the address to be parsed.
        const QUrl opened(delegate.steps.first().mid(QStringLiteral("openURL ").size()));
        EXPECT_EQ(opened.toString(QUrl::RemoveQuery), discovery);
        const QUrlQuery query(opened);
        EXPECT_EQ(query.queryItemValue("provider"), "pingidentity");
        // Full decoding turns %26 and %23 back into & and #, so the value can be compared with
        // what was typed.
        EXPECT_EQ(query.queryItemValue("idpid", QUrl::FullyDecoded), c.idpid);
        // Unescaped, the & in "a&b#c" would start another query item and the # would cut off the
        // rest as a fragment. Exactly two items, provider and domain, show that neither happened.
        EXPECT_EQ(query.queryItems().size(), 2) << "the domain is one query value";
        EXPECT_EQ(SSOSession::suggestedDomain(), c.idpid);
    }

    // Suggested again next time, also after a sign-out forgot the user's preferences.
    LoginManager::clearUserDefaults();
    window->userClickedSingleSignOnButton();
    ASSERT_NE(window->singleSignOnPrompt(), nullptr);
    // The last domain accepted. The blank entry and the cancelled one that came after it have not
    // replaced it.
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->singleSignOnPrompt()->accessoryView())->text(), "a&b#c");
}

} // namespace account_creation_test
} // namespace kivo::test
