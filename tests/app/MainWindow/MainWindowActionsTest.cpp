// The main window's actions against the fake service, with doubles of the call manager, the
// navigator and the sheets other areas register: which controls are enabled with which pieces, the
// launchpad sheets' guard, the permission refusals and their merged "Feature Disabled" alert, the
// call, group-call and message flows, the start sheet's codes, the record errors of ad-hoc
// meetings, scheduling through the enable sheet, and the rooms sheet.

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoButton.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/People/Profile.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/MainWindowServiceTest.h"
#include "tests/app/UIKit/AlertTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace main_window_actions_test {

using Response = FakeRestService::Response;
using Action = MainWindowController::Action;
using Kind = MainWindowController::SheetKind;

// Starts each test with an open main window and nothing registered. Tests call
// registerEverything() unless they want to see the window without its pieces, then drive the
// window directly and compare the log, the queued alerts and the requests that reached the fake
// service.
class MainWindowActionsTest : public MainWindowServiceTest {
protected:
    void SetUp() override
    {
        MainWindowServiceTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check a
        // window would be opened on a half-finished setup.
        if (!HasFatalFailure())
            openMainWindow();
    }

    // Every piece registered and a navigator double in the window.
    void registerEverything()
    {
        // The contact lists get empty answers, so the people used in these tests come from
        // contact() and not from the service.
        ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonArray{})));
        ASSERT_TRUE(service().addRoute("GET", "/v3/registered_contacts", Response::json(QJsonArray{})));
        pieces = std::make_unique<ActionPieces>(log);
        main->setNavigator(std::make_unique<NavigatorDouble>(log));
        // Drops what the doubles wrote while being put in place, so tests can compare the whole
        // log with just their own lines.
        log.clear();
    }
    // The active call is static state of Call. Being in the joined state, it makes the window ask
    // before it starts anything new.
    static void setCallInProgress()
    {
        std::shared_ptr<Call> call = Call::initWithCallId(77);
        call->setState(kCallStateJoined);
        Call::setActiveCall(call);
    }
    // The ASSERTs leave only this helper: after a missing alert or button the test is marked as
    // failed but runs on, without a crash here.
    static void click(KivoAlert* alert, const QString& title)
    {
        ASSERT_NE(alert, nullptr);
        QPushButton* button = alertButton(alert, title);
        ASSERT_NE(button, nullptr) << "no button " << title.toStdString();
        button->click();
    }
    // Returns null when no button has the title, which tests also use to show that a button is
    // absent.
    static KivoButton* launchpadButton(KivoLaunchpadWindow* sheet, const QString& title)
    {
        for (KivoButton* button : sheet->buttonArray())
            if (button->text() == title)
                return button;
        return nullptr;
    }
    QList<FakeRestService::Request> posts() { return requests("POST"); }
    // The name and address are the same for all ids, so people differ by id alone. The cast is
    // needed because modelWithDictionary returns a pointer to a more general type.
    static std::shared_ptr<Profile> contact(qint64 id)
    {
        return std::static_pointer_cast<Profile>(
            Profile::modelWithDictionary(FakeAccount::personJson(id, "Ada Park", "ada@kivo.test")));
    }
};

