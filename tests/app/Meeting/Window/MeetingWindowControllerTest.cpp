/*
 * Drives a meeting window through joining, call states, alerts and leaving, with test doubles
 * behind its audio, requests, devices and commands. Call states are posted as notifications from
 * worker threads and handled later, so tests spin in waitUntil before they look at the outcome,
 * while effects of direct calls can mostly be checked at once. Outcomes are read from shared
 * fixture state: the alerts queued for a window, the log of actions, the media entries and the
 * manager's current window. Much of that state outlives a table row, so loops clear it or compare
 * with an earlier count.
 */
#include "app/Meeting/Window/MeetingWindowController.h"

#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"
#include "tests/support/FakeScreenSaver.h"
#include "tests/support/LogCapture.h"

#include <QCloseEvent>

#include <mutex>
#include <thread>

namespace kivo::test::meeting_window_controller_test {

using namespace meeting_window_test_support;

// Posts a call state the way the call does, from a thread of its own.
void postFromWorker(const std::shared_ptr<Call>& call, int state, int status)
{
    // The worker holds its own reference to the call. The join guarantees that the post has been
    // made when this returns, but not that the window has handled it, so callers still have to
    // wait for the effect.
    std::thread worker([call, state, status] {
        NotificationCenter::defaultCenter().postNotificationName(
            QLatin1String(ActiveCallStateChangedNotification), call,
            {{QLatin1String(kActiveCallStateChangedStateKey), state},
             {QLatin1String(kActiveCallStateChangedStatusKey), status}});
    });
    worker.join();
}

TEST_F(MeetingWindowTest, EachCallStateFromAWorkerThreadShowsItsAlertNewestOnly)
{
    struct Row {
        const char* name;
        int state;
        int status;
        bool devices;
        QString alert; // "" for none
    };
    // Expected alerts are written as message, informative text and button titles, parted by bars.
    // An alert without informative text therefore has an empty middle part, as in the next string.
    const QString firewall = "Unable to Connect to Audio Server | Kivo was not able to connect to the Audio Server. A "
                             "firewall may be preventing you from connecting. Would you like to switch to dial-in? | "
                             "Dial In, Exit Meeting";
    const QString failed = "Call Failed |  | Reconnect, Leave Call";
    const QString audioSystem = "Error in Audio Subsystem | Kivo encountered an error initializing the audio "
                                "subsystem. Restart the audio subsystem and try joining your call again. | Cancel, "
                                "Restart Audio System";
    // All rows run against one window and their order matters. The firewall alert is given once
    // per window, so the same state 5 with status 12 yields it in the second row and the plain
    // failure in the third.
    const Row rows[] = {
        {"rejoining", 3, 0, true,
         "Reconnecting... | To join the call from your phone:\nDial-in: \nPIN: 5550 00 1111 | Leave Call"},
        {"audio lost, never reached", 5, 12, true, firewall},
        {"audio lost again: the firewall alert only once", 5, 12, true, failed},
        {"audio system at 5", 5, 67, true, audioSystem},
        {"failed 7 with devices", 6, 7, true, audioSystem},
        {"failed 7 without devices", 6, 7, false,
         "Microphone or Speakers not Found | A microphone or speakers could not be found. Attach a microphone and "
         "speakers before enabling audio. | OK"},
        {"multi mic", 6, 66, true,
         "Unable to Join Multi Mic Session | This meeting currently has no suitable Multi Mic host at your locale. "
         "Rejoin the call to try again. | OK"},
        {"audio system at 6", 6, 67, true, audioSystem},
        {"failed otherwise", 6, 3, true, failed},
        {"inactive", 0, 0, true, ""},
        {"joining", 1, 0, true, ""},
        {"leaving", 4, 0, true, ""},
        {"out of the table", 9, 0, true, ""},
    };
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    ASSERT_TRUE(call);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The alert of the previous row has to go first, or the wait below would end at once on
        // the old one.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
        // Set before the post, because the answer decides between two alerts for the same state 6
        // with status 7.
        hasDevices = row.devices;
        postFromWorker(call, row.state, row.status);
        // Waiting for nothing to happen would need a fixed delay. A second state with a known
        // alert gives the wait something to end on.
        if (row.alert.isEmpty()) {
            // A state with an alert after it shows that this one was handled without one.
            postFromWorker(call, 6, 3);
            ASSERT_TRUE(waitUntil([&] { return !alertsFor(window).isEmpty(); }));
            EXPECT_EQ(alertsFor(window), QStringList{failed});
        } else {
            ASSERT_TRUE(waitUntil([&] { return !alertsFor(window).isEmpty(); }));
            EXPECT_EQ(alertsFor(window), QStringList{row.alert});
        }
    }
    // Each alert cleared the one before: only the newest is queued.
    postFromWorker(call, 3, 0);
    postFromWorker(call, 6, 66);
    // The alert for the first post may appear before the second is handled, so the wait is for the
    // newer text. value(0) gives an empty string while the list is empty, where first() would not
    // be allowed.
    ASSERT_TRUE(waitUntil([&] { return alertsFor(window).value(0).startsWith("Unable to Join Multi Mic"); }));
    EXPECT_EQ(alertsFor(window).size(), 1);
    // None of these states, failures included, makes the window leave by itself.
    EXPECT_EQ(current(), window);
}

