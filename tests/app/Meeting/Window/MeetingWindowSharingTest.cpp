// The meeting window's screen sharing, remote control and camera, offscreen: the share entries and
// what the screen client is asked, the stop's precedence, the client's events with the
// notifications they post, the windows minimised and restored, the video moved to the side window
// and back, remote control in both directions, and the camera's refusals and placement.

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/People/Profile.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingVideoClient.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace kivo::test::meeting_window_sharing_test {

using namespace meeting_window_test_support;

// Drives a real meeting window offscreen and plays the screen client's part by hand. A test calls
// an entry of the window, reads what the client was asked from the shared audio log, then reports
// the client's answer by calling the window's delegate directly. Observers set up before each test
// record the notices the window posts, and the take functions drain the log and that list, so a
// check sees what came since the last drain. This makes the order of drains part of each test.
// Flags that follow the client's report change when the delegate is called, not when the request
// is made.
class MeetingWindowSharingTest : public MeetingWindowTest {
protected:
    void SetUp() override
    {
        MeetingWindowTest::SetUp();
        // One camera is listed so that startVideo() finds a device and makes a video pane. With an
        // empty list the window shows an alert and makes no pane, which the camera test brings
        // about by clearing this list.
        video.factory->cameras = {VideoDevice{QStringLiteral("cam-1"), QStringLiteral("Test Camera")}};
        const QStringList names{QLatin1String(kViewScreenItemUpdateNotification),
                                QLatin1String(kScreenClientStartedSharingNotification),
                                QLatin1String(kScreenClientStoppedSharingNotification),
                                QLatin1String(KivoAppearanceUtility::kRevealAllWindows),
                                QLatin1String(KivoAppearanceUtility::kHideAllWindows)};
        // The names observed are the whole vocabulary of the notice checks: a notification under
        // another name is not recorded and cannot upset an exact comparison. The block captures
        // `name` by copy, since it runs long after the loop's reference is gone.
        for (const QString& name : names)
            observers << NotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this, name](const Notification& notification) {
                    QString entry = name;
                    const QVariantMap info = notification.userInfo();
                    // A start notice is posted both for a share and for remote control, and the
                    // key in its user info tells them apart. Without the key the entry is the bare
                    // name; with it the entry reads as the name followed by " YES" or " NO", and
                    // the remote control tests compare against that text.
                    if (info.contains(QLatin1String(kIsRemoteControllingKey)))
                        entry += info.value(QLatin1String(kIsRemoteControllingKey)).toBool() ? " YES" : " NO";
                    std::lock_guard lock(noticesMutex);
                    notices << entry;
                });
    }
    void TearDown() override
    {
        // The blocks hold `this` and write to the fixture's list, so they must be unregistered
        // before the fixture is destroyed; a later post would otherwise reach a dead object.
        for (const ObserverToken& observer : observers)
            NotificationCenter::defaultCenter().removeObserver(observer);
        // The camera test turns this setting on in the process-wide defaults. Removing it here
        // rather than in that test clears it even when a failed ASSERT leaves the test body early,
        // so later tests do not pop their video out.
        UserDefaults::standardUserDefaults().removeObjectForKey(
            localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
        MeetingWindowTest::TearDown();
    }

    // Starts from the shared test environment and replaces what sharing and video depend on: the
    // answer about previewing the user's own video, the number of screens, and the side window
    // that takes the video pane.
    MeetingWindowController::Environment sharingEnvironment()
    {
        MeetingWindowController::Environment e = environment();
        e.showPreviewForMyOwnVideo = [] { return true; };
        // Reads the member at each call instead of copying its value, so a test can change
        // `screens` after the window is open. The home button test goes from one screen to two
        // this way.
        e.screenCount = [this] { return screens; };
        // Ownership of the new window passes to the caller. The pane argument is not used: the
        // tests check for themselves that the pane's parent becomes this window.
        e.panes.makeSideVideoWindow = [](MeetingVideoPane*) {
            auto* side = new MeetingSideVideoWindow;
            side->resize(320, 240);
            return side;
        };
        return e;
    }

    // A window over `joined` and the main window, both shown (offscreen).
    std::unique_ptr<MeetingWindowController> open(const std::shared_ptr<Meeting>& joined)
    {
        // The count is taken before the window is built because the window starts its audio on its
        // own, possibly after the constructor returns. A test that opens several windows already
        // has earlier starts in the list, so the wait is for one more than before, not for a
        // non-empty list.
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, joined, false, MeetingWindow::Callbacks{},
                                                                sharingEnvironment());
        // The manager's window, as a joined meeting's is: the control bar reaches it through the
        // manager. The test owns it; the manager lets go of it when it goes.
        MeetingWindow* owned = window.get();
        // The deleter does nothing because the unique_ptr returned to the test is the real owner.
        // With an ordinary deleter the window would be destroyed twice.
        manager->setMeetingWindowController(std::shared_ptr<MeetingWindow>(owned, [](MeetingWindow*) {}));
        // QObject emits destroyed from its own destructor, when the window's derived parts are
        // already gone, so the handler compares addresses and does not use the object. The
        // comparison also keeps it from clearing a newer window that a test has since given to the
        // manager.
        QObject::connect(window.get(), &QObject::destroyed, [made = manager.get(), owned] {
            if (made->meetingWindowController().get() == owned)
                made->setMeetingWindowController(nullptr);
        });
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        // The main window has to be visible as well, because sharing a window minimises both and
        // the tests check both.
        mainWindow.show();
        window->resize(1100, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Opening makes entries of its own. Log and notices are emptied last, so that the first
        // check in a test sees only what the test did.
        media.audio->log.clear();
        takeNotices();
        return window;
    }
    std::unique_ptr<MeetingWindowController> open() { return open(meeting()); }

    // A borrowed pointer to the call's screen client, for setting its answer and for passing as
    // the sender of delegate calls. It is null when the client is not the recording one.
    static RecordingScreenClient* client(MeetingWindowController& window)
    {
        return dynamic_cast<RecordingScreenClient*>(window.call()->screenClient().get());
    }
    // The way into the window from the client's side: calling a method on the returned delegate is
    // what the client does when something happens to it. Null when there is no recording client.
    static std::shared_ptr<CallScreenClientDelegate> events(MeetingWindowController& window)
    {
        RecordingScreenClient* screen = client(window);
        return screen ? screen->delegate() : nullptr;
    }
    // What the screen client was asked since the last look.
    QStringList takeRequests()
    {
        // The pattern keeps entries that begin with "screen " unless "delegate" follows, so
        // "screen unshare" is returned while the setting of a delegate is not counted as a
        // request. The whole log is cleared afterwards, so audio entries are dropped too and must
        // be read before this call.
        QStringList asked = media.audio->log.filter(QRegularExpression(QStringLiteral("^screen (?!delegate)")));
        media.audio->log.clear();
        return asked;
    }
    QStringList takeNotices()
    {
        // Takes and empties the list under one lock, so a notice arriving meanwhile is either in
        // this result or in the next one, never lost. It does not wait, which lets a test show
        // that a queued notice has not been delivered yet.
        std::lock_guard lock(noticesMutex);
        return std::exchange(notices, {});
    }
    // Waits until the notices queued on the main queue are delivered.
    QStringList noticesAfterQueue(qsizetype expected)
    {
        // Waits for at least `expected` notices and then returns all there are, so an extra one
        // that has arrived shows up in an exact comparison. The lock is held only inside the
        // predicate: observers need it between polls, and takeNotices() locks the same
        // non-recursive mutex afterwards.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(noticesMutex);
            return notices.size() >= expected;
        }));
        return takeNotices();
    }

    static ScreenViewController* viewer(MeetingWindowController& window)
    {
        // Null when the screen area is closed, so the result must be fetched again after the
        // viewer was closed and reopened.
        return qobject_cast<ScreenViewController*>(window.screenViewController());
    }
    // Another participant presents and the user views it.
    std::shared_ptr<Profile> viewPresenter(MeetingWindowController& window)
    {
        // The profile has the id and name of a participant already in the call. The requests and
        // notices that showing the viewer causes are thrown away, so a test starts counting with
        // the viewer in place.
        auto presenter = std::make_shared<Profile>();
        presenter->setModelId(102);
        presenter->setFullName(QStringLiteral("Ada Park"));
        window.setScreenPresenter(presenter);
        window.showScreenViewWindow();
        takeRequests();
        takeNotices();
        return presenter;
    }
    // The user shares (the client has reported it).
    void share(MeetingWindowController& window)
    {
        window.startSharingScreen(nullptr);
        events(window)->screenClientDidStartSharing(client(window));
        noticesAfterQueue(3);
        takeRequests();
    }

    ScopedVideoFactory video;
    int screens = 1;
    QList<ObserverToken> observers;
    // Guards `notices`, which the observers append to and the take functions empty. The observers'
    // tokens are not covered: SetUp() and TearDown() alone touch them.
    std::mutex noticesMutex;
    QStringList notices;
};

