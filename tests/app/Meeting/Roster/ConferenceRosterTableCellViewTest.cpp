// One roster row: the name's colour and width, the indicators and the volume button's tooltips,
// muting from the row, the running-late text, the hover popover's timing (synthetic pointer
// events on the list, a manual clock), its choices and none for a guest.

#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Roster/CallParticipationDecorator.h"
#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/RosterViewController.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/KivoPopover.h"
#include "tests/app/Meeting/Roster/RosterTestSupport.h"

#include <QCursor>
#include <QJsonArray>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::test::conference_roster_table_cell_view_test {

using namespace roster_test_support;
using namespace std::chrono_literals;

// The current time is passed in, so the text depends only on the distance between the two times
// and no clock has to be set.
TEST(CallParticipationDecoratorTest, TheRunningLateTextCountsWholeMinutesUntilTheArrival)
{
    const QDateTime now(QDate(2026, 1, 5), QTime(9, 0));
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // Seconds are cut to whole minutes, not rounded: 150 s is two and a half minutes and reads "2
    // mins", and 59 s is no whole minute and reads as nothing. An arrival time that is now or
    // already past gives no text either. Minutes are not turned into hours, so 3600 s stays "60
    // mins".
    const Case cases[] = {{90, "1 min"}, {150, "2 mins"}, {59, ""}, {0, ""}, {-300, ""}, {3600, "60 mins"}};
    for (const Case& c : cases) {
        auto participation = std::make_shared<CallParticipation>();
        participation->setLateETA(now.addSecs(c.seconds));
        EXPECT_EQ(CallParticipationDecorator(participation).runningLateString(now), c.text) << c.seconds;
    }
    EXPECT_EQ(CallParticipationDecorator(std::make_shared<CallParticipation>()).runningLateString(now), "")
        << "no arrival time";
}

// Adds a shown roster to the shared fixture, with helpers that drive it by pointer. A test first
// sets the call's participations, then calls show(), and only then uses row(), moveTo() or
// leaveTo(), which all go through the roster.
class RosterCellTest : public RosterTest {
protected:
    void TearDown() override
    {
        // The roster goes first, since it was built on the host's raw pointer and on the call, and
        // the base TearDown takes away the active call and the session.
        roster.reset();
        RosterTest::TearDown();
    }