TEST_F(MeetingWindowTest, JoinedRunsTheJoinCallbackOnceAndTheAudioFirewallAlertThenGivesWayToCallFailed)
{
    int joined = 0;
    int created = 0;
    MeetingWindow::Callbacks callbacks;
    callbacks.callWasCreated = [&created](MeetingWindow&) { ++created; };
    callbacks.callDidJoin = [&joined](MeetingWindow&) { ++joined; };
    const std::shared_ptr<Meeting> joinedMeeting = meeting();
    // The window is made through the factory here so that the test can pass its own callbacks. It
    // becomes the current one only when the manager is given it in the next step.
    auto made = MeetingWindowController::factory(environment())(*manager, joinedMeeting, true, callbacks);
    manager->setMeetingWindowController(made);
    auto* window = current();
    ASSERT_NE(window, nullptr);
    // A newer copy of the call is merged, not joined again.
    window->setCall(std::static_pointer_cast<Call>(Call::modelWithDictionary(meetingJson()["call"].toObject())));
    // The state is posted twice, yet the counter further down must stay at 1: a repeated join
    // report doesn't run the callback again.
    postFromWorker(window->call(), 2, 0);
    postFromWorker(window->call(), 2, 0);
    // This has to be true before the audio is lost. The flag is what turns state 5 with status 12
    // from the firewall alert into the plain failure, since a server that was reached once isn't
    // blocked.
    ASSERT_TRUE(waitUntil([&] { return window->hasReachedAudioServer(); }));
    postFromWorker(window->call(), 5, 12);
    ASSERT_TRUE(waitUntil([&] { return !alertsFor(window).isEmpty(); }));
    EXPECT_TRUE(alertsFor(window).first().startsWith("Call Failed"));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(joined, 1);
    // A single start shows that neither the merged copy of the call nor the repeated state began a
    // second audio session.
    EXPECT_EQ(media.audio->starts.size(), 1);
}

// Records the states the window handles, in the order it handles them.
class RecordingWindow : public MeetingWindowController {
public:
    using MeetingWindowController::MeetingWindowController;
    QList<int> statuses;
    void handleCallState(int state, int status) override
    {
        // The status is noted before the base class acts on it, and the base class still runs, so
        // the window behaves as usual while being recorded.
        statuses << status;
        MeetingWindowController::handleCallState(state, status);
    }
};

TEST_F(MeetingWindowTest, TwoHundredStatesFromTwoThreadsAreHandledInPostingOrder)
{
    // Built directly, since the test needs its own subclass. The manager isn't told about this
    // window, so the test owns it and cleans it up at the end.
    auto window =
        std::make_unique<RecordingWindow>(*manager, meeting(), true, MeetingWindow::Callbacks{}, environment());
    const std::shared_ptr<Call> call = window->call();
    ASSERT_TRUE(call);
    std::mutex posting;
    // Shared by both threads and touched only under the lock. Taking the number and posting it in
    // one locked step is what makes 0 to 199 the expected order, however the threads interleave.
    int next = 0;
    const auto poster = [&] {
        for (int i = 0; i < 100; ++i) {
            // The lock makes the order of the posts the order of the numbers.
            std::lock_guard lock(posting);
            NotificationCenter::defaultCenter().postNotificationName(
                QLatin1String(ActiveCallStateChangedNotification), call,
                {{QLatin1String(kActiveCallStateChangedStateKey), 0},
                 {QLatin1String(kActiveCallStateChangedStatusKey), next++}});
        }
    };
    std::thread first(poster);
    std::thread second(poster);
    first.join();
    second.join();
    // The wait ends at 200 or more, and comparing the whole list then catches a lost, doubled or
    // swapped state. State 0 is used because it raises no alert, which leaves the status free to
    // carry the number.
    ASSERT_TRUE(waitUntil([&] { return window->statuses.size() >= 200; }));
    QList<int> expected;
    for (int i = 0; i < 200; ++i)
        expected << i;
    EXPECT_EQ(window->statuses, expected);
    window->cleanUp();
}