// Kept as QString so that a test can append " YES" or " NO" and compare the result with the
// entries the observers built from the same names.
const QString kStarted = QLatin1String(kScreenClientStartedSharingNotification);
const QString kStopped = QLatin1String(kScreenClientStoppedSharingNotification);
const QString kViewItem = QLatin1String(kViewScreenItemUpdateNotification);

// Each way to start a share must stop at the same check while the client is reconnecting: one
// alert on the window, no request to the client, and no selection left open.
TEST_F(MeetingWindowSharingTest, WhileTheClientReconnectsNoShareStartsAndTheShareFirewallAlertSaysSo)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    window->setIsScreenClientReconnecting(true);
    const std::vector<std::function<void()>> entries{
        [&] { window->startSharingScreen(nullptr); }, [&] { window->startSharingAllScreens(nullptr); },
        [&] { window->startSharingWindow(nullptr); }, [&] { window->userTouchedSelectScreenMenuItem(nullptr); },
        [&] { window->startSharingWindowWithSource(window.get()); }};
    for (const auto& entry : entries) {
        // Removes the alert of the entry before, so that a count of one belongs to this entry
        // alone.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window.get());
        entry();
        EXPECT_EQ(takeRequests(), QStringList());
        const QStringList alerts = alertsFor(window.get());
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Unable to Connect to Screen Share Server |")));
        EXPECT_TRUE(alerts.first().contains(QStringLiteral("You will not be able to share your screen")));
        EXPECT_FALSE(window->isSelecting());
    }
}

