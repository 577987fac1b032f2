// The meeting window's pushed records and call events, offscreen against the fake REST service,
// with the process's notification manager posting to a fake desktop notification service on the
// run's private bus.

#include "app/Meeting/Window/MeetingWindowController.h"

#include "app/UIKit/HoverButton.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Calls/RecordingEvent.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/MeetingSettingsChangeEvent.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "tests/app/Meeting/Window/MeetingWindowNoticesSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>
#include <QTest>

namespace kivo::test::meeting_window_events_test {

using namespace meeting_window_test_support;

// A video panel whose video client says what the test sets.
class StubVideoPane : public MeetingVideoPane {
public:
    // A panel counts as connected unless the test says otherwise. Setting "connecting" is what
    // lets a stop of the video connections close it.
    QString state = QStringLiteral("connected");
    // Written both by the factory that makes the panel and by enableMyVideo, so one flag shows how
    // the window opened the panel and whether it later turned the user's video off.
    bool myVideo = false;
    QString videoClientStateString() const override { return state; }
    bool isMyVideoEnabled() const override { return myVideo; }
    void enableMyVideo(bool enable) override { myVideo = enable; }
};

// A roster pane that keeps, for each refresh of the window, the status of one person (Ada Park,
// profile 102) in the call it is given.
class RecordingRosterPane : public MeetingRosterPane {
public:
    // One entry for each refresh, in order. The size therefore counts refreshes, and the text
    // shows which copy of the call each one was drawn from.
    QStringList seen;
    void updateUIWithCall(const std::shared_ptr<Call>& call) override
    {
        // A missing call and a call without profile 102 both end up as "(none)", so a refresh is
        // still counted when there is nobody to read.
        const std::shared_ptr<CallParticipation> ada = call ? call->participationWithProfileId(102) : nullptr;
        seen << (ada ? ada->status() : QStringLiteral("(none)"));
    }
};

// Builds a participation the way a pushed one arrives, from JSON, so its fields go through the
// model's own parsing. Each call gives a new object: two statuses of one person are two objects
// with the same ids.
std::shared_ptr<CallParticipation> participation(qint64 profileId, const QString& name, const QString& status,
                                                 QJsonObject extra = {})
{
    // The participation's id is kept apart from the profile's: profile 201 gets participation
    // 1201. These three inserts come after the caller's fields, so an "id", "status" or "profile"
    // passed in `extra` is overwritten.
    extra.insert("id", profileId + 1000);
    extra.insert("status", status);
    extra.insert("profile", QJsonObject{{"id", profileId}, {"full_name", name}, {"display_name", name}});
    return std::static_pointer_cast<CallParticipation>(CallParticipation::modelWithDictionary(extra));
}

// Shares the notices fixture and adds windows over a stub video panel, whose state a test can set
// and read without a real video client.
class MeetingWindowEventsTest : public MeetingWindowNoticesTest {
protected:
    void TearDown() override
    {
        // The video connections test sets this default, and standard defaults outlive a single
        // test. Left in place, it would make video pop out in whichever test opens a window next.
        UserDefaults::standardUserDefaults().removeObjectForKey(
            localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
        MeetingWindowNoticesTest::TearDown();
    }

    // A window over a stub video panel (kept in `videoPane` while it exists).
    std::unique_ptr<MeetingWindowController> openWithStubVideo()
    {
        // Works on its own copy of the environment, so the stub factories reach only this window.
        // The video factory captures the fixture, so the window must not outlive the test.
        MeetingWindowController::Environment e = environment();
        e.panes.makeVideoPane = [this](const std::shared_ptr<Call>&, bool myVideo) {
            auto* pane = new StubVideoPane;
            pane->myVideo = myVideo;
            videoPane = pane;
            return pane;
        };
        e.panes.makeSideVideoWindow = [](MeetingVideoPane* pane) {
            auto* side = new MeetingSideVideoWindow;
            // Once reparented, the pane belongs to the side window and is deleted with it, which
            // in turn clears `videoPane`.
            pane->setParent(side);
            return side;
        };
        // The fake audio engine is shared by every window of a test, so its list of starts keeps
        // growing. Waiting for more than the count taken here waits for this window's own start; a
        // fixed count would already be met on the second pass of a loop.
        const qsizetype before = media.audio->starts.size();
        auto window =
            std::make_unique<MeetingWindowController>(*manager, meeting(), true, MeetingWindow::Callbacks{}, e);
        // An ASSERT cannot be used here because it returns without a value, and this method
        // returns the window. A start that never comes is reported, and the test goes on.
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        return window;
    }

    // A QPointer turns null when the panel is deleted, so a test can check that a panel exists
    // before reading it.
    QPointer<StubVideoPane> videoPane;
};

// Drives didLoadPushObject directly. Its first argument is the record the push belongs to, the
// second the pushed object, the third the kind of message, and the test varies each of them in
// turn.
TEST_F(MeetingWindowEventsTest, EachPushedRecordGoesItsOwnWayAndAPushedEndLeaves)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    // Held as shared pointers so that the meeting can still be read after the pushed end, when the
    // window is no longer the manager's current one.
    const std::shared_ptr<Meeting> joined = window->meeting();
    const auto roster = [](qint64 revision) {
        return Roster::modelWithDictionary(QJsonObject{{"revision", revision}, {"participants", QJsonArray()}});
    };
    const auto recording = [](qint64 callId, int action) {
        return RecordingEvent::modelWithDictionary(QJsonObject{{"call_id", callId}, {"action", action}});
    };
    const auto settings = [](qint64 meetingId) {
        return MeetingSettingsChangeEvent::modelWithDictionary(
            QJsonObject{{"meeting_id", meetingId},
                        {"settings", QJsonObject{{"disable_remote_mute", true}, {"disable_record_meeting", false}}}});
    };
    // A separate roster at revision 1, not the call's own. It serves only as the record the pushed
    // rosters are said to come from.
    const std::shared_ptr<Roster> rosterModel = std::static_pointer_cast<Roster>(roster(1));
    // Gives -1 both for a call without a roster and for a roster without a revision, so neither
    // can be mistaken for the 5 expected below.
    const auto revision = [&] { return call->roster() ? call->roster()->revision().value_or(-1) : -1; };

