// The meeting roster pane and its controller: the rows grouped by status (present and checked in
// first without a header, empty groups and unknown statuses absent), the pane in its place, the
// host buttons by role, computer audio, one-to-one and guest, the missing lock, the running-late
// timer and its reloads, the spinner, the mute button's paths and menu, clicks that do nothing,
// and the e-mail sheet's passcode reminder.

#include "app/Meeting/Roster/RosterViewController.h"
#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/MeetingRosterViewController.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "tests/app/Meeting/Roster/RosterTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::test::roster_view_controller_test {

using namespace roster_test_support;
using namespace std::chrono_literals;

// The rows as text: a group's title in brackets, a participant's name.
QStringList rowTexts(const QList<MeetingRosterRow>& rows)
{
    QStringList texts;
    // A group row is told by its title alone, and only the other rows are asked for their
    // participation.
    for (const MeetingRosterRow& row : rows)
        texts << (row.isGroupRow() ? "[" + row.title + "]" : row.participation->profile()->fullName());
    return texts;
}

class RosterViewControllerTest : public RosterTest {
protected:
    void TearDown() override
    {
        // The coordinator is shared by the whole process, so a sheet left open by one test would
        // still be there for the next. The sheets are closed while the roster whose window they
        // belong to still exists.
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        roster.reset();
        RosterTest::TearDown();
    }

    // Three present (one checked in), one late, two invited and one of a status nobody knows.
    void fillExampleRoster()
    {
        // The statuses are mixed on purpose: the present people are the 1st, 3rd and 6th and the
        // invited ones the 2nd and 7th, so the rows come out right only if they are grouped and
        // each group keeps the call's order.
        call->setParticipations({participationOf(1, me, "present"),
                                 participationOf(2, personWith(102, "Ada Park"), "invited"),
                                 participationOf(3, personWith(103, "Bo Lind"), "checked_in"),
                                 participationOf(4, personWith(104, "Cy Moss"), "running_late"),
                                 participationOf(5, personWith(105, "Dee Vance"), "beamed_in"),
                                 participationOf(6, personWith(106, "Eli Ford"), "present"),
                                 participationOf(7, personWith(107, "Fay Ode"), "invited")});
    }

    // The participations have to be on the call before this, as the rows are built from them. The
    // widget is not shown here; tests that click or need screen positions call show() and wait for
    // the window themselves.
    RosterViewController* makeRoster()
    {
        roster = std::make_unique<RosterViewController>(call, host.get());
        roster->resize(320, 400);
        // Room on every side for the popovers.
        roster->move(300, 120);
        return roster.get();
    }

    std::unique_ptr<RosterViewController> roster;
};

TEST_F(RosterViewControllerTest, RowsGroupByStatusWithPresentFirstAndNoEmptyOrUnknownGroup)
{
    fillExampleRoster();
    RosterViewController* controller = makeRoster();
    // Seven participations give eight rows: six people and two headers. Dee's "beamed_in" belongs
    // to no group, so she has no row at all.
    EXPECT_EQ(rowTexts(controller->tableViewDatasource()),
              QStringList({"Mira Tessel", "Bo Lind", "Eli Ford", "[Running Late]", "Cy Moss", "[Invited]", "Ada Park",
                           "Fay Ode"}));

    // The list shows those rows: headers 20 high, people 30 high, nothing selectable.
    RosterRowModel* model = controller->tableView()->rowModel();
    // Rows 0 to 2 are the people without a header, 3 and 5 are headers, 4 is Cy, and 6 and 7 are
    // Ada and Fay. The row numbers used with this roster in the other tests count the same way.
    ASSERT_EQ(model->rowCount(), 8);
    EXPECT_EQ(model->index(3).data(Qt::SizeHintRole).toSize().height(), 20);
    EXPECT_EQ(model->index(4).data(Qt::SizeHintRole).toSize().height(), 30);
    EXPECT_FALSE(model->flags(model->index(0)) & Qt::ItemIsSelectable);
    EXPECT_EQ(controller->tableView()->cellAtRow(3), nullptr) << "a header has no row object";
    ASSERT_NE(controller->tableView()->cellAtRow(4), nullptr);
    EXPECT_EQ(controller->tableView()->cellAtRow(4)->name(), "Cy Moss");

    // The rows are cached until the call is applied again.
    call->setParticipations({participationOf(1, me, "present")});
    // The call already holds one participation, but the rows are still the eight from before;
    // changing the call does not refresh the pane by itself.
    EXPECT_EQ(controller->tableViewDatasource().size(), 8);
    controller->updateUIWithCall(call);
    EXPECT_EQ(rowTexts(controller->tableViewDatasource()), QStringList({"Mira Tessel"}));
}