    // Waits until the window is exposed, because the pointer tests turn row positions into screen
    // positions and need the list laid out and on screen. The window stands away from the screen's
    // left edge, which leaves room on that side for a popover.
    RosterViewController* show()
    {
        roster = std::make_unique<RosterViewController>(call, host.get());
        roster->resize(320, 400);
        roster->move(300, 120);
        roster->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(roster.get()));
        return roster.get();
    }
    // The index counts group headers too, and a header gives null. With two people present and one
    // invited, the invited person is row 3 and not row 2.
    ConferenceRosterTableCellView* row(int index) const { return roster->tableView()->cellAtRow(index); }
    QWidget* viewport() const { return roster->tableView()->viewport(); }
    // Moves the pointer to `point` of row `index` (row coordinates), as the system would.
    void moveTo(int index, const QPoint& point)
    {
        // visualRect answers in viewport coordinates, so adding the row's own point gives the
        // place in the viewport that the event needs.
        const QPoint target =
            roster->tableView()->visualRect(roster->tableView()->rowModel()->index(index)).topLeft() + point;
        // The real cursor and the event are given the same place, so code that asks QCursor and
        // code that reads the event agree on where the pointer is.
        QCursor::setPos(viewport()->mapToGlobal(target));
        QMouseEvent move(QEvent::MouseMove, QPointF(target), QPointF(viewport()->mapToGlobal(target)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so a test can check the popover on its next line
        // without running the event loop.
        QCoreApplication::sendEvent(viewport(), &move);
    }
    // The pointer leaves the list for `global`.
    void leaveTo(const QPoint& global)
    {
        // The cursor is moved before the event is sent: a plain Leave event carries no position,
        // so where the pointer went can only be learned from the cursor.
        QCursor::setPos(global);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(viewport(), &leave);
    }
    bool popoverShown(int index) const
    {
        // A row that has no popover yet counts as not shown, so this may be asked before the first
        // opening. It must not be asked of a header, which has no row object.
        KivoPopover* popover = row(index)->existingRosterPopover();
        return popover && popover->isShown();
    }

    std::shared_ptr<CallParticipation> own = participationOf(1, me, "present");
    std::shared_ptr<Profile> adaProfile = personWith(102, "Ada Park");
    // Ada's participation is 2 while her profile is 102. Volumes and signal strengths are keyed by
    // the profile's id, but the request to remove a presenter names the participation's.
    std::shared_ptr<CallParticipation> ada = participationOf(2, adaProfile, "present");
    std::unique_ptr<RosterViewController> roster;
};

TEST_F(RosterCellTest, TheNameIsBlackInTheCallGreyOtherwiseAndNeverWiderThanTheFirstIndicator)
{
    const QString longName = QString("Maximiliana Bartholomew-Featherstonehaugh Q.");
    auto bo = participationOf(3, personWith(103, longName), "invited");
    ada->setVideoIndicator(QStringLiteral("present"));
    call->setParticipations({own, ada, bo});
    show();

    EXPECT_EQ(row(0)->nameColor(), QColor(0, 0, 0));
    ASSERT_NE(row(3), nullptr) << "Bo follows the invited group's header";
    EXPECT_EQ(row(3)->nameColor(), QColor(130, 130, 130));
    // The expected width comes from the same helper with the font and arguments written out here,
    // so a change to the font of the row's name has to be made in this test as well.
    const double measured =
        KivoGeometrics::sizeForDrawingString("Mira Tessel", KivoFonts::helveticaNeueNormal(13.0), 18, 2.0);
    EXPECT_DOUBLE_EQ(row(0)->trueTitleWidth(), measured) << "a short name keeps its measured width";
    // A long name stops at the first visible indicator: the video indicator for Ada, else the
    // volume button's place (hidden on an invited row).
    auto* adaRow = row(1);
    adaProfile->setFullName(longName);
    // The name was changed after the roster was shown, so the row is configured again to measure
    // the new one.
    adaRow->configureWithCallParticipation(ada);
    EXPECT_DOUBLE_EQ(adaRow->trueTitleWidth(), adaRow->videoIndicator().frame.x() - adaRow->nameFrame().x());
    // The hidden volume button still has a frame, and that frame is what limits the name on an
    // invited row.
    EXPECT_DOUBLE_EQ(row(3)->trueTitleWidth(), row(3)->volumeButton()->frame().x() - row(3)->nameFrame().x());
    EXPECT_TRUE(row(3)->volumeButton()->isHidden());

    // Rows shown again measure the names they show now, not the ones they showed before.
    adaProfile->setFullName(QStringLiteral("Al"));
    roster->updateUIWithCall(call);
    // The table is asked for row 1 again instead of using adaRow, a pointer taken before the
    // refresh. Ada still has her video indicator, but a name as short as "Al" ends well before it
    // and keeps its measured width.
    EXPECT_DOUBLE_EQ(row(1)->trueTitleWidth(),
                     KivoGeometrics::sizeForDrawingString("Al", KivoFonts::helveticaNeueNormal(13.0), 18, 2.0));
    EXPECT_DOUBLE_EQ(row(0)->trueTitleWidth(), measured);
}

TEST_F(RosterCellTest, TheIndicatorsAndTheirTooltipsFollowTheParticipation)
{
    meeting->setIsEventMode(true);
    call->setAudioEnabled(true);
    ada->setSpeaker(true);
    ada->setVideoIndicator(QStringLiteral("present"));
    ada->setSharedScreenIndicator(QStringLiteral("presenting"));
    auto bo = participationOf(3, personWith(103, "Bo Lind"), "present");
    bo->setSharedScreenIndicator(QStringLiteral("viewing"));
    auto cy = participationOf(4, personWith(104, "Cy Moss"), "present");
    cy->setSharedScreenIndicator(QStringLiteral("beaming"));
    cy->setVideoIndicator(QStringLiteral("present"));
    call->setParticipations({own, ada, bo, cy});
    show();

    auto* adaRow = row(1);
    EXPECT_TRUE(adaRow->presenterIndicator().visible);
    // toolTipAt takes a point in the row's coordinates, the same ones the indicators' frames use,
    // so a frame's centre is sure to hit its own indicator.
    EXPECT_EQ(adaRow->toolTipAt(adaRow->presenterIndicator().frame.center()), "Presenter");
    EXPECT_EQ(adaRow->toolTipAt(adaRow->videoIndicator().frame.center()), "Sharing video");
    EXPECT_EQ(adaRow->screenIndicator().imageName, "screen_share_indicator");
    EXPECT_EQ(adaRow->screenIndicator().identifier, "icon_shareIcon_meetingRoster");
    EXPECT_EQ(adaRow->toolTipAt(adaRow->screenIndicator().frame.center()), "Sharing screen");
    EXPECT_EQ(row(2)->screenIndicator().identifier, "icon_eyeIcon_meetingRoster");
    EXPECT_EQ(row(2)->toolTipAt(row(2)->screenIndicator().frame.center()), "Viewing screen");
    EXPECT_FALSE(row(2)->presenterIndicator().visible) << "not a speaker";
    EXPECT_FALSE(row(3)->screenIndicator().visible) << "a value without a picture shows none";
    EXPECT_TRUE(row(3)->videoIndicator().visible);

    // In event mode a non-speaker the volumes do not name is shown muted.
    roster->updateVolumeWithCallVolumeStatus({{102, 2}});
    // The map is keyed by profile id and names only Ada (102). Bo (103) is missing from it and is
    // not a speaker, so his level becomes -1, the value for muted.
    EXPECT_EQ(adaRow->volumeButton()->volumeLevel(), 2);
    EXPECT_EQ(row(2)->volumeButton()->volumeLevel(), -1);
    EXPECT_FALSE(row(2)->volumeButton()->isEnabled()) << "another's muted row cannot be clicked";
}

TEST_F(RosterCellTest, TheVolumeTooltipTable)
{
    call->setAudioEnabled(true);
    call->setParticipations({own, ada});
    show();
    // The volume and signal columns are fed to the row as maps with one entry, while audio and
    // guest set up the call and the session before that. The tip is the whole tooltip, with its
    // second line where there is one.
    struct Case {
        const char* name;
        int row;
        qint64 volume;
        qint64 signal;
        bool audio;
        bool guest;
        const char* tip;
    };
    // A volume of -1 reads as muted, while 0 still counts as an open microphone. A signal of 2
    // adds nothing, and 1 or 0 adds the line about the connection. Without computer audio the own
    // row is worded like anyone else's, and a guest gets a plain status in place of an offer to
    // mute.
    const Case cases[] = {
        {"own muted with audio", 0, -1, 2, true, false, "Unmute my microphone"},
        {"own muted without audio", 0, -1, 2, false, false, "Mira Tessel's microphone is muted"},
        {"own speaking", 0, 1, 2, true, false, "Mute my microphone"},
        {"another muted", 1, -1, 2, true, false, "Ada Park's microphone is muted"},
        {"another speaking", 1, 2, 2, true, false, "Mute Ada Park's microphone"},
        {"another for a guest", 1, 2, 2, true, true, "Ada Park's microphone status"},
        {"own poor signal", 0, 1, 1, true, false,
         "Mute my microphone\nYou are experiencing poor Internet connectivity"},
        {"another poor signal", 1, 0, 0, true, false,
         "Mute Ada Park's microphone\nAttendee is experiencing poor Internet connectivity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call->setAudioEnabled(c.audio);
        if (c.guest)
            signInAsGuest();
        ConferenceRosterTableCellView* cell = row(c.row);
        // The states are keyed by profile id, so the entry has to carry the id of the person in
        // the row under test: 101 for the own row and 102 for Ada's.
        const qint64 id = c.row == 0 ? kUserId : 102;
        cell->configureVolumeIndicatorFromStates({{id, c.volume}});
        cell->configureSignalStrengthFromStates({{id, c.signal}});
        // Volume and signal share one tooltip, so it is read only after both have been set.
        EXPECT_EQ(cell->volumeButton()->toolTip(), c.tip);
        // Puts the signed-in user back, so that the guest of one case does not carry over into the
        // next.
        Session::setCurrentSession(user);
    }
}

TEST_F(RosterCellTest, ClickingTheOwnVolumeButtonMutesThroughTheBarAndShowsTheNewLevelAtOnce)
{
    call->setAudioEnabled(true);
    call->setMuted(false);
    call->setParticipations({own, ada});
    show();
    ConferenceRosterTableCellView* mine = row(0);
    mine->configureVolumeIndicatorFromStates({{kUserId, 1}});
    // The clicks are sent to the viewport, so the button's centre, given in row coordinates, is
    // moved by the row's top left corner.
    const QPoint button = roster->tableView()->visualRect(roster->tableView()->rowModel()->index(0)).topLeft()
        + mine->volumeButton()->frame().center();

    QTest::mouseClick(viewport(), Qt::LeftButton, {}, button);
    EXPECT_EQ(host->log, QStringList({"mute call"}));
    EXPECT_EQ(mine->volumeButton()->volumeLevel(), -1);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, button);
    // The second click finds the call muted and unmutes it. The level becomes 3 and not the 1 from
    // before the first click, as no new volume has been reported in between.
    EXPECT_EQ(mine->volumeButton()->volumeLevel(), 3);
    // The bar refusing leaves the level alone.
    host->muteAnswer = false;
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, button);
    EXPECT_EQ(mine->volumeButton()->volumeLevel(), 3);

    // Another's row asks the window for a remote mute; a guest cannot.
    host->log.clear();
    row(1)->configureVolumeIndicatorFromStates({{102, 2}});
    row(1)->userClickedMute(row(1)->volumeButton());
    signInAsGuest();
    row(1)->userClickedMute(row(1)->volumeButton());
    // Both calls were made on Ada's row, but only the one made as the signed-in user left an
    // entry.
    EXPECT_EQ(host->log, QStringList({"remote mute Ada Park"}));
}

