// Onboarding prompts on a test clock against the fake service: which banner each check shows, the
// day between unforced checks, four banners per task, a mobile device or an earlier invitation
// ending a task, tips off showing nothing; the contacts-added alert once per sign-up and again
// after a reset. The people-you-may-know sheet: invite and dismiss per row, the status texts, the
// row gone 2.0 s later on the sheet's clock with the rows below acting on their own people, and a
// failed request giving the row its buttons back with the error's alert.

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/Contacts/PeopleYouMayKnowWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/TableButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/core/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace kivo::test {
namespace onboarding_and_people_you_may_know_test {
namespace onboarding_test {

using namespace std::chrono_literals;
using Response = FakeRestService::Response;

// Two fixtures exercise prompts that depend on time, and both move that time by hand. The
// onboarding half gives its manager a function that returns `now`; check() advances `now`, runs
// one check and reports the banner, while the counters are read back from a settings file in a
// temporary folder. The other half puts a suggestion sheet on a manual clock, clicks its row
// buttons and reads the row texts before and after the service answers. Tests change the service's
// answers by adding a route again for the same path, and both fixtures sign the user out at the
// end.
QJsonObject personJson(int id, const QString& email)
{
    return QJsonObject{{"id", id}, {"email", email}, {"full_name", email.section('@', 0, 0)}};
}

Response suggestions(int count)
{
    QJsonArray people;
    for (int i = 1; i <= count; ++i)
        people.append(personJson(500 + i, QStringLiteral("person%1@example.org").arg(i)));
    return Response::json(QJsonObject{{"suggestions", people}, {"others", QJsonArray{}}});
}

std::shared_ptr<Profile> signedInUser(bool tips)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(4242);
    profile->setFullName(QStringLiteral("Demo User"));
    auto settings = std::make_shared<ProfileSettings>();
    // The stored setting is the opposite of the parameter: tips on means that "disable" is false.
    settings->setDisableGettingStartedTips(!tips);
    profile->setProfileSettings(settings);
    return profile;
}

// Each test gets a manager with its own settings file and clock, so counters and dates do not
// carry over from one test to the next. The checks of one test do share them, and the tables below
// rely on that.
class OnboardingTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        Session::setCurrentSession(signedInUser(true));
        // These four answers leave both tasks open: no device, three people to suggest, nothing
        // rejected and no invitation sent. Tests replace single routes to end a task.
        ASSERT_TRUE(service().addRoute("GET", "/clients", Response::json(QJsonArray{})));
        ASSERT_TRUE(service().addRoute("GET", "/contact_suggestions", suggestions(3)));
        ASSERT_TRUE(service().addRoute("GET", "/rejected_contact_suggestions", Response::json(QJsonArray{})));
        ASSERT_TRUE(service().addRoute("GET", "/sent_invites", Response::json(QJsonArray{})));
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(folder.path()) + "/defaults.conf");
        // The manager asks for the time through this function, so adding hours to `now` is all it
        // takes to let a day pass.
        manager = std::make_unique<OnboardingTaskManager>(*defaults, [this] { return now; });
    }
    void TearDown() override
    {
        // The manager works on `*defaults` and reads `now`, and it goes before the session and the
        // service it was made with.
        manager.reset();
        // The process's own manager hears the sign-ups posted here too once a main window made it.
        if (KivoAlert* alert = OnboardingTaskManager::sharedManager().newContactAlert())
            alert->buttons().first()->click();
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    // One check, after `hours`: the title of the banner it showed, or "none".
    QString check(int hours, bool force = false)
    {
        // The hours add up over the calls: 0 asks again at the same moment, and the time reached
        // stays for the next call.
        now = now.addSecs(hours * 3600);
        // Kept for comparison, since a banner that was there before must not count as shown by
        // this check.
        CustomStickyNotificationController* before = manager->banner();
        manager->checkForTasks(force);
        // The service has to answer before it is known whether a banner comes, so the result is
        // read only after everything has settled.
        EXPECT_TRUE(settle());
        CustomStickyNotificationController* after = manager->banner();
        if (after == before || !after)
            return QStringLiteral("none");
        EXPECT_TRUE(manager->isOnboardingTaskVisible());
        // Read before close(), after which the banner should no longer be used. Closing it lets
        // the next check start with a clear screen.
        const QString title = after->titleText();
        after->close();
        return title;
    }
    qint64 counter(const char* key) const { return defaults->integerForKey(QString::fromLatin1(key)); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // manager goes before the settings and the clock value it uses, and the folder outlives the
    // settings file inside it.
    fakes::TemporaryFolder folder;
    std::unique_ptr<UserDefaults> defaults;
    // A fixed moment in UTC, so that adding 24 hours is a full day whatever the time zone of the
    // machine.
    QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
    std::unique_ptr<OnboardingTaskManager> manager;
};

TEST_F(OnboardingTest, ChecksShowOneBannerADayFourPerTaskMobileFirst)
{
    const QString mobile = QStringLiteral("Get Kivo Mobile!");
    const QString people = QStringLiteral("People you may know");
    // `hours` counts from the previous step, and the two counts are the counters' values after the
    // step.
    struct Step {
        int hours;
        bool force;
        QString banner;
        qint64 mobileCount;
        qint64 inviteCount;
    };
    // Counted from the first check, the mobile banners come at 0, 23 (forced), 47 and 71 hours.
    // That makes four, so at 95 hours it is the people task's turn. One hour later nothing shows,
    // and the people banners at 120, 144 and 168 hours bring that counter to four as well. The
    // last step forces a check at 168 hours, and still nothing shows.
    const QList<Step> steps{
        {0, false, mobile, 1, 0},  {23, false, "none", 1, 0}, // within the day
        {0, true, mobile, 2, 0},                              // forced: the date does not count
        {24, false, mobile, 3, 0}, {24, false, mobile, 4, 0}, {24, false, people, 4, 1}, // the mobile task is over
        {1, false, "none", 4, 1},  {24, false, people, 4, 2}, {24, false, people, 4, 3},
        {24, false, people, 4, 4}, {0, true, "none", 4, 4}, // forced, but both tasks are over
    };
    int index = 0;
    for (const Step& step : steps) {
        // check() has to run first, because the counters compared below are changed by it.
        EXPECT_EQ(check(step.hours, step.force), step.banner) << "step " << index;
        EXPECT_EQ(counter(kOnboardingTaskDownloadMobileKey), step.mobileCount) << "step " << index;
        EXPECT_EQ(counter(kOnboardingTaskInviteContactsKey), step.inviteCount) << "step " << index;
        ++index;
    }

    // A reset prompts afresh.
    manager->reset();
    // No time has passed and nothing is forced, so the reset must have cleared the date of the
    // last check as well as the counter, which then goes from 0 to 1.
    EXPECT_EQ(check(0), mobile);
    EXPECT_EQ(counter(kOnboardingTaskDownloadMobileKey), 1);
}

TEST_F(OnboardingTest, ABannerOnScreenGoesAtReset)
{
    // Called directly, because check() would close the banner that the reset is meant to remove.
    manager->checkForTasks(true);
    ASSERT_TRUE(waitUntil([this] { return manager->isOnboardingTaskVisible(); }));
    manager->reset();
    EXPECT_TRUE(settle());
    EXPECT_FALSE(manager->isOnboardingTaskVisible());
}

TEST_F(OnboardingTest, DoneTasksAndTipsOffShowNothing)
{
    // The counts are the values after the case. Cases run one after another on the same manager,
    // so the second starts with the mobile counter that the first left at 4.
    struct Case {
        const char* what;
        Response clients;
        Response suggestion;
        Response sent;
        bool tips;
        QString banner;
        qint64 mobileCount;
        qint64 inviteCount;
    };
    const Response none = Response::json(QJsonArray{});
    const Response phone = Response::json(QJsonArray{QJsonObject{{"id", 3}, {"mobile?", true}}});
    // Four is the limit of banners, and a finished task is stored as that number: the first case
    // takes the mobile counter from 0 to 4 without showing a banner, and the third does the same
    // with the people counter.
    const QList<Case> cases{
        {"a mobile device ends the mobile task", phone, suggestions(2), none, true, "none", 4, 0},
        {"then the people task runs", phone, suggestions(2), none, true, "People you may know", 4, 1},
        {"an invitation sent ends it", phone, suggestions(2), Response::json(QJsonArray{personJson(9, "x@y.z")}), true,
         "none", 4, 4},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(service().addRoute("GET", "/clients", c.clients));
        ASSERT_TRUE(service().addRoute("GET", "/contact_suggestions", c.suggestion));
        ASSERT_TRUE(service().addRoute("GET", "/sent_invites", c.sent));
        // True for the last case alone. The people counter is put back to 0 so that the 4 found
        // afterwards can only come from the invitation that was sent.
        if (c.inviteCount == 4)
            defaults->setInteger(0, QString::fromLatin1(kOnboardingTaskInviteContactsKey));
        // 25 hours is more than the day that must lie between unforced checks, so the date never
        // decides a case here.
        EXPECT_EQ(check(25), c.banner) << c.what;
        EXPECT_EQ(counter(kOnboardingTaskDownloadMobileKey), c.mobileCount) << c.what;
        EXPECT_EQ(counter(kOnboardingTaskInviteContactsKey), c.inviteCount) << c.what;
    }

    // Nobody to suggest: no banner, the counter stays.
    defaults->setInteger(2, QString::fromLatin1(kOnboardingTaskInviteContactsKey));
    ASSERT_TRUE(service().addRoute("GET", "/contact_suggestions", suggestions(0)));
    EXPECT_EQ(check(25), QStringLiteral("none"));
    EXPECT_EQ(counter(kOnboardingTaskInviteContactsKey), 2);

    // Tips off: nothing is asked, even when forced.
    Session::setCurrentSession(signedInUser(false));
    // Reopens the mobile task. With a task open and the check forced, the tips setting is the one
    // thing left that can stop it.
    defaults->setInteger(0, QString::fromLatin1(kOnboardingTaskDownloadMobileKey));
    const qsizetype asked = service().requests().size();
    EXPECT_EQ(check(25, true), QStringLiteral("none"));
    // An unchanged number of requests shows that the check stopped before asking the service, and
    // not merely before showing a banner.
    EXPECT_EQ(service().requests().size(), asked);
}

TEST_F(OnboardingTest, TheContactsAddedAlertComesOncePerSignUp)
{
    // The three contacts served here are the number named in the alert's text.
    ASSERT_TRUE(service().addRoute(
        "GET", "/v3/contacts",
        Response::json(QJsonArray{personJson(1, "a@x.org"), personJson(2, "b@x.org"), personJson(3, "c@x.org")})));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.postNotificationName(QString::fromLatin1(kFinishedSignUpProcessNotification));
    ASSERT_TRUE(waitUntil([this] { return manager->newContactAlert() != nullptr; }));
    KivoAlert* alert = manager->newContactAlert();
    EXPECT_EQ(alert->messageText(), QStringLiteral("Contacts Added"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("3 people have been added to your Kivo Contacts."));

    // While it is up, and after it, nothing more for this sign-up.
    center.postNotificationName(QString::fromLatin1(kContactsAddedToProfileManager), nullptr, {{"count", 1}});
    // The same pointer means that the second notification neither replaced the alert nor added to
    // it.
    EXPECT_EQ(manager->newContactAlert(), alert);
    alert->buttons().first()->click();
    // The alert does not have to be gone when click() returns, so its end is awaited before the
    // notifications are posted again.
    ASSERT_TRUE(waitUntil([this] { return manager->newContactAlert() == nullptr; }));
    center.postNotificationName(QString::fromLatin1(kContactsAddedToProfileManager), nullptr, {{"count", 1}});
    center.postNotificationName(QString::fromLatin1(kFinishedSignUpProcessNotification));
    // Gives an unwanted alert time to appear; without the wait the next check could pass too
    // early.
    EXPECT_TRUE(settle());
    EXPECT_EQ(manager->newContactAlert(), nullptr);

    // After sign-out the next sign-up is heard again.
    manager->reset();
    // A single contact, so that the singular wording is checked too.
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonArray{personJson(1, "a@x.org")})));
    center.postNotificationName(QString::fromLatin1(kFinishedSignUpProcessNotification));
    ASSERT_TRUE(waitUntil([this] { return manager->newContactAlert() != nullptr; }));
    EXPECT_EQ(manager->newContactAlert()->informativeText(),
              QStringLiteral("1 person has been added to your Kivo Contacts."));
    manager->newContactAlert()->buttons().first()->click();
}

} // namespace onboarding_test

