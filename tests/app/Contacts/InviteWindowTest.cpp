// The add-contact sheet against the fake service: its texts and identifiers, Add Contact following
// the field, "People You May Know" waiting for the suggestions and opening the main window's
// sheet, and each answer of an invitation sent as typed (added, request sent, oneself, refused by
// the administrator, invalid, any other failure).

#include "app/Contacts/InviteWindowController.h"
#include "app/Contacts/PeopleYouMayKnowWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Invite.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/MainWindowServiceTest.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace invite_window_test {

using Response = FakeRestService::Response;
using InviteAnswer = FakeAccount::InviteAnswer;

// Drives an add-contact sheet attached to a main window and judges it by three records: `codes`
// holds the end codes, `told` the calls of the invite handler and `log` what the navigator double
// heard. SetUp opens the main window and prepares the suggestion answers, open() then makes the
// sheet, and the tests work its buttons. The sheet ends first and the service's answer comes
// later, so end codes are checked right after the click and alerts after a wait. An alert can then
// be on the main window or in the shared alert queue.
class InviteWindowTest : public MainWindowServiceTest {
protected:
    void SetUp() override
    {
        MainWindowServiceTest::SetUp();
        // A fatal assertion in the base only returns from the base's SetUp, so it has to be asked
        // for here before the main window is opened.
        if (HasFatalFailure())
            return;
        openMainWindow();
        ASSERT_FALSE(HasFatalFailure());
        // The double writes the calls it gets to `log`, which is how a test sees that a
        // conversation was opened.
        main->setNavigator(std::make_unique<NavigatorDouble>(log));
        // Added before open(), because the sheet loads the suggestions by itself. A test that
        // wants another answer replaces the route before it opens the sheet.
        ASSERT_TRUE(account.addSuggestionRoutes(service()));
        log.clear();
    }
    void TearDown() override
    {
        // A test may finish with its sheet still attached, so the window is closed while the sheet
        // object still exists; the base goes last.
        closeMainWindow();
        sheet.reset();
        MainWindowServiceTest::TearDown();
    }

    // A new sheet on the main window, as the main window opens it; its end codes go to `codes`.
    void open()
    {
        // A second call within one test destroys the previous sheet, so that sheet's request
        // should have settled by then.
        sheet = std::make_unique<InviteWindowController>();
        sheet->setDidInviteHandler([this](InviteWindowController&, const std::shared_ptr<Invite>& invite) {
            // An invite without a profile is still recorded, as "none", so the size of `told` is
            // the number of calls.
            told << (invite->profile() ? invite->profile()->email() : QStringLiteral("none"));
        });
        sheet->beginSheetOnWindow(main->window(), [this](int code) { codes << code; });
    }

    QStringList told;
    // A list rather than a single value: comparing it with {0} also proves that the sheet ended
    // exactly once.
    QList<int> codes;
    std::unique_ptr<InviteWindowController> sheet;
};

