// The meeting road end to end, on an X server of its own: the join sheet joins a meeting by its ID
// against the fake REST service; the call manager asks for the audio and the meeting window joins
// the call on the real AudioClient against the fake audio server (DTLS on 127.0.0.1), the
// meeting's, the call's and the roster's channels on the fake push relay, the webcam on the real VideoClient
// against the fake media server (both planes, the "Test Pattern" camera), the shared screen on the
// real ScreenClient against the fake screen relay, and the display-sleep lock on a fake screen
// saver of the private session bus. Another participant's camera is a second VideoClient in a
// child process (one video service per process); the presenter is a second ScreenClient in this
// process sharing the X server's second screen, which shows a known pattern. Leaving ends it all.

#include "tests/app/Meeting/MeetingRoadTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QTimer>

namespace kivo::test::meeting_road_test {

TEST_F(MeetingRoadTest, JoinTheAudioTheRosterAndLeave)
{
    // The join sheet: the meeting's ID goes to the service, the meeting comes back joinable and is
    // joined at once: no join panel, nothing rung; the computer-audio question comes up.
    joinFromTheSheet();
    ASSERT_TRUE(waitUntil([&] { return manager->chooseMeetingAudioWindowController() != nullptr; }, 10s))
        << log.join(", ").toStdString();
    ASSERT_EQ(requests("POST", "/pin_joins").size(), 1);
    EXPECT_EQ(requests("POST", "/pin_joins").first().json.toObject(), (QJsonObject{{"pin", "1234567890"}}));
    EXPECT_FALSE(log.contains("join panel"));
    EXPECT_TRUE(manager->callsThatHaveRung().empty()) << "nothing rung";

    ChooseMeetingAudioWindowController* chooser = manager->chooseMeetingAudioWindowController();
    ASSERT_TRUE(chooser->isVisible());
    EXPECT_FALSE(chooser->isPotsSelected()) << "the computer-audio tab";
    EXPECT_EQ(chooser->enableAudioButton()->text().replace("&&", "&"), QStringLiteral("Use Mic & Speakers"));
    chooser->enableAudioButton()->click();

    // The window shows, announced once, beside the main window's ongoing pane; the call and the
    // meeting subscribe; the display stays awake.
    ASSERT_TRUE(waitUntil([&] { return current() != nullptr; }));
    MeetingWindowController* window = current();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(log.filter("joined notice").size(), 1) << log.join(", ").toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ongoing %1").arg(kMeetingId))) << log.join(", ").toStdString();
    EXPECT_EQ(manager->chooseMeetingAudioWindowController(), nullptr) << "one answer, then the question went";
    ASSERT_TRUE(waitForSubscription("/calls/4711"));
    ASSERT_TRUE(waitForSubscription("/meetings/700"));
    ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() == 1; }));
    EXPECT_TRUE(screenSaver.service.calls.first().startsWith("Inhibit("))
        << screenSaver.service.calls.first().toStdString();

    // The audio: joining, then joined once the fake server's session is up (the window has loaded
    // the meeting in full first).
    ASSERT_TRUE(waitUntil([&] { return window->call() != nullptr; }));
    const std::shared_ptr<Call> call = window->call();
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, 15s)) << "state " << call->state();
    EXPECT_EQ(states.mid(0, 2), (QList<int>{kCallStateJoining, kCallStateJoined}));
    const std::vector<fakes::AuthRecord> auths = audioServer.authMessages(fakes::AuthRequest);
    ASSERT_EQ(auths.size(), 1u);
    EXPECT_EQ(auths[0].callId, quint32(kCallId));
    EXPECT_EQ(auths[0].sessionToken, "relay-cookie-1");
    EXPECT_TRUE(relay.waitForOpen(1)) << "the call's screen-sharing connection";

    // The roster: once the pushed roster is in, it lists the others and its spinner has stopped
    // (the user's own row is present with computer audio).
    RosterViewController* roster = window->findChild<RosterViewController*>();
    ASSERT_NE(roster, nullptr);
    ASSERT_TRUE(pushRoster(2, {{101, "Mira Tessel", "present", {}}, {102, "Ada Park", "present", {}}}));
    ASSERT_TRUE(waitUntil([&] { return call->participationWithProfileId(102) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !roster->isLoadingIndicatorSpinning(); }));
    EXPECT_EQ(child<QLabel>(window, "homeContentLabel")->text(), QStringLiteral("Your Meeting Has Started"));

    // Leave: the channels go, the call leaves, the relay and the audio close, the window goes with
    // its announcement and the display lock; no alert is left behind.
    MeetingControlsViewController* controls = window->findChild<MeetingControlsViewController*>();
    ASSERT_NE(controls, nullptr);
    ASSERT_EQ(controls->endButton()->title(), QStringLiteral("Leave"));
    const QPointer<MeetingWindowController> guard = window;
    controls->endButton()->click();
    EXPECT_EQ(call->state(), kCallStateLeaving) << "hung up, the audio engine finishing";
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(log.filter("closed notice").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !relayChannels().contains("/calls/4711"); }));
    ASSERT_TRUE(waitUntil([&] { return !relayChannels().contains("/meetings/700"); }));
    EXPECT_TRUE(audioServer.waitForAuth(fakes::AuthHangup, 1));
    EXPECT_TRUE(relay.waitForNoneOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    ASSERT_TRUE(waitUntil([&] { return screenSaver.service.calls.size() == 2; }));
    EXPECT_TRUE(screenSaver.service.calls.last().startsWith("UnInhibit("))
        << screenSaver.service.calls.last().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); }, 10s));
    EXPECT_TRUE(queuedAlerts().isEmpty()) << queuedAlerts().join(", ").toStdString();
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible() && qobject_cast<MeetingWindowController*>(widget)) << "a meeting window left";
}