    // A newer roster is taken; an older one, or one that does not come from a roster, is not.
    window->didLoadPushObject(rosterModel, roster(5), "update");
    EXPECT_EQ(revision(), 5);
    window->didLoadPushObject(rosterModel, roster(3), "update");
    // Revision 9 is newer than 5, so only its source, a call instead of a roster, can be the
    // reason it is refused.
    window->didLoadPushObject(call, roster(9), "update");
    EXPECT_EQ(revision(), 5);

    // Recording of another call is not this window's; of this one, each change is told once.
    window->didLoadPushObject(call, recording(4712, 1), "create");
    EXPECT_FALSE(window->isRecording());
    // The call's id is 4711. Action 1 starts recording and 2 stops it. The start is sent twice and
    // must give one notice, since the window already counts as recording at the second.
    window->didLoadPushObject(call, recording(4711, 1), "create");
    window->didLoadPushObject(call, recording(4711, 1), "create");
    EXPECT_TRUE(call->isRecording());
    EXPECT_TRUE(window->isRecording());
    window->didLoadPushObject(call, recording(4711, 2), "create");
    EXPECT_FALSE(call->isRecording());
    // An action that is neither start nor stop adds no notice. The list below covers the whole
    // block: five pushes, two notices.
    window->didLoadPushObject(call, recording(4711, 7), "create");
    EXPECT_EQ(notices(),
              (QStringList{"Demo Standup | This meeting is now being recorded.",
                           "Demo Standup | This meeting is no longer being recorded."}));

    // Settings of another meeting change nothing; of this one, the meeting takes them.
    window->didLoadPushObject(joined, settings(701), "create");
    // The pushed settings do carry disable_remote_mute as true, so a false here means that the
    // meeting id 701 was compared with 700 and the settings were dropped.
    EXPECT_FALSE(joined->disableRemoteMute());
    window->didLoadPushObject(joined, settings(700), "create");
    EXPECT_TRUE(joined->disableRemoteMute());

    // A meeting pushed as anything but an update is only a warning.
    LogCapture logs;
    QJsonObject ended = meetingJson();
    ended.insert("ended_at", "2026-12-16T10:00:00Z");
    // The same ended meeting is sent twice, first as "create" and then as "update", so the kind of
    // message alone decides whether it is applied.
    window->didLoadPushObject(joined, Meeting::modelWithDictionary(ended), "create");
    EXPECT_EQ(logs.count(log::Level::Warning, "Unexpected Create message for Meeting: "), 1);
    EXPECT_FALSE(joined->isEnded());
    EXPECT_EQ(current(), window);

