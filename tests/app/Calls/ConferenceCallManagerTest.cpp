/*
 * Runs a ConferenceCallManager against recording doubles: the panels and meeting windows it asks
 * for write what happens to them into one shared log, and the tests compare those lines, often
 * including their order. A test usually sets the current profile and settings, builds a meeting
 * with a chosen participation, calls the manager and reads the log, the rung list or the window it
 * holds. The rung list lives in the settings, so a second manager over the same settings continues
 * where the first stopped. State carries over between steps of a test, so tables rebuild the
 * manager or restore a baseline before a case, and the log is cleared once the setup is done.
 */
#include "app/Calls/ConferenceCallManager.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/NavigatorServices.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Attendance.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/support/CallMediaDoubles.h"

#include <QAction>
#include <QDateTime>

namespace kivo::test::conference_call_manager_test {

using namespace calls_test_support;

using ConferenceCallManagerTest = CallsTest;

// Returns a new, empty action on each call. The ring rule in these tests goes by how many actions
// a participation has, so the objects need no content.
std::shared_ptr<RunningLateAction> runningLateAction()
{
    return std::make_shared<RunningLateAction>();
}

// Ringing without force, case by case.
TEST_F(ConferenceCallManagerTest, RingsOnlyInvitationsThatAreNotTheUsersOwnInstantMeetings)
{
    // The meeting is a factory, not a finished object, so it is built inside the loop for its own
    // case and shares no participation or call with another one.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Meeting>()> meeting;
        bool rings;
    };
    // Builds a new participation on each call, so a case that changes its meeting cannot affect
    // another.
    const auto invited = [] { return QList{participationOf(kUserId, QStringLiteral("invited"))}; };
    // A call rings when the user's own participation is "invited", unless the user started the
    // meeting as an instant one. The cases vary one side of that rule at a time: the status, whose
    // participation it is, then the organizer.
    const std::vector<Case> cases = {
        {"first invitation", [&] { return meetingWithCall(1, 11, invited()); }, true},
        {"present", [] { return meetingWithCall(2, 12, {participationOf(kUserId, QStringLiteral("present"))}); },
         false},
        {"declined", [] { return meetingWithCall(3, 13, {participationOf(kUserId, QStringLiteral("declined"))}); },
         false},
        {"no participation of the user",
         [] { return meetingWithCall(4, 14, {participationOf(7, QStringLiteral("invited"))}); }, false},
        {"own instant meeting (its kind)",
         [&] {
             // A new instant meeting is organised by the current user.
             auto meeting = meetingWithCall<AdHocMeeting>(std::nullopt, 15, invited());
             return std::static_pointer_cast<Meeting>(meeting);
         },
         false},
        {"own instant meeting (its klass, from a list)",
         [&] {
             // A meeting that comes from a list is a JoinableMeeting whatever its kind, so the C++
             // type says nothing here. It is told apart by the klass text together with the
             // organizer being the current user.
             auto meeting = meetingWithCall<JoinableMeeting>(6, 16, invited());
             meeting->setKlass(QStringLiteral("AdHocMeeting"));
             meeting->setOrganizer(profileWithId(kUserId));
             return std::static_pointer_cast<Meeting>(meeting);
         },
         false},
        {"someone else's instant meeting",
         [&] {
             // Apart from its ids this differs from the case above only in the organizer: profile
             // 7 instead of the current user, which is enough to make it ring.
             auto meeting = meetingWithCall<JoinableMeeting>(7, 17, invited());
             meeting->setKlass(QStringLiteral("AdHocMeeting"));
             meeting->setOrganizer(profileWithId(7));
             return std::static_pointer_cast<Meeting>(meeting);
         },
         true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Without this, a ringing line from an earlier case could satisfy the search further down.
        log.clear();
        const std::shared_ptr<Meeting> meeting = each.meeting();
        // The question comes before the presentation because presenting puts the call on the rung
        // list, and an invitation already on that list no longer qualifies.
        EXPECT_EQ(manager->shouldAutoRingMeeting(meeting), each.rings);
        manager->presentJoinPanelForMeeting(meeting, false);
        // The same answer must show in the behaviour. A meeting without an id appears in the log
        // as "new", which idOf supplies for the own instant meeting.
        EXPECT_EQ(log.contains(QStringLiteral("panel %1 front (ringing)").arg(idOf(meeting))), each.rings)
            << log.join('\n').toStdString();
    }
}

TEST_F(ConferenceCallManagerTest, AnInvitationRingsOnceAndAgainForEachRunningLateActionGained)
{
    // The participation is kept in a variable because the test changes it later, and the manager
    // must see those changes through the meeting that holds it.
    const auto mine = participationOf(kUserId, QStringLiteral("invited"));
    const auto meeting = meetingWithCall(1, 11, {mine});
    const auto ringsNow = [&] {
        // The log is not cleared between rings, so the position is remembered and only lines added
        // by this presentation are searched. The closing lines written below also stay out of the
        // next search that way.
        const qsizetype before = log.size();
        manager->presentJoinPanelForMeeting(meeting, false);
        const bool rang = log.mid(before).contains(QStringLiteral("panel 1 front (ringing)"));
        // The user closes the panel each time.
        for (const auto& panel : panels)
            if (panel->visible)
                panel->performClose();
        return rang;
    };
    EXPECT_TRUE(ringsNow());
    // The first ring recorded the call with 0 running-late actions. The count is still 0, so
    // nothing has been gained and the panel stays quiet.
    EXPECT_FALSE(ringsNow()) << "pushed twice";
    // A running-late action without an expected arrival does not ring again.
    mine->setRunningLateActions({runningLateAction()});
    // There is one action now against the 0 recorded, but without an expected arrival the gain
    // does not count, and it is not used up either: the next step still rings for it.
    EXPECT_FALSE(ringsNow());
    // With an expected arrival, the action not yet counted rings once.
    mine->setLateETA(QDateTime::currentDateTimeUtc().addSecs(300));
    // The recorded count goes from 0 to 1 with this ring, which is why the repeat right after it
    // is silent.
    EXPECT_TRUE(ringsNow());
    EXPECT_FALSE(ringsNow()) << "no new action";
    // Two actions against one recorded: one gained, so one more ring.
    mine->setRunningLateActions({runningLateAction(), runningLateAction()});
    EXPECT_TRUE(ringsNow());
    // Three rings leave a single record, because the entry of a call is updated instead of a new
    // one being added. Its count is the latest number of actions, 2.
    ASSERT_EQ(manager->callsThatHaveRung().size(), 1u);
    EXPECT_EQ(manager->callsThatHaveRung()[0].runningLateActionCount, 2);
}

// Presenting, as the doubles record it.
TEST_F(ConferenceCallManagerTest, PresentingJoinsShowsOrRingsAsTheFlagsAndWindowsSay)
{
    // With this setting a join goes straight to a meeting window. Otherwise the cases that join
    // would stop at the choose-audio window and log nothing.
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    // The recorded flag says whether the presentation must leave the call on the rung list.
    // Joining directly does not, showing a panel does, even one the user asked for.
    struct Case {
        const char* name;
        bool force;
        bool skip;
        bool guest;
        QStringList expected;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"force and skip join at once",
         true,
         true,
         false,
         {"make window 1 audio on", "window 1 show", "main ongoing 1", "navigator answered 1"},
         false},
        {"a guest's forced join joins at once",
         true,
         false,
         true,
         {"make window 1 audio on", "window 1 show", "main ongoing 1", "navigator answered 1"},
         false},
        {"forced: the panel opened by the user", true, false, false, {"make panel 1", "panel 1 front (user)"}, true},
        {"ringing: the panel rings", false, false, false, {"make panel 1", "panel 1 front (ringing)"}, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A new manager has no panel or window for meeting 1 yet. With the old one, a later case
        // would find what the case before it had opened and log no "make" line.
        manager = makeManager(*defaults);
        // The new manager still reads the rung list from the shared settings. The forced case
        // records call 11, so without clearing the list the ringing case after it would find the
        // call already rung and stay silent.
        manager->setCallsThatHaveRung({});
        log.clear();
        // The profile is set in each pass because the guest would otherwise stay signed in, and
        // the forced case that follows would join at once instead of showing a panel.
        each.guest ? signInAsGuest() : signIn();
        const auto meeting = meetingWithCall(1, 11, {participationOf(kUserId, QStringLiteral("invited"))});
        manager->presentJoinPanelForMeeting(meeting, each.force, each.skip);
        EXPECT_EQ(log, each.expected);
        EXPECT_EQ(manager->callsThatHaveRung().size(), each.recorded ? 1u : 0u);
    }
}

TEST_F(ConferenceCallManagerTest, PresentingTheMeetingOfAnOpenWindowShowsThatWindowInstead)
{
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    const auto held = meetingWithCall(1, 11, {participationOf(kUserId, QStringLiteral("present"))});
    // This gives the manager the meeting window that the first half of the test needs; its log
    // lines are dropped next.
    manager->joinCallForMeeting(held);
    log.clear();
    // Another copy of the meeting the meeting window holds.
    manager->presentJoinPanelForMeeting(meetingWithCall(1, 11), true);
    // The two meetings are different objects with the same id 1, so the match goes by id. The
    // result is the ongoing view alone: no panel and no second window.
    EXPECT_EQ(log, QStringList{"main ongoing 1"});

    // The meeting the choose-audio window asks about is brought forward.
    defaults->setBool(false, QLatin1String(kUserAlwaysUseAudioValueKey));
    // The window of meeting 1 has to go first, so that the join of meeting 2 starts with no call
    // held. With the setting off and no participation by phone, that join stops at the
    // choose-audio window.
    manager->hangupActiveCall();
    manager->joinCallForMeeting(meetingWithCall(2, 12));
    ChooseMeetingAudioWindowController* chooser = manager->chooseMeetingAudioWindowController();
    ASSERT_NE(chooser, nullptr);
    // Hidden on purpose: only then does its being visible after the presentation show that the
    // presentation brought it back.
    chooser->hide();
    log.clear();
    manager->presentJoinPanelForMeeting(meetingWithCall(2, 12), true);
    EXPECT_TRUE(chooser->isVisible());
    // An empty log means that no panel was made and that meeting 2 was not joined behind the
    // question, although the presentation was forced.
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();

    // An ended meeting without a panel shows nothing and is not recorded.
    const auto ended = meetingWithCall(3, 13);
    // The end time is enough to stop a forced presentation for which no panel is open.
    ended->setEndedAt(QDateTime::currentDateTimeUtc());
    manager->presentJoinPanelForMeeting(ended, true);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    // Nothing has been recorded up to here: the steps above joined a call, showed an existing
    // window or were refused, and none of them opened a panel.
    EXPECT_TRUE(manager->callsThatHaveRung().empty());

    // One panel per meeting id; a new meeting gets a new one each time.
    manager->presentJoinPanelForMeeting(meetingWithCall(4, 14), true);
    // The second object with id 4 finds the panel of the first. Two meetings without an id cannot
    // be matched with each other, so the two presentations after it make a panel each.
    manager->presentJoinPanelForMeeting(meetingWithCall(4, 14), true);
    manager->presentJoinPanelForMeeting(meetingWithCall(std::nullopt, std::nullopt), true);
    manager->presentJoinPanelForMeeting(meetingWithCall(std::nullopt, std::nullopt), true);
    EXPECT_EQ(log.filter(QStringLiteral("make panel")),
              (QStringList{"make panel 4", "make panel new", "make panel new"}));
}

// The rung list across a restart (a second manager over the same settings file), its pruning and
// what it makes of unreadable stored values.
TEST_F(ConferenceCallManagerTest, TheRungListOutlivesARestartAndKeepsOnlyJoinableCalls)
{
    // Three invitations ring and put calls 11, 12 and 13 on the list, in that order.
    for (qint64 id : {1, 2, 3})
        manager->presentJoinPanelForMeeting(meetingWithCall(id, 10 + id, {participationOf(kUserId, "invited")}), false);
    // The list must be in the settings file before a second settings object opens the same path,
    // or the restart below would read an older state.
    ASSERT_TRUE(defaults->synchronize());

    // Stands in for a restart and returns the call ids the new manager knows. The manager is
    // dropped before the settings it was built on, then both are made again in the opposite order.
    // A record without a call id shows as -1.
    const auto restarted = [&] {
        manager.reset();
        defaults = std::make_unique<UserDefaults>(settingsPath());
        manager = makeManager(*defaults);
        QList<qint64> ids;
        for (const RungCallArchive& rung : manager->callsThatHaveRung())
            ids << rung.callId.value_or(-1);
        return ids;
    };
    EXPECT_EQ(restarted(), (QList<qint64>{11, 12, 13}));
    log.clear();
    // Call 11 is on the list that was read back and has gained no running-late action, so the
    // restart must not make it ring again.
    manager->presentJoinPanelForMeeting(meetingWithCall(1, 11, {participationOf(kUserId, "invited")}), false);
    EXPECT_TRUE(log.isEmpty()) << "rang again after the restart";

    // Call 13 is still joinable and stays, while 11 and 12 are missing from the new list and go.
    // Meeting 9 has no call: it neither keeps a record nor adds one.
    manager->updateCallsThatHaveRungWithJoinableMeetings(
        {meetingWithCall<JoinableMeeting>(3, 13), meetingWithCall<JoinableMeeting>(9, std::nullopt)});
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(restarted(), QList<qint64>{13});

    // An empty list of joinable meetings is a valid answer, not a missing one, and clears the rung
    // list.
    manager->updateCallsThatHaveRungWithJoinableMeetings({});
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(restarted(), QList<qint64>{});
}

TEST_F(ConferenceCallManagerTest, UnreadableStoredRungListsReadAsEmpty)
{
    // The values fail at different depths: no JSON, an object in place of the array, numbers in
    // place of entries, a text as call id, and a missing count. The last one has a good entry
    // beside a bad one, and the good entry is dropped with it.
    const QStringList stored = {
        QStringLiteral("not json"),
        QStringLiteral("{\"callId\": 11, \"runningLateActionCount\": 0}"),
        QStringLiteral("[11, 12]"),
        QStringLiteral("[{\"callId\": \"11\", \"runningLateActionCount\": 0}]"),
        QStringLiteral("[{\"callId\": 11}]"),
        QStringLiteral("[{\"callId\": 11, \"runningLateActionCount\": 0}, \"Profile\"]"),
    };
    for (const QString& value : stored) {
        SCOPED_TRACE(value.toStdString());
        // The value is stored before the manager is made, so that this manager meets it when it
        // reads its rung list.
        defaults->setString(value, QLatin1String(kPreviouslyRungCallKey));
        manager = makeManager(*defaults);
        EXPECT_TRUE(manager->callsThatHaveRung().empty());
        // The ring rules keep working on the empty list.
        EXPECT_TRUE(manager->shouldAutoRingMeeting(meetingWithCall(1, 11, {participationOf(kUserId, "invited")})));
    }
    // A well-formed list, a meeting without call included, reads back.
    defaults->setString(QStringLiteral("[{\"callId\": 11, \"runningLateActionCount\": 2}, "
                                       "{\"callId\": null, \"runningLateActionCount\": 0}]"),
                        QLatin1String(kPreviouslyRungCallKey));
    manager = makeManager(*defaults);
    // The entry whose call id is null counts as well formed and keeps its place as a record
    // without a call, unlike an entry that lacks a key.
    ASSERT_EQ(manager->callsThatHaveRung().size(), 2u);
    EXPECT_EQ(manager->callsThatHaveRung()[0].runningLateActionCount, 2);
    EXPECT_FALSE(manager->callsThatHaveRung()[1].callId);
}

TEST_F(ConferenceCallManagerTest, JoiningLeavesTheActiveCallBeforeTheNewWindowIsMade)
{
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    // Puts window 1 in place as the active call; the second join then has something to leave.
    manager->joinCallForMeeting(meetingWithCall(1, 11));
    log.clear();
    manager->joinCallForMeeting(meetingWithCall(2, 12));
    ASSERT_GE(log.size(), 2);
    // Only the first two lines are compared, because their order is the point: the old window
    // leaves before the factory is asked for the new one. The lines that show window 2 follow and
    // are left open.
    EXPECT_EQ(log.mid(0, 2), (QStringList{"window 1 leave", "make window 2 audio on"}));
    EXPECT_EQ(manager->meetingWindowMeeting()->modelId(), 2);
}

TEST_F(ConferenceCallManagerTest, ANewOutgoingCallFromAPanelShowsItsWindowOnlyOnceConnected)
{
    // The meeting has no id yet, so its panel and window appear in the log as "new".
    auto meeting = std::make_shared<AdHocMeeting>();
    meeting->setAttendees({user, profileWithId(7)});
    meeting->setBridgeLocked(true);
    // Two attendees and a locked bridge make it one-to-one. The late showing of the window is
    // tested for that kind of call, so the test stops here if the meeting is not one.
    ASSERT_TRUE(meeting->isOneToOneCall());
    manager->presentJoinPanelForMeeting(meeting, true);
    ASSERT_EQ(panels.size(), 1u);
    log.clear();

    manager->joinCallForMeeting(meeting, panels[0], true, false);
    EXPECT_EQ(log, QStringList{"make window new audio on"}) << "neither shown nor the panel closed";
    RecordingMeetingWindow* window = lastWindow();
    ASSERT_NE(window, nullptr);
    // The manager leaves this callback empty on this path. The window is brought up by
    // callDidConnect, so a join on the user's side alone must not show it.
    EXPECT_FALSE(window->callbacks.callDidJoin);

    log.clear();
    // The test plays the meeting window and fires its callbacks by hand. Both are passed on to the
    // panel, and neither shows the window nor closes the panel.
    window->callbacks.callWasCreated(*window);
    window->callbacks.callDidDecline(*window);
    EXPECT_EQ(log, (QStringList{"panel new calling", "panel new declined"}));

    log.clear();
    // Only the connection replaces the panel with the window. The panel is marked as used before
    // it is closed, and the window is shown before the main window and the navigator hear of the
    // call.
    window->callbacks.callDidConnect(*window);
    EXPECT_EQ(log,
              (QStringList{"panel new button touched", "panel new closed", "window new show", "main ongoing new",
                           "navigator answered new"}));
}

// How a meeting is joined: computer audio, none, or asked.
TEST_F(ConferenceCallManagerTest, TheAudioPathFollowsTheMeetingTheSettingAndThePhone)
{
    // The expected text is the first log line of the join. A null pointer means that no window may
    // be made before the user has answered.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Meeting>()> meeting;
        bool alwaysUseAudio;
        const char* made; // null: the choose-audio window asks
    };
    // Being present by phone means the user already has sound there, so the window must open with
    // computer audio off, and there is nothing to ask.
    const auto potsPresent = [] {
        auto mine = participationOf(kUserId, QStringLiteral("present"));
        mine->setPOTS(true);
        return mine;
    };
    const std::vector<Case> cases = {
        {"one-to-one",
         [&] {
             // A listed meeting may give just a number of attendees. The kind, a count of 2 and
             // the locked bridge make this one-to-one, which turns audio on although the setting
             // is off.
             auto meeting = meetingWithCall<JoinableMeeting>(1, 11);
             meeting->setKlass(QStringLiteral("AdHocMeeting"));
             meeting->setAttendeesCount(2);
             meeting->setBridgeLocked(true);
             return std::static_pointer_cast<Meeting>(meeting);
         },
         false, "make window 1 audio on"},
        {"always use computer audio", [] { return meetingWithCall(1, 11); }, true, "make window 1 audio on"},
        {"present by phone", [&] { return meetingWithCall(1, 11, {potsPresent()}); }, false, "make window 1 audio off"},
        {"asked", [] { return meetingWithCall(1, 11, {participationOf(kUserId, "invited")}); }, false, nullptr},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The cases share meeting id 1, so a manager that still held the window or the chooser of
        // the case before would not start from nothing.
        manager = makeManager(*defaults);
        // Set after the manager has been made: the setting has to be read when a call is joined,
        // not kept from construction.
        defaults->setBool(each.alwaysUseAudio, QLatin1String(kUserAlwaysUseAudioValueKey));
        log.clear();
        manager->joinCallForMeeting(each.meeting());
        ChooseMeetingAudioWindowController* chooser = manager->chooseMeetingAudioWindowController();
        if (each.made) {
            // Reading the first line with value gives an empty text if nothing was logged, so a
            // failed join shows as a mismatch and not as a crash.
            EXPECT_EQ(log.value(0), QString::fromLatin1(each.made));
            EXPECT_EQ(chooser, nullptr);
            continue;
        }
        EXPECT_TRUE(log.isEmpty()) << "joined before the answer: " << log.join('\n').toStdString();
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->isVisible());
        EXPECT_FALSE(chooser->isPotsSelected()) << "the computer-audio tab comes first";
        // The click is the answer to the question, and the join that was held back goes on with
        // computer audio.
        chooser->enableAudioButton()->click();
        EXPECT_EQ(log.value(0), QStringLiteral("make window 1 audio on"));
    }
}