TEST_F(MainWindowActionsTest, EachActionRunsOnlyWithItsSheetAndHandOverAndItsControlsSayWhy)
{
    // One row per action with the pieces it depends on. Invite needs none, so it must be available
    // even with nothing registered.
    const struct {
        Action action;
        bool callManager;
        bool navigator;
        std::vector<Kind> sheets;
    } needs[] = {
        {Action::Call, true, false, {}},
        {Action::GroupCall, true, false, {}},
        {Action::Message, false, true, {}},
        {Action::NewMessage, false, true, {}},
        {Action::Rooms, false, true, {Kind::RoomsList}},
        {Action::NewRoom, false, true, {Kind::CreateRoom}},
        {Action::JoinMeeting, false, false, {Kind::JoinMeeting}},
        {Action::StartMeeting, true, false, {Kind::StartMeeting}},
        {Action::Schedule, false, false, {Kind::ScheduleMeeting, Kind::EnableScheduling}},
        {Action::Invite, false, false, {}},
    };
    for (const auto& need : needs) {
        SCOPED_TRACE(int(need.action));
        // With all it needs it runs; with any one piece missing it does not.
        const int pieceCount = int(need.callManager) + int(need.navigator) + int(need.sheets.size());
        // The value -1 leaves nothing out. StartMeeting has two pieces, so pass 0 runs without the
        // call manager and pass 1 without the start sheet; both must make it unavailable. For
        // Invite the count is 0 and only the pass with -1 takes place.
        for (int missing = -1; missing < pieceCount; ++missing) {
            int index = 0;
            // Because && stops early, index advances only for pieces the action needs. That keeps
            // it in step with pieceCount.
            const bool withCalls = need.callManager && index++ != missing;
            const bool withNavigator = need.navigator && index++ != missing;
            std::vector<Kind> sheets;
            for (Kind kind : need.sheets)
                if (index++ != missing)
                    sheets.push_back(kind);
            // Lives for one pass of the loop, and its destructor empties the registries again, so
            // no piece leaks into the next combination.
            ActionPieces registered(log, withCalls, sheets);
            main->setNavigator(withNavigator ? std::make_unique<NavigatorDouble>(log) : nullptr);
            EXPECT_EQ(main->isActionAvailable(need.action), missing < 0) << "missing piece " << missing;
        }
    }
    // The navigator belongs to the window and not to ActionPieces, so it has to be taken out
    // separately before the window is really without pieces.
    main->setNavigator(nullptr);

    // Nothing registered: the controls are disabled and say why; the design's tool tips return with
    // the pieces.
    HomeScreenViewController* home = main->homeScreenViewController();
    ASSERT_NE(home, nullptr);
    // The invite button is left out because it depends on no piece; it is checked separately
    // below.
    const QList<QWidget*> controls = {main->messageToolbarButton(), main->callToolbarButton(),
                                      main->roomsToolbarButton(),   main->meetingToolbarButton(),
                                      home->joinMeetingButton(),    home->startMeetingButton(),
                                      home->messageButton()};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->isEnabled());
        EXPECT_NE(control->graphicsEffect(), nullptr) << "drawn faded";
        EXPECT_TRUE(control->toolTip().endsWith("not available in this version of Kivo."))
            << control->toolTip().toStdString();
    }
    EXPECT_TRUE(main->inviteToolbarButton()->isEnabled());
    for (QAction* item : main->meetingsMenu()->actions())
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();

    // The test asks for no refresh here: registering the pieces must by itself bring the controls
    // up to date.
    registerEverything();
    for (QWidget* control : controls) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_EQ(control->graphicsEffect(), nullptr) << control->objectName().toStdString();
    }
    EXPECT_EQ(main->callToolbarButton()->toolTip(), "Call a contact");
    EXPECT_EQ(home->startMeetingButton()->toolTip(), "Start a new unscheduled meeting now");
    for (QAction* item : main->meetingsMenu()->actions())
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();

    // The menus follow the same rules.
    EXPECT_TRUE(delegate.validateMenuItem("showCallWindowMenuItemTouched", 0));
    // Takes away one piece while the others stay. Both the menu check and the toolbar button must
    // follow, which shows that availability is not worked out just once.
    MainWindowController::registerCallManager(nullptr);
    EXPECT_FALSE(delegate.validateMenuItem("showCallWindowMenuItemTouched", 0));
    EXPECT_FALSE(main->callToolbarButton()->isEnabled());
}