    // An update that ends it leaves at once.
    ended.insert("summary", "Demo Standup (ended)");
    // The changed summary shows that the pushed fields are taken into the meeting object the
    // window already holds. From here on `window` is not used, because the end has made it leave.
    window->didLoadPushObject(joined, Meeting::modelWithDictionary(ended), "update");
    EXPECT_TRUE(joined->isEnded());
    EXPECT_EQ(joined->summary(), QStringLiteral("Demo Standup (ended)"));
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("closed notice"))) << log.join(", ").toStdString();
}

// Pushed copies of the call that come together refresh the window once, on the next turn of the
// event loop, from the last copy; a window gone before that turn is not refreshed.
TEST_F(MeetingWindowEventsTest, ABurstOfPushedCopiesRefreshesTheWindowOnceFromTheLastCopy)
{
    // Declared before the window, because the factory captures it by reference. It turns null when
    // the pane is deleted, which the last check of this test reads.
    QPointer<RecordingRosterPane> pane;
    MeetingWindowController::Environment e = environment();
    e.panes.makeRosterPane = [&pane](const std::shared_ptr<Call>&) { return pane = new RecordingRosterPane; };
    const qsizetype before = media.audio->starts.size();
    auto window = std::make_unique<MeetingWindowController>(*manager, meeting(), true, MeetingWindow::Callbacks{}, e);
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
    ASSERT_NE(pane, nullptr);
    // Opening the window asks for a layout of its own. It has to be done before refreshes are
    // counted, or it would be added to the one the burst causes.
    ASSERT_TRUE(waitUntil([&] { return !window->needsLayout(); }));

    // Takes the fixture's call and changes only Ada's status, the second entry of the
    // participations, and the lock version. The difference between two copies is then limited to
    // what the test reads.
    const auto copy = [](const QString& adaStatus, int lockVersion) {
        QJsonObject call = meetingJson().value("call").toObject();
        QJsonArray participations = call.value("participations").toArray();
        QJsonObject ada = participations.at(1).toObject();
        ada.insert("status", adaStatus);
        participations.replace(1, ada);
        call.insert("participations", participations);
        call.insert("lock_version", lockVersion);
        return Call::modelWithDictionary(call);
    };
    const QStringList statuses{"running_late", "hung_up", "checked_in", "present", "hung_up"};
    const qsizetype refreshes = pane->seen.size();
    int lockVersion = 10;
    // The lock versions rise from 10 to 14, so no copy can pass for an older one. The event loop
    // does not turn inside this loop, which is what makes the five pushes one burst.
    for (const QString& status : statuses)
        window->didLoadPushObject(window->call(), copy(status, lockVersion++), "update");
    // The call itself is up to date at once; only the drawing waits. The pane has seen nothing new
    // until the event loop runs.
    EXPECT_EQ(window->call()->participationWithProfileId(102)->status(), QStringLiteral("hung_up"));
    EXPECT_EQ(pane->seen.size(), refreshes);
    ASSERT_TRUE(waitUntil([&] { return !window->needsLayout(); }));
    // Five pushes leave exactly one new entry, with the status of the fifth. A refresh for each
    // push would leave five, and one from the first copy would read "running_late".
    EXPECT_EQ(pane->seen.mid(refreshes), QStringList{"hung_up"});

    // A window closed while a refresh is asked for goes without it.
    window->didLoadPushObject(window->call(), copy("present", lockVersion++), "update");
    // Makes sure a refresh really is pending; without one, the steps below would pass without
    // testing anything.
    ASSERT_TRUE(window->needsLayout());
    window->cleanUp();
    window.reset();
    // Delivers whatever is still posted, after the window has been destroyed. A refresh that was
    // not dropped with its window would run here on a deleted object.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(pane, nullptr);
}