TEST_F(ConferenceCallManagerTest, ConferenceRoomModeOpensTheMeetingWindowInFullScreenAndAddsCallersWhenAsked)
{
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    // This key goes through localizedUserDefaultsKey, unlike the audio setting above it, so a test
    // or caller that writes the plain key would not be setting the same value.
    defaults->setBool(true, localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
    // There is no panel to close, hence the null pointer. The last argument asks for callers to be
    // added, which produces the last log line.
    manager->joinCallForMeeting(meetingWithCall(1, 11), std::shared_ptr<JoinPanel>(), false, true);
    // The window is shown before it goes to full screen, and the callers are added once the main
    // window and the navigator know about the call.
    EXPECT_EQ(log,
              (QStringList{"make window 1 audio on", "window 1 show", "window 1 full screen", "main ongoing 1",
                           "navigator answered 1", "window 1 add callers"}));
}

TEST_F(ConferenceCallManagerTest, CloseEverythingLeavesThenClosesPanelsNewestFirstThenTheChooser)
{
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    manager->joinCallForMeeting(meetingWithCall(9, 19));
    // Meeting 9 has a window, but these are other meetings, so they get panels of their own. The
    // panels are made in the order 1, 2, 3, and closing runs through them backwards.
    for (qint64 id : {1, 2, 3})
        manager->presentJoinPanelForMeeting(meetingWithCall(id, 10 + id), true);
    // The answer callback writes "answered". The expected log has no such line, so closing the
    // chooser must not count as choosing an audio path.
    manager->showChooseMeetingAudioWindowForMeeting(
        meetingWithCall(4, 14), [this](bool) { log << "answered"; }, false);
    // Closing everything may delete the chooser. A QPointer turns null then, so the check at the
    // end can tell.
    QPointer<ChooseMeetingAudioWindowController> chooser = manager->chooseMeetingAudioWindowController();
    ASSERT_TRUE(chooser);
    // The chooser is a real window and not a recording double, so its close event is noted by an
    // event filter. The filter returns false to let the event go on to the chooser.
    struct CloseRecorder : QObject {
        QStringList* log;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Close)
                *log << QStringLiteral("chooser close");
            return false;
        }
    } recorder;
    recorder.log = &log;
    chooser->installEventFilter(&recorder);
    log.clear();

    manager->closeEverything();
    EXPECT_EQ(log, (QStringList{"window 9 leave", "panel 3 close", "panel 2 close", "panel 1 close", "chooser close"}));
    EXPECT_TRUE(manager->windowControllers().empty());
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr);
    // The recorder lives on the stack of this test, so it is taken off a chooser that still
    // exists. If the chooser has already been deleted, there is nothing to do.
    if (chooser)
        chooser->removeEventFilter(&recorder);
}