TEST_F(InviteWindowTest, TheSheetSaysWhatItDoesAndEnablesItsButtonsWhenTheyCanAct)
{
    open();
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), sheet.get());
    EXPECT_EQ(sheet->objectName(), "sheet_addContact");
    EXPECT_EQ(sheet->boldLabel()->text(), "Add Contact");
    EXPECT_EQ(sheet->regularLabel()->text(), "Enter an email address to add a contact or invite someone to Kivo.");
    EXPECT_FALSE(sheet->emailTextField()->placeholderText().isEmpty());
    // Titles and identifiers are compared to the letter, so a changed identifier has to be changed
    // here too.
    const struct {
        QPushButton* button;
        const char* title;
        const char* identifier;
    } buttons[] = {
        {sheet->addContactButton(), "Add Contact", "button_addContact_addContactSheet"},
        {sheet->peopleYouMayKnowButton(), "People You May Know", "button_peopleYouManyKnow_addContactSheet"},
        {sheet->cancelButton(), "Cancel", "button_cancel"},
    };
    for (const auto& button : buttons) {
        EXPECT_EQ(button.button->text(), button.title);
        EXPECT_EQ(button.button->objectName(), button.identifier);
    }

    // Add Contact follows the field; the suggestions enable their button once loaded.
    EXPECT_FALSE(sheet->addContactButton()->isEnabled());
    // One letter is enough to enable the button; whether the text is an address is not judged at
    // this point.
    QTest::keyClick(sheet->emailTextField(), Qt::Key_A);
    EXPECT_TRUE(sheet->addContactButton()->isEnabled());
    QTest::keyClick(sheet->emailTextField(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet->addContactButton()->isEnabled());
    // The suggestions arrive some time after open(), and contactSuggestion() is read only once the
    // button shows that they have.
    ASSERT_TRUE(waitUntil([this] { return sheet->peopleYouMayKnowButton()->isEnabled(); }));
    ASSERT_NE(sheet->contactSuggestion(), nullptr);
    EXPECT_EQ(sheet->contactSuggestion()->suggestedProfiles().size(), 2);

    // Cancel ends with 0 and leaves the field empty and Add Contact disabled for a later use.
    QTest::keyClicks(sheet->emailTextField(), "lena@kivo.example");
    sheet->cancelButton()->click();
    EXPECT_EQ(codes, QList<int>{0});
    EXPECT_FALSE(WindowSheets::isSheet(sheet.get()));
    EXPECT_TRUE(sheet->emailTextField()->text().isEmpty());
    EXPECT_FALSE(sheet->addContactButton()->isEnabled());
    // Lets a request that is still under way reach the service first; then the loop can prove that
    // Cancel posted nothing although an address had been typed.
    ASSERT_TRUE(settle());
    for (const FakeRestService::Request& request : service().requests())
        EXPECT_EQ(request.method, "GET") << request.path.toStdString();
}

TEST_F(InviteWindowTest, ASuggestionsFailureKeepsPeopleYouMayKnowDisabled)
{
    // Takes the place of the good answer from SetUp, and has to do so before open() starts the
    // load.
    ASSERT_TRUE(service().addRoute("GET", "/contact_suggestions", Response::json(QJsonObject{}, 500)));
    open();
    // Waits until the manager has no operation left, so the checks below see the final state and
    // not a button that is disabled merely because loading goes on.
    ASSERT_TRUE(waitMovingRetryClock([this] { return manager->operationCount() == 0; }));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(sheet->peopleYouMayKnowButton()->isEnabled());
    // This failure is silent: neither the alert queue nor the main window shows anything, unlike a
    // failed invitation.
    EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());
    EXPECT_EQ(attachedAlert(), nullptr);
}

TEST_F(InviteWindowTest, PeopleYouMayKnowEndsTheSheetAndOpensTheSuggestions)
{
    // Must come before the click, since the main window is then asked for a sheet of this class.
    PeopleYouMayKnowWindowController::registerSheet();
    open();
    ASSERT_TRUE(waitUntil([this] { return sheet->peopleYouMayKnowButton()->isEnabled(); }));
    sheet->peopleYouMayKnowButton()->click();
    // Code 1 tells this way out from Cancel and Add Contact, which both end with 0.
    EXPECT_EQ(codes, QList<int>{1});
    auto* suggestions = qobject_cast<PeopleYouMayKnowWindowController*>(main->peopleYouMayKnowSheet());
    ASSERT_NE(suggestions, nullptr);
    EXPECT_EQ(suggestions->profileIds(), (QList<qint64>{201, 202}));
    // The main window's own sheet has taken the place of the one the fixture holds, so the first
    // was detached before the second was attached.
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), suggestions);
    suggestions->doneButton()->click();
}