TEST_F(MeetingWindowTest, AnotherCallsStatesAndAStateWithoutStateAreNotThisWindowsAlerts)
{
    LogCapture logs;
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    // This call differs from the window's own by its id, and its state would raise the failure
    // alert if the window took it as its own.
    const auto stranger = std::static_pointer_cast<Call>(Call::modelWithDictionary(QJsonObject{{"id", 999}}));
    postFromWorker(stranger, 6, 3);
    // The right call this time, but with no state in the notification. The lambda keeps a
    // reference to the call for as long as the thread runs.
    std::thread([call = window->call()] {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(ActiveCallStateChangedNotification),
                                                                 call, {});
    }).join();
    // The stranger's state was posted earlier, so once this warning is logged that state has had
    // its turn too. Only then does an empty alert list mean anything.
    ASSERT_TRUE(waitUntil([&] { return logs.count(log::Level::Warning, "unknown call state") == 1; }));
    EXPECT_TRUE(alertsFor(window).isEmpty());
}

TEST_F(MeetingWindowTest, ASummaryIsLoadedByItsKindBeforeTheJoinAndAnUnknownKindIsCleanedUpUnjoined)
{
    // The route has to exist before the window is made, because the summary carries only an id and
    // a kind and the full meeting is fetched from here.
    ASSERT_TRUE(service().addRoute("GET", "/meetings/700", FakeRestService::Response::json(meetingJson())));
    auto summary = std::make_shared<JoinableMeeting>();
    summary->setModelId(700);
    summary->setKlass(QStringLiteral("Meeting"));
    MeetingWindowController* window = join(summary, false);
    ASSERT_NE(window, nullptr);
    // Right after creation there is neither a call nor an audio start: both depend on the answer
    // to the request, which arrives while the test spins below.
    EXPECT_EQ(window->call(), nullptr);
    EXPECT_TRUE(media.audio->starts.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !media.audio->starts.isEmpty(); }));
    EXPECT_EQ(media.audio->starts.first().callId, 4711);
    EXPECT_EQ(window->meeting()->summary(), "Demo Standup");
    EXPECT_EQ(window->windowTitle(), "Demo Standup");
    EXPECT_TRUE(window->call()->isAudioEnabled());
    // Leaves the loaded meeting so that the windows in the loop start with no active call.
    manager->leaveActiveCall();

    // Even names that belong to real model types are refused when they aren't a kind of meeting
    // that can be loaded.
    for (const char* kind : {"Bogus", "Call", "JoinableMeeting", ""}) {
        SCOPED_TRACE(kind);
        // Requests made so far, to show that an unknown kind isn't even asked for.
        const qsizetype requests = service().requests().size();
        auto unknown = std::make_shared<JoinableMeeting>();
        unknown->setModelId(701);
        unknown->setKlass(QString::fromLatin1(kind));
        ASSERT_NE(join(unknown, false), nullptr);
        ASSERT_TRUE(waitUntil([&] { return current() == nullptr; }));
        // The window is already gone, but a late request or join could still follow, so the loop
        // runs a little longer before the counts are compared. The one audio start is that of the
        // summary loaded above.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(service().requests().size(), requests);
        EXPECT_EQ(media.audio->starts.size(), 1);
    }
}