TEST_F(RosterCellTest, ThePopoverOpensASecondAfterEnteringAndClosesAsThePointerLeaves)
{
    call->setParticipations({own, ada, participationOf(3, personWith(103, "Bo Lind"), "present")});
    show();
    // Half way down a row of 30 and over the name, clear of every indicator.
    const QPoint name(30, 15);

    // Entering opens after 1.0 s, not before.
    moveTo(1, name);
    rosterClock->advance(900ms);
    // The popover's timer runs on the manual clock, so no real time passes here: 900 ms are one
    // step short, and the next 100 ms reach the full second exactly.
    EXPECT_FALSE(popoverShown(1));
    rosterClock->advance(100ms);
    ASSERT_TRUE(popoverShown(1));
    EXPECT_EQ(row(1)->backgroundColor(), QColor(229, 240, 255));

    // Over an indicator: closed at once.
    moveTo(1, row(1)->volumeButton()->frame().center());
    EXPECT_FALSE(popoverShown(1));

    // Moving back over the name restarts the second; leaving downwards closes at once, and the
    // next row's entry closes the first row's popover.
    moveTo(1, name);
    rosterClock->advance(1s);
    ASSERT_TRUE(popoverShown(1));
    // Row 2 lies below row 1, so this one move is both the downward leaving of the first row and
    // the entering of the second, whose own second starts now.
    moveTo(2, name);
    EXPECT_FALSE(popoverShown(1));
    EXPECT_EQ(row(1)->backgroundColor(), QColor(255, 255, 255));

    // Leaving through the left edge leaves half a second to reach the popover: elsewhere it
    // closes then, on the popover it stays.
    rosterClock->advance(1s);
    // The second that has just passed began with the move onto row 2 above; nothing entered the
    // row again.
    ASSERT_TRUE(popoverShown(2));
    const QPoint rowTopLeft = roster->tableView()->visualRect(roster->tableView()->rowModel()->index(2)).topLeft();
    // Three pixels left of the row and 160 below its top: out through the left edge, but on a spot
    // that misses the popover.
    leaveTo(viewport()->mapToGlobal(rowTopLeft + QPoint(-3, 160)));
    EXPECT_TRUE(popoverShown(2));
    EXPECT_TRUE(row(2)->isCloseTimerRunning());
    rosterClock->advance(400ms);
    EXPECT_TRUE(popoverShown(2));
    rosterClock->advance(100ms);
    // 400 ms and 100 ms make up the half second, and the pointer is still not on the popover.
    EXPECT_FALSE(popoverShown(2));
    moveTo(2, name);
    rosterClock->advance(1s);
    ASSERT_TRUE(popoverShown(2));
    QWidget* content = row(2)->existingRosterPopover()->contentWidget();
    // The same way out as before, but this time the cursor rests in the middle of the popover's
    // content when the half second ends.
    leaveTo(content->mapToGlobal(content->rect().center()));
    rosterClock->advance(500ms);
    EXPECT_TRUE(popoverShown(2)) << "the pointer reached the popover";

    // Leaving to the right closes at once.
    moveTo(2, name);
    rosterClock->advance(1s);
    ASSERT_TRUE(popoverShown(2));
    leaveTo(viewport()->mapToGlobal(QPoint(viewport()->width() + 30, 0)));
    EXPECT_FALSE(popoverShown(2));
    // No close timer may be left behind, or it could later close a popover opened in the meantime.
    EXPECT_FALSE(row(2)->isCloseTimerRunning());
}