TEST_F(InviteWindowTest, EachAnswerOfTheServiceIsShownOnTheMainWindow)
{
    // The address goes as typed, blanks and capitals included.
    const QString typed = QStringLiteral(" Lena@Kivo.example ");
    // One row per answer. In the "self" row the invite handler is called but no conversation
    // opens, so the two flags differ. `informative` is compared only for rows whose alert is on
    // the main window.
    const struct {
        const char* name;
        Response answer;
        QString message; // of the alert on the main window, or of the queued alert
        QString informative;
        bool queued;       // on the alert queue rather than on the main window
        bool conversation; // with the person
        bool delegateTold;
    } answers[] = {
        {"registered", account.inviteAnswer(InviteAnswer::Registered, "lena@kivo.example"),
         "We've added lena@kivo.example to your Kivo contacts.", "", false, true, true},
        {"unregistered", account.inviteAnswer(InviteAnswer::Unregistered, "lena@kivo.example"),
         "We've sent a request to lena@kivo.example.",
         "Once they have accepted, they will appear in your Kivo Contacts.", false, true, true},
        {"self", account.inviteAnswer(InviteAnswer::Self, account.email), "Add Contacts Error",
         "It's not possible to add yourself to your Kivo contacts.", false, false, true},
        {"administrator", account.inviteAnswer(InviteAnswer::FeatureDisabled, {}),
         "Your administrator has disabled the ability to add a contact.", "", true, false, false},
        {"invalid", account.inviteAnswer(InviteAnswer::Invalid, {}), "Invalid Email Address",
         "Enter a valid email address.", false, false, false},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        // Replaces the previous row's answer. The three records are emptied as well, because the
        // rows share one fixture and the checks below count from zero.
        ASSERT_TRUE(service().addRoute("POST", "/invites", answer.answer));
        log.clear();
        told.clear();
        codes.clear();
        open();
        QTest::keyClicks(sheet->emailTextField(), typed);
        sheet->addContactButton()->click();
        // The sheet ends at once, before the answer.
        EXPECT_EQ(codes, QList<int>{0});
        EXPECT_TRUE(sheet->emailTextField()->text().isEmpty());
        ASSERT_TRUE(settle());
        // `sent` refers into this list, so the list is kept in a local variable. The invitation
        // has to be the last request; the suggestions load started by open() comes before it.
        const QList<FakeRestService::Request> requests = service().requests();
        ASSERT_FALSE(requests.isEmpty());
        const FakeRestService::Request& sent = requests.last();
        EXPECT_EQ(sent.path, "/invites");
        // The field is already empty by now, so this also shows that the address was taken before
        // the field was cleared.
        EXPECT_EQ(sent.json.toObject().value("profile").toObject().value("email").toString(), typed)
            << sent.body.toStdString();

        if (answer.queued) {
            const auto items = ErrorMessageCoodinator::sharedInstance().alertViews();
            ASSERT_EQ(items.size(), 1);
            EXPECT_EQ(items[0].alertView->messageText(), answer.message);
            EXPECT_EQ(items[0].alertView->windowTitle(), "Feature Disabled");
            // Leaves the queue empty again, on which the count of exactly one alert depends the
            // next time.
            ErrorMessageCoodinator::closeAlert(items[0].alertView);
        } else {
            KivoAlert* alert = attachedAlert();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->messageText(), answer.message);
            EXPECT_EQ(alert->informativeText(), answer.informative);
            alert->buttons().first()->click();
            // Qt runs deferred deletions when control returns to the event loop, which a test body
            // does not do by itself. Sending them here gets rid of the closed alert before the
            // next row looks for its own.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_EQ(log, answer.conversation ? QStringList{"showConversationForProfiles 2"} : QStringList());
        EXPECT_EQ(told.size(), answer.delegateTold ? 1 : 0);
    }
}

TEST_F(InviteWindowTest, AnyOtherFailureShowsTheErrorsOwnAlert)
{
    ASSERT_TRUE(service().addRoute("POST", "/invites", Response::json(QJsonObject{{"error", "boom"}}, 500)));
    open();
    QTest::keyClicks(sheet->emailTextField(), "lena@kivo.example");
    sheet->addContactButton()->click();
    // This alert comes through the shared queue, so the wait watches the queue and not the main
    // window.
    ASSERT_TRUE(waitMovingRetryClock([] { return !ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty(); }));
    const auto items = ErrorMessageCoodinator::sharedInstance().alertViews();
    ASSERT_EQ(items.size(), 1);
    // A 500 must not be taken for the answer about an invalid address, which would put its alert
    // on the main window.
    EXPECT_NE(items[0].alertView->messageText(), "Invalid Email Address");
    EXPECT_EQ(attachedAlert(), nullptr);
    EXPECT_TRUE(log.isEmpty());
}

} // namespace invite_window_test
} // namespace kivo::test