TEST_F(MainWindowActionsTest, ALaunchpadSheetOpensOnlyWhileNoSheetIsAttached)
{
    registerEverything();
    // Pointers to members let one loop run the same steps on all four sheets: show opens a sheet,
    // and sheet returns it, or null when there is none.
    const struct {
        const char* name;
        void (MainWindowController::*show)(QObject*);
        KivoLaunchpadWindow* (MainWindowController::*sheet)() const;
        const char* title;
    } sheets[] = {
        {"call", &MainWindowController::showCallWindow, &MainWindowController::callSheet, "Call Contact"},
        {"group call", &MainWindowController::showGroupCallWindow, &MainWindowController::groupCallSheet,
         "Call Contact"},
        {"message", &MainWindowController::showMessageWindow, &MainWindowController::messageSheet, "Message Contact"},
        {"rooms", &MainWindowController::showRoomsWindow, &MainWindowController::roomsSheet, "Open Chat Room"},
    };
    // A dialog the launchpad code knows nothing about, used to show that the guard looks at the
    // window's attached sheet and not only at its own four.
    QDialog other;
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        (main.get()->*sheet.show)(nullptr);
        KivoLaunchpadWindow* opened = (main.get()->*sheet.sheet)();
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(attached(), opened);
        EXPECT_EQ(opened->titleView()->text(), sheet.title);
        // A second click, and every other launchpad sheet, wait for this one.
        for (const auto& again : sheets)
            (main.get()->*again.show)(nullptr);
        // The same pointer as before shows that the repeated clicks neither replaced the sheet nor
        // opened a second one.
        EXPECT_EQ((main.get()->*sheet.sheet)(), opened);
        for (const auto& another : sheets) {
            if (another.sheet != sheet.sheet) {
                EXPECT_EQ((main.get()->*another.sheet)(), nullptr) << another.name;
            }
        }
        opened->cancelOperation();
        // Objects closed with deleteLater stay until deferred deletes are handled. Handling them
        // here makes sure the old sheet is gone before the checks and before the next one is
        // opened.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ((main.get()->*sheet.sheet)(), nullptr);
        EXPECT_EQ(attached(), nullptr);

        // Any other sheet on the window holds it back too.
        WindowSheets::beginSheet(&other, main->window(), {});
        (main.get()->*sheet.show)(nullptr);
        EXPECT_EQ((main.get()->*sheet.sheet)(), nullptr);
        // The window must be free again, or the next sheet in the table could not open.
        WindowSheets::endSheet(&other);
    }
    // Opening and cancelling these sheets must not save anything on the service.
    EXPECT_TRUE(posts().isEmpty());
}

TEST_F(MainWindowActionsTest, RefusedPermissionsShowFeatureDisabledAndOpenNothing)
{
    registerEverything();
    // Set on the profile of the current session after the window was opened, so the actions must
    // read the permissions when they run.
    Session::currentProfile()->setPermissions(
        QVariantMap{{"start_meeting", false}, {"contacts", false}, {"messaging", true}});
    const struct {
        void (MainWindowController::*show)(QObject*);
        const char* sentence;
    } refusals[] = {
        {&MainWindowController::showCallWindow, "Your administrator has disabled starting a meeting."},
        {&MainWindowController::showMeetingWindow, "Your administrator has disabled starting a meeting."},
        {&MainWindowController::showScheduleWindow, "Your administrator has disabled scheduling a meeting."},
        {&MainWindowController::showInviteWindow, "Your administrator has disabled the ability to add a contact."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.sentence);
        (main.get()->*refusal.show)(nullptr);
        // One waiting "Feature Disabled" alert (type 1, no window) takes each new sentence.
        EXPECT_EQ(queuedAlerts(), QStringList{QStringLiteral("Feature Disabled | %1 | type 1").arg(refusal.sentence)});
        EXPECT_EQ(attached(), nullptr);
    }
    // No "make" line means that the sheet factories were not even asked: the refusal comes before
    // a sheet is built.
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    EXPECT_EQ(main->inviteWindowController(), nullptr);
    EXPECT_TRUE(posts().isEmpty());
    // Reading the first item relies on the loop above, which left exactly one alert in the queue.
    const auto item = ErrorMessageCoodinator::sharedInstance().alertViews().constFirst();
    EXPECT_EQ(item.alertView->buttons(), QStringList{"OK"});
    EXPECT_TRUE(item.alertView->informativeText().isEmpty());
    EXPECT_FALSE(item.hasWindow);

    // Permitted again, the same actions open their sheets.
    Session::currentProfile()->setPermissions(QVariantMap{{"start_meeting", true}, {"contacts", true}});
    main->showMeetingWindow();
    EXPECT_EQ(attached(), main->startMeetingSheet());
    // The comparison before this one would also hold if both sides were null, so this line proves
    // that a sheet is really open.
    EXPECT_NE(attached(), nullptr);
}