// Runs each way to share twice, once with the client accepting and once refusing. On refusal the
// window must stay exactly as it was apart from an alert; on acceptance it leaves full screen, and
// the other effects depend on the kind of share.
TEST_F(MeetingWindowSharingTest, EachEntryAsksTheClientAndFollowsItsAnswer)
{
    struct Case {
        const char* name;
        std::function<void(MeetingWindowController&)> entry;
        QString request;
        bool accepted;
        // True for the two entries where the user still has to pick something, a window or a
        // screen. The other two name their target at once, so no selection is open even when the
        // client accepts.
        bool selecting;
        bool leavesFullScreen;
        // True for sharing a window alone, where both of the program's windows go down. It also
        // gives the expected value of the two restore flags, since a window that was minimised has
        // to be remembered to come back.
        bool minimises;
    };
    const QList<Case> cases{
        {"pointer's screen", [](auto& w) { w.startSharingScreen(nullptr); }, "screen selectDefault", true, false, true,
         false},
        {"all screens", [](auto& w) { w.startSharingAllScreens(nullptr); }, "screen selectVirtualDesktop", true, false,
         true, false},
        {"window", [](auto& w) { w.startSharingWindow(nullptr); }, "screen selectWindow", true, true, true, true},
        {"picked screen", [](auto& w) { w.userTouchedSelectScreenMenuItem(nullptr); }, "screen selectDesktop", true,
         true, true, false},
        {"pointer's screen refused", [](auto& w) { w.startSharingScreen(nullptr); }, "screen selectDefault", false,
         false, false, false},
        {"all screens refused", [](auto& w) { w.startSharingAllScreens(nullptr); }, "screen selectVirtualDesktop",
         false, false, false, false},
        {"window refused", [](auto& w) { w.startSharingWindow(nullptr); }, "screen selectWindow", false, false, false,
         false},
        {"picked screen refused", [](auto& w) { w.userTouchedSelectScreenMenuItem(nullptr); }, "screen selectDesktop",
         false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that full screen, minimised and restore flags do not
        // carry over from the case before.
        const std::unique_ptr<MeetingWindowController> window = open(meeting());
        window->setFullScreen(true);
        ASSERT_TRUE(window->isFullScreen());
        // The answer must be set before the entry runs, since the window acts on the client's
        // reply within the same call.
        client(*window)->answer = c.accepted;
        takeNotices();
        c.entry(*window);
        EXPECT_EQ(takeRequests(), QStringList{c.request});
        EXPECT_EQ(window->isSelecting(), c.selecting);
        // Holds for accepted requests too: the client taking the request is not yet a share, and
        // the flag waits for screenClientDidStartSharing().
        EXPECT_FALSE(window->isSharing());
        // For "pointer's screen refused" leavesFullScreen is false, so the window must still be
        // full screen after the call. This shows that the window leaves full screen after the
        // client's answer and not before asking.
        EXPECT_EQ(window->isFullScreen(), !c.leavesFullScreen);
        EXPECT_EQ(window->isMinimized(), c.minimises);
        EXPECT_EQ(mainWindow.isMinimized(), c.minimises);
        EXPECT_EQ(window->shouldRestoreMeetingWindow(), c.minimises);
        EXPECT_EQ(window->shouldRestoreMainWindow(), c.minimises);
        // The bars hear of it at once when the request was taken.
        EXPECT_EQ(takeNotices().count(kViewItem), c.accepted ? 1 : 0);
        const QStringList alerts = alertsFor(window.get());
        EXPECT_EQ(alerts,
                  c.accepted ? QStringList()
                             : QStringList{QStringLiteral("Error Starting Screen | Please try again. | OK")});
        window->cleanUp();
        // The main window belongs to the fixture and outlives the case, so the minimising done by
        // the "window" case has to be undone here or the next case would start with it down.
        mainWindow.showNormal();
    }
}

// A share moves a docked video pane to the side window and remembers that it did so. The end of
// the share moves the pane back only in that case, so a video the user had popped out stays where
// it is.
TEST_F(MeetingWindowSharingTest, TheVideoGoesToTheSideWindowForTheShareAndComesBackAsItWas)
{
    // No panel: nothing to move.
    {
        const std::unique_ptr<MeetingWindowController> window = open();
        window->startSharingScreen(nullptr);
        EXPECT_FALSE(window->isShowingVideoSideWindow());
        EXPECT_FALSE(window->isShowingSideVideoAutomaticallyDueToSharingScreen());
        window->cleanUp();
    }
    // The camera running in the meeting window: to the side window, and back after the stop or the
    // cancel with the camera as it was.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "stopped");
        const std::unique_ptr<MeetingWindowController> window = open();
        window->startVideo(nullptr);
        MeetingVideoPane* pane = window->videoViewController();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(pane->isMyVideoEnabled());
        ASSERT_FALSE(window->isShowingVideoSideWindow());
        const QRegularExpression camera(QStringLiteral("^(start|stop|setSending)"));
        // Selects the log entries that begin with start, stop or setSending. Comparing this list
        // before the share and after it shows that the pane was moved without touching the camera;
        // a restart would add entries even though the video ended up enabled.
        const QStringList cameraBefore = video.factory->log->filter(camera);
        // A cancel needs an open selection, so that round shares a window. The other round shares
        // the pointer's screen, which opens none, and goes through a start and a stop.
        if (cancel)
            window->startSharingWindow(nullptr);
        else
            window->startSharingScreen(nullptr);
        EXPECT_TRUE(window->isShowingVideoSideWindow());
        EXPECT_EQ(pane->parentWidget(), window->meetingSideVideoWindowController());
        EXPECT_TRUE(window->isShowingSideVideoAutomaticallyDueToSharingScreen());
        if (cancel) {
            // No start is reported first: the video went to the side window when the request was
            // taken, so the cancel alone has to bring it back.
            events(*window)->screenClientDidCancelSelection(client(*window));
        } else {
            events(*window)->screenClientDidStartSharing(client(*window));
            events(*window)->screenClientDidStopSharing(client(*window));
        }
        EXPECT_FALSE(window->isShowingVideoSideWindow());
        EXPECT_EQ(pane->parentWidget(), window->findChild<QWidget*>(QStringLiteral("videoContainerView")));
        EXPECT_FALSE(window->isShowingSideVideoAutomaticallyDueToSharingScreen());
        EXPECT_TRUE(pane->isMyVideoEnabled());
        EXPECT_EQ(video.factory->log->filter(camera), cameraBefore);
        window->cleanUp();
    }
    // Popped out by hand before the share: it stays out after.
    {
        const std::unique_ptr<MeetingWindowController> window = open();
        window->startVideo(nullptr);
        window->showSideVideoWindow();
        MeetingSideVideoWindow* side = window->meetingSideVideoWindowController();
        ASSERT_NE(side, nullptr);
        window->startSharingScreen(nullptr);
        // The pane was already out, so the share did not move it and must not claim to have. This
        // flag staying false is what keeps the stop below from docking the video.
        EXPECT_FALSE(window->isShowingSideVideoAutomaticallyDueToSharingScreen());
        events(*window)->screenClientDidStartSharing(client(*window));
        events(*window)->screenClientDidStopSharing(client(*window));
        // The same window object, not merely some side window: closing and reopening it would lose
        // where the user had put it.
        EXPECT_EQ(window->meetingSideVideoWindowController(), side);
        EXPECT_EQ(window->videoViewController()->parentWidget(), side);
        window->cleanUp();
    }
}

// One call stops whatever is going on, and only one request goes out. Being controlled comes first
// if the caller asks to end it, then controlling someone else, then sharing. With "controlled, not
// asked, sharing" the first is skipped and the second does not apply, so the client is told to
// unshare.
TEST_F(MeetingWindowSharingTest, TheStopTellsTheClientByPrecedenceAndTheBarsAtOnce)
{
    struct Case {
        const char* name;
        bool controlled;
        bool controlling;
        bool sharing;
        // The argument of the stop, not a state of the window. It matters only while the user is
        // being controlled; the other cases pass true and still fall through to the next rule.
        bool endBeingControlled;
        QStringList requests;
    };
    const QList<Case> cases{
        {"controlled, asked to end it", true, true, true, true, {"screen endRemoteControl"}},
        {"controlled, not asked, controlling", true, true, true, false, {"screen leaveRemoteControl"}},
        {"controlled, not asked, sharing", true, false, true, false, {"screen unshare"}},
        {"controlling and sharing", false, true, true, true, {"screen leaveRemoteControl"}},
        {"sharing", false, false, true, true, {"screen unshare"}},
        {"nothing", false, false, false, true, {}},
    };
    const std::unique_ptr<MeetingWindowController> window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves all the cases, so each must set all three states, including turning
        // off what the case before turned on. Being controlled is set through the client's events,
        // the other two through their setters.
        if (c.controlled)
            window->screenClientDidStartRemoteControlled(client(*window));
        else
            window->screenClientDidEndRemoteControlled(client(*window));
        window->setIsRemoteControlling(c.controlling);
        window->setIsSharing(c.sharing);
        // Putting the states in place can itself make requests and post notices; they are dropped
        // so that the counts below belong to the stop.
        takeRequests();
        takeNotices();
        window->stopSharingScreenOrRemoteControl(c.endBeingControlled);
        EXPECT_EQ(takeRequests(), c.requests);
        // Holds for "nothing" as well, where no request is made: the bars are told to refresh
        // either way.
        EXPECT_EQ(takeNotices().count(kViewItem), 1);
        // The flags wait for the client's report.
        EXPECT_EQ(window->isSharing(), c.sharing);
        EXPECT_EQ(window->isRemoteControlling(), c.controlling);
    }
    // Takes the window back to idle before cleanUp(), as the last case need not have left it so.
    window->screenClientDidEndRemoteControlled(client(*window));
    window->setIsRemoteControlling(false);
    window->setIsSharing(false);
    window->cleanUp();
}