// A one-to-one call's pushed copies: answered runs the connect callback once, declined ends the
// meeting and runs the decline callback once; later copies run neither again.
TEST_F(MeetingWindowEventsTest, TheCallbacksOfAnAnsweredOrDeclinedCallRunOnce)
{
    const auto callJson = [](const QString& adaStatus, int presentCount, int lockVersion) {
        QJsonObject call = meetingJson().value("call").toObject();
        QJsonArray participations = call.value("participations").toArray();
        QJsonObject ada = participations.at(1).toObject();
        ada.insert("status", adaStatus);
        participations.replace(1, ada);
        call.insert("participations", participations);
        call.insert("present_count", presentCount);
        call.insert("lock_version", lockVersion);
        return call;
    };
    // Each pass builds its own meeting, window and counters, so the declined case starts from an
    // unanswered call again.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "declined");
        QJsonObject json = meetingJson();
        json.insert("klass", "AdHocMeeting");
        json.insert("bridge_locked?", true);
        json.insert("attendees",
                    QJsonArray{QJsonObject{{"id", kUserId}, {"full_name", "Mira Tessel"}},
                               QJsonObject{{"id", 102}, {"full_name", "Ada Park"}, {"registered?", true}}});
        json.insert("call", callJson("invited", 1, 1));
        const auto oneToOne = std::static_pointer_cast<Meeting>(AdHocMeeting::modelWithDictionary(json));
        // Checks the setup: the JSON above has to add up to a one-to-one call with the user and
        // Ada as its two attendees, which is the case this test is about.
        ASSERT_TRUE(oneToOne->isOneToOneCall());
        // The callbacks refer to these counters, which must therefore be declared before the
        // window and so outlive it.
        int connected = 0;
        int declined = 0;
        MeetingWindow::Callbacks callbacks;
        callbacks.callDidConnect = [&connected](MeetingWindow&) { ++connected; };
        callbacks.callDidDecline = [&declined](MeetingWindow&) { ++declined; };
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, oneToOne, true, callbacks, environment());
        ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));

        const QString status = answered ? QStringLiteral("present") : QStringLiteral("declined");
        const int present = answered ? 2 : 1;
        // The call began at lock version 1 with Ada invited and one person present. Versions 2 and
        // 3 bring the same outcome twice: the first is the change, the second a later copy that
        // must leave the counter at 1.
        window->didLoadPushObject(window->call(), Call::modelWithDictionary(callJson(status, present, 2)), "update");
        window->didLoadPushObject(window->call(), Call::modelWithDictionary(callJson(status, present, 3)), "update");
        EXPECT_EQ(connected, answered ? 1 : 0);
        EXPECT_EQ(declined, answered ? 0 : 1);
        // Compares two truth values: the declined call must be leaving, and the answered one must
        // not be.
        EXPECT_EQ(window->call()->state() == kCallStateLeaving, !answered);
        window->cleanUp();
    }
}

// Notices about other people follow both suppressions; the recording notices follow neither.
TEST_F(MeetingWindowEventsTest, NoticesAboutOthersAreSuppressedByTheDefaultAndByEventModeButRecordingIsNot)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    const std::shared_ptr<Meeting> joined = window->meeting();
    // An arrival 210 seconds away is three and a half minutes. That leaves room on both sides, so
    // a test running a few seconds late still reads "3 mins".
    const auto lateBy = [](int seconds) {
        return QJsonObject{{"late_eta", QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate)}};
    };
    // Each case uses a different person, so a status already told about one cannot hide or cause a
    // notice in the next.
    const struct {
        const char* name;
        bool doNotNotify;
        bool eventMode;
        qint64 person;
    } cases[] = {{"announced", false, false, 201}, {"default set", true, false, 202}, {"event mode", false, true, 203}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, also to false, so that the event mode case does not run with the
        // default left over from the case before it.
        UserDefaults::standardUserDefaults().setBool(c.doNotNotify, QLatin1String(kDoNotNotifyForAllCallEvents));
        joined->setIsEventMode(c.eventMode);
        const QString name = QStringLiteral("Person %1").arg(c.person);
        // Seven events about one person give five notices when nothing suppresses them. Being
        // invited right after being added, and a second "present", add none; "checked_in" after
        // "running_late" is told as joining again.
        window->didAddParticipation(call, participation(c.person, name, "invited"));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "invited"));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "present"));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "present"));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "running_late", lateBy(210)));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "checked_in"));
        window->didUpdateStatusForParticipation(call, participation(c.person, name, "hung_up"));
        // The user's own status is never announced.
        window->didUpdateStatusForParticipation(call, participation(kUserId, "Mira Tessel", "hung_up"));
        window->didStartRecordingCall(call);
        window->didStopRecordingCall(call);
        QStringList expected;
        if (!c.doNotNotify && !c.eventMode)
            expected << name + " - Added" << name + " - Joined" << name + " - Running Late 3 mins" << name + " - Joined"
                     << name + " - Left";
        expected << "This meeting is now being recorded."
                 << "This meeting is no longer being recorded.";
        for (QString& text : expected)
            text = "Demo Standup | " + text;
        // Reading the notices also takes them away, so each pass compares only what it caused
        // itself.
        EXPECT_EQ(notices(), expected);
    }
    joined->setIsEventMode(false);
}