TEST_F(MainWindowActionsTest, CallingAContactHandsAnUnsavedLockedMeetingToTheJoinPanel)
{
    registerEverything();
    // During a call, "Start New Call?" comes first; Cancel leaves everything as it was.
    setCallInProgress();
    main->showCallWindow();
    KivoAlert* question = attachedAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "Start New Call?");
    EXPECT_EQ(question->informativeText(),
              "You are currently participating in an ongoing call. Are you sure you want "
              "to leave that call and start a new call?");
    // The count is an ASSERT because the next lines index into the list.
    ASSERT_EQ(question->buttons().size(), 2);
    EXPECT_EQ(question->buttons()[0]->text(), "Cancel");
    EXPECT_EQ(question->buttons()[1]->text(), "Start New Call");
    click(question, "Cancel");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(attached(), nullptr);
    EXPECT_EQ(main->callSheet(), nullptr);
    EXPECT_TRUE(log.isEmpty());

    // The second time the question is accepted, which opens the contact sheet; no call is made
    // yet.
    main->showCallWindow();
    click(attachedAlert(), "Start New Call");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KivoLaunchpadWindow* sheet = main->callSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(attached(), sheet);
    auto* list = qobject_cast<ContactsViewController*>(sheet->contentController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->searchField()->placeholderText(), "Search All Contacts");

    // Choosing a contact ends the sheet and, the call still running, asks once more.
    main->contactsViewControllerDidSelectContact(*list, contact(301));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main->callSheet(), nullptr);
    KivoAlert* leave = attachedAlert();
    ASSERT_NE(leave, nullptr);
    // The call is still joined, so the window asks a second time, now with a different button
    // title. The join panel is reached only after this answer.
    click(leave, "Leave and make new call");
    // Reads as: one attendee with id 301, a locked bridge, a meeting without an id yet, and the
    // main window as the sender.
    EXPECT_EQ(log, QStringList{"joinPanel attendees=301 locked=1 saved=0 sender=main"});
    // Lets outstanding work finish first; checking for posts at once could miss a request that is
    // still on its way.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(posts().isEmpty()) << "the join panel saves the call, not the main window";
}

TEST_F(MainWindowActionsTest, AGroupCallIsSavedLockedWithItsPeopleAndJoinedWithAudio)
{
    registerEverything();
    // Gives the save a successful answer. The meeting comes back with id 701, which the join line
    // below shows.
    ASSERT_TRUE(account.addAdHocMeetingRoutes(service()));
    main->showGroupCallWindow();
    KivoLaunchpadWindow* sheet = main->groupCallSheet();
    ASSERT_NE(sheet, nullptr);
    // This sheet has no launchpad Cancel button, unlike the message sheet.
    EXPECT_EQ(launchpadButton(sheet, "Cancel"), nullptr);
    auto* picker = qobject_cast<ContactsPickerViewController*>(sheet->contentController());
    ASSERT_NE(picker, nullptr);
    main->contactsPickerViewControllerDidSelectContacts(*picker, {contact(301), contact(302)});
    EXPECT_EQ(main->groupCallSheet(), nullptr);
    // The window holds the meeting in newGroupCall() while the save is under way and lets go of it
    // once the call has been joined.
    ASSERT_NE(main->newGroupCall(), nullptr);
    // The join follows the service's answer, so the test has to wait for the log line.
    ASSERT_TRUE(waitUntil([this] { return log.size() == 1; }));
    // The three-argument overload was used: no join window, and audio on.
    EXPECT_EQ(log, QStringList{"join 701 window=0 audio=1"});
    EXPECT_EQ(main->newGroupCall(), nullptr);
    const QList<FakeRestService::Request> saved = posts();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].path, "/ad_hoc_meetings");
    const QJsonObject body = saved[0].json.toObject();
    // The ids must arrive in the order in which the people were picked, because JSON arrays
    // compare by position.
    EXPECT_EQ(body.value("attendee_ids").toArray(), (QJsonArray{301, 302})) << saved[0].body.toStdString();
    EXPECT_TRUE(body.value("bridge_locked").toBool());
}