namespace people_you_may_know_test {

using namespace std::chrono_literals;
using Response = FakeRestService::Response;

// Shows a sheet with three people on a signed-in main window. The sheet's clock stands still until
// a test advances it, so a row that is done stays readable for as long as the test needs.
class PeopleYouMayKnowTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        // Set before the main window is made. These are the process's shared settings, so TearDown
        // removes the key again.
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        main = makeSignedInMainWindow(host, delegate, QStringLiteral("Demo User"));
        auto made = std::make_unique<NavigatorDouble>(log);
        main->setNavigator(std::move(made));
        suggestion = std::make_shared<ContactSuggestion>();
        QList<std::shared_ptr<Profile>> people;
        // The people get the ids 701 to 703 and an address but no name, which is why the rows are
        // expected to show the address.
        for (int i = 1; i <= 3; ++i) {
            auto profile = std::make_shared<Profile>();
            profile->setModelId(700 + i);
            profile->setEmail(QStringLiteral("p%1@example.org").arg(i));
            people.append(profile);
        }
        suggestion->setSuggestedProfiles(people);
        sheet = std::make_unique<PeopleYouMayKnowWindowController>(suggestion, main.get(), sheetClock);
        sheet->show();
        // The tests click with the mouse, so the window has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        log.clear();
    }
    void TearDown() override
    {
        // The sheet was given a plain pointer to the main window, so it must go first.
        sheet.reset();
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        FakeServiceTest::TearDown();
    }
    QString rowText(qint64 id) const
    {
        // A removed row has no cell. Returning "gone" lets a wait or a comparison fail plainly
        // instead of using a null pointer.
        PersonYouMayKnowTableCellView* cell = sheet->cellForProfileId(id);
        return cell ? cell->nameOrEmailAddressTextField()->text() : QStringLiteral("gone");
    }
    bool hasButtons(qint64 id) const
    {
        PersonYouMayKnowTableCellView* cell = sheet->cellForProfileId(id);
        // isHidden() tells whether the button itself was hidden, whereas isVisible() would also
        // depend on its parents being shown. A row that no longer exists counts as having no
        // buttons.
        return cell && !cell->addContactButton()->isHidden() && !cell->cancelContactButton()->isHidden();
    }

    // Declared before the main window, whose navigator double writes to it, so it is still there
    // when the window is destroyed. In the same way `host` comes before `delegate`, which is built
    // on it.
    QStringList log;
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
    std::shared_ptr<ContactSuggestion> suggestion;
    std::shared_ptr<ManualClock> sheetClock = std::make_shared<ManualClock>();
    std::unique_ptr<PeopleYouMayKnowWindowController> sheet;
};