TEST_F(MeetingWindowTest, LeavingUnsubscribesHangsUpClosesAndAnnouncesInOrderAndCleanUpRepeatsHarmlessly)
{
    const std::shared_ptr<Meeting> joined = meeting();
    int announced = 0;
    // Listens only for this meeting. The two announcements counted are those made up to and
    // including showWindow, and the observer goes away before the leaving starts.
    const ObserverToken shown = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kMeetingJoinedNotification), joined, nullptr, [&announced](const Notification&) { ++announced; });
    MeetingWindowController* window = join(joined);
    ASSERT_NE(window, nullptr);
    window->showWindow();
    NotificationCenter::defaultCenter().removeObserver(shown);
    EXPECT_EQ(announced, 2);
    const std::shared_ptr<Call> call = window->call();
    // Leaving must find a running session, otherwise there would be no stop to wait for further
    // down.
    ASSERT_TRUE(waitUntil([&] { return !media.audio->starts.isEmpty(); }));
    QStringList order;
    // The text is put together while the notification is being delivered, so it freezes what
    // observers can rely on at that moment: the call is already leaving and both delegates are
    // already gone.
    const ObserverToken closed = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kKivoMeetingWindowClosedNotification), nullptr, nullptr, [&](const Notification&) {
            order << QStringLiteral("closed: call %1, meeting delegate %2, call delegate %3")
                         .arg(Call::stringWithCallState(call->state()))
                         .arg(joined->delegate() ? "set" : "none")
                         .arg(call->delegate() ? "set" : "none");
        });
    // A QPointer turns null when its object is destroyed, so the test can tell a window that is
    // closed from one that is deleted.
    const QPointer<MeetingWindowController> guard = window;
    window->leaveMeeting();
    NotificationCenter::defaultCenter().removeObserver(closed);
    EXPECT_EQ(order, QStringList{"closed: call leaving, meeting delegate none, call delegate none"});
    EXPECT_EQ(log, QStringList({"closed notice", "room settings"}));
    EXPECT_EQ(current(), nullptr);
    // The screen's delegate is taken away after the close, so the closing itself still has one.
    EXPECT_EQ(media.audio->entries("screen "),
              QStringList({"screen made", "screen delegate", "screen open", "screen close", "screen delegate none"}));
    ASSERT_TRUE(waitUntil([&] { return media.audio->entries("stop=").size() == 1; }));

    // Cleaned up again, then gone: nothing more happens, and nothing observes any more.
    ASSERT_TRUE(guard);
    // The window still exists because its deletion is deferred. Cleaning up again must not repeat
    // the hang-up or the notices, which the unchanged log at the end confirms.
    guard->cleanUp();
    EXPECT_FALSE(guard->isDisplaySleepInhibited());
    // Either of these would have an effect on a window that still listened: state 3 raises the
    // reconnecting alert in the table of states.
    postFromWorker(call, 3, 0);
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification),
                                                             nullptr, {{QLatin1String(kMutedStateKey), true}});
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(alertsFor(guard).isEmpty());
    // Spinning the event loop inside a test doesn't carry out deferred deletes, so they are sent
    // explicitly. Up to here the pointer was still valid.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    EXPECT_EQ(log, QStringList({"closed notice", "room settings"}));
}