TEST_F(RosterCellTest, AGuestGetsNoPopover)
{
    call->setParticipations({own, ada});
    signInAsGuest();
    own->setProfile(Session::currentProfile());
    show();
    moveTo(1, QPoint(30, 15));
    // Twice the time that opens a popover for a signed-in user, so a missing popover is not just a
    // late one.
    rosterClock->advance(2s);
    EXPECT_EQ(row(1)->existingRosterPopover(), nullptr);
    EXPECT_EQ(row(1)->rosterPopover(), nullptr);
    EXPECT_FALSE(row(1)->hasTrackingArea());
}

TEST_F(RosterCellTest, EveryChoiceClosesThePopoverAndRemoveFromPresentersAsksTheService)
{
    // The route has to be in place before the last choice, which sends the request.
    ASSERT_TRUE(service().addRoute("POST", "/calls/4711/remove_speakers", FakeRestService::Response::json({})));
    meeting->setIsEventMode(true);
    ada->setSpeaker(true);
    call->setParticipations({own, ada});
    show();
    ConferenceRosterTableCellView* adaRow = row(1);
    // Opens directly, without pointer or timer, since this test is about the choices only.
    adaRow->openPopover();
    ASSERT_TRUE(popoverShown(1));
    auto* content =
        qobject_cast<MeetingPopoverContentViewController*>(adaRow->existingRosterPopover()->contentWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->itemNames().contains("Remove from Presenters"));
    // Each item takes 30 and the popover adds 6 in all, so four items would make it 126 high.
    EXPECT_EQ(adaRow->existingRosterPopover()->contentSize().height(), content->numberOfRows() * 30 + 6);

    // "Something else" matches no item. It is there to show that an unknown choice closes the
    // popover too and asks for nothing.
    for (const char* choice : {"Message", "Mute", "Something else", "Remove from Presenters"}) {
        // Each choice closes the popover, so it is opened again for every turn; otherwise the
        // check after the choice would pass without proving anything.
        adaRow->openPopover();
        ASSERT_TRUE(popoverShown(1));
        adaRow->selectedItemName(content, QString::fromUtf8(choice));
        EXPECT_FALSE(popoverShown(1)) << choice;
    }
    // Only the message and the mute go through the host. The removal goes to the REST service and
    // is looked for there.
    EXPECT_EQ(host->log, QStringList({"conversation Ada Park", "remote mute Ada Park"}));
    ASSERT_TRUE(waitForRequests(1));
    const FakeRestService::Request request = service().requests().first();
    EXPECT_EQ(request.path, "/calls/4711/remove_speakers");
    const QJsonArray ids = request.json.toObject().value("participation_ids").toArray();
    ASSERT_EQ(ids.size(), 1) << request.body.toStdString();
    // The participation's id 2 is sent, not the profile's 102. Reading it through a QVariant
    // accepts the id as a JSON number or as a string.
    EXPECT_EQ(ids.first().toVariant().toLongLong(), 2) << "Ada's participation";
}

} // namespace kivo::test::conference_roster_table_cell_view_test