TEST_F(RosterViewControllerTest, ThePaneIsTitledAttendeesAndHoldsTheRosterInItsContent)
{
    fillExampleRoster();
    MeetingRosterViewController pane(call, host.get());
    pane.resize(320, 300);
    // Called by hand, as there is no nib to do it, and before anything is read: the title and the
    // inner roster are looked at right after.
    pane.awakeFromNib();
    EXPECT_EQ(pane.titleLabel()->text(), "Attendees");
    // The pane is not on screen yet, so isVisible would be false for every child. isVisibleTo asks
    // whether the button would show once the pane does.
    EXPECT_FALSE(pane.closeButton()->isVisibleTo(&pane));
    RosterViewController* inner = pane.rosterViewController();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->parentWidget(), pane.contentView());
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The sizes are compared only after the pane is exposed, when its layout has been applied.
    EXPECT_EQ(inner->size(), pane.contentView()->size());

    pane.finalizeViewController();
    // The pane lets go of its roster here, so inner must not be used from this point on.
    EXPECT_EQ(pane.rosterViewController(), nullptr);
}

TEST_F(RosterViewControllerTest, TheHostButtonsFollowRoleAudioOneToOneAndGuest)
{
    // The five flags after the name set up the meeting, the call and the session. The mute
    // button's tooltip and the last four flags are what the buttons must then show.
    struct Case {
        const char* name;
        bool organiser;
        bool admin;
        bool audio;
        bool oneToOne;
        bool guest;
        const char* muteTip;
        bool record, lock, event, invite;
    };
    // The organiser alone gets the tooltip about the attendees, and only with computer audio. An
    // administrator has the same other buttons, but a mute button for the own microphone. A
    // one-to-one meeting loses only event mode, and a guest also loses the invite button that a
    // plain attendee keeps.
    const Case cases[] = {
        {"organiser with audio", true, false, true, false, false, "Mute or unmute attendees", true, true, true, true},
        {"organiser without audio", true, false, false, false, false, "Enable mic and speakers", true, true, true,
         true},
        {"organiser one-to-one", true, false, true, true, false, "Mute or unmute attendees", true, true, false, true},
        {"administrator", false, true, true, false, false, "Mute my microphone", true, true, true, true},
        {"attendee", false, false, true, false, false, "Mute my microphone", false, false, false, true},
        {"guest attendee", false, false, true, false, true, "Mute my microphone", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Meeting> held =
            c.oneToOne ? std::shared_ptr<Meeting>(std::make_shared<AdHocMeeting>()) : std::make_shared<Meeting>();
        // An ad hoc meeting with exactly two attendees, the user and Ada, is what makes the
        // one-to-one case.
        if (c.oneToOne)
            held->setAttendees({me, personWith(102, "Ada Park")});
        held->setOrganizer(c.organiser ? me : personWith(109, "Ola Host"));
        // Linked both ways, as in SetUp, so the roster reaches this case's meeting through the
        // call. The host's windowMeeting() still answers the fixture's.
        held->setCall(call);
        call->setMeeting(held);
        auto own = participationOf(1, me, "present");
        own->setCallAdmin(c.admin);
        call->setParticipations({own, participationOf(2, personWith(102, "Ada Park"), "present")});
        call->setAudioEnabled(c.audio);
        call->setMuted(false);
        // The guest has to be both the session and the person in the own participation for the
        // roster to treat that row as a guest's.
        if (c.guest) {
            signInAsGuest();
            own->setProfile(Session::currentProfile());
        }
        // A controller is built afresh for each case, so the buttons show the state it was built
        // with and nothing is left over from the case before.
        RosterViewController controller(call, host.get());
        EXPECT_EQ(controller.muteButton()->toolTip(), c.muteTip);
        EXPECT_EQ(controller.recordMeetingButton()->isVisibleTo(&controller), c.record);
        // A guest has no bridge passcode, so no lock button at all.
        HoverButton* lock = controller.lockMeetingButton();
        // The null check makes a missing lock button count as not visible, so one column covers
        // both a hidden button and one that was never made.
        EXPECT_EQ(lock && lock->isVisibleTo(&controller), c.lock);
        EXPECT_EQ(controller.enableEventModeButton()->isVisibleTo(&controller), c.event);
        EXPECT_EQ(controller.addAttendeesButton()->isVisibleTo(&controller), c.invite);
        // The next case starts as the signed-in user again; without this every case after the
        // guest's would run as a guest.
        Session::setCurrentSession(user);
    }
}

TEST_F(RosterViewControllerTest, TheHostButtonsShowTheirOnLooksAndTheLockGoesWithoutABridgePasscode)
{
    call->setParticipations({participationOf(1, me, "present")});
    call->setAudioEnabled(true);
    call->setRecording(true);
    meeting->setBridgeLocked(true);
    meeting->setIsEventMode(true);
    // The three on states are set before the controller is built, so the first tooltips come from
    // building it, without any update.
    RosterViewController* controller = makeRoster();
    EXPECT_EQ(controller->recordMeetingButton()->toolTip(), "Stop recording the meeting");
    EXPECT_EQ(controller->lockMeetingButton()->toolTip(), "Unlock the meeting");
    EXPECT_EQ(controller->enableEventModeButton()->toolTip(), "Disable Event Mode");
    call->setRecording(false);
    meeting->setBridgeLocked(false);
    meeting->setIsEventMode(false);
    // The off states reach the buttons through this update; the setters above only change the call
    // and the meeting.
    controller->updateUIWithCall(call);
    EXPECT_EQ(controller->recordMeetingButton()->toolTip(), "Record the meeting");
    EXPECT_EQ(controller->lockMeetingButton()->toolTip(), "Lock the meeting");
    EXPECT_EQ(controller->enableEventModeButton()->toolTip(), "Enable Event Mode");
    EXPECT_EQ(controller->addAttendeesButton()->toolTip(), "Invite others to the meeting");

    // The buttons reach the control bar and the invite sheet.
    controller->userClickedRecordMeetingButton(nullptr);
    controller->userClickedLockMeetingButton(nullptr);
    controller->userClickedEnableEventModeButton(nullptr);
    controller->userClickedAddAttendeeButton(nullptr);
    // The record button asks to start because the call was set to not recording above; the other
    // three requests do not depend on any state.
    EXPECT_EQ(host->log, QStringList({"start recording", "lock", "event mode", "add caller"}));

    user->setBridgePasscode(QString());
    // The first controller already has its lock button, so a second one is built to see the pane
    // without a passcode.
    RosterViewController withoutBridge(call, host.get());
    EXPECT_EQ(withoutBridge.lockMeetingButton(), nullptr);
    const QRect record = withoutBridge.recordMeetingButton()->geometry();
    // Event mode moves up to 20 past the right end of the record button, so no gap is left where
    // the lock would be. A record button at x 50 and 30 wide would put it at 100.
    EXPECT_EQ(withoutBridge.enableEventModeButton()->x(), record.x() + record.width() + 20);
    EXPECT_EQ(withoutBridge.enableEventModeButton()->y(), controller->enableEventModeButton()->y());
}

TEST_F(RosterViewControllerTest, WithAutomationOnTheButtonsAndTheListCarryTheirIdentifiers)
{
    const QString automation = QStringLiteral("KivoSettingEnableAutomation");
    // The setting is read from the standard defaults, not from the fixture's own, and has to be
    // there before the controller is built.
    UserDefaults::standardUserDefaults().setBool(true, automation);
    call->setParticipations({participationOf(1, me, "present")});
    RosterViewController* controller = makeRoster();
    // Removed as soon as the controller exists. These defaults are shared, and a failing ASSERT
    // further down would leave the test with the setting still on. The identifiers stay, as they
    // were given while the controller was built.
    UserDefaults::standardUserDefaults().removeObjectForKey(automation);
    const std::pair<QWidget*, const char*> ids[] = {
        {controller->muteButton(), "button_muteOrUnmuteAttendees_meetingSubWindow"},
        {controller->recordMeetingButton(), "button_recordTheMeeting_meetingSubWindow"},
        {controller->lockMeetingButton(), "button_lockTheMeeting_meetingSubWindow"},
        {controller->enableEventModeButton(), "button_enableEventMode_meetingSubWindow"},
        {controller->addAttendeesButton(), "button_inviteOthersToTheMeeting_meetingSubWindow"},
        {controller->tableView(), "scrollArea_attendeeList_meetingScreen"},
    };
    for (const auto& [widget, id] : ids) {
        // Stops at a missing widget before it is asked for its name.
        ASSERT_NE(widget, nullptr) << id;
        EXPECT_EQ(widget->accessibleName(), id);
    }
}

TEST_F(RosterViewControllerTest, TheRunningLateTimerRunsOnlyWithALateGroupAndItsReloadsCountDown)
{
    auto late = participationOf(4, personWith(104, "Cy Moss"), "running_late");
    // The arrival is set 150 s after the host's start, and the host's time stands still until the
    // clock is advanced, so the first text is sure to be "2 mins".
    late->setLateETA(host->start.addSecs(150));
    call->setParticipations({participationOf(1, me, "present"), late});
    RosterViewController* controller = makeRoster();
    EXPECT_TRUE(controller->isRunningLateTimerRunning());
    // Row 0 is the user and row 1 the header of the late group, so Cy is row 2.
    ConferenceRosterTableCellView* row = controller->tableView()->cellAtRow(2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->runningLateText(), "2 mins");

    // 30 s on the ETA is 120 s away: still 2; 40 s on it is 110 s away: 1.
    rosterClock->advance(30s);
    // The row is asked for again after each step instead of being kept, because the timer reloads
    // the table.
    EXPECT_EQ(controller->tableView()->cellAtRow(2)->runningLateText(), "2 mins");
    rosterClock->advance(10s);
    EXPECT_EQ(controller->tableView()->cellAtRow(2)->runningLateText(), "1 min");

    // Cy was the only one running late. Once he is present the late group is gone, and the update
    // has nothing left to count down for.
    late->setStatus(QStringLiteral("present"));
    controller->updateUIWithCall(call);
    EXPECT_FALSE(controller->isRunningLateTimerRunning());
}

TEST_F(RosterViewControllerTest, TheSpinnerStopsOnlyWhileTheUserIsInACallThatHasNotFailed)
{
    // The own participation decides here, so it is kept in order to change its status between
    // reloads.
    auto own = participationOf(1, me, "invited");
    call->setParticipations({own});
    RosterViewController* controller = makeRoster();
    EXPECT_TRUE(controller->isLoadingIndicatorSpinning()) << "invited, not in the call yet";
    own->setStatus(QStringLiteral("present"));
    // reloadTableView looks at the own status, the call's state and the window's meeting again.
    // Each step below changes one of these and then reloads.
    controller->reloadTableView();
    EXPECT_FALSE(controller->isLoadingIndicatorSpinning());
    call->setState(6);
    controller->reloadTableView();
    EXPECT_TRUE(controller->isLoadingIndicatorSpinning()) << "the call failed";
    // The state is put back first, so that the missing meeting is the only reason left for the
    // spinner to turn.
    call->setState(0);
    host->meeting = nullptr;
    controller->reloadTableView();
    EXPECT_TRUE(controller->isLoadingIndicatorSpinning()) << "the window has no meeting";

    // Centred vertically.
    controller->refreshLayout();
    // 400 is the height given in makeRoster. An indicator 32 high would sit at (400 - 32) / 2 =
    // 184.
    EXPECT_EQ(controller->loadingIndicator()->y(), (400 - controller->loadingIndicator()->height()) / 2);
}

TEST_F(RosterViewControllerTest, TheMuteButtonOpensTheMenuForAHostWithAudioElseTheBarsAudioAction)
{
    // The user organises the fixture's meeting, so with audio on both conditions for the menu
    // hold.
    call->setParticipations(
        {participationOf(1, me, "present"), participationOf(2, personWith(102, "Ada Park"), "present")});
    call->setAudioEnabled(true);
    RosterViewController* controller = makeRoster();
    controller->show();
    // The popover is placed beside the button on screen, so the window has to be there first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller));

    controller->userClickedMutedButton(controller->muteButton());
    KivoPopover* popover = controller->existingMutePopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->shownEdge(), Qt::TopEdge);
    // Three items of 30 and 6 more, 96 in all.
    EXPECT_EQ(popover->contentSize().height(), 3 * 30 + 6);
    // Opening the menu asks nothing of the control bar; only a choice does.
    EXPECT_TRUE(host->log.isEmpty());

    // Every choice closes the menu, one that matches nothing too.
    const QStringList choices = {"Mute My Microphone", "Mute All Others", "Enable Attendee Unmute", "Reticulate"};
    for (const QString& choice : choices) {
        // The previous choice closed the menu, so the button opens it again. It is the same
        // popover each time, which is why the pointer taken above can be used throughout.
        controller->userClickedMutedButton(controller->muteButton());
        ASSERT_TRUE(popover->isShown());
        controller->selectedItemName(controller->mutePopoverContentViewController(), choice);
        EXPECT_FALSE(popover->isShown()) << choice.toStdString();
    }
    // Four choices leave three entries, because "Reticulate" matches nothing. The menu passes no
    // sender, hence "nil".
    EXPECT_EQ(host->log, QStringList({"audio or mute nil", "mute all nil", "attendee unmute nil"}));

    // A host without computer audio, and someone who is not a host, get the bar's audio action.
    host->log.clear();
    popover->hide();
    call->setAudioEnabled(false);
    // The user is still the organiser here, so the missing audio alone keeps the menu away.
    controller->userClickedMutedButton(controller->muteButton());
    // Now the other way round: audio is back on and somebody else organises the meeting.
    meeting->setOrganizer(personWith(109, "Ola Host"));
    call->setAudioEnabled(true);
    controller->userClickedMutedButton(controller->muteButton());
    EXPECT_FALSE(popover->isShown());
    // Here the button itself is the sender, so its object name is logged, unlike the "nil" of the
    // menu's choices.
    EXPECT_EQ(host->log, QStringList(2, "audio or mute rosterMuteButton")) << "with the button as sender";
}