TEST_F(MeetingWindowEventsTest, BeingMutedIsAnAlertWithUnmuteWhenActiveElseTheMutedNotificationAndNothingWithoutAudio)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    window->showWindow();
    // A second window that can take activation away from the meeting window, since being active or
    // not decides how a mute is shown.
    QWidget other;
    other.show();
    // Counts only notifications from this window that say muted, so the one for unmuting is left
    // out. It reaches 1 with the alert, 2 with the mute on joining and 3 with the inactive window.
    int posted = 0;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kMuteButtonStateUpdatedNotification), nullptr, nullptr, [&](const Notification& notification) {
            if (notification.userInfo().value(QLatin1String(kMutedStateKey)).toBool()
                && notification.object().get() == window)
                ++posted;
        });
    const std::shared_ptr<CallParticipation> own = participation(
        kUserId, "Mira Tessel", "present", QJsonObject{{"muter", QJsonObject{{"id", 102}, {"display_name", "Ada"}}}});

    // Active: the alert (named for automation), whose "Unmute" unmutes through the control bar.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The window is only told about the mute, so the test mutes the call itself. Otherwise
    // "Unmute" would have nothing to undo and the check after it would prove nothing.
    call->setMuted(true);
    window->callParticipationWasMuted(own, false);
    EXPECT_EQ(alertsFor(window), QStringList{"You were muted by Ada |  | OK, Unmute"});
    const auto shown = ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().alertView->identifier(), "mutedAlert_meetingWindow");
    EXPECT_EQ(posted, 1);
    // Buttons count from 0 in the order listed, "OK, Unmute", so 1 is "Unmute".
    ASSERT_TRUE(answer(window, 1));
    EXPECT_FALSE(call->muted());

    // Muted on joining: the host's request, as an alert.
    window->callParticipationWasMuted(own, true);
    EXPECT_EQ(alertsFor(window),
              QStringList{"Ada has requested that callers be muted when they join the call. You can "
                          "unmute yourself at any time. |  | OK"});
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);

    // Not active: the muted notification.
    other.activateWindow();
    // Activation arrives later than the request for it. Without this wait the window could still
    // count as active and show the alert instead.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    log.clear();
    window->callParticipationWasMuted(own, false);
    EXPECT_TRUE(alertsFor(window).isEmpty());
    EXPECT_EQ(log.filter("muted notification"), QStringList{"muted notification Demo Standup / You were muted by Ada"});
    EXPECT_EQ(posted, 3);

    // Without computer audio nothing at all.
    call->setAudioEnabled(false);
    log.clear();
    window->activateWindow();
    // Both ways of telling the user are checked to be silent, so it does not matter here whether
    // activation has already arrived. The count staying at 3 shows that no mute state was posted
    // either.
    window->callParticipationWasMuted(own, false);
    EXPECT_TRUE(alertsFor(window).isEmpty());
    EXPECT_TRUE(log.filter("muted notification").isEmpty());
    EXPECT_EQ(posted, 3);
    // The observer's function refers to local variables of this test, so it must be removed before
    // they go out of scope.
    NotificationCenter::defaultCenter().removeObserver(observer);
}