TEST_F(MeetingWindowTest, CallEndedShowsOnTheMainWindowOnlyWhenSomeoneElseEndedItAndItsPanelIsHidden)
{
    struct Case {
        const char* name;
        qint64 ender; // 0: nobody
        bool guest;
        bool panelShown;
        QString alert;
    };
    const Case cases[] = {
        {"ended by me", kUserId, false, false, ""},
        {"not ended", 0, false, false, ""},
        {"ended by another", 102, false, false, "Call Ended | Ada Park has ended this call. | Close, Leave Feedback"},
        {"ended by another, panel on screen", 102, false, true, ""},
        {"guest, ended by another", 102, true, false, "Call Ended | Ada Park has ended this call. | Close"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        log.clear();
        lastEnded.reset();
        // The call-ended alert hangs on the main window, which all rows share, so each row starts
        // with an empty queue there.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&mainWindow);
        if (each.guest)
            signInAsGuest();
        const std::shared_ptr<Meeting> ended = meeting();
        if (each.ender) {
            auto profile = std::make_shared<Profile>();
            profile->setModelId(each.ender);
            profile->setFullName(each.ender == kUserId ? "Mira Tessel" : "Ada Park");
            ended->setEnder(profile);
        }
        // The panel must be on screen before the leaving, since that is when the window decides
        // whether the alert is still needed.
        if (each.panelShown)
            manager->windowControllerForMeeting(ended)->orderFront();
        MeetingWindowController* window = join(ended);
        ASSERT_NE(window, nullptr);
        window->leaveMeeting();
        const QStringList alerts = alertsFor(&mainWindow);
        EXPECT_EQ(alerts, each.alert.isEmpty() ? QStringList() : QStringList{each.alert});
        // The ended meeting is remembered only along with an alert, so rows without one leave it
        // unset.
        EXPECT_EQ(lastEnded, each.alert.isEmpty() ? nullptr : ended);
        // Guests take another way out: no closed notice, but the sign-in window and a guest
        // logout. The next check compares the pair of entries with the guest flag, so for other
        // users at least one of them must be missing.
        EXPECT_EQ(log.contains("closed notice"), !each.guest);
        EXPECT_EQ(log.contains("sign-in window") && log.contains("guest logout"), each.guest);
        if (!each.alert.isEmpty() && !each.guest) {
            // Button 1 is Leave Feedback. It passes on the call's id, 4711, and the remembered
            // meeting is dropped once the alert has been answered.
            ASSERT_TRUE(answer(&mainWindow, 1));
            EXPECT_TRUE(log.contains("feedback 4711"));
            EXPECT_EQ(lastEnded, nullptr);
        }
        // A guest row replaced the session, so the usual user is signed in again for the next one.
        // Closing everything also removes the panel that a row may have shown.
        Session::setCurrentSession(signedInProfile(kUserId, "Mira Tessel", {}));
        manager->closeEverything();
    }
}

TEST_F(MeetingWindowTest, AGuestsCloseBoxLeavesToTheSignInWindowAndEndsTheGuestSession)
{
    signInAsGuest();
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    QCloseEvent event;
    QCoreApplication::sendEvent(window, &event);
    // A close event starts out accepted, so this shows that the window turned it down. It leaves
    // the meeting by its own route instead, which is why the wait comes after the event and not
    // before.
    EXPECT_FALSE(event.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return current() == nullptr; }));
    EXPECT_EQ(log, QStringList({"sign-in window", "guest logout", "room settings"}));
}