TEST_F(PeopleYouMayKnowTest, InviteAndDismissSayWhatHappenedAndTheRowsGoTwoSecondsLater)
{
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("People You May Know"));
    EXPECT_EQ(sheet->profileIds(), (QList<qint64>{701, 702, 703}));
    EXPECT_EQ(rowText(701), QStringLiteral("p1@example.org"));
    EXPECT_TRUE(hasButtons(701));

    ASSERT_TRUE(service().addRoute("POST", "/invites",
                                   Response::json(QJsonObject{{"id", 1}, {"profile", QJsonObject{{"id", 701}}}})));
    ASSERT_TRUE(service().addRoute("POST", "/rejected_contact_suggestions", Response::json(QJsonObject{{"id", 2}})));
    QTest::mouseClick(sheet->cellForProfileId(701)->addContactButton(), Qt::LeftButton);
    // The text changes with the click itself, before the service has answered, and the buttons go
    // at the same time, so the row cannot be asked for twice.
    EXPECT_EQ(rowText(701), QStringLiteral("Invitation Sending..."));
    EXPECT_FALSE(hasButtons(701));
    ASSERT_TRUE(waitUntil([this] { return rowText(701) == QStringLiteral("Invitation Sent"); }));
    EXPECT_EQ(log, QStringList{"showConversationForProfiles 2"});

    QTest::mouseClick(sheet->cellForProfileId(702)->cancelContactButton(), Qt::LeftButton);
    EXPECT_EQ(rowText(702), QStringLiteral("Removing..."));
    ASSERT_TRUE(waitUntil([this] { return rowText(702) == QStringLiteral("Removed"); }));
    // The one entry is from the invitation; dismissing a person opens no conversation.
    EXPECT_EQ(log.size(), 1);

    // Each person was asked for once, by id.
    QList<QJsonValue> posted;
    // Keeps path and body of the POST requests in the order they were sent, so the invitation
    // comes first and the dismissal second. The loads made with GET are left out.
    for (const FakeRestService::Request& request : service().requests())
        if (request.method == "POST")
            posted << request.path + " " + QString::fromUtf8(request.body);
    ASSERT_EQ(posted.size(), 2);
    EXPECT_TRUE(posted[0].toString().startsWith("/invites")) << posted[0].toString().toStdString();
    EXPECT_TRUE(posted[0].toString().contains("701"));
    EXPECT_TRUE(posted[1].toString().contains("702"));

    // The clock has not moved since either row finished, so both started their two seconds at the
    // same reading. At 1999 ms both must still be there, and draining the queue gives a removal
    // that came too early the chance to show.
    sheetClock->advance(1999ms);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(sheet->profileIds(), (QList<qint64>{701, 702, 703}));
    // This makes exactly 2000 ms, and the rows of 701 and 702 go together.
    sheetClock->advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return sheet->profileIds() == QList<qint64>{703}; }));
    // The widget's own row count has to agree with the list of ids.
    EXPECT_EQ(sheet->tableView()->count(), 1);
    // The row that moved up still acts on its own person.
    QTest::mouseClick(sheet->cellForProfileId(703)->cancelContactButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return rowText(703) == QStringLiteral("Removed"); }));
    // The row of 703 is now the first one. Its id in the request shows that the button follows the
    // person and not the old position.
    EXPECT_TRUE(service().requests().last().body.contains("703"));
}

