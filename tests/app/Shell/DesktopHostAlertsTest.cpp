// The program's own host puts the alert queue's alerts on screen: a sheet of the alert's window or
// an application-modal alert with the queued texts and buttons, whose buttons run the queue's
// blocks; network trouble merged into the one alert up; the login's forced upgrade; a window that
// goes with its sheet; and the host taking its presenter with it.

#include "app/Shell/KivoDesktopHost.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "tests/app/SignIn/SignInTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <functional>

namespace kivo::test {
namespace desktop_host_alerts_test {

// The KivoAlert that shows `alert`, once it is up; null when it did not come up.
KivoAlert* alertOnScreen(const std::shared_ptr<Alert>& alert)
{
    // The window is looked up afresh on each poll, so the wait also covers the time before the
    // alert has one; a null window or one of another class casts to null and counts as not up.
    const auto view = [&alert] { return qobject_cast<KivoAlert*>(alert->window()); };
    return waitUntil([&] { return view() && view()->isVisible(); }) ? view() : nullptr;
}

// Whether `view` is gone once the deletions queued so far have run (the test's own loop never
// returns to the level that runs them).
bool deleted(const QPointer<KivoAlert>& view)
{
    // The null receiver makes this run the pending deletions of all objects, not just this view's.
    // The QPointer turns null when the view is destroyed, so the check touches no freed memory.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.isNull();
}

// Ends every alert of the queue, shown or waiting, without running a block.
void closeQueuedAlerts()
{
    for (const ErrorMessageCoodinator::AlertViewItem& item : ErrorMessageCoodinator::sharedInstance().alertViews())
        ErrorMessageCoodinator::closeAlert(item.alertView);
    // An ended alert's view is only marked for deletion, so the deletions are run here, before the
    // fixture takes its windows and host apart.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs a real host on the login manager that SignInTest provides. `shell` is handed to the host,
// while `window` is the one the tests hang sheets on. Button blocks write to `ran`, so a test can
// compare which block ran, and with which code, as plain strings.
class DesktopHostAlertsTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the host would be built on a half-made fixture.
        if (HasFatalFailure())
            return;
        // From here on pushed alerts reach the screen: the host brings the queue's presenter, and
        // the queue has none once the host is destroyed.
        host = std::make_unique<KivoDesktopHost>(loginManager, &shell);
        window.resize(640, 480);
        window.show();
    }
    void TearDown() override
    {
        // The queue is shared by the whole process and keeps waiting alerts when a host goes, so
        // it is emptied first or they would come up under the next test's host. The host then goes
        // before the base takes down what the host was built on.
        closeQueuedAlerts();
        host.reset();
        SignInTest::TearDown();
    }

    static std::shared_ptr<Alert> makeAlert(const QString& title, const QStringList& buttons = {"OK"})
    {
        // The informative text is derived from the title, so expected strings can be written by
        // hand: "Request Error" shows as "Request Error / text of Request Error".
        return std::make_shared<Alert>(title, "text of " + title, buttons);
    }

    QMainWindow shell;
    QMainWindow window;
    // Held by pointer so that a test can destroy the host midway and build another.
    std::unique_ptr<KivoDesktopHost> host;
    QStringList ran; // "block returnCode", in order
    // Makes a block that logs its own name and the code it was given: block("default") called with
    // 1000 appends "default 1000". The block captures the fixture, so it must not stay queued
    // after the test; TearDown's closing of the queue sees to that.
    ErrorMessageCoodinator::ButtonClickedBlock block(const QString& name)
    {
        return [this, name](void*, int returnCode) { ran << QStringLiteral("%1 %2").arg(name).arg(returnCode); };
    }
};

TEST_F(DesktopHostAlertsTest, AQueuedAlertComesUpAsASheetOfItsWindowOrApplicationModal)
{
    // Each row pairs a way of answering with the one block expected to run: the first, second and
    // third buttons give default 1000, alternate 1001 and other 1002. Escape ends up in the same
    // block as the second button, here titled "Cancel".
    const struct {
        const char* name;
        bool onWindow;
        int button; // pressed; -1 for the Escape key
        QString outcome;
    } cases[] = {
        {"sheet of its window, first button", true, 0, "default 1000"},
        {"sheet of its window, Escape", true, -1, "alternate 1001"},
        {"application-modal, second button", false, 1, "alternate 1001"},
        {"application-modal, third button", false, 2, "other 1002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `ran` belongs to the fixture and is shared by the rows, so it is emptied for the exact
        // comparison after the press.
        ran.clear();
        const auto alert = makeAlert("Server Busy", {"Retry", "Cancel", "Details"});
        // The window argument decides the form: with a window the alert becomes its sheet, with
        // null it is application-modal.
        ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, block("default"), block("alternate"),
                                              block("other"), c.onWindow ? &window : nullptr, nullptr);
        KivoAlert* view = alertOnScreen(alert);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->messageText(), "Server Busy");
        EXPECT_EQ(view->informativeText(), "text of Server Busy");
        QStringList titles;
        for (const QPushButton* button : view->buttons())
            titles << button->text();
        EXPECT_EQ(titles, (QStringList{"Retry", "Cancel", "Details"}));
        // This holds for both forms, because an application-modal alert is also kept as a sheet,
        // just one without a parent. The sheet parent and the modality tell the two apart.
        EXPECT_TRUE(WindowSheets::isSheet(view));
        if (c.onWindow) {
            EXPECT_EQ(WindowSheets::sheetParent(view), &window);
            EXPECT_EQ(WindowSheets::attachedSheet(&window), view);
            EXPECT_EQ(view->windowModality(), Qt::WindowModal);
        } else {
            EXPECT_EQ(WindowSheets::sheetParent(view), nullptr);
            EXPECT_EQ(WindowSheets::attachedSheet(&window), nullptr);
            EXPECT_EQ(view->windowModality(), Qt::ApplicationModal);
        }
        EXPECT_TRUE(ran.isEmpty());

        // Taken before the press, since the view is deleted after it ends and the raw pointer
        // could then no longer be checked.
        const QPointer<KivoAlert> guard(view);
        if (c.button < 0)
            QTest::keyClick(view, Qt::Key_Escape);
        else
            view->buttons()[c.button]->click();
        // No event loop turn lies between the press and these checks, so the block has to run, and
        // the queue and window have to let go of the alert, within the press itself. Only the
        // view's deletion comes later.
        EXPECT_EQ(ran, QStringList{c.outcome});
        EXPECT_EQ(alert->window(), nullptr);
        EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());
        EXPECT_EQ(WindowSheets::attachedSheet(&window), nullptr);
        EXPECT_TRUE(deleted(guard)) << "deleted once ended";
    }
}