TEST_F(ConferenceCallManagerTest, ResetClosesEverythingAndRemovesTheVideoSettingsOnly)
{
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    manager->joinCallForMeeting(meetingWithCall(9, 19));
    // The ringing invitation puts call 11 on the rung list, which the reset must leave in the
    // settings.
    manager->presentJoinPanelForMeeting(meetingWithCall(1, 11, {participationOf(kUserId, "invited")}), false);
    defaults->setBool(true, QLatin1String(kDisablePreviewForMyOwnVideoKey));
    defaults->setBool(true, QLatin1String(kVideoAlwaysInFrontKey));
    log.clear();

    manager->reset();
    EXPECT_EQ(log, (QStringList{"window 9 leave", "panel 1 close"}));
    // The values are read through a second settings object over the same file, as a next start
    // would, and not from the object the manager works with.
    UserDefaults reread(settingsPath());
    EXPECT_FALSE(reread.hasObjectForKey(QLatin1String(kDisablePreviewForMyOwnVideoKey)));
    EXPECT_FALSE(reread.hasObjectForKey(QLatin1String(kVideoAlwaysInFrontKey)));
    // The rung list survives, so a call that already rang remains known after the reset; the audio
    // preference survives too.
    EXPECT_TRUE(reread.hasObjectForKey(QLatin1String(kPreviouslyRungCallKey)));
    EXPECT_TRUE(reread.boolForKey(QLatin1String(kUserAlwaysUseAudioValueKey)));
}