TEST_F(PeopleYouMayKnowTest, AFailedRequestGivesTheRowItsButtonsBackAndShowsTheError)
{
    ASSERT_TRUE(service().addRoute("POST", "/invites", Response::json(QJsonObject{{"errors", QJsonObject{}}}, 500)));
    ErrorMessageCoodinator& alerts = ErrorMessageCoodinator::sharedInstance();
    // The alert queue is shared by the whole process, so the new alert is counted against what was
    // there before.
    const qsizetype alertsBefore = alerts.alertViews().size();
    QTest::mouseClick(sheet->cellForProfileId(702)->addContactButton(), Qt::LeftButton);
    EXPECT_EQ(rowText(702), QStringLiteral("Invitation Sending..."));
    // The buttons coming back is the sign that the request has finally failed; until then the row
    // still says that it is sending.
    ASSERT_TRUE(waitMovingRetryClock([this] { return hasButtons(702); }));
    EXPECT_EQ(rowText(702), QStringLiteral("p2@example.org"));
    ASSERT_EQ(alerts.alertViews().size(), alertsBefore + 1);
    // Taken out again so that it does not stay in the shared queue for later tests.
    ErrorMessageCoodinator::closeAlert(alerts.alertViews().last().alertView);
    EXPECT_TRUE(log.isEmpty());
    // The other rows keep working.
    EXPECT_TRUE(hasButtons(701));
    // Together with 701 this covers the rows above and below the one that failed.
    EXPECT_TRUE(hasButtons(703));
}