// The host's end button asks how to end: "Leave Meeting" leaves the others in the meeting, "End
// Meeting for All" ends it at the service too; either way the call and the window go.
TEST_F(MeetingRoadTest, TheHostEndsByLeavingOrForAll)
{
    organizer = kUserId;
    struct Case {
        const char* button;
        int index;
        bool ends;
    };
    const Case cases[] = {{"Leave Meeting", 1, false}, {"End Meeting for All", 0, true}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.button);
        const qsizetype hangups = audioServer.authMessages(fakes::AuthHangup).size();
        joinFromTheSheet();
        ASSERT_TRUE(waitUntil([&] { return manager->chooseMeetingAudioWindowController() != nullptr; }, 10s));
        manager->chooseMeetingAudioWindowController()->enableAudioButton()->click();
        ASSERT_TRUE(waitUntil([&] { return current() != nullptr; }));
        MeetingWindowController* window = current();
        ASSERT_TRUE(waitUntil([&] { return window->call() != nullptr; }));
        const std::shared_ptr<Call> call = window->call();
        ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, 15s)) << "state " << call->state();
        const qsizetype before = service().requests().size();

        MeetingControlsViewController* controls = window->findChild<MeetingControlsViewController*>();
        ASSERT_NE(controls, nullptr);
        EXPECT_NE(controls->endButton()->title(), QStringLiteral("Leave"));
        controls->endButton()->click();
        const auto items = ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items.first().alertView->messageText(), QStringLiteral("End Meeting"));
        EXPECT_EQ(items.first().alertView->buttons(), (QStringList{"End Meeting for All", "Leave Meeting", "Cancel"}));
        EXPECT_EQ(call->state(), kCallStateJoined) << "nothing ends before the answer";
        ErrorMessageCoodinator::sharedInstance().alertDidEnd(items.first().alertView,
                                                             AlertFirstButtonReturn + each.index, nullptr);

        EXPECT_EQ(current(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return audioServer.authMessages(fakes::AuthHangup).size() > size_t(hangups); }));
        ASSERT_TRUE(waitUntil([&] { return !Call::activeCall(); }, 10s));
        ASSERT_TRUE(settle());
        QStringList sent;
        for (const FakeRestService::Request& request : service().requests().mid(before))
            if (request.method != "GET")
                sent << request.method + " " + request.path;
        EXPECT_EQ(!sent.filter(QStringLiteral("/meetings/%1").arg(kMeetingId)).isEmpty(), each.ends)
            << sent.join(", ").toStdString();
        EXPECT_TRUE(queuedAlerts().isEmpty()) << queuedAlerts().join(", ").toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(service().reset());
    }
}