// Follows one presentation from start through takeover to end, then the user's own. The steps
// build on each other: each expects the presenter and the viewer the previous one left.
TEST_F(MeetingWindowEventsTest, PresentationsOpenTheViewerRetitleTheButtonsAndEndOnlyWhenTheUserIsNotSharing)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    auto* share = window->findChild<HoverButton*>("shareScreenButton");
    ASSERT_NE(share, nullptr);
    const auto ada = participation(102, "Ada Park", "present");
    const auto bo = participation(103, "Bo Lind", "present");

    window->screenPresentationStartedByCallParticipation(ada);
    EXPECT_NE(window->screenViewController(), nullptr);
    EXPECT_EQ(window->screenPresenter()->fullName(), QStringLiteral("Ada Park"));
    EXPECT_EQ(share->title(), QStringLiteral("View Shared Screen"));
    EXPECT_EQ(share->toolTip(), QStringLiteral("View Ada Park's shared screen"));
    EXPECT_EQ(notices(), QStringList{"Demo Standup | Ada Park - Sharing Screen"});

    // Taken over: the alert and the notice from both steps.
    window->screenPresentationTakenOverByCallParticipation(bo);
    EXPECT_EQ(window->screenPresenter()->fullName(), QStringLiteral("Bo Lind"));
    EXPECT_EQ(alertsFor(window), QStringList{"Screen Share Available | Bo Lind is now sharing a screen. | OK"});
    EXPECT_EQ(notices(),
              (QStringList{"Demo Standup | Bo Lind - Sharing Screen", "Demo Standup | Bo Lind - Sharing Screen"}));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);

    // The user's own presentation ending changes nothing here.
    window->setIsSharing(true);
    // The event does not say whose presentation ended, so the window goes by its own sharing flag.
    // While the user shares, Bo Lind stays the presenter; the same call with the flag off clears
    // presenter, viewer and button title.
    window->screenPresentationEnded();
    EXPECT_NE(window->screenPresenter(), nullptr);
    EXPECT_NE(window->screenViewController(), nullptr);
    window->setIsSharing(false);
    window->screenPresentationEnded();
    EXPECT_EQ(window->screenPresenter(), nullptr);
    EXPECT_EQ(window->screenViewController(), nullptr);
    EXPECT_EQ(share->title(), QStringLiteral("Share Screen"));

    // The user's own presentation: no viewer, no notice.
    window->screenPresentationStartedByCallParticipation(participation(kUserId, "Mira Tessel", "present"));
    // The viewer was closed just above, so one found here could only come from the user's own
    // presentation.
    EXPECT_EQ(window->screenViewController(), nullptr);
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(MeetingWindowEventsTest, ThePresenterRoleIsToldInEventModeAndLosingItStopsTheVideoAndMutes)
{
    auto window = openWithStubVideo();
    const std::shared_ptr<Call> call = window->call();
    const std::shared_ptr<Meeting> joined = window->meeting();
    window->showVideoWindowWithMyVideoEnabled(true);
    // The user's video has to be on before the role changes, or finding it off afterwards would
    // show nothing.
    ASSERT_TRUE(videoPane && videoPane->myVideo);

    // Not in event mode: nothing.
    window->didUpdateCurrentUserIsPresenter(call, false);
    EXPECT_TRUE(videoPane->myVideo);
    EXPECT_TRUE(notices().isEmpty());

    joined->setIsEventMode(true);
    // Losing the role is tested with event mode and this setting both on. Gaining it leaves the
    // video running; losing it turns the video off and mutes the call.
    joined->setDisableAttendeeUnmute(true);
    window->didUpdateCurrentUserIsPresenter(call, true);
    EXPECT_TRUE(videoPane->myVideo);
    window->didUpdateCurrentUserIsPresenter(call, false);
    EXPECT_FALSE(videoPane->myVideo);
    EXPECT_TRUE(call->muted());
    EXPECT_EQ(notices(),
              (QStringList{"Demo Standup | You are now a presenter", "Demo Standup | You are no longer a presenter"}));
    window->cleanUp();
}

