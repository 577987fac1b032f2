// The start-meeting sheet against the fake service: which upcoming meeting it offers, how it cuts
// summaries, the codes it ends with, the stored meeting-ID choice, and the join of the upcoming
// meeting, which outlives the sheet.

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/StartMeetingWindowController.h"
#include "common/Models/Meetings/UpcomingMeeting.h"
#include "tests/app/Calls/Sheets/MeetingSheetsTestSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTextDocument>
#include <QToolButton>

namespace kivo::test {
namespace start_meeting_sheet_test {

using namespace meeting_sheets_test_support;

// Drives a real StartMeetingWindowController through its buttons and reads back its views, labels,
// end codes and alerts. A test registers the answer for the upcoming list first and then calls
// open(), because the sheet asks for the list as it begins. The sheet then shows either the
// upcoming view, where OK joins or moves on, or the start view, where Start ends it with a code.
// Codes gather in `ended` and handed-over meetings in `presented`, so a test that opens several
// sheets clears them before each reading. Tests that loop also end their sheets or reset the
// service, so that one case does not leak into the next.
class StartMeetingSheetTest : public MeetingSheetsTest {
protected:
    // A new sheet, once its list has answered.
    StartMeetingWindowController* open()
    {
        auto* sheet = begin(new StartMeetingWindowController(presenter()));
        // The loading state has to be checked before the wait below, since the answer takes it
        // away.
        EXPECT_TRUE(sheet->loadingIndicator()->isVisible());
        EXPECT_FALSE(sheet->startButton()->isVisible());
        // The indicator goes for a failed list as well as a good one, which the 500 case relies
        // on. A timeout is only an EXPECT, so the sheet is returned even then and the caller's own
        // checks still run.
        EXPECT_TRUE(waitMovingRetryClock([sheet] { return !sheet->loadingIndicator()->isVisible(); }));
        return sheet;
    }
};

// The meeting offered: the user's own, not started, the earliest; ties keep the list's order.
TEST_F(StartMeetingSheetTest, OffersTheUsersEarliestMeetingNotStartedYet)
{
    struct Case {
        const char* name;
        QJsonArray list;
        qint64 offered; // 0: none, the start view
    };
    // The earliest meeting sits in the middle of its list (30, 10, 20 gives ID 2), so picking the
    // first or the last would fail. In the tie, 4 belongs to someone else, 1 and 2 both start at
    // 15, and 1 is offered because it comes first.
    const Case cases[] = {
        {"empty", {}, 0},
        {"started only", {upcoming(1, "A", -5, kUserId, true)}, 0},
        {"another organiser's", {upcoming(1, "A", 5, kOtherId)}, 0},
        {"the earliest", {upcoming(1, "A", 30), upcoming(2, "B", 10), upcoming(3, "C", 20)}, 2},
        {"equal start times", {upcoming(4, "D", 30, kOtherId), upcoming(1, "A", 15), upcoming(2, "B", 15)}, 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(routeUpcoming(each.list));
        StartMeetingWindowController* sheet = open();
        const std::shared_ptr<UpcomingMeeting> offered = sheet->upcomingMeeting();
        // Both no meeting and a meeting without an ID read as 0, so the IDs used in the lists must
        // not be 0.
        EXPECT_EQ(offered && offered->modelId() ? *offered->modelId() : 0, each.offered);
        EXPECT_EQ(sheet->currentView(), each.offered ? sheet->upcomingMeetingView() : sheet->startInstantMeetingView());
        // Ending the sheet and draining the main queue lets this case's queued work finish before
        // the next case sets its route and opens a sheet.
        WindowSheets::endSheet(sheet);
        ASSERT_TRUE(drainMainQueue());
    }
    // A failed list: the start view, without a word.
    ASSERT_TRUE(service().addRoute("GET", "/upcoming_meetings", FakeRestService::Response::json(QJsonObject{}, 500)));
    StartMeetingWindowController* sheet = open();
    EXPECT_EQ(sheet->currentView(), sheet->startInstantMeetingView());
    EXPECT_TRUE(sheet->startButton()->isVisible());
    // Alerts can turn up in either of two places, so silence means both lists are empty.
    EXPECT_TRUE(queuedAlerts().isEmpty());
    EXPECT_TRUE(freeAlerts().isEmpty());
}

TEST_F(StartMeetingSheetTest, SummariesAreCutWholeGraphemesAtATime)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // `limit` decides whether to cut and `kept` how much stays, both counted in graphemes. 21
    // letters exceed 20, so 16 stay and "..." makes 19. The mixed case is 15 + 1 + 6 = 22
    // graphemes in 23 UTF-16 units; its cut falls after the emoji, which is unit 17.
    const struct {
        QString summary;
        int limit;
        int kept;
        QString shown;
    } cases[] = {
        {QString(20, 'a'), 20, 16, QString(20, 'a')},
        {QString(21, 'a'), 20, 16, QString(16, 'a') + "..."},
        {QString(40, 'b'), 40, 36, QString(40, 'b')},
        {QString(41, 'b'), 40, 36, QString(36, 'b') + "..."},
        // The sixteenth character is an emoji: kept whole, never half of it.
        {QString(15, 'c') + emoji + QString(6, 'c'), 20, 16, QString(15, 'c') + emoji + "..."},
        // Twenty emoji are twenty characters, whatever their UTF-16 length.
        {emoji.repeated(20), 20, 16, emoji.repeated(20)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.summary.toStdString());
        EXPECT_EQ(StartMeetingWindowController::shortenedSummary(each.summary, each.limit, each.kept), each.shown);
    }

    // The upcoming view uses both cuts.
    const QString summary = QStringLiteral("Quarterly planning with the whole design team");
    ASSERT_TRUE(routeUpcoming({upcoming(1, summary, 10)}));
    StartMeetingWindowController* sheet = open();
    // Taken from the offered meeting itself, so the expected text holds at whatever time the test
    // runs.
    const QString time = timeString(sheet->upcomingMeeting()->startAt());
    // The sentence cuts with 20 and 16: the 45-character summary becomes "Quarterly planni" and
    // three dots.
    EXPECT_EQ(sheet->upcomingInfoTextLabel()->text(),
              "The meeting \"Quarterly planni...\", in which you are the host, is starting at " + time
                  + ".\nDo you want to join that meeting or start a new unscheduled meeting?");
    // The button has more room and cuts with 40 and 36. The summary has 45 characters, so it is
    // still cut, after "de".
    EXPECT_EQ(sheet->joinUpcomingMeetingButtonCell()->text(),
              "Join the meeting \"Quarterly planning with the whole de...\"");
    // Join is preselected, so OK joins without any choice being made; the joining test below
    // depends on it.
    EXPECT_TRUE(sheet->joinUpcomingMeetingButtonCell()->isChecked());
}

// Start ends with 3 (personal meeting ID) or 4 (one-time); without a personal meeting ID there is
// no choice, and it is 3 whatever is stored. Cancel is 0.
TEST_F(StartMeetingSheetTest, TheStartCodeFollowsTheChoiceAndThePersonalMeetingId)
{
    struct Case {
        const char* name;
        QString bridgePasscode;
        bool oneTime;
        int code;
    };
    const Case cases[] = {
        {"personal", "5550001111", false, 3},
        {"one-time", "5550001111", true, 4},
        {"no personal meeting ID, personal stored", "", false, 3},
        {"no personal meeting ID, one-time stored", "", true, 3},
    };
    ASSERT_TRUE(routeUpcoming({}));
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        signIn(each.bridgePasscode, "wren.hale");
        // Stored before the sheet opens, because the sheet preselects its choice from the setting.
        UserDefaults::standardUserDefaults().setInteger(each.oneTime ? 1 : 0,
                                                        QString::fromLatin1(kIsAdHocMeetingUseOneTimeMeetingIdKey));
        ended.clear();
        StartMeetingWindowController* sheet = open();
        const bool offered = !each.bridgePasscode.isEmpty();
        // The choice and its help button come and go together: without a personal meeting ID there
        // is nothing to choose or explain.
        EXPECT_EQ(sheet->selectPINMatrix()->isVisible(), offered);
        EXPECT_EQ(sheet->helpIconButton()->isVisible(), offered);
        if (offered) {
            EXPECT_EQ(sheet->oneTimePinButtonCell()->isChecked(), each.oneTime) << "preselected from the setting";
        }
        sheet->startButton()->click();
        // Read straight after the click with no wait, so the sheet must end within the click.
        // Comparing the whole list also catches a second end.
        EXPECT_EQ(ended, QList<int>{each.code});
        ASSERT_TRUE(drainMainQueue());
    }
    ended.clear();
    open()->cancelButton()->click();
    EXPECT_EQ(ended, QList<int>{0});
}

TEST_F(StartMeetingSheetTest, TheChoiceIsStoredAtTheClickAndTheTitleNamesThePersonalLink)
{
    ASSERT_TRUE(routeUpcoming({}));
    const QString key = QString::fromLatin1(kIsAdHocMeetingUseOneTimeMeetingIdKey);
    StartMeetingWindowController* sheet = open();
    EXPECT_TRUE(sheet->personalMeetingIdButtonCell()->isChecked()) << "nothing stored: personal";
    EXPECT_EQ(sheet->personalMeetingIdButtonCell()->text(), "Personal Meeting ID (wren.hale)");
    sheet->oneTimePinButtonCell()->click();
    // Picking a choice stores it but must not end the sheet.
    EXPECT_TRUE(ended.isEmpty());
    // A second UserDefaults on the same file sees only what has been written, so a value still
    // held in memory would not pass.
    EXPECT_EQ(UserDefaults(UserDefaults::standardUserDefaults().filePath()).integerForKey(key), 1) << "on disk at once";
    sheet->personalMeetingIdButtonCell()->click();
    const UserDefaults reread(UserDefaults::standardUserDefaults().filePath());
    // Going back to personal writes an explicit 0. integerForKey alone could not tell that from a
    // missing key, hence the check that the key exists.
    EXPECT_TRUE(reread.hasObjectForKey(key));
    EXPECT_EQ(reread.integerForKey(key), 0);
    WindowSheets::endSheet(sheet);

    signIn("5550001111", "");
    sheet = open();
    // With an empty personal link the title drops the brackets too, rather than showing an empty
    // pair.
    EXPECT_EQ(sheet->personalMeetingIdButtonCell()->text(), "Personal Meeting ID");
}

// Joining the upcoming meeting ends the sheet with 0 before the service answers; the answer is
// then handed over, or says why not.
TEST_F(StartMeetingSheetTest, JoiningTheUpcomingMeetingEndsTheSheetBeforeTheAnswer)
{
    struct Case {
        const char* name;
        FakeRestService::Response answer;
        QStringList presented;
        QStringList alerts;
    };
    const Case cases[] = {
        {"joinable", pinJoinAnswer(1, true), {"present 1 force=1 skip=1"}, {}},
        {"no longer joinable", pinJoinAnswer(1, false), {}, {"Meeting Ended | This meeting has already been ended."}},
        {"locked",
         FakeRestService::Response::json(refusal("meeting", 6002), 422),
         {},
         {"Meeting Locked | The host has locked this meeting. Try again after it has been unlocked."}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Starts each case with no recorded requests, so the count of one join below is this
        // case's own. The routes are added again after it.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(routeUpcoming({upcoming(1, "Design review", 10)}));
        FakeRestService::Response held = each.answer;
        // The answer is held back 300 ms so that the checks right after the click run while the
        // request is still open.
        held.delayMs = 300;
        ASSERT_TRUE(service().addRoute("POST", "/pin_joins", held));
        ended.clear();
        presented.clear();
        StartMeetingWindowController* sheet = open();
        ASSERT_EQ(sheet->currentView(), sheet->upcomingMeetingView());
        sheet->okButton()->click();
        EXPECT_EQ(ended, QList<int>{0}) << "ended at once";
        EXPECT_TRUE(presented.isEmpty());
        // Waits for either outcome, since a case ends in a handover or in an alert; the two
        // comparisons below then show that the other did not happen.
        ASSERT_TRUE(waitMovingRetryClock([&] { return !presented.isEmpty() || !freeAlerts().isEmpty(); }));
        EXPECT_EQ(presented, each.presented);
        EXPECT_EQ(freeAlerts(), each.alerts);
        ASSERT_EQ(pinJoins().size(), 1);
        // Whole objects are compared, so any field besides the PIN in the request would fail.
        EXPECT_EQ(pinJoins().first().json.toObject(), (QJsonObject{{"pin", "5551"}}));
        // The joinable case raises no alert and skips this. The sheet is already gone when an
        // alert comes, so the alert is modal to the application.
        if (KivoAlert* alert = firstFreeAlert()) {
            EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
        }
        // Alerts left open would satisfy the next case's wait before its answer arrived.
        closeAlerts();
    }

    // "Start a new unscheduled meeting": on to the start view, the sheet still open.
    ASSERT_TRUE(routeUpcoming({upcoming(1, "Design review", 10)}));
    ended.clear();
    StartMeetingWindowController* sheet = open();
    sheet->startNewInstantMeetingButtonCell()->click();
    // The same OK button that joined above now follows the other radio button, and it changes the
    // view instead of ending the sheet.
    sheet->okButton()->click();
    EXPECT_EQ(sheet->currentView(), sheet->startInstantMeetingView());
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(StartMeetingSheetTest, EachHelpClickMakesANewTooltipWithTheHelpText)
{
    ASSERT_TRUE(routeUpcoming({}));
    StartMeetingWindowController* sheet = open();
    EXPECT_EQ(sheet->tooltipInfoAttributedString().toPlainText(),
              "Personal Meeting ID\nThe meeting will take place in your personal online meeting room.\n\n"
              "One-time Meeting ID\nThe meeting will take place in a unique online meeting room.");
    // Compares addresses: two calls must return the same document, not equal copies.
    EXPECT_EQ(&sheet->tooltipInfoAttributedString(), &sheet->tooltipInfoAttributedString()) << "built once";
    sheet->helpIconButton()->click();
    // A QPointer turns null when its object is deleted, which is how the checks below see a
    // tooltip go.
    QPointer<CustomTooltipWindowController> first = sheet->tooltipWindowController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(first->webinarMeetingInfoLabel()->text().contains("One-time Meeting ID"));
    sheet->helpIconButton()->click();
    // No event loop runs between the click and this check, so the old tooltip must be deleted
    // within the click, not later.
    EXPECT_FALSE(first) << "replaced";
    ASSERT_TRUE(sheet->tooltipWindowController());
    QPointer<CustomTooltipWindowController> second = sheet->tooltipWindowController();
    sheet->cancelButton()->click();
    EXPECT_FALSE(second) << "gone with the sheet";
}

} // namespace start_meeting_sheet_test
} // namespace kivo::test