// The road's media steps on the joined window. The webcam's start reaches the client through the
// main queue, so every wait here runs the event loop.
TEST_F(MeetingRoadTest, TheWebcamTheOtherCameraAndTheSharedScreen)
{
    const LogCapture logged;
    defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
    joinFromTheSheet();
    ASSERT_TRUE(waitUntil([&] { return current() != nullptr && current()->call() != nullptr; }, 10s));
    MeetingWindowController* window = current();
    const std::shared_ptr<Call> call = window->call();
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, 15s));
    RosterViewController* roster = window->findChild<RosterViewController*>();
    ASSERT_NE(roster, nullptr);

    // The webcam: the client's service starts sending for the call (its id goes to the library,
    // not on the wire: the control URL names the call to the media server); the media server sees
    // the start on the call's control URL with the session cookie, the client asks the call's STUN
    // server, and the camera is sent; the own tile says "Me" and shows the camera's frames.
    auto* webcam = child<HoverButton>(window, "startVideoButton");
    ASSERT_EQ(webcam->title(), QStringLiteral("Start Webcam"));
    webcam->click();
    ASSERT_TRUE(waitForVideoSessions(1)) << "the webcam's start at the media server";
    const std::vector<fakes::ControlUpgrade> upgrades = videoServer.control().upgrades();
    ASSERT_FALSE(upgrades.empty());
    EXPECT_EQ(upgrades[0].path, fakes::FakeControlPlane::kPath);
    EXPECT_NE(upgrades[0].header("cookie").find("_relay_session=relay-cookie-1"), std::string::npos)
        << upgrades[0].header("cookie");
    EXPECT_EQ(logged.count(QStringLiteral("params service_type=5 call_id=%1 ").arg(kCallId).toStdString()), 1)
        << "the sending service of the call";
    EXPECT_EQ(logged.count(" control_url=" + videoServer.controlUrl()), 1);
    EXPECT_EQ(webcam->title(), QStringLiteral("Stop Webcam"));
    auto* videoPane = dynamic_cast<VideoViewController*>(window->videoViewController());
    ASSERT_NE(videoPane, nullptr);
    ASSERT_TRUE(videoPane->videoClient());
    EXPECT_TRUE(waitUntil([&] { return videoServer.media().stunRequests() > 0; }, 30s)) << "the call's STUN server";
    ASSERT_TRUE(waitUntil([&] { return videoPane->isSendingVideo(); }, 30s));
    const int ownSession = videoServer.control().sessions().front();
    ASSERT_TRUE(waitUntil(
        [&] {
            const int mediaSession = videoServer.mediaSession(ownSession);
            const std::vector<uint32_t> ssrcs =
                mediaSession < 0 ? std::vector<uint32_t>() : videoServer.media().simulcastSsrcs(mediaSession);
            return !ssrcs.empty() && videoServer.media().framesSeen(mediaSession, ssrcs.front()) > 0;
        },
        30s))
        << "the camera's frames at the media server";
    VideoTileView* own = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            own = tileShowingFrames(videoPane, true);
            return own != nullptr;
        },
        30s));
    EXPECT_EQ(own->fullNameLabel()->text(), QStringLiteral("Me"));

    // Another participant's camera (a second client in a process of its own): with the two of them
    // in the pushed roster the panel shows tracks 0 and 1 in picture-in-picture, the other's tile
    // shows real frames, and the roster marks the participant's video.
    ChildProcess other({KIVO_VIDEO_CLIENT_PEER, videoServer.controlUrl(), videoServer.stunUrl(), "token-other"});
    ASSERT_TRUE(other.started());
    // Its log goes to the pipe as well: the pipe is read all along, so the other never stops on it.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&other] { other.readAvailable(); });
    reader.start(20);
    ASSERT_TRUE(waitUntil([&] { return other.output().find("state connected 0") != std::string::npos; }, 30s))
        << other.output();
    ASSERT_TRUE(waitForVideoSessions(2));
    const int otherSession = videoServer.control().sessions().at(1);
    // The server numbers the other's streams (and names its profile) once it has answered it.
    qint64 otherProfile = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streams = videoServer.control().sendStreams();
            const auto found = streams.find(otherSession);
            otherProfile = found == streams.end() || found->second.empty() ? 0 : found->second.front().profile_id();
            return otherProfile != 0;
        },
        30s));
    ASSERT_TRUE(
        pushRoster(3, {{101, "Mira Tessel", "present", {}}, {otherProfile, "Ines Varga", "present", "present"}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return videoPane->currentTracks() == QList<qint64>({0, 1});
        },
        30s))
        << "tracks " << QStringList(trackTexts(videoPane->currentTracks())).join(",").toStdString();
    ASSERT_TRUE(waitUntil([&] { return videoPane->isShowingPIPLayout(); }));
    VideoTileView* remote = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            remote = tileShowingFrames(videoPane, false);
            return remote != nullptr;
        },
        30s));
    ASSERT_TRUE(remote->profile());
    EXPECT_EQ(remote->profile()->modelId().value_or(0), otherProfile);
    EXPECT_TRUE(waitUntil([&] { return rosterShowsVideoFor(roster, otherProfile); }));

    // Ada presents: the pushed roster names her presenting; the shared screen opens with her name and
    // the notice, the screen client asks the relay to view, the spinner turns until the first
    // frame, and the frame fitted to the view shows the presenter's pattern; the video tiles make
    // room above it, none larger than 160 × 120.
    PatternScreen pattern;
    ASSERT_TRUE(pattern.show()) << "the pattern on the second X screen";
    ScreenClient::installDisplay(PatternScreen::displayName());
    auto presenterEvents = std::make_shared<PresenterEvents>();
    const std::shared_ptr<ScreenClient> presenter =
        ScreenClient::create(QString::fromStdString(relay.url("/desktop/presenter/4711")), QStringLiteral("token-ada"),
                             102, QStringLiteral("Ada Park"), nullptr);
    presenter->setDelegate(presenterEvents);
    ASSERT_TRUE(presenter->open());
    ASSERT_TRUE(relay.waitForOpen(2));
    ASSERT_TRUE(pushRoster(4,
                           {{101, "Mira Tessel", "present", {}},
                            {102, "Ada Park", "present", {}, "presenting"},
                            {otherProfile, "Ines Varga", "present", "present"}}));
    ASSERT_TRUE(waitUntil([&] { return window->screenViewController() != nullptr; }));
    auto* screenPane = dynamic_cast<ScreenViewController*>(window->screenViewController());
    ASSERT_NE(screenPane, nullptr);
    EXPECT_EQ(screenPane->viewTitle(), QStringLiteral("Screen Share - Ada Park"));
    EXPECT_TRUE(waitUntil([&] { return desktop.texts().contains("Road Standup | Ada Park - Sharing Screen"); }))
        << desktop.texts().join(", ").toStdString();
    EXPECT_TRUE(screenPane->isLoading()) << "the spinner until the first frame";
    const int viewer = viewingConnection();
    ASSERT_GT(viewer, 0) << "the relay's view";

    const screen_client_source_s source = pattern.source();
    presenter->startSharingWithSource(&source);
    ASSERT_TRUE(waitUntil([&] { return presenterEvents->sharing; }, 15s));
    ASSERT_TRUE(waitUntil([&] { return !screenPane->isLoading(); }, 30s)) << "the first frame ends the spinner";
    ASSERT_TRUE(screenPane->isScaleToFitMode());
    ASSERT_TRUE(waitUntil([&] { return patternShownIn(screenPane->screenView(), pattern); }, 30s))
        << "the shared pattern in the fitted frame";
    ASSERT_TRUE(waitUntil([&] {
        for (VideoTileView* tile : tiles(videoPane))
            if (tile->isVisible() && (tile->width() > 160 || tile->height() > 120))
                return false;
        return !tiles(videoPane).isEmpty();
    }));
    for (VideoTileView* tile : tiles(videoPane)) {
        if (tile->isVisible()) {
            EXPECT_LE(tile->mapTo(window, QPoint(0, tile->height())).y(),
                      screenPane->screenView()->mapTo(window, QPoint(0, 0)).y() + 1)
                << "a tile above the shared screen";
        }
    }

    const int viewerConnection = viewer;
    window->leaveMeeting();
    EXPECT_TRUE(waitUntil([&] { return !videoServer.control().received(SignalFrame::Leave, ownSession).empty(); }, 15s))
        << "the video leave at the media server";
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<int> open = relay.openConnections();
        return std::find(open.begin(), open.end(), viewerConnection) == open.end();
    }));
    presenter->unshare();
    presenter->close();
    other.send("stop\n");
    EXPECT_EQ(other.waitForExit(20s), 0) << other.output();
}

} // namespace kivo::test::meeting_road_test