TEST_F(MeetingWindowTest, TheExternalDevicePromptFollowsItsRules)
{
    // Input and output are separate entries that share an identifier. The prompt needs both
    // halves, which is why a speaker alone doesn't cause it.
    const AudioDevice headsetIn("usb-headset", "USB Headset", true, false, false, false, false);
    const AudioDevice headsetOut("usb-headset", "USB Headset", false, true, false, false, false);
    const AudioDevice builtInIn("built-in", "Built-in Audio", true, false, false, true, false);
    const AudioDevice builtInOut("built-in", "Built-in Audio", false, true, false, true, false);
    const AudioDevice defaultIn("usb-headset", "USB Headset", true, false, true, false, false);
    const AudioDevice defaultOut("usb-headset", "USB Headset", false, true, true, false, false);
    const AudioDevice speakerOnly("usb-speaker", "USB Speaker", false, true, false, false, false);
    struct Case {
        const char* name;
        QList<AudioDevice> devices;
        // What counts is whether there is a value at all: nullopt means that no choice was ever
        // saved, while any stored string, even a null QString, stops the prompt.
        std::optional<QString> saved;
        bool audio;
        bool prompts;
    };
    const Case cases[] = {
        {"a headset both ways", {builtInIn, builtInOut, headsetIn, headsetOut}, std::nullopt, true, true},
        {"devices chosen before", {headsetIn, headsetOut}, QString(), true, false},
        {"computer audio off", {headsetIn, headsetOut}, std::nullopt, false, false},
        {"built in only", {builtInIn, builtInOut}, std::nullopt, true, false},
        {"the default", {defaultIn, defaultOut}, std::nullopt, true, false},
        {"one way only", {speakerOnly}, std::nullopt, true, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Devices and saved choice have to be in place before the window is made, because the
        // prompt is decided while it is being set up.
        devices = each.devices;
        savedInput = each.saved;
        const auto window = makeWindow(meeting(), each.audio);
        const QStringList alerts = alertsFor(window.get());
        EXPECT_EQ(alerts,
                  each.prompts ? QStringList{"Use External Audio Device | You have a “USB Headset” attached to "
                                             "your computer. Would you like to use it for Kivo calls? | Use "
                                             "Device, Cancel"}
                               : QStringList());
        if (each.prompts) {
            log.clear();
            // Button 0 is Use Device, and the identifier it passes on is the one shared by the
            // input and output entries.
            ASSERT_TRUE(answer(window.get(), 0));
            EXPECT_EQ(log, QStringList{"use device usb-headset"});
        }
        window->leaveMeeting();
    }
    devices = cases[0].devices;
    savedInput.reset();
    const auto window = makeWindow(meeting(), true);
    log.clear();
    // Cancelling is reported as well, as a choice of no device, and not just passed over.
    ASSERT_TRUE(answer(window.get(), 1));
    EXPECT_EQ(log, QStringList{"use device none"});
    window->leaveMeeting();
}

TEST_F(MeetingWindowTest, HangUpReasonsLeaveWithTheAlertOnTheMainWindowExceptAnotherDevicesAudio)
{
    const QString anotherDevice = "You have joined this call from another device. |  | OK";
    struct Case {
        int reason;
        QString alert;
    };
    // These reasons close the meeting window, so the alert has to go to the main window, where it
    // outlasts it.
    const Case cases[] = {
        {61, anotherDevice},
        {64,
         "Unable to Join Meeting | This meeting has reached the maximum number of attendees. You will not be "
         "able to join the meeting. | OK"},
        {12, "The server has disconnected you. Please check your meeting info and try again. |  | OK"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.reason);
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&mainWindow);
        log.clear();
        MeetingWindowController* window = join(meeting());
        ASSERT_NE(window, nullptr);
        postFromWorker(window->call(), 7, each.reason);
        ASSERT_TRUE(waitUntil([&] { return current() == nullptr; }));
        EXPECT_EQ(alertsFor(&mainWindow), QStringList{each.alert});
        EXPECT_TRUE(log.contains("main reloaded"));
    }
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->call()->isAudioEnabled());
    // Counted beforehand, because the loop above has already left starts behind and only one more
    // is expected.
    const qsizetype starts = media.audio->starts.size();
    postFromWorker(window->call(), 7, 69);
    ASSERT_TRUE(waitUntil([&] { return !alertsFor(window).isEmpty(); }));
    // Same text as for reason 61, but queued on the meeting window, which stays open: only the
    // computer audio is given up, not the meeting.
    EXPECT_EQ(alertsFor(window), QStringList{anotherDevice});
    EXPECT_FALSE(window->call()->isAudioEnabled());
    EXPECT_EQ(current(), window);
    // The session restarts without computer audio.
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() == starts + 1; }));
    // The restarted session has its microphone muted, so the user isn't heard twice through two
    // devices.
    EXPECT_TRUE(media.audio->starts.last().microphoneMute);
}

TEST_F(MeetingWindowTest, PoorNetworkSuggestsDialingInTwiceAndTheThirdReportIsSilent)
{
    MeetingWindowController* window = join(meeting());
    ASSERT_NE(window, nullptr);
    const auto delegate = window->call()->callDelegate();
    ASSERT_TRUE(delegate);
    for (int report = 1; report <= 3; ++report) {
        SCOPED_TRACE(report);
        // The delegate is called directly on the test's thread, so the alert can be checked
        // without waiting.
        delegate->didUpdateStatus(window->call(), kAudioClientStatusPoorNetwork);
        const QStringList alerts = alertsFor(window);
        if (report <= 2)
            EXPECT_EQ(alerts,
                      QStringList{"Poor Internet Connection | Your Internet connection does not appear to be "
                                  "strong enough for Internet audio at this time. Would you like to dial in "
                                  "from your phone instead? | Ignore, Dial In"});
        else
            EXPECT_TRUE(alerts.isEmpty());
        // Button 0 is Ignore. It empties the queue, so the next report is judged by its own alert
        // alone. After the third report nothing is queued, and the result of the answer is not
        // looked at.
        answer(window, 0);
    }
    // The silent third report isn't counted, so the number stops at the limit of two.
    EXPECT_EQ(window->suggestDialInAlertCount(), 2);
}