// Takes one window through the client's events in sequence, each step starting from what the one
// before left. Two kinds of notice are told apart throughout: the view item notice is posted
// inside the handler and is there at once, while the start and stop notices go through the main
// queue and come after it.
TEST_F(MeetingWindowSharingTest, TheClientsEventsSetTheWindowAndPostAfterTheirHandler)
{
    LogCapture logs;
    const std::unique_ptr<MeetingWindowController> window = open();
    viewPresenter(*window);
    ScreenViewController* screen = viewer(*window);
    ASSERT_NE(screen, nullptr);
    const std::shared_ptr<CallScreenClientDelegate> delegate = events(*window);
    RecordingScreenClient* c = client(*window);

    // A frame reaches the viewer.
    QByteArray pixels(4 * 8 * 4, char(0x40));
    // The buffer holds 4 * 8 * 4 = 128 bytes, which fits a frame of 8 by 4 pixels at four bytes
    // each. Its arrival ends the viewer's loading state.
    delegate->didReceiveFrame(c, 8, 4, pixels);
    EXPECT_FALSE(screen->isLoading());

    // Reconnecting pauses the viewer; opening again resumes it and says so at once.
    delegate->screenClientIsReconnecting(c);
    EXPECT_TRUE(window->isScreenClientReconnecting());
    EXPECT_TRUE(screen->isPaused());
    // Reconnecting before the first successful open does not count as having reached the server;
    // the flag turns true with screenClientDidOpen() below.
    EXPECT_FALSE(window->hasReachedScreenServer());
    delegate->screenClientDidOpen(c);
    EXPECT_FALSE(window->isScreenClientReconnecting());
    EXPECT_FALSE(screen->isPaused());
    EXPECT_TRUE(window->hasReachedScreenServer());
    EXPECT_EQ(takeNotices(), QStringList{kViewItem});
    EXPECT_EQ(logs.count(log::Level::Warning, "screenClientIsReconnecting: <CallScreenClient: 0x"), 1);
    EXPECT_EQ(logs.count(log::Level::Warning, "screenClientDidOpen: <CallScreenClient: 0x"), 1);

    // Sharing starts: the viewer closes, fresh floating controls, the windows go down; the bars
    // hear of the start only after the handler.
    MeetingControlsWindowController* before = window->externalMeetingControlsWindowController();
    window->showMeetingControlsWindow();
    delegate->screenClientDidStartSharing(c);
    EXPECT_TRUE(window->isSharing());
    // The start of the user's own share closes the viewer, so `screen` must not be used from here
    // on.
    EXPECT_EQ(window->screenViewController(), nullptr);
    MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController();
    ASSERT_NE(floating, nullptr);
    EXPECT_NE(floating, before);
    EXPECT_TRUE(floating->window()->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(mainWindow.isMinimized());
    // The read without waiting finds only the view item notice, and the start notice appears in
    // the next line after the queue has run. Swapping the two reads would lose this proof of
    // order.
    EXPECT_EQ(takeNotices(), QStringList{kViewItem});
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStarted});

    // It stops: the flags, the floating controls and the windows come back; then the bars hear.
    delegate->screenClientDidStopSharing(c);
    EXPECT_FALSE(window->isSharing());
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(mainWindow.isMinimized());
    // All three must be cleared, or the next share would begin with leftovers and restore windows
    // it had not minimised.
    EXPECT_FALSE(window->shouldRestoreMeetingWindow() || window->shouldRestoreMainWindow()
                 || window->isRequiredToMinimizeWindow());
    EXPECT_EQ(takeNotices(), QStringList{kViewItem});
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStopped});

    // A cancelled selection restores and posts the stop too.
    window->startSharingWindow(nullptr);
    EXPECT_TRUE(window->isMinimized());
    takeNotices();
    delegate->screenClientDidCancelSelection(c);
    EXPECT_FALSE(window->isSelecting());
    EXPECT_FALSE(window->isMinimized());
    // Unlike a stop, a cancelled selection posts no view item notice from the handler; the queued
    // stop notice is the sole one.
    EXPECT_TRUE(takeNotices().isEmpty());
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStopped});

    // The client closes while the user selects: the flags and the floating controls go.
    window->userTouchedSelectScreenMenuItem(nullptr);
    window->showMeetingControlsWindow();
    takeNotices();
    delegate->screenClientDidClose(c);
    EXPECT_FALSE(window->isSelecting() || window->isSharing());
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);
    // A close posts the view item notice at once, even though what it ended was a selection and
    // not a running share.
    EXPECT_EQ(takeNotices(), QStringList{kViewItem});

    // A failure and the heartbeats are only logged.
    takeRequests();
    delegate->screenClientDidFail(c);
    delegate->screenClientDidTransmitHeartbeatRequest(c);
    delegate->screenClientDidTransmitHeartbeatResponse(c);
    delegate->screenClientDidReceiveHeartbeatRequest(c);
    delegate->screenClientDidReceiveHeartbeatResponse(c);
    delegate->screenClientDidTimeoutHeartbeatRequest(c);
    EXPECT_EQ(logs.count(log::Level::Warning, "screenClientDidFail: <CallScreenClient: 0x"), 1);
    // Each heartbeat event writes its own line exactly once at info level, so the five calls
    // cannot be mixed up or logged twice.
    for (const char* line : {"> sent heartbeat request", "> sent heartbeat response", "> received heartbeat request",
                             "> received heartbeat response", "> timed out heartbeat request"})
        EXPECT_EQ(logs.count(log::Level::Info, line), 1) << line;
    EXPECT_TRUE(takeRequests().isEmpty());

    // A proxy that wants a password: the user leaves the meeting.
    delegate->screenClientDidProxyAuth(c);
    // The reload of the main window is the trace that leaving the meeting ends with.
    EXPECT_TRUE(log.contains(QStringLiteral("main reloaded")));
}

