#pragma once

// What the meeting road's test and its benchmark share: the loopback fakes (REST service, push
// relay, audio server, both planes of the media server, screen relay, screen saver and
// notification service on the private bus), the real AudioClient, VideoClient and ScreenClient
// installed as the application installs them, a call manager and meeting windows of the test's
// own over a settings file of its own, the join from the join sheet, pushed copies of the call,
// and what the road looks at in the window (tiles with frames, the roster's video mark, the shared
// pattern as painted). The presenter's screen is the X server's second screen, covered with a
// pattern of four colours; the server must have one (xvfb-run -s "-screen 0 … -screen 1 …").
//
// Main thread only, like the windows; the fakes run threads of their own.

// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword.
#pragma push_macro("emit")
#undef emit
#include "media/audio_client/device/snd_fake_backend.h"
#pragma pop_macro("emit")
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/media_stream.h"

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/Sheets/JoinMeetingWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Media/CallAudioClientAdapter.h"
#include "app/Media/CallScreenClientAdapter.h"
#include "app/Media/VideoClientAdapter.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/ConferenceRosterTableView.h"
#include "app/Meeting/Roster/RosterViewController.h"
#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/NotificationManager.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/screen_client/client/ScreenClient.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopNotifications.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/media_server/FakeVideoServer.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/FakeScreenSaver.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>

namespace kivo::test::meeting_road_test {

using namespace std::chrono_literals;

constexpr qint64 kMeetingId = 700;
constexpr qint64 kCallId = 4711;
constexpr qint64 kUserId = 101;

// One row of a pushed roster: the profile, its name, the status, and the video and
// shared-screen indicators when set.
struct Person {
    qint64 profileId;
    const char* name;
    const char* status;
    const char* video = nullptr;
    const char* screen = nullptr;
};

// The program's way to the desktop notifications, without the tray fallback.
class DesktopBridge : public NotificationBridge {
public:
    void post(const QString& title, const QString& description, const QString&, const QVariantMap& context) override
    {
        m_notifications.notify(title, description, context);
    }

private:
    DesktopNotifications m_notifications;
};

// The presenter's ScreenClient events that the road waits for.
struct PresenterEvents : ScreenClientDelegate {
    bool open = false;
    bool sharing = false;
    void didReceiveFrame(ScreenClient*, int, int, const QByteArray&) override { }
    void screenClientDidOpen(ScreenClient*) override { open = true; }
    void screenClientDidStartSharing(ScreenClient*) override { sharing = true; }
    void screenClientDidStopSharing(ScreenClient*) override { sharing = false; }
};

// The presenter's screen: the X server's second screen, covered by a window of four coloured
// quarters (the server paints the backgrounds itself). Only the presenter's capture uses it.
class PatternScreen {
public:
    static constexpr uint32_t kColours[4] = {0xd02020, 0x20c040, 0x2040e0, 0xf0e020};