TEST_F(RosterViewControllerTest, ClicksOffRowsOnHeadersOrOffNamesDoNothingAndOnANameOpenThePopover)
{
    fillExampleRoster();
    RosterViewController* controller = makeRoster();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller));
    ConferenceRosterTableView* table = controller->tableView();
    QWidget* viewport = table->viewport();

    // With the example roster row 3 is the "Running Late" header, row 6 is Ada and row 7 is the
    // last one.
    const QRect header = table->visualRect(table->rowModel()->index(3));
    const QRect adaRow = table->visualRect(table->rowModel()->index(6));
    ConferenceRosterTableCellView* ada = table->cellAtRow(6);
    ASSERT_NE(ada, nullptr);
    const int lastBottom = table->visualRect(table->rowModel()->index(7)).bottom();
    // The clicks off the rows land 10 below the last row. The rows take 6 x 30 + 2 x 20 = 220, and
    // this makes sure that the viewport has space left under them.
    ASSERT_LT(lastBottom + 20, viewport->height());

    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(40, lastBottom + 10));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, header.center());
    // Off the name: on Ada's (invited) row past every indicator there is no volume button, so
    // the right end is still the name area; the volume button's place on a present row is not.
    ConferenceRosterTableCellView* mira = table->cellAtRow(0);
    const QRect miraRow = table->visualRect(table->rowModel()->index(0));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, miraRow.topLeft() + mira->volumeButton()->frame().center());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(40, lastBottom + 10));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, header.center());
    for (ConferenceRosterTableCellView* cell : table->visibleCells())
        EXPECT_FALSE(cell->existingRosterPopover() && cell->existingRosterPopover()->isShown());
    // Of the five clicks above only the one on the own volume button asked for anything, and it
    // did so once.
    EXPECT_EQ(host->log, QStringList({"mute call"})) << "the own volume button is a button";

    host->log.clear();
    // 20 from the left and half way down the row of 30, which is on Ada's name.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, adaRow.topLeft() + QPoint(20, 15));
    ASSERT_NE(ada->existingRosterPopover(), nullptr);
    EXPECT_TRUE(ada->existingRosterPopover()->isShown());
    EXPECT_EQ(ada->existingRosterPopover()->shownEdge(), Qt::LeftEdge);
    // Closed again, so that the double click starts from a row without an open popover.
    ada->closePopover();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, adaRow.topLeft() + QPoint(20, 15));
    // Only this entry is asked for, so the check does not depend on what else a double click may
    // log.
    EXPECT_TRUE(host->log.contains("conversation Ada Park"));
}