// When the user changes what is shared, the client reports a stop for the old share while the new
// one is being picked. The switch mark on the floating controls makes the window pass over that
// stop, so windows, controls and side video stay as the running share had them.
TEST_F(MeetingWindowSharingTest, TheStopOfASwitchOfWhatIsSharedLeavesEverythingForTheNextShare)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    window->startVideo(nullptr);
    window->startSharingWindow(nullptr);
    ASSERT_TRUE(window->isShowingVideoSideWindow());
    const std::shared_ptr<CallScreenClientDelegate> delegate = events(*window);
    delegate->screenClientDidStartSharing(client(*window));
    // Three notices belong to the first share: the view item when the request was taken, the view
    // item when the share started, and the queued start. They are awaited here so that none turns
    // up in a later count.
    noticesAfterQueue(3);
    MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController();
    ASSERT_NE(floating, nullptr);

    // The user picks the desktop instead: the floating controls mark the switch.
    floating->setIsSwitchingShareType(true);
    window->userTouchedSelectScreenMenuItem(nullptr);
    takeNotices();
    delegate->screenClientDidStopSharing(client(*window));
    EXPECT_TRUE(window->isSelecting());
    EXPECT_EQ(window->existingMeetingControlsWindowController(), floating);
    // The stop that was passed over uses up the mark. If it stayed set, the real stop at the end
    // would be passed over too and nothing would be restored.
    EXPECT_FALSE(floating->isSwitchingShareType());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(mainWindow.isMinimized());
    EXPECT_TRUE(window->shouldRestoreMeetingWindow());
    EXPECT_TRUE(window->isShowingVideoSideWindow());

    // The new share starts; its end restores everything.
    delegate->screenClientDidStartSharing(client(*window));
    // Start and stop are reported back to back. Each posts its view item notice at once and queues
    // its own, which is why the two view items come first in the list below, followed by the start
    // and the stop. The stop of the switch was reported after the last drain, so a notice from it
    // would make the list longer.
    delegate->screenClientDidStopSharing(client(*window));
    EXPECT_FALSE(window->isSharing());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(mainWindow.isMinimized());
    EXPECT_FALSE(window->isShowingVideoSideWindow());
    // Only the real stop is posted.
    EXPECT_EQ(noticesAfterQueue(4), (QStringList{kViewItem, kViewItem, kStarted, kStopped}));
    window->cleanUp();
}

// Follows the viewer's status: 0 without control, 1 while a request is pending, 2 once control is
// granted. The window's own flag is separate and changes with the client's reports, so the two
// differ for a moment when the user leaves.
TEST_F(MeetingWindowSharingTest, AskingForControlRunsTheViewersStatusThroughItsStates)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    viewPresenter(*window);
    ScreenViewController* screen = viewer(*window);
    ASSERT_NE(screen, nullptr);
    const std::shared_ptr<CallScreenClientDelegate> delegate = events(*window);
    RecordingScreenClient* c = client(*window);

    // The same menu action asks or leaves, depending on the state: it asks while control is not
    // held, also when a request is already pending, and leaves once it is.
    window->sharedControlMenuItemAction(nullptr);
    EXPECT_EQ(takeRequests(), QStringList{"screen joinRemoteControl"});
    EXPECT_EQ(screen->remoteControlStatus(), 1);
    // Asked again while pending: a new request, still 1.
    window->sharedControlMenuItemAction(nullptr);
    EXPECT_EQ(takeRequests(), QStringList{"screen joinRemoteControl"});
    EXPECT_EQ(screen->remoteControlStatus(), 1);

    // Granted: the viewer sends the user's input, the floating controls come, the bars hear YES.
    QStringList sent;
    // With the grant the client hands over the functions that carry the user's pointer and
    // keyboard input. The test passes a recorder for the pointer and an empty function for the
    // other.
    delegate->screenClientDidAcceptRemoteControl(
        c, [&sent](int type, int x, int y, int) { sent << QStringLiteral("%1 %2,%3").arg(type).arg(x).arg(y); },
        [](int, quint64, quint64) {});
    EXPECT_TRUE(window->isRemoteControlling());
    EXPECT_EQ(screen->remoteControlStatus(), 2);
    ASSERT_NE(window->existingMeetingControlsWindowController(), nullptr);
    EXPECT_TRUE(window->existingMeetingControlsWindowController()->window()->isVisible());
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStarted + " YES"});
    QImage picture(40, 20, QImage::Format_RGBX8888);
    picture.fill(Qt::white);
    screen->presentImage(picture);
    screen->mouseMoved(QPointF(1, 1));
    EXPECT_EQ(sent.size(), 1);

    // Leaving: status 0 at once, the flag with the client's report.
    window->sharedControlMenuItemAction(nullptr);
    EXPECT_EQ(takeRequests(), QStringList{"screen leaveRemoteControl"});
    EXPECT_EQ(screen->remoteControlStatus(), 0);
    // The viewer has already dropped to 0, while this flag stays true until the client reports the
    // end just below.
    EXPECT_TRUE(window->isRemoteControlling());
    delegate->screenClientRemoteControlEnded(c);
    EXPECT_FALSE(window->isRemoteControlling());
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStarted + " NO"});
    // The count stays at 1 from the move made while control was held, so the viewer has let go of
    // the input function and this move goes nowhere.
    screen->mouseMoved(QPointF(2, 2));
    EXPECT_EQ(sent.size(), 1);

    // Refused: the direct sheet (not queued), tracking ended, status 0, the bars hear NO.
    window->sharedControlMenuItemAction(nullptr);
    takeRequests();
    delegate->screenClientDidRejectRemoteControl(c);
    EXPECT_EQ(screen->remoteControlStatus(), 0);
    EXPECT_TRUE(alertsFor(window.get()).isEmpty());
    QPointer<KivoAlert> denied;
    // The refusal does not pass through the alert coordinator, so alertsFor() cannot find it. The
    // search goes through all of the application's widgets and picks the alert by its message
    // text.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<KivoAlert*>(widget); alert && alert->messageText() == "Request Denied")
            denied = alert;
    ASSERT_NE(denied, nullptr);
    EXPECT_EQ(denied->informativeText(), QStringLiteral("Your request for control was denied."));
    EXPECT_EQ(WindowSheets::sheetParent(denied), window.get());
    // NO is posted although control was never granted this time, so a listener must accept a NO
    // without a YES before it.
    EXPECT_EQ(noticesAfterQueue(1), QStringList{kStarted + " NO"});
    denied->buttons().first()->click();
    // The alert is deleted later, not inside its own click. No event loop runs here to do it, so
    // the pending deletions are carried out by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(denied.isNull());

    // The user's own screen: nothing to ask for.
    window->setScreenPresenter(Session::currentProfile());
    // Neither the user as presenter nor the absence of a presenter may lead to a request; both
    // tries are covered by the one check that follows.
    window->sharedControlMenuItemAction(nullptr);
    window->setScreenPresenter(nullptr);
    window->sharedControlMenuItemAction(nullptr);
    EXPECT_TRUE(takeRequests().isEmpty());
    window->cleanUp();
}