// An active call without a meeting window (joined elsewhere, or its window already gone): leaving
// hangs the call itself up, and closing everything does the same.
TEST_F(ConferenceCallManagerTest, LeavingWithAnActiveCallButNoMeetingWindowHangsTheCallUp)
{
    ScopedCallMedia media;
    for (const bool everything : {false, true}) {
        SCOPED_TRACE(everything ? "closeEverything" : "leaveActiveCall");
        // The flag adds 0 or 1, so the passes use calls 11 and 12 and the second does not meet the
        // state left on the first.
        const auto meeting = meetingWithCall(1, 11 + everything);
        const std::shared_ptr<Call> call = meeting->call();
        // Making the call active directly, without a join through the manager, gives the situation
        // under test: a call in progress and no window for it.
        Call::setActiveCall(call);
        media.audio->log.clear();
        everything ? manager->closeEverything() : manager->leaveActiveCall();
        // The state changes during the call to the manager, while the audio client is stopped
        // later; that is why only the second is waited for below.
        EXPECT_EQ(call->state(), kCallStateLeaving);
        EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return !media.audio->entries("stop=").isEmpty(); }));
        // The active call is shared by the whole process and would otherwise remain set for the
        // next pass and for other tests.
        Call::setActiveCall(nullptr);
    }
}