// The pointer may reach a row while another application is active, so the list hears no move;
// when the application becomes active the row under the pointer is highlighted, and only that one.
TEST_F(RosterViewControllerTest, BecomingActiveHighlightsTheRowUnderThePointerAndARefreshKeepsIt)
{
    fillExampleRoster();
    RosterViewController* controller = makeRoster();
    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller));
    ConferenceRosterTableView* table = controller->tableView();
    QWidget* viewport = table->viewport();
    const auto rowRect = [table](int row) { return table->visualRect(table->rowModel()->index(row)); };
    // Moves the cursor only and sends no event to the list, just as when the pointer wanders while
    // another application is active.
    const auto pointAt = [viewport](const QPoint& point) { QCursor::setPos(viewport->mapToGlobal(point)); };
    // Emits the application's signal directly, so the test does not depend on the window system
    // really switching applications.
    const auto activate = [] { emit qApp->applicationStateChanged(Qt::ApplicationActive); };
    // The colour painted at the left end of a row, clear of its name.
    const auto paintedAt = [&](int row) {
        // The viewport is drawn into an image and one pixel is read from it, so the checks see
        // what was painted and not only what the table reports. rgb() leaves the alpha out, here
        // and in the colour it is compared with.
        return viewport->grab().toImage().pixelColor(rowRect(row).topLeft() + QPoint(3, 3)).rgb();
    };
    const QRgb hover = KivoColors::tableViewCellBlueHoverColor().rgb();

    pointAt(rowRect(1).center());
    activate();
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(paintedAt(1), hover);
    // Both neighbours are checked as well, since a highlight that spread or was left behind would
    // show there.
    EXPECT_NE(paintedAt(0), hover);
    EXPECT_NE(paintedAt(2), hover);

    // A deselection asked for the row under the pointer leaves it; another row's changes nothing.
    table->deselectRow(1);
    table->deselectRow(2);
    // Row 1 kept its highlight because the pointer is still on it, and row 2 had none to lose.
    EXPECT_EQ(table->selectedRow(), 1);

    // The pane refreshed with the pointer still there: the same row stays highlighted.
    controller->updateUIWithCall(call);
    // The cursor has not moved and no activation was sent, so the refresh itself has to keep the
    // row.
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(paintedAt(1), hover);

    // The pointer moved on while the application was inactive: the highlight follows it; over a
    // header or off the list no row is highlighted.
    pointAt(rowRect(4).center());
    activate();
    EXPECT_EQ(table->selectedRow(), 4);
    EXPECT_EQ(paintedAt(4), hover);
    // The row highlighted before has to be painted plain again, not just dropped from selectedRow.
    EXPECT_NE(paintedAt(1), hover);
    pointAt(rowRect(3).center());
    activate();
    // -1 stands for no highlighted row. A header clears the highlight and does not leave it on
    // Cy's row below.
    EXPECT_EQ(table->selectedRow(), -1);
    pointAt(rowRect(6).center());
    activate();
    // Row 6 is highlighted again first, so that the next check sees the highlight being dropped
    // and not one that was already gone.
    ASSERT_EQ(table->selectedRow(), 6);
    pointAt(QPoint(40, rowRect(7).bottom() + 20));
    activate();
    EXPECT_EQ(table->selectedRow(), -1);

    // A refresh that leaves fewer rows than the highlighted one drops the highlight.
    pointAt(rowRect(6).center());
    activate();
    ASSERT_EQ(table->selectedRow(), 6);
    // One row is left, so index 6 no longer exists, and the cursor now points at the empty part of
    // the list.
    call->setParticipations({participationOf(1, me, "present")});
    controller->updateUIWithCall(call);
    EXPECT_EQ(table->selectedRow(), -1);
    // The highlight is dropped and does not move to the row that remains.
    EXPECT_NE(paintedAt(0), hover);
}