TEST_F(DesktopHostAlertsTest, NetworkTroubleMergesIntoTheOneAlertUp)
{
    const auto first = makeAlert("No Internet Connection");
    ErrorMessageCoodinator::pushAlertView(first, kErrorMessageTypeNetwork);
    // Pushed before the test waits for the first alert to come up. The merge keeps the first alert
    // as the one with a window, so the view is found through `first` although it shows the second
    // one's texts.
    ErrorMessageCoodinator::pushAlertView(makeAlert("Unable to Perform Operation"), kErrorMessageTypeNetwork);
    KivoAlert* view = alertOnScreen(first);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(shownAlertTexts(), QStringList{"Unable to Perform Operation / text of Unable to Perform Operation"});

    // Once it is up, a newer one changes what it shows and adds nothing.
    ErrorMessageCoodinator::pushAlertView(makeAlert("Feature Disabled"), kErrorMessageTypeNetwork);
    // The push alone does not guarantee that the screen has changed; the work queued on the main
    // queue has to run before the texts are compared.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(shownAlertTexts(), QStringList{"Feature Disabled / text of Feature Disabled"});
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().size(), 1);

    // An ordinary alert is not merged: it waits behind the one up.
    const auto ordinary = makeAlert("Request Error");
    // The type decides here: a default alert gets its own place in the queue. One alert stays on
    // screen until its button is pressed, and only then does the ordinary one come up.
    ErrorMessageCoodinator::pushAlertView(ordinary, kErrorMessageTypeDefault);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(shownAlerts().size(), 1);
    view->buttons().first()->click();
    EXPECT_NE(alertOnScreen(ordinary), nullptr);
    EXPECT_EQ(shownAlertTexts(), QStringList{"Request Error / text of Request Error"});
}

// The error's own alert comes through the queue; the sign-in window adds its own, as before.
TEST_F(DesktopHostAlertsTest, TheLoginsForcedUpgradeReachesTheScreen)
{
    const QString upgrade = "Upgrade Required / Please upgrade to the latest version to continue using Kivo.";
    const struct {
        const char* name;
        bool throughWindow;
        QStringList alerts; // sorted
    } cases[] = {
        {"the login manager", false, {upgrade}},
        {"the sign-in window",
         true,
         {"Sign-In Failed / Check the email address and password combination and try again.", upgrade}},
    };
    // The body is an empty object, so the status 441 is all the reply has to tell the client that
    // an upgrade is required. The route serves both rows.
    ASSERT_TRUE(service().addRoute("POST", "/v2/sessions", Response::json(QJsonObject{}, 441)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        if (c.throughWindow) {
            host->showSignInWindow();
            // Within this branch `window` is the sign-in window's controller and hides the
            // fixture's main window of the same name.
            SignInOrUpWindowController* window = host->signInOrUpWindowController();
            window->showContentView(SignInOrUpWindowController::SignIn);
            window->emailTextField()->setText(account.email);
            window->passwordTextField()->setText(kSignInPassword);
            window->signInButton()->click();
            // Loading must begin within the click. Otherwise the wait below, which ends when
            // loading is off, could succeed before the request was even made.
            ASSERT_TRUE(window->isLoading());
            ASSERT_TRUE(waitMovingRetryClock([&] { return !window->isLoading(); }));
        } else {
            // The failure block writes to a local of this row by reference, so the row must wait
            // for it before going on.
            loginManager->loginWithEmail(account.email, kSignInPassword, nullptr,
                                         [&](const DravoModelError&) { failed = true; });
            ASSERT_TRUE(waitMovingRetryClock([&] { return failed; }));
        }
        // The end of the login does not mean that its alerts are already up, so their number is
        // awaited: one for the login manager, two for the sign-in window.
        ASSERT_TRUE(waitUntil([&] { return shownAlerts().size() == c.alerts.size(); }));
        QStringList texts = shownAlertTexts();
        // Sorting makes the comparison independent of the order in which the alerts came up;
        // "Sign-In Failed" sorts before "Upgrade Required".
        texts.sort();
        EXPECT_EQ(texts, c.alerts);
        for (const KivoAlert* alert : shownAlerts())
            EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
        // Leaves neither queue nor screen occupied, so the next row counts only its own alerts.
        dismissAlerts();
        EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());
        EXPECT_TRUE(shownAlerts().isEmpty());
    }
}