TEST_F(ConferenceCallManagerTest, HangingUpEndsTheMeetingAndForgetsTheWindow)
{
    // With no window and no active call, leaving, hanging up and adding a caller have to do
    // nothing, including with a null sender.
    manager->hangupActiveCall();
    manager->leaveActiveCall();
    manager->addCaller(nullptr);
    EXPECT_TRUE(log.isEmpty()) << "nothing to hang up";
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    manager->joinCallForMeeting(meetingWithCall(1, 11));
    log.clear();
    manager->addPresenters(nullptr);
    manager->hangupActiveCall();
    // Hanging up sends "end" to the window, whereas leaving for another call sends "leave". The
    // manager then lets go of the window.
    EXPECT_EQ(log, (QStringList{"window 1 add presenters", "window 1 end"}));
    EXPECT_EQ(manager->meetingWindowController(), nullptr);
}

// The meeting menu items.
TEST_F(ConferenceCallManagerTest, MenuItemsFollowTheActiveCallTheSessionAndTheMeeting)
{
    const QStringList actions = {"muteCall", "addCaller", "userClickedRecordButton",
                                 "userTouchedLockUnlockMeetingMenuItem", "showMeetingInfo"};
    // No active call: everything is disabled.
    for (const QString& action : actions) {
        QAction item;
        EXPECT_FALSE(manager->validateMenuItem(item, action)) << action.toStdString();
    }

    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    const auto meeting = meetingWithCall(1, 11);
    // The right to lock the meeting comes from the current user's own attendance, so it carries
    // that user's id. The cases below switch the right off through this same object.
    auto attendance = std::make_shared<Attendance>();
    attendance->setProfileId(kUserId);
    attendance->setBridgeLockable(true);
    meeting->setAttendances({attendance});
    manager->joinCallForMeeting(meeting);
    // The call's microphone, on a scripted audio client.
    ScopedCallMedia media;
    // The items look at the active call, so it is set here by hand. From this point they are no
    // longer all disabled.
    Call::setActiveCall(meeting->call());

    // The arrange step changes one thing against the baseline that the loop sets up; the remaining
    // fields are what the item must look like afterwards.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* action;
        bool enabled;
        QString title;
        bool visible;
        bool checked;
    };
    // A guest sees "add caller" and "record" disabled but still visible. A lock item that does not
    // apply is hidden as well, and has no title.
    const std::vector<Case> cases = {
        {"muted", [] {}, "muteCall", true, {}, true, true},
        {"not muted", [&] { meeting->call()->setMuted(false); }, "muteCall", true, {}, true, false},
        {"add caller", [] {}, "addCaller", true, {}, true, false},
        {"add caller as a guest", [&] { signInAsGuest(); }, "addCaller", false, {}, true, false},
        {"record", [] {}, "userClickedRecordButton", true, "Record Meeting", true, false},
        {"stop recording", [&] { lastWindow()->recording = true; }, "userClickedRecordButton", true, "Stop Recording",
         true, false},
        {"record as a guest", [&] { signInAsGuest(); }, "userClickedRecordButton", false, {}, true, false},
        {"lock", [] {}, "userTouchedLockUnlockMeetingMenuItem", true, "Lock Meeting", true, false},
        {"unlock", [&] { meeting->setBridgeLocked(true); }, "userTouchedLockUnlockMeetingMenuItem", true,
         "Unlock Meeting", true, false},
        {"lock, not lockable",
         [&] { attendance->setBridgeLockable(false); },
         "userTouchedLockUnlockMeetingMenuItem",
         false,
         {},
         false,
         false},
        {"lock, no bridge passcode",
         [&] { signIn(QString()); },
         "userTouchedLockUnlockMeetingMenuItem",
         false,
         {},
         false,
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The baseline is restored in full before the case makes its change: a signed-in user, a
        // lockable and unlocked meeting, no recording and a muted call. The order of the cases
        // therefore does not matter.
        signIn();
        attendance->setBridgeLockable(true);
        meeting->setBridgeLocked(false);
        lastWindow()->recording = false;
        meeting->call()->setMuted(true);
        each.arrange();
        // A new item starts visible, unchecked and without text, so an empty expected title means
        // that the manager has set none.
        QAction item;
        EXPECT_EQ(manager->validateMenuItem(item, QString::fromLatin1(each.action)), each.enabled);
        EXPECT_EQ(item.text(), each.title);
        EXPECT_EQ(item.isVisible(), each.visible);
        EXPECT_EQ(item.isChecked(), each.checked);
    }
    // A lock item hidden earlier shows again once it applies.
    signIn();
    attendance->setBridgeLockable(true);
    // The item starts hidden, as an earlier check would have left it. It is not enough to hide the
    // item when locking does not apply; it must be made visible again too.
    QAction lock;
    lock.setVisible(false);
    EXPECT_TRUE(manager->validateMenuItem(lock, QStringLiteral("userTouchedLockUnlockMeetingMenuItem")));
    EXPECT_TRUE(lock.isVisible());
}