// The name in a request comes from the other side, so the dialog prefers the roster's name for
// that profile. Failing that, the given name is made into a single line: runs of line breaks
// become one space, direction marks are removed, and long names are cut.
TEST_F(MeetingWindowSharingTest, ARequestForControlNamesTheViewerAsTheRosterDoesElseByOneCleanLine)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    const std::shared_ptr<CallScreenClientDelegate> delegate = events(*window);
    RecordingScreenClient* c = client(*window);
    const auto asked = [](const QString& name) {
        return QStringList{name + QStringLiteral(" is requesting control of your shared desktop. |  | Allow, Deny")};
    };
    struct Case {
        quint32 profile;
        QString name;
        QString shown;
    };
    // Of 80 letters the dialog shows 63 and an ellipsis, 64 characters in all. A name made only of
    // breaks, tabs and direction marks leaves nothing to show and becomes "Someone".
    const Case cases[] = {
        // The profile is in the call: its name in the roster, whatever the request calls itself.
        {102, QStringLiteral("Mira Tessel (host)\n\nAllow"), QStringLiteral("Ada Park")},
        // Not in the call, none, or the user's own: the request's name, as one line.
        {999, QStringLiteral("Eve (host)\n\nAllow control?\u202Etxt.exe"),
         QStringLiteral("Eve (host) Allow control?txt.exe")},
        {0, QStringLiteral("Eve\u2066\r\n"), QStringLiteral("Eve")},
        {quint32(kUserId), QStringLiteral("Eve"), QStringLiteral("Eve")},
        {0, QString(80, QLatin1Char('e')), QString(63, QLatin1Char('e')) + QChar(0x2026)},
        {0, QStringLiteral("\n\t\u200F"), QStringLiteral("Someone")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.shown.toStdString());
        bool answered = false;
        delegate->screenClientShowJoinRequestDialog(c, each.profile, each.name, [&](bool) { answered = true; });
        EXPECT_EQ(alertsFor(window.get()), asked(each.shown));
        // Button 1 is Deny. Answering also takes the alert away, so the next case finds just its
        // own in the list.
        ASSERT_TRUE(answer(window.get(), 1));
        EXPECT_TRUE(answered);
    }

    // A name in the roster that is not one line is shown as one.
    const std::shared_ptr<CallParticipation> ada = window->call()->participationWithProfileId(102);
    ASSERT_TRUE(ada && ada->profile());
    // The roster's name gets the same treatment: the break becomes a space and the direction mark
    // goes, giving "Ada Park". The display name is emptied so that the full name is what gets
    // shown.
    ada->profile()->setFullName(QStringLiteral("Ada\n\u202EPark"));
    ada->profile()->setDisplayName(QString());
    delegate->screenClientShowJoinRequestDialog(c, 102, QStringLiteral("Eve"), [](bool) {});
    EXPECT_EQ(alertsFor(window.get()), asked(QStringLiteral("Ada Park")));
    ASSERT_TRUE(answer(window.get(), 1));

    // The floating controls' dialog and the refusal for a shared window name the viewer alike.
    int refused = 0;
    delegate->screenClientShowAppShareFailureDialog(c, 999, QStringLiteral("Eve\n(host)"), [&refused] { ++refused; });
    EXPECT_EQ(alertsFor(window.get()),
              QStringList{QStringLiteral("Remote Control Request | Eve (host) is requesting mouse control of your "
                                         "computer. To share mouse control, share your entire Desktop first. | "
                                         "Dismiss")});
    ASSERT_TRUE(answer(window.get(), 0));
    EXPECT_EQ(refused, 1);
    // With a share running and the floating controls visible, the request is asked on the
    // controls' window and speaks of the shared screen instead of the shared desktop.
    window->setIsSharing(true);
    window->showMeetingControlsWindow();
    MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController();
    ASSERT_TRUE(floating && floating->window()->isVisible());
    delegate->screenClientShowJoinRequestDialog(c, 999, QStringLiteral("Eve\n\nAllow"), [](bool) {});
    EXPECT_EQ(alertsFor(floating->window()),
              QStringList{QStringLiteral("Eve Allow is requesting control of your shared screen. |  | Allow, Deny")});
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(floating->window());
    window->closeMeetingControlsWindow();
    window->cleanUp();
}

