/*
 * Drives a video panel against a recording client, host and factory, and checks what the panel
 * asks of them and what it shows. Reports given to the client's deliver methods reach the panel
 * through a queue, so a test delivers, drains and then asserts. Two records feed the expectations:
 * the shared log of calls and the fixture's list of posted sending states. Both keep growing,
 * which is why loops clear them before the step under test. The last test needs no panel and
 * checks how raw frame bytes become an image.
 */
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "common/Models/People/Profile.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Meeting/Video/VideoTestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QFrame>
#include <QPainter>

namespace kivo::test::video_view_controller_test {

using namespace video_test_support;

class VideoViewControllerTest : public VideoPanelTest {
protected:
    VideoViewControllerTest()
    {
        observer = NotificationCenter::defaultCenter().addObserverForName(
            QLatin1String(kVideoButtonStateUpdatedNotification), nullptr, nullptr, [this](const Notification& n) {
                // Appending keeps the order and number of posts, so a test can tell one
                // notification from two.
                posted << n.userInfo().value(QLatin1String(kVideoSendingStateKey)).toBool();
            });
    }
    // The block captures this fixture, so it has to be unregistered here; a later post would
    // otherwise write into a destroyed list.
    ~VideoViewControllerTest() override { NotificationCenter::defaultCenter().removeObserver(observer); }

    // A panel whose session runs: started, active, connected, camera sending available.
    void makeRunning(bool myVideo = false)
    {
        make(myVideo);
        ASSERT_TRUE(started());
        client()->active = true;
        client()->state = QStringLiteral("connected");
        client()->deliverCameraSendIsAvailable(true);
        client()->deliverConnected(200);
        ASSERT_TRUE(drain());
        log->clear();
        posted.clear();
    }