TEST_F(PeopleYouMayKnowTest, TheMainWindowShowsTheSheetOrSaysThereIsNobody)
{
    PeopleYouMayKnowWindowController::registerSheet();
    // The main window makes a sheet of its own from the same suggestion; the fixture's `sheet` is
    // a different object and stays as it is.
    main->showPeopleYouMayKnowWindowControllerWithContactSuggestion(suggestion);
    ASSERT_NE(main->peopleYouMayKnowSheet(), nullptr);
    auto* shown = qobject_cast<PeopleYouMayKnowWindowController*>(main->peopleYouMayKnowSheet());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->profileIds().size(), 3);
    shown->doneButton()->click();
    EXPECT_TRUE(waitUntil([this] {
        // The sheet is freed by a deferred deletion, so the wait has to send those events each
        // time before it looks at the pointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return main->peopleYouMayKnowSheet() == nullptr;
    }));

    // The alert this call brings up (other tests' alerts may still be on their way out).
    const auto alerts = [this] {
        // An alert may be a window of its own, a child of the main window or both. Both places are
        // searched, and the set counts an alert found twice as one.
        QSet<KivoAlert*> found;
        QList<QWidget*> widgets = QApplication::topLevelWidgets();
        widgets += main->window()->findChildren<QWidget*>();
        for (QWidget* widget : widgets)
            if (auto* alert = qobject_cast<KivoAlert*>(widget))
                found.insert(alert);
        return found;
    };
    // Taken right before the call, so that the difference afterwards holds just the alert which
    // that call made.
    const QSet<KivoAlert*> before = alerts();
    main->showPeopleYouMayKnowWindowControllerWithContactSuggestion(std::make_shared<ContactSuggestion>());
    // A suggestion without people makes no sheet at all; the alert takes its place.
    EXPECT_EQ(main->peopleYouMayKnowSheet(), nullptr);
    const QSet<KivoAlert*> made = alerts() - before;
    ASSERT_EQ(made.size(), 1);
    KivoAlert* alert = *made.begin();
    EXPECT_EQ(alert->informativeText(), QStringLiteral("There are currently no people that we can suggest to invite."));
    alert->buttons().first()->click();
}

} // namespace people_you_may_know_test
} // namespace onboarding_and_people_you_may_know_test
} // namespace kivo::test