    ~PatternScreen()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    // The display name of the second screen (":N.1" of the test's server).
    static QString displayName()
    {
        QString name = qEnvironmentVariable("DISPLAY");
        const qsizetype dot = name.lastIndexOf('.');
        if (dot > name.lastIndexOf(':'))
            name.truncate(dot);
        return name + QStringLiteral(".1");
    }
    bool show()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(displayName().toLocal8Bit().constData(), &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        const xcb_screen_t* screen = it.data;
        m_size = QSize(screen->width_in_pixels, screen->height_in_pixels);
        const xcb_window_t cover = xcb_generate_id(m_connection);
        const uint32_t coverValues[] = {screen->black_pixel, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, uint16_t(m_size.width()),
                          uint16_t(m_size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, coverValues);
        for (int quarter = 0; quarter < 4; ++quarter) {
            const QRect area = quarterRect(quarter);
            const xcb_window_t part = xcb_generate_id(m_connection);
            const uint32_t values[] = {kColours[quarter]};
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, part, cover, int16_t(area.x()), int16_t(area.y()),
                              uint16_t(area.width()), uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL, values);
            xcb_map_window(m_connection, part);
        }
        xcb_map_window(m_connection, cover);
        xcb_aux_sync();
        return true;
    }
    // The whole second screen as a share source.
    screen_client_source_s source() const
    {
        screen_client_source_s source{};
        source.id = 1;
        source.top = 0;
        source.left = 0;
        source.bottom = m_size.height();
        source.right = m_size.width();
        source.type = SCREEN_CLIENT_SOURCE_SCREEN;
        source.capture_scale = 1.0f;
        return source;
    }
    QSize size() const { return m_size; }
    QRect quarterRect(int quarter) const
    {
        const int w = m_size.width() / 2;
        const int h = m_size.height() / 2;
        return QRect((quarter % 2) * w, (quarter / 2) * h, w, h);
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection = nullptr;
    QSize m_size;
};

// Whether two colours are within the codec's loss of each other.
inline bool near(QRgb seen, uint32_t expected)
{
    return std::abs(qRed(seen) - int((expected >> 16) & 0xff)) <= 48
        && std::abs(qGreen(seen) - int((expected >> 8) & 0xff)) <= 48
        && std::abs(qBlue(seen) - int(expected & 0xff)) <= 48;
}

class MeetingRoadTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(screenSaver.registered);
        ASSERT_TRUE(desktop.registered);
        NotificationManager::setSharedInstance(&notifications);