    // An empty list means that nothing was posted, which is a different result from a posted
    // false.
    QList<bool> posted;
    ObserverToken observer;
};

TEST_F(VideoViewControllerTest, TheSessionStartsWithItsArgumentsInOrderAndSendsOnlyWhenMadeSending)
{
    // The proxy of the environment, not for the loopback services.
    ScopedEnvironment proxy("https_proxy", "http://proxy.kivo.example:3128");
    ScopedEnvironment loopback("no_proxy", "127.0.0.1,localhost");
    // The two passes differ just in the last field of the start line: true gives "sending 1",
    // false gives "sending 0".
    for (bool myVideo : {true, false}) {
        SCOPED_TRACE(myVideo);
        log->clear();
        make(myVideo);
        ASSERT_TRUE(started());
        // What the client is asked, in order.
        EXPECT_EQ(log->filter(QRegularExpression("^(make|delegate|start|set)")),
                  (QStringList{"make", "delegate",
                               QStringLiteral("start wss://video.kivo.example/control | proxy.kivo.example:3128 "
                                              "type 3 | stun:stun.kivo.example:3478 | 4711 | relay-cookie-1 | "
                                              "sending %1")
                                   .arg(myVideo ? 1 : 0)}));
        EXPECT_EQ(pane->isMyVideoEnabled(), myVideo);
        EXPECT_EQ(pane->videoClientStateString(), "unknown");
        // The state string can still be read after the panel has been finalised, so the "stopped"
        // below needs no client.
        pane->finalizeViewController();
        EXPECT_EQ(pane->videoClientStateString(), "stopped");
    }
}

TEST_F(VideoViewControllerTest, NoFactoryMeansNoClientAndStartingTheCameraSaysThereIsNone)
{
    // The factory has to be gone before the panel is made. The panel then exists without a client,
    // and the static availability check answers false as well.
    MeetingVideoClient::installFactory(nullptr);
    make(false);
    EXPECT_FALSE(pane->videoClient());
    EXPECT_FALSE(VideoViewController::videoAvailableOnOurDevice());
    pane->enableMyVideo(true);
    // This alert belongs to the host's window. The failure alerts further down are looked up on
    // the panel instead.
    EXPECT_EQ(alertsFor(host.window()),
              QStringList{"Unable to Start Video | There is no video camera attached to this computer. | OK"});
    EXPECT_FALSE(pane->isMyVideoEnabled());
}

TEST_F(VideoViewControllerTest, TurningTheCameraOnFollowsTheCameraTable)
{
    // One way for enableMyVideo to end. An empty posted list stands for no notification and no
    // button update; a list holding false means the attempt was reported but the camera stayed
    // off.
    struct Case {
        const char* name;
        int cameras;
        bool refused;
        bool sendAvailable;
        bool enabledAfter;
        QStringList clientLog;
        QList<bool> posted;
    };
    // A refusal by the host still reaches the client as "setSending 0", while an unavailable
    // camera on an active client sends it nothing. Both post false and leave the camera off.
    const Case cases[] = {
        {"no camera", 0, false, true, false, {}, {}},
        {"refused", 1, true, true, false, {"setSending 0"}, {false}},
        {"unavailable while active", 1, false, false, false, {}, {false}},
        {"active", 1, false, true, true, {"setSending 1"}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        // The factory is shared by the rows, so cameras from the row before are dropped and the
        // row's own count decides.
        video.factory->cameras.clear();
        make(false, 3, c.cameras);
        // No camera: the first reload found none to start with; the session runs receive-only all the same.
        ASSERT_TRUE(started());
        // Set before the availability report is drained, so the panel finds an active client when
        // it handles the report.
        client()->active = true;
        client()->deliverCameraSendIsAvailable(c.sendAvailable);
        ASSERT_TRUE(drain());
        // The refusal is switched on and the records emptied after the session runs, so what is
        // compared below comes from enableMyVideo alone.
        host.refusesVideo = c.refused;
        log->clear();
        posted.clear();
        pane->enableMyVideo(true);
        QStringList toClient = log->filter(QRegularExpression("^(setSending|start|stop)"));
        EXPECT_EQ(toClient, c.clientLog);
        EXPECT_EQ(pane->isMyVideoEnabled(), c.enabledAfter);
        EXPECT_EQ(posted, c.posted);
        // The host is told to update its button exactly in the rows that post a notification.
        EXPECT_EQ(log->contains("host updateStartVideoButton"), !c.posted.isEmpty());
        // Having no camera is the one row that raises an alert; a refusal or an unavailable camera
        // adds none here.
        EXPECT_EQ(alertsFor(host.window()).size(), c.cameras == 0 ? 1 : 0);
        // The host's window outlives the row, so its alerts are removed before the next one.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(host.window());
        pane->finalizeViewController();
    }
}

TEST_F(VideoViewControllerTest, FailuresFollowTheFailureTable)
{
    const QString firewall =
        "Unable to Connect to Video Server | Kivo was not able to connect to the Video Server. A firewall may be "
        "preventing you from connecting. You will not be able to display your video in this meeting. | Close";
    // The status and control numbers arrive together in the failure report. The alerts print them
    // as error=status (control), so 19 and 200 read "error=19 (200)".
    struct Case {
        const char* name;
        bool connectedFirst;
        const char* state;
        int status;
        int control;
        QStringList alerts;
        QStringList hostCalls;
    };
    // The same pair 19 and 200 gives two different alerts, depending on whether the client's state
    // is connecting or failed. Status 64 asks the host for proxy credentials and leaves the video
    // window open, unlike the other rows.
    const Case cases[] = {
        {"41 after connecting", true, "failed", 41, 0, {}, {"host finalizeVideoWindow"}},
        {"limit",
         false,
         "failed",
         19,
         509,
         {"Video Limit Reached | This call currently has the maximum number of video participants. Please try again "
          "if space becomes available. | OK"},
         {"host finalizeVideoWindow"}},
        {"19/200 connecting again",
         false,
         "connecting",
         19,
         200,
         {"Video Connection Error | Video connection unexpectedly stopped. error=19 (200) | OK"},
         {"host finalizeVideoWindow"}},
        {"19/200 failed",
         true,
         "failed",
         19,
         200,
         {"Video Error | Video has unexpectedly stopped working. error=19 (200) | OK"},
         {"host finalizeVideoWindow"}},
        {"proxy", false, "failed", 64, 0, {}, {"host proxyAuthRequired"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(false);
        ASSERT_TRUE(started());
        // An earlier connection changes what status 41 leads to: after one, the window closes
        // without an alert; before one, the firewall alert and the error view appear, as checked
        // below the loop.
        if (c.connectedFirst)
            client()->deliverConnected(200);
        // The state must be in place before the failure is handled, because it decides between the
        // two 19/200 alerts.
        client()->state = QString::fromLatin1(c.state);
        client()->deliverFailed(c.status, c.control);
        ASSERT_TRUE(drain());
        EXPECT_EQ(alertsFor(pane.get()), c.alerts);
        EXPECT_EQ(log->filter(QStringLiteral("host ")).filter(QRegularExpression("finalize|proxy")), c.hostCalls);
        EXPECT_FALSE(pane->isShowingVideoErrorView());
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(pane.get());
        log->clear();
    }

    // 41 before the server was reached: the firewall alert once, the error view and a stop each time.
    make(false);
    ASSERT_TRUE(started());
    client()->deliverFailed(41, 0);
    ASSERT_TRUE(drain());
    EXPECT_EQ(alertsFor(pane.get()), QStringList{firewall});
    EXPECT_TRUE(pane->isShowingVideoErrorView());
    // The error view takes the place of the grid, so there is no grid view while it shows.
    EXPECT_FALSE(pane->videoGridView());
    // The same panel fails a second time: the view stays and the client is stopped again, but the
    // alert is not repeated.
    client()->deliverFailed(41, 0);
    ASSERT_TRUE(drain());
    EXPECT_EQ(alertsFor(pane.get()), QStringList{});
    EXPECT_TRUE(pane->isShowingVideoErrorView());
    EXPECT_EQ(log->filter(QStringLiteral("stop")).size(), 2);
    // The window stays open in this case, since the error view is shown inside it.
    EXPECT_FALSE(log->contains("host finalizeVideoWindow"));

    // Connected with 206: the user's video is not shared.
    client()->deliverConnected(206);
    ASSERT_TRUE(drain());
    EXPECT_EQ(alertsFor(pane.get()),
              QStringList{"Your video is not being shared | This call has reached the maximum number of video "
                          "senders. | OK"});
}

TEST_F(VideoViewControllerTest, FramesFindTheirPersonAndThePausedListKeepsOneEntryPerPerson)
{
    make(false);
    ASSERT_TRUE(started());
    const std::shared_ptr<Profile> me = Session::currentProfile();
    struct Case {
        qint64 profileId;
        const char* name;
    };
    // Id 0 and the user's own id both lead to the current profile, the very same object. An
    // unknown id gives a null profile, which the next lines turn into an empty name.
    for (const Case& c : {Case{0, "Mira Tessel"}, Case{kUserId, "Mira Tessel"}, Case{102, "Ada Park"}, Case{999, ""}}) {
        SCOPED_TRACE(c.profileId);
        const std::shared_ptr<Profile> found = pane->findProfileWithId(c.profileId);
        EXPECT_EQ(found ? found->fullName() : QString(), QString::fromLatin1(c.name));
        if (c.profileId == 0 || c.profileId == kUserId) {
            EXPECT_EQ(found, me);
        }
    }

    client()->deliverTracks({1, 2});
    // After the image come the display id, the person's id, the pause type and a number that the
    // play button later carries as its tag.
    client()->deliverFrame(VideoFrameImage(), 1, 102, 2, 71);
    client()->deliverFrame(VideoFrameImage(), 1, 102, 2, 71);
    // Person 999 has no profile but still gets an entry. Four paused frames from two people
    // therefore leave two entries.
    client()->deliverFrame(VideoFrameImage(), 2, 999, 2, 72);
    client()->deliverFrame(VideoFrameImage(), 2, 999, 2, 72);
    ASSERT_TRUE(drain());
    ASSERT_EQ(pane->pausedTilesArray().size(), 2);
    // The same person playing under another display id clears the entry.
    client()->deliverFrame(frameOf(Qt::green), 3, 102, 0, 73);
    ASSERT_TRUE(drain());
    ASSERT_EQ(pane->pausedTilesArray().size(), 1);
    // Person 102 matched although the frame came on display 3 instead of 1, so what remains is the
    // entry of person 999 on display 2.
    EXPECT_EQ(pane->pausedTilesArray().first().displayId(), 2u);
    // A rebuild shows the remembered person paused again, with the play button.
    pane->reloadVideoView(true);
    // Looked up after the rebuild, because the tiles of the replaced grid are gone.
    const VideoTileView* tile = pane->videoGridView()->videoTileViewWithDisplayId(2);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->pauseType(), 2);
    EXPECT_FALSE(tile->playButton()->isHidden());
    EXPECT_EQ(tile->playButton()->property("tag").toUInt(), 72u);
}

TEST_F(VideoViewControllerTest, MinimumGridHeightFollowsTheTitleStripAndTheTiles)
{
    make(false);
    ASSERT_TRUE(started());
    struct Case {
        bool titleShown;
        QList<qint64> tracks;
        int height;
    };
    const QList<qint64> eight{1, 2, 3, 4, 5, 6, 7};
    const QList<qint64> nine{1, 2, 3, 4, 5, 6, 7, 8};
    // The title strip adds 28 in both pairs: 148 against 120 and 268 against 240. Eight tiles fit
    // a height of 120, and the ninth doubles it to 240.
    for (const Case& c :
         {Case{true, eight, 148}, Case{true, nine, 268}, Case{false, eight, 120}, Case{false, nine, 240}}) {
        SCOPED_TRACE(c.height);
        pane->titleBarView()->setVisible(c.titleShown);
        client()->deliverTracks(c.tracks);
        ASSERT_TRUE(drain());
        // The own tile makes eight and nine.
        EXPECT_EQ(pane->videoGridView()->videoViews().size(), c.tracks.size() + 1);
        EXPECT_EQ(pane->minimumGridHeight(), c.height);
    }
    // Without tiles the meeting window hides the video.
    preview = false;
    log->clear();
    client()->deliverTracks({});
    ASSERT_TRUE(drain());
    EXPECT_EQ(log->filter(QStringLiteral("host ")).last(), "host hideVideoView");
}

TEST_F(VideoViewControllerTest, TheLayoutRuleKeepsTheRightViewAndARebuildMakesANewOne)
{
    struct Case {
        const char* name;
        int people;
        bool screen;
        bool side;
        bool fullScreen;
        VideoGridView::Kind kind;
    };
    // Two people get picture in picture while no screen is shared; a shared screen turns it into a
    // grid. The side window gives a list, but in full screen it shows the grid too.
    const Case cases[] = {
        {"two people", 2, false, false, false, VideoGridView::Kind::PictureInPicture},
        {"two people and a shared screen", 2, true, false, false, VideoGridView::Kind::Grid},
        {"side window", 2, false, true, false, VideoGridView::Kind::SideList},
        {"side window in full screen", 3, false, true, true, VideoGridView::Kind::Grid},
        {"three people", 3, false, false, false, VideoGridView::Kind::Grid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout depends on these two flags, so they are set before the panel is made.
        host.screenShown = c.screen;
        host.sideWindowShown = c.side;
        QWidget holder;
        make(false, c.people);
        pane->setParent(&holder);
        // The panel is a child of the holder, so full screen is a state of the holder's window and
        // not of the panel.
        if (c.fullScreen)
            holder.showFullScreen();
        pane->reloadVideoView(false);
        ASSERT_TRUE(pane->videoGridView());
        EXPECT_EQ(pane->videoGridView()->kind(), c.kind);
        EXPECT_EQ(pane->videoGridView()->HDMode(), c.kind == VideoGridView::Kind::PictureInPicture);
        const VideoGridView* before = pane->videoGridView();
        log->clear();
        pane->reloadVideoView(false);
        // Nothing that decides the layout has changed, so an unforced reload keeps the same view
        // and logs no layout.
        EXPECT_EQ(pane->videoGridView(), before);
        EXPECT_TRUE(log->filter(QStringLiteral("layout")).isEmpty());
        pane->reloadVideoView(true);
        // The rebuild is read from the log and not from the pointer, since a new view may be
        // placed at the address of the freed one.
        EXPECT_EQ(log->filter(QStringLiteral("layout")), QStringList{QStringLiteral("layout %1").arg(int(c.kind))});
        // A holder deletes the children it still has, and the fixture's pointer owns the panel
        // too. Detaching and releasing it here leaves a single delete.
        pane->setParent(nullptr);
        pane.reset();
    }
}

TEST_F(VideoViewControllerTest, NothingReachesThePanelAfterItIsFinalisedOrGone)
{
    make(false);
    ASSERT_TRUE(started());
    client()->deliverTracks({1});
    ASSERT_TRUE(drain());
    VideoTileView* tile = pane->videoGridView()->videoTileViewWithDisplayId(1);
    ASSERT_TRUE(tile);
    log->clear();
    // Queued before the panel goes: dropped.
    client()->deliverFrame(frameOf(Qt::red), 1, 102, 0, 71);
    client()->deliverTracks({1, 2});
    pane->finalizeViewController();
    // The delegate is taken away before the stop, so nothing the client reports while stopping can
    // reach the panel.
    EXPECT_EQ(log->filter(QRegularExpression("^(delegate|stop)")), (QStringList{"delegate none", "stop"}));
    ASSERT_TRUE(drain());
    // The queued list {1, 2} was dropped, so the tracks are still those handled before the panel
    // was finalised.
    EXPECT_TRUE(pane->currentTracks() == QList<qint64>{1});
    EXPECT_FALSE(pane->videoGridView());
    EXPECT_FALSE(log->contains("setHDMode 0"));

    // A panel destroyed with reports still queued: its client's delegate is gone with it.
    const std::shared_ptr<RecordingVideoFactory> factory = video.factory;
    make(false);
    ASSERT_TRUE(started());
    // Shared ownership keeps this client alive after the panel is gone, so its delegate can still
    // be asked for.
    const std::shared_ptr<RecordingVideoClient> second = factory->made.last();
    second->deliverFrame(frameOf(Qt::red), 0, 0, 0, 0);
    pane.reset();
    EXPECT_EQ(second->delegate(), nullptr);
    // Runs the frame that is still queued, which must get by without the destroyed panel.
    EXPECT_TRUE(drain());
}

TEST(VideoFrameImageTest, AFramesImageIsOverItsBytesAndKeepsThemUntilPainted)
{
    QImage image;
    {
        // Bytes are in red, green, blue, alpha order, as the painted colours below confirm. The
        // cast is needed because 0xff does not fit a signed char and braces forbid narrowing.
        const char bytes[] = {0x10, 0x20, 0x30, char(0xff), 0x40, 0x50, 0x60, char(0xff), 0, 0, 0, 0};
        // Two pixels and a row padded to 12 bytes.
        const VideoFrameImage frame{2, 1, 12, QByteArray(bytes, sizeof bytes)};
        image = VideoViewController::imageForFrame(frame);
        // Equal addresses prove that no copy was made, so the image itself has to keep the byte
        // array alive once the frame leaves this block.
        EXPECT_EQ(image.constBits(), reinterpret_cast<const uchar*>(frame.pixels.constData())) << "copied";
    }
    // The frame is gone; the image still paints its bytes (freed bytes would fail under the sanitizers).
    QImage canvas(2, 1, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0x40, 0x50, 0x60));

    // Frames whose bytes cannot hold their size make no image.
    const std::vector<VideoFrameImage> bad = {{2, 2, 8, QByteArray(15, 'x')},
                                              {2, 1, 4, QByteArray(8, 'x')},
                                              {0, 1, 4, QByteArray(4, 'x')},
                                              {1, 1, 4, QByteArray()}};
    for (const VideoFrameImage& frame : bad)
        EXPECT_TRUE(VideoViewController::imageForFrame(frame).isNull())
            << frame.width << "x" << frame.height << " rows of " << frame.bytesPerRow << ", " << frame.pixels.size();
}

} // namespace kivo::test::video_view_controller_test