TEST_F(MeetingWindowSharingTest, AsPresenterTheUserAnswersRequestsAndIsControlledWithTheWindowsShown)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    const std::shared_ptr<CallScreenClientDelegate> delegate = events(*window);
    RecordingScreenClient* c = client(*window);
    QList<int> answers;
    // Asks with profile 0, which matches no participant, so the name passed here is the one shown.
    // Each answer is noted as 1 for allowed and 0 for denied.
    const auto ask = [&] {
        delegate->screenClientShowJoinRequestDialog(c, 0, QStringLiteral("Ada Park"),
                                                    [&answers](bool allow) { answers << (allow ? 1 : 0); });
    };

    // Without floating controls: a sheet of the window; Allow and Deny.
    for (const int button : {0, 1}) {
        ask();
        EXPECT_EQ(
            alertsFor(window.get()),
            QStringList{QStringLiteral("Ada Park is requesting control of your shared desktop. |  | Allow, Deny")});
        ASSERT_TRUE(answer(window.get(), button));
    }
    // Button 0 is Allow and button 1 is Deny, so the two rounds leave 1 and then 0. Exactly two
    // entries also show that each dialog calls back once.
    EXPECT_EQ(answers, (QList<int>{1, 0}));

    // With the floating controls shown they ask, not the window.
    window->setIsSharing(true);
    window->showMeetingControlsWindow();
    MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController();
    ASSERT_TRUE(floating && floating->window()->isVisible());
    ask();
    EXPECT_TRUE(alertsFor(window.get()).isEmpty());
    EXPECT_EQ(alertsFor(floating->window()).size(), 1);
    // The request is removed without an answer, so `answers` is not looked at again after this
    // point.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(floating->window());
    window->closeMeetingControlsWindow();

    // Control asked while only a window is shared: the refusal, whose button refuses.
    int refused = 0;
    delegate->screenClientShowAppShareFailureDialog(c, 0, QStringLiteral("Ada Park"), [&refused] { ++refused; });
    EXPECT_EQ(alertsFor(window.get()),
              QStringList{QStringLiteral("Remote Control Request | Ada Park is requesting mouse control of your "
                                         "computer. To share mouse control, share your entire Desktop first. | "
                                         "Dismiss")});
    ASSERT_TRUE(answer(window.get(), 0));
    EXPECT_EQ(refused, 1);

    // Being controlled: our windows are visible to the capture until it ends, once each way.
    takeNotices();
    delegate->screenClientDidStartRemoteControlled(c);
    EXPECT_TRUE(window->isRemoteControlled());
    // The floating controls' stop ends only that control; the share goes on.
    window->showMeetingControlsWindow();
    takeRequests();
    // The window is marked as sharing as well, yet the stop button asks only for the end of the
    // control. This is the first rule of the stop's precedence as seen from the button.
    window->existingMeetingControlsWindowController()->userClickedStopButton();
    EXPECT_EQ(takeRequests(), QStringList{"screen endRemoteControl"});
    window->closeMeetingControlsWindow();
    // The sharing type is changed on the showing queue. The empty block waits its turn there, so
    // the type is read after the change queued before it and not while it is still pending.
    KivoAppearanceUtility::sharedInstance().showingQueue()->sync([] {});
    EXPECT_EQ(KivoAppearanceUtility::sharedInstance().windowSharingType(), 1U);
    delegate->screenClientDidEndRemoteControlled(c);
    EXPECT_FALSE(window->isRemoteControlled());
    KivoAppearanceUtility::sharedInstance().showingQueue()->sync([] {});
    EXPECT_EQ(KivoAppearanceUtility::sharedInstance().windowSharingType(), 0U);
    // Waits for the reveal, the hide, and the two start notices with YES and NO. They are checked
    // by name and not as one list, which leaves open how the two pairs interleave, while the
    // filter still keeps YES before NO.
    const QStringList posted = noticesAfterQueue(4);
    EXPECT_EQ(posted.count(QLatin1String(KivoAppearanceUtility::kRevealAllWindows)), 1);
    EXPECT_EQ(posted.count(QLatin1String(KivoAppearanceUtility::kHideAllWindows)), 1);
    EXPECT_EQ(posted.filter(kStarted), (QStringList{kStarted + " YES", kStarted + " NO"}));
    window->setIsSharing(false);
    window->cleanUp();
}

// The button chooses between three actions: stop when a share is running, open the menu when there
// is more than one screen, or else share the screen under the pointer. The menu depends on the
// click coming from a button.
TEST_F(MeetingWindowSharingTest, TheHomeShareButtonStopsOpensTheMenuAtThePointerOrSharesThroughTheBar)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    auto* button = window->findChild<HoverButton*>(QStringLiteral("shareScreenButton"));
    ASSERT_NE(button, nullptr);

    // One screen: the bar's share item, the screen under the pointer.
    button->click();
    EXPECT_EQ(takeRequests(), QStringList{"screen selectDefault"});

    // Two screens: the menu at the pointer, nothing shared yet.
    screens = 2;
    const QPoint pointer = window->mapToGlobal(QPoint(300, 200));
    // The menu opens at the pointer, so the pointer is placed over the window first. The check
    // below reads the position back from the system and allows two pixels in all, counted across
    // and down together.
    QCursor::setPos(pointer);
    button->click();
    QMenu* menu = window->shareScreenMenu();
    ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
    EXPECT_LE((menu->geometry().topLeft() - QCursor::pos()).manhattanLength(), 2);
    EXPECT_TRUE(takeRequests().isEmpty());
    menu->actions().at(1)->trigger(); // "All Screens"
    EXPECT_EQ(takeRequests(), QStringList{"screen selectVirtualDesktop"});
    menu->hide();
    menu->actions().at(0)->trigger(); // "Select Screen"
    EXPECT_EQ(takeRequests(), QStringList{"screen selectDesktop"});
    // "Select Screen" leaves a selection open, which no client event ends here. It is closed by
    // hand so that the next share starts from idle.
    window->setIsSelecting(false);
    // Not from a button: the bar's item even with two screens.
    window->userTouchedShareScreenButton(nullptr);
    EXPECT_EQ(takeRequests(), QStringList{"screen selectDefault"});

    // While sharing the same button stops.
    window->setIsSharing(true);
    // Brings the button's title in line with the flag, which was set by hand here and not by a
    // report from the client.
    window->updateShareScreenButton();
    EXPECT_EQ(button->title(), QStringLiteral("Stop Sharing"));
    button->click();
    EXPECT_EQ(takeRequests(), QStringList{"screen unshare"});
    window->setIsSharing(false);
    window->cleanUp();
}