TEST_F(ConferenceCallManagerTest, TogglingThePreviewTwiceRestoresItAndAnnouncesBoth)
{
    int posted = 0;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kShowPreviewForMyOwnVideoChangedNotification), nullptr, nullptr,
        [&posted](const Notification&) { ++posted; });
    // Nothing is stored yet, and that reads as preview on. The stored key has the opposite sense,
    // so one toggle writes true for "disabled".
    EXPECT_TRUE(manager->isShowPreviewForMyOwnVideoEnabled());
    manager->toggleIsShowPreviewForMyOwnVideoEnabled();
    EXPECT_FALSE(manager->isShowPreviewForMyOwnVideoEnabled());
    EXPECT_TRUE(UserDefaults(settingsPath()).boolForKey(QLatin1String(kDisablePreviewForMyOwnVideoKey)));
    manager->toggleIsShowPreviewForMyOwnVideoEnabled();
    EXPECT_TRUE(manager->isShowPreviewForMyOwnVideoEnabled());
    EXPECT_EQ(posted, 2);
    // The observer holds a reference to the local counter, and the notification center outlives
    // this test, so the observer has to be removed before the counter goes.
    NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace kivo::test::conference_call_manager_test

namespace kivo::test::conference_call_manager_test {

// The navigator reaches the registered manager through its call host: its joinable lists prune
// the rung list, its pushed meetings ring, and it sees the panels and the meeting window.
TEST_F(ConferenceCallManagerTest, TheNavigatorsCallHostReachesTheRegisteredManager)
{
    // The fixture owns the manager, while registration wants a shared pointer. The empty deleter
    // keeps the registered pointer from deleting it a second time.
    MainWindowController::registerCallManager(std::shared_ptr<CallManager>(manager.get(), [](CallManager*) {}));
    const std::shared_ptr<NavigatorCallHost> host = NavigatorCallHost::mainWindowCallHost();
    const auto meeting = meetingWithCall(1, 11, {participationOf(kUserId, QStringLiteral("invited"))});
    // Not forced, so this goes through the ring rules as a pushed meeting does, and the panel and
    // the record checked below both come from it.
    host->presentJoinPanelForMeeting(meeting, false);
    EXPECT_TRUE(host->hasJoinPanelForMeeting(meeting));
    EXPECT_TRUE(host->isJoinPanelVisibleForMeeting(meeting));
    EXPECT_EQ(manager->callsThatHaveRung().size(), 1u);
    // Nothing is joinable any more, so the record that the ring has just left is pruned through
    // the host.
    host->updateCallsThatHaveRungWithJoinableMeetings({});
    EXPECT_TRUE(manager->callsThatHaveRung().empty());

    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    manager->joinCallForMeeting(meetingWithCall(2, 12));
    // Both sides must return the very same meeting object, not just one with an equal id.
    EXPECT_EQ(host->meetingWindowMeeting(), lastWindow()->meeting());
    // The registration does not own the manager, so it has to be withdrawn before the fixture
    // destroys the manager, or the registered pointer would be left dangling.
    MainWindowController::registerCallManager(nullptr);
}

} // namespace kivo::test::conference_call_manager_test