TEST_F(RosterViewControllerTest, EmailMeetingInfoQueuesTheSheetAndSendAsksForThePasscodeReminder)
{
    // Meeting 700 is the fixture's, and the route has to be there before the sheet is answered
    // with Send.
    ASSERT_TRUE(service().addRoute("POST", "/meetings/700/passcode_reminder", FakeRestService::Response::json({})));
    auto ada = participationOf(2, personWith(102, "Ada Park"), "invited");
    call->setParticipations({participationOf(1, me, "present"), ada});
    RosterViewController* controller = makeRoster();
    // Row 0 is the user and row 1 the "Invited" header, so Ada is row 2.
    ConferenceRosterTableCellView* row = controller->tableView()->cellAtRow(2);
    ASSERT_NE(row, nullptr);
    // The choice is given to the row directly, with no popover open and no content as its sender.
    row->selectedItemName(nullptr, QStringLiteral("Email Meeting Info"));

    // The sheet is looked up by the roster's window, where the row queued it. It has to be
    // answered before any request goes out.
    const auto items = ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(controller->window());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().alertView->messageText(), "Send email with this info?");
    EXPECT_EQ(items.first().alertView->buttons(), QStringList({"Send", "Cancel"}));
    // Answers with the code for the first button, which is "Send" in the order checked above.
    ErrorMessageCoodinator::sharedInstance().alertDidEnd(items.first().alertView, AlertFirstButtonReturn, nullptr);
    ASSERT_TRUE(waitForRequests(1));
    const FakeRestService::Request request = service().requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/meetings/700/passcode_reminder");
    // The profile's id is sent, not the participation's, which is 2. toInteger gives 0 for
    // anything but a number, so an id sent as a string would fail here.
    EXPECT_EQ(request.json.toObject().value("profile_id").toInteger(), 102) << request.body.toStdString();
}

} // namespace kivo::test::roster_view_controller_test