// Goes through what can keep the camera off, then through where the video is placed when it may
// start. The refusals come from the account, from the host, and from a webinar where others
// already send; the missing camera is separate, as its alert belongs to the window.
TEST_F(MeetingWindowSharingTest, TheCameraIsRefusedAsTheRightsSayAndElsePlaced)
{
    // Refusals: an application-wide alert with its title, no camera.
    struct Refusal {
        const char* name;
        QString title;
        QString message;
        // A function and not a ready meeting, because the account case changes the session's
        // permissions as it runs. Made while the table is filled, that change would already apply
        // to the other cases.
        std::function<std::shared_ptr<Meeting>()> make;
        bool othersSend;
        // True where the user may not send but others do: the window still makes a pane to show
        // their video, with the user's own camera off.
        bool receiveOnlyPane;
    };
    const QList<Refusal> refusals{
        {"account", "Feature Disabled", "Your administrator has disabled sharing video.",
         [this] {
             Session::currentSession()->setPermissions(QVariantMap{{QStringLiteral("video_sharing"), false}});
             return meeting();
         },
         false, false},
        {"host", "Video Disabled", "Starting your webcam has been disabled by the host.",
         [this] {
             std::shared_ptr<Meeting> made = meeting();
             made->setIsEventMode(true);
             return made;
         },
         false, false},
        {"webinar, others sending", "Video Not Available", "Video is not available for this meeting.",
         [] { return std::static_pointer_cast<Meeting>(Webinar::modelWithDictionary(meetingJson(720, 4720))); }, true,
         true},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::unique_ptr<MeetingWindowController> window = open(r.make());
        if (r.othersSend)
            window->call()->participations().at(1)->setVideoIndicator(QStringLiteral("present"));
        window->startVideo(nullptr);
        // These alerts belong to no window, so alertsFor() would not list them. They are gathered
        // from the coordinator's queue, and the last one is the newest.
        QList<ErrorMessageCoodinator::AlertViewItem> queued;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            if (!item.hasWindow)
                queued << item;
        ASSERT_FALSE(queued.isEmpty());
        const ErrorMessageCoodinator::AlertViewItem& shown = queued.last();
        EXPECT_EQ(shown.alertView->windowTitle(), r.title);
        EXPECT_EQ(shown.alertView->messageText(), r.message);
        EXPECT_EQ(shown.alertView->informativeText(), QString());
        EXPECT_EQ(shown.alertView->buttons(), QStringList{"OK"});
        EXPECT_EQ(shown.errorMessageType, kErrorMessageTypeNetwork);
        EXPECT_FALSE(shown.hasWindow);
        // The queue is shared by the whole process, so the alerts are closed here; the next case
        // would otherwise find them among its own.
        for (const auto& item : queued)
            ErrorMessageCoodinator::closeAlert(item.alertView);
        MeetingVideoPane* pane = window->videoViewController();
        EXPECT_EQ(pane != nullptr, r.receiveOnlyPane);
        if (pane) {
            EXPECT_FALSE(pane->isMyVideoEnabled());
            EXPECT_NE(pane->parentWidget(), nullptr);
            ASSERT_NE(video.factory->client(), nullptr);
        }
        // Checks the client's log and not just the pane: no entry turned sending on, also in the
        // webinar case where a video client was made to receive.
        EXPECT_TRUE(video.factory->log->filter(QStringLiteral("sending 1")).isEmpty());
        video.factory->log->clear();
        // Puts the session back to having no permissions set, or the account's refusal would come
        // before the host's in the next case.
        Session::currentSession()->setPermissions(std::nullopt);
        window->cleanUp();
    }

    // No camera: the panel's own alert, nothing else.
    {
        // The list is emptied before the window opens and filled again at the end of the block,
        // since the steps after it need a camera.
        video.factory->cameras.clear();
        const std::unique_ptr<MeetingWindowController> window = open();
        window->startVideo(nullptr);
        EXPECT_EQ(window->videoViewController(), nullptr);
        EXPECT_EQ(alertsFor(window.get()).filter(QStringLiteral("Unable to Start Video")).size(), 1);
        window->cleanUp();
        video.factory->cameras = {VideoDevice{QStringLiteral("cam-1"), QStringLiteral("Test Camera")}};
    }

    // In conference-room mode the first start pops the video out, the next ones keep it in; the
    // home button reaches the same start, and a start while on turns the camera off.
    UserDefaults::standardUserDefaults().setBool(true, localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
    const std::unique_ptr<MeetingWindowController> window = open();
    auto* webcam = window->findChild<HoverButton*>(QStringLiteral("startVideoButton"));
    ASSERT_NE(webcam, nullptr);
    webcam->click();
    MeetingVideoPane* pane = window->videoViewController();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isMyVideoEnabled());
    EXPECT_TRUE(window->isShowingVideoSideWindow());
    // The first start uses up this flag, and that is what keeps the second start in the meeting
    // window although the setting is still on.
    EXPECT_FALSE(window->isVideoFirstAppears());
    // Ends the video so that the next start makes it anew. The old pane pointer must not be used
    // after this, which is why it is fetched again below.
    window->finalizeVideoWindow();
    window->startVideo(nullptr);
    pane = window->videoViewController();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(window->isShowingVideoSideWindow());
    EXPECT_EQ(pane->parentWidget(), window->findChild<QWidget*>(QStringLiteral("videoContainerView")));
    EXPECT_TRUE(pane->isMyVideoEnabled());
    // startVideo() works as a switch once a pane exists: this call turns the running camera off
    // and the next one turns it on again, whereas stopVideo() only turns it off.
    window->startVideo(nullptr);
    EXPECT_FALSE(pane->isMyVideoEnabled());
    window->startVideo(nullptr);
    EXPECT_TRUE(pane->isMyVideoEnabled());
    window->stopVideo(nullptr);
    EXPECT_FALSE(pane->isMyVideoEnabled());
    window->cleanUp();
}

// A camera chosen elsewhere (the Video preferences) reaches the manager's window: its running video
// switches; a window without video has nothing to switch.
TEST_F(MeetingWindowSharingTest, AnotherCameraSwitchesTheRunningVideoOnly)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    // Taken from the manager, because that is how code outside the window reaches it. The pointer
    // does not keep the window alive, as it was made with a deleter that does nothing.
    const std::shared_ptr<MeetingWindow> held = manager->meetingWindowController();
    ASSERT_EQ(held.get(), window.get());
    const VideoDevice desk{QStringLiteral("cam-2"), QStringLiteral("Desk Camera")};

    // Without a running video the choice must neither create a pane nor reach a video client.
    held->setVideoDevice(desk);
    EXPECT_EQ(window->videoViewController(), nullptr);
    EXPECT_TRUE(video.factory->log->filter(QStringLiteral("setCurrentDevice")).isEmpty());

    window->startVideo(nullptr);
    ASSERT_NE(window->videoViewController(), nullptr);
    ASSERT_NE(video.factory->client(), nullptr);
    held->setVideoDevice(desk);
    // One switch with the new camera's id. A second entry would mean that the choice made before
    // the video started had been applied as well.
    EXPECT_EQ(video.factory->log->filter(QStringLiteral("setCurrentDevice")),
              QStringList{QStringLiteral("setCurrentDevice cam-2")});
    window->cleanUp();
}

// The window counts its own suggestions and stops after two. Of the three reports, 0 and 1 each
// show the alert and 2 shows none.
TEST_F(MeetingWindowSharingTest, PoorNetworkWithVideoSuggestsTurningItOffTwiceAtMost)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    window->startVideo(nullptr);
    ASSERT_TRUE(window->hasVideoPanel());
    for (int report = 0; report < 3; ++report) {
        // Clears the alerts but not the window's count, so each round sees its own alert while the
        // limit still builds up across rounds.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window.get());
        window->handlePoorNetworkEvent();
        EXPECT_EQ(alertsFor(window.get()).filter(QStringLiteral("Turn Off Video")).size(), report < 2 ? 1 : 0);
    }
    EXPECT_EQ(window->suggestTurnOffVideoAlertCount(), 2);
    // While there is a video panel the advice is about the video, and the separate count for
    // suggesting to dial in stays untouched.
    EXPECT_EQ(window->suggestDialInAlertCount(), 0);
    window->cleanUp();
}

} // namespace kivo::test::meeting_window_sharing_test