TEST_F(MainWindowActionsTest, TheMessageSheetOpensAConversationOrStartsAGroupMessage)
{
    registerEverything();
    main->showMessageWindow();
    KivoLaunchpadWindow* sheet = main->messageSheet();
    ASSERT_NE(sheet, nullptr);
    KivoButton* group = launchpadButton(sheet, "Group Message");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->width(), 130);
    EXPECT_EQ(group->objectName(), "button_groupMessage_messageContactSheet");
    ASSERT_NE(launchpadButton(sheet, "Cancel"), nullptr);
    // Goes through the real button, so its connection to the window is tested too. The sheet must
    // close before the new conversation is asked for.
    group->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main->messageSheet(), nullptr);
    EXPECT_EQ(attached(), nullptr);
    EXPECT_EQ(log, QStringList{"createNewConversation"});

    log.clear();
    main->showMessageWindow();
    auto* list = qobject_cast<ContactsViewController*>(main->messageSheet()->contentController());
    ASSERT_NE(list, nullptr);
    main->contactsViewControllerDidSelectContact(*list, contact(301));
    // Choosing a contact makes the getter null at once; no deferred deletes are handled first.
    EXPECT_EQ(main->messageSheet(), nullptr);
    // One contact was chosen, yet two profiles are handed to the navigator.
    EXPECT_EQ(log, QStringList{"showConversationForProfiles 2"});
}

TEST_F(MainWindowActionsTest, TheStartSheetsCodeChoosesAddCallersAndANewPasscode)
{
    registerEverything();
    ASSERT_TRUE(account.addAdHocMeetingRoutes(service()));
    // Code 0 cancels. Codes 2 and 4 ask for a new passcode, codes 3 and 4 for adding callers. So 3
    // saves without a passcode and joins through the longest overload, while 2 saves with one and
    // joins with the meeting alone.
    const struct {
        int code;
        bool saved;
        bool createPasscode;
        const char* join;
    } codes[] = {
        {0, false, false, nullptr},
        {1, true, false, "join 701"},
        {2, true, true, "join 701"},
        {3, true, false, "join 701 window=0 audio=0 addCaller=1"},
        {4, true, true, "join 701 window=0 audio=0 addCaller=1"},
    };
    for (const auto& code : codes) {
        SCOPED_TRACE(code.code);
        // Starts the round with a fresh service, so that posts() counts this code's requests only.
        // The routes are added again after it.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(account.addAdHocMeetingRoutes(service()));
        log.clear();
        main->showMeetingWindow();
        QWidget* sheet = main->startMeetingSheet();
        ASSERT_NE(sheet, nullptr);
        // A new start sheet is made in each round, and at this point nothing else may have been
        // logged.
        EXPECT_EQ(log, QStringList{"make start"});
        // Ending the sheet with a code stands for the button the user would press.
        WindowSheets::endSheet(sheet, code.code);
        EXPECT_EQ(main->startMeetingSheet(), nullptr);
        // Needed above all for code 0, where the check is that no request comes at all.
        ASSERT_TRUE(settle());
        const QList<FakeRestService::Request> saved = posts();
        ASSERT_EQ(saved.size(), code.saved ? 1 : 0);
        if (!code.saved) {
            // After a cancel the log still holds just "make start", so nothing was joined.
            EXPECT_EQ(log.size(), 1);
            continue;
        }
        const QJsonObject body = saved[0].json.toObject();
        // A key that is absent from the body reads as false, so the rows without a passcode accept
        // either form.
        EXPECT_EQ(body.value("create_bridge_passcode").toBool(), code.createPasscode) << saved[0].body.toStdString();
        EXPECT_FALSE(body.value("bridge_locked").toBool());
        // Two lines are expected: "make start" from opening the sheet, then the join once the save
        // has been answered.
        ASSERT_TRUE(waitUntil([this] { return log.size() == 2; }));
        EXPECT_EQ(log[1], code.join);
    }
}