TEST_F(MeetingWindowEventsTest, VideoConnectionsOpenAReceivingPanelOrTheSideWindowAndAConnectingPanelCloses)
{
    // The last column is the expected result: the video goes to the side window when the user is
    // sharing or when conference room mode pops it out, and otherwise stays in the meeting window.
    const struct {
        const char* name;
        bool sharing;
        bool popOut;
        bool sideWindow;
    } cases[] = {{"receive only", false, false, false},
                 {"while sharing", true, false, true},
                 {"conference room", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window is opened, and on every pass, so each window starts with the value
        // of its own case.
        UserDefaults::standardUserDefaults().setBool(c.popOut,
                                                     localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
        auto window = openWithStubVideo();
        window->setIsSharing(c.sharing);
        window->videoConnectionsStartedForCall(window->call());
        ASSERT_TRUE(videoPane);
        EXPECT_FALSE(videoPane->myVideo);
        EXPECT_EQ(window->isShowingVideoSideWindow(), c.sideWindow);
        // Follows sharing alone. In the conference room case the side window is open too, but not
        // because of sharing, so this must be false.
        EXPECT_EQ(window->isShowingSideVideoAutomaticallyDueToSharingScreen(), c.sharing);
        EXPECT_EQ(window->isVideoFirstAppears(), !c.popOut);
        // A panel that exists is left as it is.
        StubVideoPane* pane = videoPane;
        // A second start must not build another panel. Comparing the pointer shows that the same
        // one is still there.
        window->videoConnectionsStartedForCall(window->call());
        EXPECT_EQ(window->videoViewController(), pane);
        // Stopped: only a panel still connecting closes.
        window->videoConnectionsStoppedForCall(window->call());
        EXPECT_EQ(window->videoViewController(), pane);
        // Changed through the pointer while the panel still exists. The stop that follows closes
        // it, so `pane` must not be used after that.
        pane->state = QStringLiteral("connecting");
        window->videoConnectionsStoppedForCall(window->call());
        EXPECT_EQ(window->videoViewController(), nullptr);
        window->setIsSharing(false);
        window->cleanUp();
    }
}

TEST_F(MeetingWindowEventsTest, TheAudioEnginesStatusesAskForTheProxyOrSuggestDialingIn)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    // The test calls the call's delegate itself, in place of the audio engine. The cast fails on a
    // delegate of another type, which the check below catches before it is used.
    const auto delegate = std::dynamic_pointer_cast<CallDelegate>(call->delegate());
    ASSERT_TRUE(delegate);
    delegate->didUpdateStatus(call, 12);
    EXPECT_TRUE(alertsFor(window).isEmpty());
    // Status 12 passes without an alert, while 59 adds one suggestion to dial in. Its alert is
    // cleared before the next status is sent.
    delegate->didUpdateStatus(call, 59);
    EXPECT_EQ(window->suggestDialInAlertCount(), 1);
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
    delegate->didUpdateStatus(call, 76);
    // This status ends with the window closed, so the result is read from the manager and the
    // fixture's log and no longer through `window`.
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("closed notice")));
}

// The meeting's request failed: offline closes and cleans up before its alert; 503 alerts and
// cleans up; any other failure of the meeting only cleans up; another record's failure is not the
// window's (403 and a disabled feature: MeetingWindowLayoutTest).
TEST_F(MeetingWindowEventsTest, AFailedMeetingRequestClosesOrCleansUpAsItsErrorSays)
{
    // The failure, whose record, and what follows.
    const struct {
        const char* name;
        Error error;
        bool ofMeeting;
        bool closed;
        bool cleanedUp;
        // Empty means that no alert may appear, and any text other than "*" has to be found in the
        // single alert shown.
        QString alert;
    } cases[] = {
        {"offline", Error(NSURLErrorDomain, URLErrorNotConnectedToInternet), true, true, true,
         "An internet connection is required to join calls and meetings"},
        {"unavailable", Error(kHTTPErrorDomain, 503), true, false, true, "*"},
        {"other", Error(kHTTPErrorDomain, 500), true, false, true, ""},
        {"another record's", Error(kHTTPErrorDomain, 503), false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = makeWindow(meeting(), true);
        window->showWindow();
        // Removes alerts that came with opening the window, so that those counted below come from
        // the failure.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window.get());
        // The meeting is cast to the base type because the two branches need a common one; the
        // call then converts to it.
        const std::shared_ptr<DravoModel> model =
            c.ofMeeting ? std::static_pointer_cast<DravoModel>(window->meeting()) : window->call();
        window->didFailWithError(model, DravoModelError(c.error));
        EXPECT_EQ(!window->isVisible(), c.closed);
        // An open window keeps the display awake and cleaning up releases that, so this tells a
        // cleaned-up window from one that is merely still visible. With a 503 the window stays
        // visible but is cleaned up.
        EXPECT_EQ(!window->isDisplaySleepInhibited(), c.cleanedUp);
        QStringList alerts;
        // Looks through all alerts instead of the window's own, because the offline alert comes
        // after its window has closed.
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            alerts << item.alertView->informativeText() + " " + item.alertView->messageText();
        // "*": the error's own alert, whatever it says.
        EXPECT_EQ(alerts.size(), c.alert.isEmpty() ? 0 : 1) << alerts.join(" | ").toStdString();
        if (!alerts.isEmpty() && c.alert != QLatin1String("*")) {
            EXPECT_TRUE(alerts.first().contains(c.alert)) << alerts.first().toStdString();
        }
        // The coordinator is shared by all cases, so an alert left open would be counted again in
        // the next one.
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        window->cleanUp();
    }
}

} // namespace kivo::test::meeting_window_events_test