// Without a choice no block runs, and the queue forgets the alert.
TEST_F(DesktopHostAlertsTest, AnAlertEndedWithoutAChoiceRunsNoBlock)
{
    // Each `end` function finishes the alert its own way and also deletes the window, which is why
    // the loop creates that window with a plain new and never deletes it itself.
    const struct {
        const char* name;
        std::function<void(QMainWindow* window, KivoAlert* view)> end;
    } cases[] = {
        {"its window goes", [](QMainWindow* window, KivoAlert*) { delete window; }},
        {"hidden by other means",
         [](QMainWindow* window, KivoAlert* view) {
             view->hide();
             // Hiding does not detach the sheet at once. Deleting the window before the sheet has
             // been let go would only repeat the first row.
             EXPECT_TRUE(waitUntil([&] { return !WindowSheets::isSheet(view); }));
             delete window;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        auto* doomed = new QMainWindow;
        doomed->resize(400, 300);
        doomed->show();
        const auto alert = makeAlert("Attachment Too Large", {"OK", "Cancel"});
        ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, block("default"), block("alternate"),
                                              block("other"), doomed, nullptr);
        const QPointer<KivoAlert> view = alertOnScreen(alert);
        ASSERT_FALSE(view.isNull());

        c.end(doomed, view);
        // Escape is a choice and runs the alternate block; losing the window or being hidden is
        // not, so not even "alternate" may be logged.
        EXPECT_TRUE(ran.isEmpty()) << ran.join(", ").toStdString();
        EXPECT_EQ(alert->window(), nullptr);
        EXPECT_TRUE(ErrorMessageCoodinator::sharedInstance().alertViews().isEmpty());
        EXPECT_TRUE(deleted(view));
    }
}

TEST_F(DesktopHostAlertsTest, TheHostTakesItsPresenterAlongAndTheWaitingAlertsWait)
{
    const auto sheet = makeAlert("on the window");
    const auto modal = makeAlert("application-modal");
    const auto waiting = makeAlert("waiting");
    ErrorMessageCoodinator::pushAlertView(sheet, kErrorMessageTypeDefault, block("default"), block("alternate"),
                                          nullptr, &window, nullptr);
    ErrorMessageCoodinator::pushAlertView(modal, kErrorMessageTypeDefault, block("default"), block("alternate"),
                                          nullptr);
    // The first two alerts can be up together, as one is bound to a window and the other is
    // application-modal. This third one has no window either, so it queues behind the modal one.
    ErrorMessageCoodinator::pushAlertView(waiting, kErrorMessageTypeDefault);
    const QPointer<KivoAlert> sheetView = alertOnScreen(sheet);
    const QPointer<KivoAlert> modalView = alertOnScreen(modal);
    ASSERT_FALSE(sheetView.isNull());
    ASSERT_FALSE(modalView.isNull());

    // Destroying the host ends the two alerts on screen without running their blocks and takes the
    // presenter out of the queue. The third was never shown, so it stays queued, as the same Alert
    // object.
    host.reset();
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().presenter(), nullptr);
    EXPECT_TRUE(ran.isEmpty()) << "ended by the program, not by a button";
    EXPECT_TRUE(deleted(sheetView));
    EXPECT_TRUE(deleted(modalView));
    const QList<ErrorMessageCoodinator::AlertViewItem> left = ErrorMessageCoodinator::sharedInstance().alertViews();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().alertView, waiting);

    // Nothing is pushed again: a new host alone must be enough for the queue to show what was left
    // waiting.
    host = std::make_unique<KivoDesktopHost>(loginManager, &shell);
    EXPECT_NE(alertOnScreen(waiting), nullptr);
}

} // namespace desktop_host_alerts_test
} // namespace kivo::test
