// The join-meeting sheet against the fake service: the choices it lists, when Join is on, what it
// sends and hands over, and how it comes back from a refusal.

#include "app/Calls/Sheets/JoinMeetingWindowController.h"
#include "common/Models/Meetings/UpcomingMeeting.h"
#include "tests/app/Calls/Sheets/MeetingSheetsTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace kivo::test {
namespace join_meeting_sheet_test {

using namespace meeting_sheets_test_support;

// Tests share one pattern: set the service's routes, call open(), drive the sheet's widgets, then
// read what was recorded in presented, ended and the alert lists. Those records outlive a single
// sheet, so a test that opens several in a loop has to empty the ones it checks between passes.
class JoinMeetingSheetTest : public MeetingSheetsTest {
protected:
    // A new sheet, once its list has answered.
    JoinMeetingWindowController* open()
    {
        // The route for the upcoming meetings has to be in place before this call, since the sheet
        // is already loading when begin returns.
        auto* sheet = begin(new JoinMeetingWindowController(presenter()));
        EXPECT_TRUE(sheet->isLoading());
        EXPECT_FALSE(sheet->joinButton()->isEnabled()) << "Join is off while loading";
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a timeout the test goes on with a sheet that is still loading.
        EXPECT_TRUE(waitMovingRetryClock([sheet] { return !sheet->isLoading(); }));
        return sheet;
    }
    static QStringList titles(const JoinMeetingWindowController* sheet)
    {
        QStringList found;
        // Titles come from the tool tips, not from the button texts, so the comparisons in the
        // tests rest on the tool tips.
        for (const QRadioButton* button : sheet->radioButtons())
            found << button->toolTip();
        return found;
    }
};

TEST_F(JoinMeetingSheetTest, ListsTheUpcomingMeetingsWithTheIdChoiceLastOrTheFieldAlone)
{
    const QJsonArray three = {upcoming(1, "Design review", 5), upcoming(2, "Standup", 30),
                              upcoming(3, "Planning", 90, kOtherId)};
    struct Case {
        const char* name;
        FakeRestService::Response answer;
        int radios;
        const char* question;
        int indentation;
    };
    // Three meetings give 3 + 1 = 4 radios, the extra one being the ID choice. With no meetings
    // that choice is dropped too, leaving 0 radios and an unindented field, and a failed list
    // looks the same as an empty one.
    const Case cases[] = {
        {"none", FakeRestService::Response::json(QJsonArray{}), 0, "Enter the meeting ID:", 0},
        {"three", FakeRestService::Response::json(three), 4, "Which meeting do you wish to join?", 26},
        {"the list failed", FakeRestService::Response::json(QJsonObject{}, 500), 0, "Enter the meeting ID:", 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // There is no reset between passes: the same route is added again, and the pass counts on
        // the answer just added being the one served.
        ASSERT_TRUE(service().addRoute("GET", "/upcoming_meetings", each.answer));
        JoinMeetingWindowController* sheet = open();
        EXPECT_TRUE(sheet->controlsView()->isVisible());
        EXPECT_EQ(sheet->meetingLabel()->text(), each.question);
        EXPECT_EQ(sheet->radioButtons().size(), each.radios);
        EXPECT_EQ(sheet->textFieldIndentation(), each.indentation);
        EXPECT_TRUE(queuedAlerts().isEmpty()) << "a failed list says nothing";
        // The guard is needed because first() and last() must not be called on an empty list.
        if (each.radios) {
            EXPECT_EQ(titles(sheet).last(), "Meeting with the ID:");
            EXPECT_TRUE(sheet->radioButtons().last()->isChecked());
            // The expected time is taken from the sheet's own first meeting, so the test needs no
            // fixed clock time and also checks that radios and meetings start in the same order.
            const auto first = sheet->meetings().first();
            EXPECT_EQ(titles(sheet).first(), "Design review at " + timeString(first->startAt()));
        }
        // Nothing here joined or cancelled, so the sheet is ended by hand, and the queued work
        // runs before the next pass opens another.
        WindowSheets::endSheet(sheet);
        ASSERT_TRUE(drainMainQueue());
    }
}

// When Join is on: text in the field, or a listed meeting chosen (the field then off).
TEST_F(JoinMeetingSheetTest, JoinIsOnWithTextOrAListedChoice)
{
    ASSERT_TRUE(routeUpcoming({upcoming(1, "Design review", 5), upcoming(2, "Standup", 30)}));
    JoinMeetingWindowController* sheet = open();
    QLineEdit* field = sheet->meetingsPINField();
    const QList<QRadioButton*> radios = sheet->radioButtons();
    // Fatal, since the steps index the list directly: 0 and 1 are the meetings, 2 is the ID
    // choice.
    ASSERT_EQ(radios.size(), 3);
    // The steps run in order on one sheet, each starting from the state the last one left.
    // Clearing the field first shows that the listed choice alone turns Join on, and that going
    // back to the ID with no text turns it off again.
    const struct {
        const char* step;
        std::function<void()> act;
        bool joinOn;
        bool fieldOn;
    } steps[] = {
        {"nothing typed", [] {}, false, true},
        {"typed", [&] { QTest::keyClicks(field, "12"); }, true, true},
        {"cleared", [&] { field->clear(); }, false, true},
        {"a listed meeting, the field empty", [&] { radios[1]->click(); }, true, false},
        {"back to the ID", [&] { radios[2]->click(); }, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        EXPECT_EQ(sheet->joinButton()->isEnabled(), step.joinOn);
        EXPECT_EQ(field->isEnabled(), step.fieldOn);
    }
}

TEST_F(JoinMeetingSheetTest, AStartedListedMeetingIsPresentedAtOnceWithoutARequest)
{
    ASSERT_TRUE(routeUpcoming({upcoming(1, "Design review", -5, kUserId, true)}));
    JoinMeetingWindowController* sheet = open();
    sheet->radioButtons().first()->click();
    sheet->joinButton()->click();
    // Checked straight after the click, with no wait between, so the hand-over has to happen
    // within the click itself. A join by ID gives skip=1 instead.
    EXPECT_EQ(presented, QStringList{"present 1 force=1 skip=0"});
    EXPECT_EQ(ended.size(), 1);
    // Gives a stray request the chance to show up before the next line claims there was none.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(pinJoins().isEmpty());
}

// What a join by meeting ID sends, and what each answer leads to.
TEST_F(JoinMeetingSheetTest, JoinsByTheAttendancePasscodeOrTheTypedIdWithoutBlanks)
{
    struct Case {
        const char* name;
        bool chooseListed;
        FakeRestService::Response answer;
        const char* sent;
        QStringList presented;
        QStringList alerts;
    };
    // The number presented comes from the answer: the typed ID is answered with meeting 9, so 9 is
    // presented. The blanks in "1234 56 7890" must be gone from what is sent.
    const Case cases[] = {
        {"a listed meeting, joinable", true, pinJoinAnswer(1, true), "5551", {"present 1 force=1 skip=1"}, {}},
        {"a typed grouped ID, joinable", false, pinJoinAnswer(9, true), "1234567890", {"present 9 force=1 skip=1"}, {}},
        {"no longer joinable",
         false,
         pinJoinAnswer(9, false),
         "1234567890",
         {},
         {"Meeting Ended | This meeting has already been ended."}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Reset comes before the routes are added, and starts the request count afresh so that
        // exactly one join is found below.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(routeUpcoming({upcoming(1, "Design review", 5)}));
        ASSERT_TRUE(service().addRoute("POST", "/pin_joins", each.answer));
        presented.clear();
        // A leftover entry from the pass before would satisfy the wait below at once, before this
        // join was answered.
        ended.clear();
        JoinMeetingWindowController* sheet = open();
        if (each.chooseListed)
            sheet->radioButtons().first()->click();
        else
            QTest::keyClicks(sheet->meetingsPINField(), "1234 56 7890");
        sheet->joinButton()->click();
        EXPECT_TRUE(sheet->isLoading());
        // A joinable answer ends the sheet and a refused one shows an alert, so either stops the
        // wait.
        ASSERT_TRUE(waitMovingRetryClock([&] { return !ended.isEmpty() || !freeAlerts().isEmpty(); }));
        ASSERT_EQ(pinJoins().size(), 1);
        EXPECT_EQ(pinJoins().first().json.toObject(), (QJsonObject{{"pin", each.sent}}));
        EXPECT_EQ(presented, each.presented);
        EXPECT_EQ(freeAlerts(), each.alerts);
        if (!each.alerts.isEmpty()) {
            EXPECT_TRUE(ended.isEmpty()) << "the sheet waits for the alert";
            // Pressing the alert's button is what ends the sheet in this case, so the count of one
            // below holds on both paths.
            firstFreeAlert()->buttons().first()->click();
        }
        EXPECT_EQ(ended.size(), 1);
        ASSERT_TRUE(drainMainQueue());
    }
}

// A refusal puts the sheet back as it was, the text kept, and says why.
TEST_F(JoinMeetingSheetTest, ARefusedJoinComesBackWithItsTextAndTheRefusalsAlert)
{
    struct Case {
        const char* name;
        FakeRestService::Response answer;
        QString freeAlert; // empty: the error's own alert, queued
    };
    // Three cases share status 422 and differ only in the refusal's key and code, so the alert
    // can't be picked by status alone. The 404 is recognised with an empty body, while the 500
    // falls through to the queued alert.
    const Case cases[] = {
        {"not started", FakeRestService::Response::json(refusal("meeting", 6001), 422),
         "Meeting Has Not Started | Your meeting will begin soon. Please try to join again in a few minutes."},
        {"locked", FakeRestService::Response::json(refusal("meeting", 6002), 422),
         "Meeting Locked | The host has locked this meeting. Try again after it has been unlocked."},
        {"unknown ID", FakeRestService::Response::json(QJsonObject{}, 404),
         "Invalid Meeting ID | Check the Meeting ID and try again."},
        {"another attendee's ID", FakeRestService::Response::json(refusal("pin", 6003), 422),
         "Unable to Join Meeting | The meeting could not be joined using the ID specified, since the ID belongs to "
         "another attendee."},
        {"anything else", FakeRestService::Response::json(QJsonObject{}, 500), {}},
    };
    // Each answer is tried with and without a list, ten passes in all. With one meeting listed, 1
    // + 1 = 2 radios must still be there after the refusal.
    for (const bool listed : {false, true}) {
        for (const Case& each : cases) {
            SCOPED_TRACE(std::string(each.name) + (listed ? ", from the list" : ", typed"));
            ASSERT_TRUE(service().reset());
            ASSERT_TRUE(routeUpcoming(listed ? QJsonArray{upcoming(1, "Design review", 5)} : QJsonArray{}));
            ASSERT_TRUE(service().addRoute("POST", "/pin_joins", each.answer));
            JoinMeetingWindowController* sheet = open();
            // No radio is clicked first: a sheet with a list opens on the ID choice, so the field
            // already takes the keys.
            QTest::keyClicks(sheet->meetingsPINField(), "5550123");
            sheet->joinButton()->click();
            // Waits for either kind of alert, so one of the wrong kind fails the checks below
            // instead of timing out.
            ASSERT_TRUE(waitMovingRetryClock([&] { return !freeAlerts().isEmpty() || !queuedAlerts().isEmpty(); }));
            if (each.freeAlert.isEmpty()) {
                EXPECT_TRUE(freeAlerts().isEmpty());
                EXPECT_EQ(queuedAlerts().size(), 1);
            } else {
                EXPECT_EQ(freeAlerts(), QStringList{each.freeAlert});
                EXPECT_TRUE(queuedAlerts().isEmpty());
            }
            EXPECT_FALSE(sheet->isLoading());
            EXPECT_TRUE(sheet->controlsView()->isVisible());
            EXPECT_EQ(sheet->meetingsPINField()->text(), "5550123");
            EXPECT_TRUE(sheet->joinButton()->isEnabled());
            EXPECT_EQ(sheet->radioButtons().size(), listed ? 2 : 0);
            EXPECT_TRUE(ended.isEmpty()) << "the sheet stays for another try";
            EXPECT_TRUE(presented.isEmpty());
            // Alerts left open would end the next pass's wait too early.
            closeAlerts();
            WindowSheets::endSheet(sheet);
            // Cleared after the sheet is ended by hand, because the next pass expects no ending
            // while its sheet stays open.
            ended.clear();
            ASSERT_TRUE(drainMainQueue());
        }
    }
}

TEST_F(JoinMeetingSheetTest, AnAnswerAfterCancelDoesNothing)
{
    ASSERT_TRUE(routeUpcoming({}));
    auto delayed = pinJoinAnswer(9, true);
    // The delay holds the answer back so that Cancel is clicked while the join is still under way.
    delayed.delayMs = 200;
    ASSERT_TRUE(service().addRoute("POST", "/pin_joins", delayed));
    JoinMeetingWindowController* sheet = open();
    QTest::keyClicks(sheet->meetingsPINField(), "5550123");
    sheet->joinButton()->click();
    sheet->cancelButton()->click();
    EXPECT_EQ(ended.size(), 1);
    // The list and the join make two requests. Without this wait the checks below could pass
    // merely because the join had never reached the service.
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(presented.isEmpty());
    EXPECT_TRUE(freeAlerts().isEmpty());
}

} // namespace join_meeting_sheet_test
} // namespace kivo::test