TEST_F(MainWindowActionsTest, ARefusedMeetingShowsTheErrorsAlertOrFeatureDisabled)
{
    registerEverything();
    // Both answers have status 422, but the first carries a permission error code and the second
    // an empty errors object. Only the first may lead to an alert.
    const struct {
        Response answer;
        QStringList expected;
    } refusals[] = {
        {Response::json(QJsonObject{{"errors", QJsonObject{{"permissions", QJsonArray{QJsonObject{{"code", 8001}}}}}}},
                        422),
         {"Feature Disabled | Your administrator has disabled starting a meeting. | type 1"}},
        {Response::json(QJsonObject{{"errors", QJsonObject{}}}, 422), {}},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.expected.join(',').toStdString());
        // The queue outlives a round, so the alert of the first refusal would otherwise be counted
        // in the second.
        clearAlertQueue();
        ASSERT_TRUE(service().addRoute("POST", "/ad_hoc_meetings", refusal.answer));
        main->createAdHocMeetingWithAddCallers(false, false);
        // Time stands still unless moved, so a plain wait would not get past a delayed retry. The
        // wait ends when the manager has no operation left.
        ASSERT_TRUE(waitMovingRetryClock([this] { return manager->operationCount() == 0; }));
        ASSERT_TRUE(settle());
        EXPECT_EQ(queuedAlerts(), refusal.expected);
        // The failed meeting stays until the next one replaces it; nothing was joined.
        EXPECT_NE(main->newMeeting(), nullptr);
        // A meeting that could not be saved must not reach the call manager.
        EXPECT_TRUE(log.isEmpty());
    }

    // A 403 that reaches the window shows the error's own alert. (The record layer's common
    // handling takes a 403 of the service first and resets the application.)
    clearAlertQueue();
    QVariantMap body;
    // The error carries the response body as JSON text under this key.
    body.insert(NSLocalizedRecoverySuggestionErrorKey, QStringLiteral("{\"error\": \"Forbidden\"}"));
    // Calls the failure callback directly, with the failed meeting the loop above left in
    // newMeeting().
    main->meetingDidFail(main->newMeeting(), DravoModelError(Error(kHTTPErrorDomain, 403, body)));
    // This alert has an empty title and type 0, whereas the merged "Feature Disabled" alert has
    // type 1.
    EXPECT_EQ(queuedAlerts(), QStringList{" | Not Authorized | type 0"});
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(MainWindowActionsTest, DuringACallStartingAMeetingAsksFirst)
{
    registerEverything();
    ASSERT_TRUE(account.addAdHocMeetingRoutes(service()));
    setCallInProgress();
    // The first argument asks for adding callers, which shows up as addCaller=1 in the join line
    // at the end.
    main->createAdHocMeetingWithAddCallers(true, false);
    KivoAlert* question = attachedAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "Leave and Start Meeting");
    // The confirming button comes first here, while in "Start New Call?" Cancel is first; check
    // the order when reading buttons by position.
    ASSERT_EQ(question->buttons().size(), 2);
    EXPECT_EQ(question->buttons()[0]->text(), "Leave and Start Meeting");
    click(question, "Cancel");
    // Gives a request sent in spite of the cancel time to show up before the next check.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(posts().isEmpty());
    // The meeting is not even created until the question has been accepted.
    EXPECT_EQ(main->newMeetingWithPicker(), nullptr);

    main->createAdHocMeetingWithAddCallers(true, false);
    // The whole action is started again, because a cancelled question leaves nothing behind to
    // resume.
    click(attachedAlert(), "Leave and Start Meeting");
    ASSERT_TRUE(waitUntil([this] { return log.size() == 1; }));
    EXPECT_EQ(log, QStringList{"join 701 window=0 audio=0 addCaller=1"});
}

