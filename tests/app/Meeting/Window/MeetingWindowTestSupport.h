#pragma once

// What the meeting window's tests share: the fake REST service, the call media doubles installed
// and the call's class set up with them, a signed-in user (or a guest), a call manager over a
// settings file of the test's own whose meeting windows are the real ones over an environment that
// writes what the window asks of the program into one log, a main window of the test's own, and
// the alerts queued for a window.

#include "app/Calls/ConferenceCallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/PrivilegedHelper.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioDevice.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/CallMediaDoubles.h"

#include <QJsonDocument>
#include <QMainWindow>
#include <QTemporaryDir>

namespace kivo::test::meeting_window_test_support {

inline constexpr qint64 kUserId = 101;

// The runner of the sound-service restart: writes down what it is asked to run.
class RecordingProcessRunner : public ProcessRunner {
public:
    QStringList commands;
    int run(const QString& program, const QStringList& arguments) override
    {
        commands << (QStringList{program} + arguments).join(' ');
        return 0;
    }
};

// A meeting of the service with its call on an audio host, the user's participation present.
inline QJsonObject meetingJson(qint64 meetingId = 700, qint64 callId = 4711)
{
    return QJsonDocument::fromJson(QStringLiteral(R"({
        "id": %1, "klass": "Meeting", "summary": "Demo Standup", "channel": "/meetings/%1",
        "passcode": "1234567890", "meeting_id_for_display": "1234567890",
        "call": {"id": %2, "uuid": "call-%2", "lock_version": 1, "channel": "/calls/%2",
                 "host": "audio3.kivo.example:5000", "media_host": "media7.kivo.example:5200",
                 "desktop_strova_url": "wss://screen.kivo.example/desktop",
                 "participations": [
                     {"id": 1, "status": "present", "passcode": "5550001111",
                      "profile": {"id": 101, "full_name": "Mira Tessel"}},
                     {"id": 2, "status": "present", "profile": {"id": 102, "full_name": "Ada Park"}}]}})")
                                       .arg(meetingId)
                                       .arg(callId)
                                       .toUtf8())
        .object();
}

class MeetingWindowTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(folder.isValid());
        DravoModel::setCurrentSessionCookie(QStringLiteral("relay-cookie-1"));
        ASSERT_TRUE(Call::init());
        media.audio->log.clear();
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        ConferenceCallManager::Environment managerEnvironment;
        managerEnvironment.showMeetingOngoingView = [](const std::shared_ptr<Meeting>&) {};
        managerEnvironment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        managerEnvironment.referenceFrame = [] { return QRect(0, 0, 800, 600); };
        manager = std::make_unique<ConferenceCallManager>(*defaults, managerEnvironment);
        manager->setJoinPanelFactory([this](ConferenceCallManager& made, const std::shared_ptr<Meeting>& meeting) {
            auto panel = std::make_shared<calls_test_support::RecordingJoinPanel>(log, made, meeting);
            panels.push_back(panel);
            return panel;
        });
        manager->setMeetingWindowFactory(MeetingWindowController::factory(environment()));
        closedObserver = NotificationCenter::defaultCenter().addObserverForName(
            QLatin1String(kKivoMeetingWindowClosedNotification), nullptr, nullptr,
            [this](const Notification&) { log << QStringLiteral("closed notice"); });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(closedObserver);
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&mainWindow);
        if (MeetingWindowController* window = current())
            ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
        manager->setMeetingWindowController(nullptr);
        // The windows the manager let go of go before it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.reset();
        Call::setActiveCall(nullptr);
        spinFor(std::chrono::milliseconds(20));
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    MeetingWindowController::Environment environment()
    {
        MeetingWindowController::Environment e;
        e.mainWindow = [this] { return &mainWindow; };
        e.lastEndedMeeting = [this] { return lastEnded; };
        e.setLastEndedMeeting = [this](const std::shared_ptr<Meeting>& meeting) { lastEnded = meeting; };
        e.reloadMainWindow = [this] { log << QStringLiteral("main reloaded"); };
        e.updateChatRoomSettings = [this](const std::shared_ptr<ChatRoom>&) { log << QStringLiteral("room settings"); };
        e.showFeedbackForCall = [this](const std::shared_ptr<Call>& call) {
            log << QStringLiteral("feedback %1").arg(call && call->modelId() ? *call->modelId() : 0);
        };
        e.showSignInWindow = [this] { log << QStringLiteral("sign-in window"); };
        e.logoutAnonymousSession = [this] { log << QStringLiteral("guest logout"); };
        e.openURL = [this](const QString& url) { log << "open " + url; };
        e.presentMutedNotification = [this](const QString& title, const QString& subtitle) {
            log << QStringLiteral("muted notification %1 / %2").arg(title, subtitle);
        };
        e.dismissMutedNotification = [] {};
        e.processRunner = runner;
        e.audioDevices = [this] { return devices; };
        e.savedInputDeviceId = [this] { return savedInput; };
        e.savedOutputDeviceId = [this] { return savedOutput; };
        e.hasInputAndOutputDevice = [this] { return hasDevices; };
        e.useAudioDevice = [this](const std::optional<AudioDevice>& device) {
            log << "use device " + (device ? device->identifier() : QStringLiteral("none"));
        };
        // The floating controls' timer waits for the test.
        e.controlsClock = controlsClock;
        // The lock of the display goes to the private session bus only.
        e.systemBus = QDBusConnection(QStringLiteral("kivo-no-system-bus"));
        return e;
    }

    void signInAsGuest()
    {
        auto guest = std::make_shared<AnonymousProfile>();
        guest->setModelId(kUserId);
        Session::setCurrentSession(guest);
    }

    std::shared_ptr<Meeting> meeting(qint64 meetingId = 700, qint64 callId = 4711)
    {
        return std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(meetingJson(meetingId, callId)));
    }

    // Joins `joined` with computer audio through the manager; the window made for it. Unless told
    // that nothing joins, waits for the session start (which may wait behind the stop of the call
    // before), so that no session work of the test is left for the next one.
    MeetingWindowController* join(const std::shared_ptr<Meeting>& joined, bool starts = true)
    {
        defaults->setBool(true, QLatin1String(kUserAlwaysUseAudioValueKey));
        const qsizetype before = media.audio->starts.size();
        manager->joinCallForMeeting(joined);
        if (starts) {
            EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        }
        return current();
    }
    // A window made without the manager; waits for its session start as join() does.
    std::unique_ptr<MeetingWindowController> makeWindow(const std::shared_ptr<Meeting>& joined, bool audio)
    {
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, joined, audio, MeetingWindow::Callbacks{},
                                                                environment());
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        return window;
    }
    MeetingWindowController* current() const { return MeetingWindowController::current(*manager); }

    // The texts of the alerts queued for `window`: "message | informative | button, button".
    static QStringList alertsFor(QObject* window)
    {
        QStringList texts;
        for (const ErrorMessageCoodinator::AlertViewItem& item :
             ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window))
            texts << QStringLiteral("%1 | %2 | %3")
                         .arg(item.alertView->messageText(), item.alertView->informativeText(),
                              item.alertView->buttons().join(", "));
        return texts;
    }
    // Ends the newest alert queued for `window` with its button `index` (0 the first).
    static bool answer(QObject* window, int index)
    {
        const auto items = ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(window);
        if (items.isEmpty())
            return false;
        ErrorMessageCoodinator::sharedInstance().alertDidEnd(items.last().alertView, AlertFirstButtonReturn + index,
                                                             nullptr);
        return true;
    }

    QTemporaryDir folder;
    ScopedCallMedia media;
    ScopedCurrentProfile signedIn{signedInProfile(kUserId, "Mira Tessel", {})};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    QMainWindow mainWindow;
    std::shared_ptr<Meeting> lastEnded;
    QStringList log;
    std::vector<std::shared_ptr<calls_test_support::RecordingJoinPanel>> panels;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    QList<AudioDevice> devices;
    std::optional<QString> savedInput;
    std::optional<QString> savedOutput;
    bool hasDevices = true;
    ObserverToken closedObserver;
    std::shared_ptr<ManualClock> controlsClock = std::make_shared<ManualClock>();
};

} // namespace kivo::test::meeting_window_test_support