        // The audio: the real AudioClient on the scripted sound server, against the fake server.
        ASSERT_TRUE(audioServer.start());
        audioServer.setAuthAnswers({fakes::AuthAnswer{}});
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile),
              QString::fromStdString(audioServer.caFile())}});
        settings->setAudioHost(QStringLiteral("localhost"));
        settings->setAudioBasePort(audioServer.basePort());
        sound->add_default_pair("spk", "mic");
        ASSERT_EQ(sound->start_paced(), SND_OK);
        ASSERT_TRUE(AudioClient::installSoundServer(sound));
        parts = {snd_front_end(), &media_stream_client_ops, &audio_cues_client_ops};
        audio = AudioClient::create(&parts);
        ASSERT_TRUE(CallAudioClientAdapter::install(audio));

        // The shared screen: the real ScreenClient against the fake relay.
        ASSERT_TRUE(relay.start());
        CallScreenClientAdapter::install();
        ASSERT_TRUE(Call::init());

        // The webcam: the real VideoClient against the fake media server, gathering on loopback.
        ASSERT_TRUE(videoServer.start());
        video::VideoClient::useInterface(nullptr);
        ASSERT_NO_THROW(video::VideoClient::globalInitialize());
        CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory([](int fileMedia) {
            auto factory = webrtc::CreatePeerConnectionFactory(fileMedia);
            if (factory)
                factory->SetOptions({{"127.0.0.1"}});
            return factory;
        }));
        VideoClientAdapter::install();

        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        ConferenceCallManager::Environment managerEnvironment;
        managerEnvironment.showMeetingOngoingView = [this](const std::shared_ptr<Meeting>& meeting) {
            log << QStringLiteral("ongoing %1").arg(meeting && meeting->modelId() ? *meeting->modelId() : 0);
        };
        managerEnvironment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        managerEnvironment.referenceFrame = [] { return QRect(0, 0, 1280, 800); };
        manager = std::make_unique<ConferenceCallManager>(*defaults, managerEnvironment);
        manager->setJoinPanelFactory([this](ConferenceCallManager&, const std::shared_ptr<Meeting>&) {
            log << QStringLiteral("join panel");
            return std::shared_ptr<JoinPanel>();
        });
        manager->setMeetingWindowFactory(MeetingWindowController::factory(windowEnvironment()));
        closedObserver = NotificationCenter::defaultCenter().addObserverForName(
            QLatin1String(kKivoMeetingWindowClosedNotification), nullptr, nullptr,
            [this](const Notification&) { log << QStringLiteral("closed notice"); });
        joinedObserver = NotificationCenter::defaultCenter().addObserverForName(
            QLatin1String(kMeetingJoinedNotification), nullptr, nullptr,
            [this](const Notification&) { log << QStringLiteral("joined notice"); });
        stateObserver = NotificationCenter::defaultCenter().addObserverForName(
            ActiveCallStateChangedNotification, nullptr, nullptr,
            [this](const Notification& posted) { states << Call::stateWithNotification(posted); });

        mainWindow.resize(900, 600);
        mainWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    }

    void TearDown() override
    {
        NotificationManager::setSharedInstance(nullptr);
        ScreenClient::installDisplay(QString());
        NotificationCenter::defaultCenter().removeObserver(closedObserver);
        NotificationCenter::defaultCenter().removeObserver(joinedObserver);
        NotificationCenter::defaultCenter().removeObserver(stateObserver);
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&mainWindow);
        if (MeetingWindowController* window = current()) {
            ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
            window->leaveMeeting();
        }
        if (manager)
            manager->setMeetingWindowController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.reset();
        if (const std::shared_ptr<Call> active = Call::activeCall())
            active->hangup();
        // The pane's stop is queued on the main queue by the hang-up: a mark queued behind it (and
        // one behind anything that queues in turn) has run once it has.
        bool drained = false;
        DispatchQueue::main()->async([&drained] { DispatchQueue::main()->async([&drained] { drained = true; }); });
        EXPECT_TRUE(waitUntil([&] { return drained; }, 10s)) << "the main queue did not drain";
        MeetingVideoClient::installFactory(nullptr);
        EXPECT_TRUE(VideoClientAdapter::waitForStops(15s));
        CallFixture::TearDown();
        CallAudioClient::setSharedInstance(media.audio);
        if (audio) {
            audio->setDelegate(nullptr);
            audio->stopSession();
            audio.reset();
        }
        AudioClient::uninstallSoundServer();
        sound->stop_paced();
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString()}});
        CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory());
        videoServer.stop();
        relay.stop();
        audioServer.stop();
    }

    MeetingWindowController::Environment windowEnvironment()
    {
        MeetingWindowController::Environment e;
        e.mainWindow = [this] { return &mainWindow; };
        e.lastEndedMeeting = [this] { return lastEnded; };
        e.setLastEndedMeeting = [this](const std::shared_ptr<Meeting>& meeting) { lastEnded = meeting; };
        e.reloadMainWindow = [] {};
        e.updateChatRoomSettings = [](const std::shared_ptr<ChatRoom>&) {};
        e.showFeedbackForCall = [this](const std::shared_ptr<Call>&) { log << QStringLiteral("feedback"); };
        e.showSignInWindow = [this] { log << QStringLiteral("sign-in window"); };
        e.logoutAnonymousSession = [] {};
        e.openURL = [this](const QString& url) { log << "open " + url; };
        e.presentMutedNotification = [](const QString&, const QString&) {};
        e.dismissMutedNotification = [] {};
        e.audioDevices = [] { return QList<AudioDevice>(); };
        e.savedInputDeviceId = [] { return std::optional<QString>(); };
        e.savedOutputDeviceId = [] { return std::optional<QString>(); };
        e.hasInputAndOutputDevice = [] { return true; };
        e.useAudioDevice = [](const std::optional<AudioDevice>&) {};
        // The lock of the display goes to the private session bus only.
        e.systemBus = QDBusConnection(QStringLiteral("kivo-no-system-bus"));
        return e;
    }

    // The meeting as the service answers a join by its ID: its call on the audio host (replaced
    // by the local server), the media server's control and STUN URLs, and the screen relay.
    QJsonObject meetingJson() const
    {
        QJsonObject call = QJsonDocument::fromJson(R"({
            "id": 4711, "uuid": "call-4711", "lock_version": 1, "channel": "/calls/4711",
            "roster_channel": "/rosters/4711", "host": "audio3.kivo.example:5000", "media_host": "media7.kivo.example:5200",
            "participations": [
                {"id": 1, "status": "invited", "profile": {"id": 101, "full_name": "Mira Tessel"}},
                {"id": 2, "status": "present", "profile": {"id": 102, "full_name": "Ada Park"}}]})")
                               .object();
        call.insert("control_url", QString::fromStdString(videoServer.controlUrl()));
        call.insert("stun_server_url", QString::fromStdString(videoServer.stunUrl()));
        call.insert("desktop_strova_url", QString::fromStdString(relay.url("/desktop/presenter/4711")));
        return {{"id", kMeetingId},
                {"klass", "Meeting"},
                {"joinable?", true},
                {"summary", "Road Standup"},
                {"channel", "/meetings/700"},
                {"passcode", "1234567890"},
                {"meeting_id_for_display", "1234567890"},
                {"organizer", QJsonObject{{"id", organizer}}},
                {"call", call}};
    }

    // Opens the join sheet on the main window, types the meeting's ID and clicks Join (running
    // `beforeClick` first).
    void joinFromTheSheet(const std::function<void()>& beforeClick = {})
    {
        ASSERT_TRUE(service().addRoute("GET", "/upcoming_meetings", FakeRestService::Response::json(QJsonArray())));
        ASSERT_TRUE(service().addRoute("GET", "/meetings/700", FakeRestService::Response::json(meetingJson())));
        ASSERT_TRUE(service().addRoute("POST", "/pin_joins",
                                       FakeRestService::Response::json(QJsonObject{{"meeting", meetingJson()}}, 201)));
        auto* sheet =
            new JoinMeetingWindowController([this](const std::shared_ptr<Meeting>& meeting, bool force, bool skip) {
                manager->presentJoinPanelForMeeting(meeting, force, skip);
            });
        WindowSheets::beginSheet(sheet, &mainWindow, [sheet](int) { sheet->deleteLater(); });
        ASSERT_TRUE(waitMovingRetryClock([sheet] { return !sheet->isLoading(); }));
        QTest::keyClicks(sheet->meetingsPINField(), "1234 56 7890");
        if (beforeClick)
            beforeClick();
        sheet->joinButton()->click();
    }

    QList<FakeRestService::Request> requests(const QString& method, const QString& path)
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path == path)
                found << request;
        return found;
    }

    // Pushes the call's roster with these people (in order) over the relay, until the relay has
    // the call's subscription to the roster's channel.
    bool pushRoster(int revision, const std::vector<Person>& people)
    {
        QJsonArray participants;
        int id = 0;
        for (const Person& person : people) {
            QJsonObject participant{{"id", ++id},
                                    {"participant_id", person.profileId},
                                    {"full_name", person.name},
                                    {"status", person.status}};
            if (person.video)
                participant.insert("video_indicator", person.video);
            if (person.screen)
                participant.insert("shared_screen_indicator", person.screen);
            participants.append(participant);
        }
        const QJsonObject record{{"revision", revision}, {"participants", participants}};
        const QJsonObject message{{"type", "update"}, {"klass", "Roster"}, {"record", record}};
        return waitUntil([&] { return s_relay->push("/rosters/4711", message) == 1; }, 10s);
    }

    // Waits, with the event loop running (the window's work arrives on the main queue), until the
    // media server's control plane has `count` sessions.
    bool waitForVideoSessions(size_t count)
    {
        return waitUntil([&] { return videoServer.control().sessions().size() >= count; }, 30s);
    }

    template <class T>
    static T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QList<VideoTileView*> tiles(VideoViewController* pane)
    {
        VideoGridView* grid = pane ? pane->videoGridView() : nullptr;
        return grid ? grid->videoViews() : QList<VideoTileView*>();
    }
    // A tile of the user (own) or of someone else showing a camera frame, not the placeholder.
    static VideoTileView* tileShowingFrames(VideoViewController* pane, bool own)
    {
        for (VideoTileView* tile : tiles(pane)) {
            if (tile->isNotCurrentUser() == own || !tile->profile())
                continue;
            const QImage frame = tile->videoImageView()->heldImage();
            if (!frame.isNull() && frame.width() >= 16 && !tile->videoImageView()->isHidden())
                return tile;
        }
        return nullptr;
    }
    static QStringList trackTexts(const QList<qint64>& tracks)
    {
        QStringList texts;
        for (qint64 track : tracks)
            texts << QString::number(track);
        return texts;
    }
    static bool rosterShowsVideoFor(RosterViewController* roster, qint64 profileId)
    {
        for (ConferenceRosterTableCellView* cell : roster->tableView()->visibleCells()) {
            const auto& participation = cell->participation();
            const auto profile = participation ? participation->profile() : nullptr;
            if (profile && profile->modelId() == profileId && cell->videoIndicator().visible)
                return true;
        }
        return false;
    }
    // The relay connection that asked to view (8): the window's screen-sharing client.
    int viewingConnection() const
    {
        int viewer = 0;
        waitUntil([&] {
            for (int connection : relay.openConnections())
                if (!relay.received(connection, 8).empty())
                    viewer = connection;
            return viewer != 0;
        });
        return viewer;
    }
    // Whether the view, as painted, shows the pattern fitted into it: each quarter's centre in its
    // colour.
    static bool patternShownIn(ScreenView* view, const PatternScreen& pattern)
    {
        if (view->image().size() != pattern.size())
            return false;
        const QImage painted = view->grab().toImage();
        const QSizeF fitted = ScreenView::scaledSize(QSizeF(pattern.size()), QSizeF(view->size()));
        const QPointF origin = ScreenView::scaledPosition(QSizeF(pattern.size()), QSizeF(view->size()));
        const double scale = fitted.width() / pattern.size().width();
        const double ratio = painted.width() / double(std::max(1, view->width()));
        for (int quarter = 0; quarter < 4; ++quarter) {
            const QPointF centre = QRectF(pattern.quarterRect(quarter)).center();
            const QPoint at = ((origin + centre * scale) * ratio).toPoint();
            if (!painted.rect().contains(at) || !near(painted.pixel(at), PatternScreen::kColours[quarter]))
                return false;
        }
        return true;
    }

    MeetingWindowController* current() const { return manager ? MeetingWindowController::current(*manager) : nullptr; }

    static QStringList queuedAlerts()
    {
        QStringList texts;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            texts << item.alertView->messageText();
        return texts;
    }

    qint64 organizer = 999;
    // The user of the road has the pushed roster.
    ScopedCurrentProfile rosterUser{
        signedInProfile(kUserId, "Mira Tessel", {"vqe_audio_feature", "rostering_feature"})};
    QTemporaryDir folder;
    ScopedInhibitService screenSaver{false};
    FakeNotifications desktop;
    NotificationManagerHost notificationHost;
    NotificationManager notifications{notificationHost, std::make_shared<DesktopBridge>(),
                                      [](const QString&, double) { return true; }};
    fakes::FakeAudioServer audioServer;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    audio_client_parts parts{};
    std::shared_ptr<AudioClient> audio;
    fakes::FakeScreenRelay relay;
    ScopedEnvironment testMedia{"KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1"};
    fakes::FakeVideoServer videoServer;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    QMainWindow mainWindow;
    std::shared_ptr<Meeting> lastEnded;
    QStringList log;
    QList<int> states;
    ObserverToken closedObserver;
    ObserverToken joinedObserver;
    ObserverToken stateObserver;
};

} // namespace kivo::test::meeting_road_test