TEST_F(MainWindowActionsTest, SchedulingEnablesFirstThenOpensTheCalendarSheet)
{
    registerEverything();
    // The path holds the id of the signed-in account, so the route matches only that user's
    // request.
    const QString enablePath = QStringLiteral("/profiles/%1/enable_scheduled_meetings").arg(account.profileId);
    // The successful answer is the user's own session data with the flag switched on; the window's
    // profile is expected to take the flag from it.
    QJsonObject enabled = account.sessionJson();
    enabled.insert("scheduled_meetings_enabled", true);
    // The answers are used in order: the first attempt gets the 500, the later one succeeds.
    ASSERT_TRUE(service().addRoute(
        "POST", enablePath, {Response::json(QJsonObject{{"errors", QJsonObject{}}}, 500), Response::json(enabled)}));

    // A failed enable warns on the main window and opens nothing else.
    main->showScheduleWindow();
    QWidget* enable = main->enableSchedulingSheet();
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(attached(), enable);
    WindowSheets::endSheet(enable, 1);
    // Ended with 1, the sheet is let go at once, before the service has answered, so a failed
    // attempt needs a new sheet.
    EXPECT_EQ(main->enableSchedulingSheet(), nullptr);
    ASSERT_TRUE(waitMovingRetryClock([this] { return attachedAlert() != nullptr; }));
    EXPECT_EQ(attachedAlert()->alertStyle(), KivoAlert::Style::Warning);
    EXPECT_TRUE(attachedAlert()->informativeText().contains("try again later"))
        << attachedAlert()->informativeText().toStdString();
    EXPECT_EQ(main->scheduleSheet(), nullptr);
    // The alert is itself attached to the window and has to be closed before another sheet can be
    // shown.
    attachedAlert()->buttons().first()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Cancelled, the enable sheet is kept for the next time.
    main->showScheduleWindow();
    enable = main->enableSchedulingSheet();
    ASSERT_NE(enable, nullptr);
    WindowSheets::endSheet(enable, 0);
    // Ended with 0, the very same object is kept. That is why the log has two "make enable" lines
    // for three openings: one for the failed attempt, one shared by the cancelled and the
    // successful opening.
    EXPECT_EQ(main->enableSchedulingSheet(), enable);
    main->showScheduleWindow();
    EXPECT_EQ(attached(), enable);

    // Enabled, the calendar sheet follows.
    WindowSheets::endSheet(enable, 1);
    // The calendar sheet opens only after the service has confirmed, so the test waits for it to
    // appear.
    ASSERT_TRUE(waitMovingRetryClock([this] { return main->scheduleSheet() != nullptr; }));
    EXPECT_EQ(attached(), main->scheduleSheet());
    EXPECT_TRUE(Session::currentProfile()->scheduledMeetingsEnabled());
    // The enable sheet that ended with 1 went with its first, failed try.
    EXPECT_EQ(log.filter("make").join(','), "make enable,make enable,make schedule");
}

TEST_F(MainWindowActionsTest, TheRoomsSheetOpensARoomOrTheCreateRoomSheet)
{
    registerEverything();
    main->showRoomsWindow();
    KivoLaunchpadWindow* sheet = main->roomsSheet();
    ASSERT_NE(sheet, nullptr);
    // The content is the plain pane the double makes for the rooms list. The test passes it back
    // below as the sender of the selection.
    QWidget* list = sheet->contentController();
    ASSERT_NE(list, nullptr);
    KivoButton* newRoom = launchpadButton(sheet, "New Room");
    ASSERT_NE(newRoom, nullptr);
    EXPECT_EQ(newRoom->objectName(), "button_newRoom_openChatRoomSheet");
    EXPECT_EQ(newRoom->width(), 100);
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(601);
    // Stands for a click on a room: the sheet closes and the room goes to the navigator as an
    // ordinary conversation.
    main->roomsViewControllerDidSelectRoom(list, room);
    EXPECT_EQ(main->roomsSheet(), nullptr);
    EXPECT_EQ(log, (QStringList{"make rooms", "showConversation 601"}));

    log.clear();
    main->showRoomsWindow();
    launchpadButton(main->roomsSheet(), "New Room")->click();
    // Lets the closed rooms sheet go completely before looking at the sheet that replaces it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* create = main->createRoomSheet();
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(attached(), create);
    auto made = std::make_shared<ChatRoom>();
    made->setModelId(604);
    // Reports the new room as the create sheet would. The window must end that sheet, remember the
    // room and show its conversation.
    main->createRoomWindowControllerDidCreateRoom(create, made);
    EXPECT_EQ(attached(), nullptr);
    EXPECT_EQ(main->createdNewRoom(), made);
    // The order shows the path: the rooms pane, then the create sheet, and the conversation only
    // after the room exists.
    EXPECT_EQ(log, (QStringList{"make rooms", "make createRoom", "showConversation 604"}));
    // Made once and kept.
    main->showNewRoomWindow();
    // The same pointer means the factory was not asked again; the window shows the create sheet it
    // already has.
    EXPECT_EQ(main->createRoomSheet(), create);
}

} // namespace main_window_actions_test
} // namespace kivo::test