TEST_F(MeetingWindowTest, RestartAudioSystemRunsTheFixedRestartAndLeavesCancelOnlyLeaves)
{
    const HelperCommand restart = helperCommandForLabel(QLatin1String(KivoAudioHelperLabel));
    // An empty command would make the comparison below meaningless, so the lookup by label is
    // checked first.
    ASSERT_FALSE(restart.program.isEmpty());
    // Button 1 restarts the audio system and button 0 cancels. Both leave the meeting, so each
    // pass joins a new window and clears the recorded commands.
    for (const int button : {1, 0}) {
        SCOPED_TRACE(button);
        LogCapture logs;
        runner->commands.clear();
        MeetingWindowController* window = join(meeting());
        ASSERT_NE(window, nullptr);
        window->showAudioSystemFailed();
        // Informational; Return restarts, Cancel answers no key.
        const auto queued = ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued.first().alertView->alertStyle(), AlertStyle::Informational);
        EXPECT_EQ(queued.first().alertView->keyEquivalent(0), QString());
        EXPECT_EQ(queued.first().alertView->keyEquivalent(1), QStringLiteral("\r"));
        ASSERT_TRUE(answer(window, button));
        EXPECT_EQ(current(), nullptr);
        // The whole list is compared, so a second command or one with other arguments fails as
        // well. The expected line comes from the same label lookup, not from a copy of the
        // command.
        EXPECT_EQ(runner->commands,
                  button == 1 ? QStringList{(QStringList{restart.program} + restart.arguments).join(' ')}
                              : QStringList());
        EXPECT_EQ(logs.count(log::Level::Info, "restarting core audio"), button == 1 ? 1 : 0);
    }
}

TEST_F(MeetingWindowTest, TheMutedNotificationComesOnceAfterMutingWhileTheWindowIsNotFocused)
{
    // Never shown, so never the active window.
    const auto window = makeWindow(meeting(), true);
    const auto postMuted = [](bool muted) {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification),
                                                                 nullptr, {{QLatin1String(kMutedStateKey), muted}});
    };
    const QString shown = "muted notification Demo Standup / Muted";
    // The banner hasn't been asked for yet, so this mute stays silent. The unmute after the
    // request must stay silent too and must not use the request up.
    postMuted(true);
    window->setShouldShowMutedNotificationBanner(true);
    postMuted(false);
    EXPECT_EQ(log.count(shown), 0);
    // The first of these shows the notification and lowers the flag, so the second finds nothing
    // left to show.
    postMuted(true);
    postMuted(true);
    EXPECT_EQ(log.count(shown), 1);
    EXPECT_FALSE(window->shouldShowMutedNotificationBanner());

    // Muted, then the window loses the focus: once more, once.
    window->call()->setMuted(true);
    // Raised again because the first notification used it up. From here the call's own muted state
    // counts, as a deactivation event carries none.
    window->setShouldShowMutedNotificationBanner(true);
    for (int i = 0; i < 2; ++i) {
        QEvent deactivated(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(window.get(), &deactivated);
    }
    // One from the first half and one from here: the second deactivation adds nothing.
    EXPECT_EQ(log.count(shown), 2);
    window->leaveMeeting();
}

TEST_F(MeetingWindowTest, TheScreenSaverSeesOneLockForTheWindowAndOneReleaseWithoutItTheJoinGoesOn)
{
    {
        // The fake service exists only inside this block, so the second half of the test runs
        // without a screen saver to ask.
        ScopedInhibitService screenSaver(false);
        ASSERT_TRUE(screenSaver.registered);
        MeetingWindowController* window = join(meeting());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isDisplaySleepInhibited());
        ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() == 1; }));
        const QPointer<MeetingWindowController> guard = window;
        window->leaveMeeting();
        // Leaving, a repeated clean-up and the destruction could each release the lock, but only
        // one release may reach the service.
        guard->cleanUp();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(guard);
        ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() >= 2; }));
        // Waiting for two calls would miss a third that comes a moment later, so the loop runs on
        // briefly before the full list is compared.
        spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(screenSaver.service.calls,
                  QStringList({"Inhibit(Kivo, Kivo Confererence Call is open.)", "UnInhibit(7)"}));
    }
    LogCapture logs;
    // A meeting and call with other ids, so the audio start with call id 4712 can only come from
    // this window and not from the first half.
    MeetingWindowController* window = join(meeting(702, 4712));
    ASSERT_NE(window, nullptr);
    // A missing screen saver costs one warning and nothing more: the join goes through and the
    // call becomes the active one.
    ASSERT_TRUE(waitUntil([&] { return logs.count(log::Level::Warning, "the display may go to sleep") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !media.audio->starts.isEmpty() && media.audio->starts.last().callId == 4712; }));
    EXPECT_EQ(Call::activeCall(), window->call());
}

} // namespace kivo::test::meeting_window_controller_test
