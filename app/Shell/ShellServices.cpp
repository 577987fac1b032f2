/*
 * Connects the shell's services to the desktop host, the application delegate and the login
 * manager, and opens the feedback, about, diagnostic and update windows. The constructor builds
 * the notification host first, which makes the process-wide NotificationManager, and then
 * registers handlers; sign-in events reach the manager and the diagnostics through them. Many
 * handlers capture this, so the destructor takes back menu, login and diagnostics registrations
 * before the members go. Some windows are owned and reused, while others delete themselves on
 * close and are watched through pointers that then become null.
 */
#include "app/Shell/ShellServices.h"

#include "app/MainWindow/CallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/Shell/AboutWindowController.h"
#include "app/Shell/FeedbackWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoDiagnostics.h"
#include "app/Shell/KivoUpdateRestartWindowController.h"
#include "app/Shell/NetworkDiagnosticWindowController.h"
#include "app/Shell/NotificationManager.h"
#include "app/Shell/ProgramData.h"
#include "app/Shell/UpdateWatcher.h"
#include "app/SignIn/LoginManager.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Services/KivoLoginManager.h"
#include "platform/Log.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/EventSound.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QProcess>
#include <QSystemTrayIcon>

namespace kivo {

namespace {

// The bus of the desktop's notification service: the session bus, unless
// "KIVO_NOTIFICATION_BUS_ADDRESS" names another (the demo runs the program on a private bus for its
// throwaway keyring and shows the notifications on the desktop's own bus; nothing else goes there).
QDBusConnection notificationBus()
{
    const QString address = qEnvironmentVariable("KIVO_NOTIFICATION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("kivo-notifications"));
}

// Desktop notifications, with the tray icon's message when no notification service answers.
class DesktopNotificationBridge : public NotificationBridge {
public:
    // Takes a reference to the host's manager pointer, not the pointer's value, because the bridge
    // is built before the manager exists. Each click reads the value current at that time, and a
    // null one drops the click. The pointer itself must outlive the bridge.
    explicit DesktopNotificationBridge(NotificationManager*& manager) : m_notifications(notificationBus())
    {
        m_notifications.setApplicationName(QStringLiteral("Kivo"));
        m_notifications.activated = [&manager](const QVariantMap& context) {
            if (manager)
                manager->notificationClicked(context);
        };
        m_notifications.undelivered = [this, &manager](const QString& title, const QString& body,
                                                       const QVariantMap& context) {
            // Without a tray there is no second fallback, and the notification is dropped.
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                return;
            // The tray icon appears at the first undelivered notification and is then kept for
            // later ones.
            if (!m_tray) {
                m_tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
                m_tray->show();
            }
            // Drops the click connection of the previous message. Without this, after messages A
            // and B one click would report both contexts; now it reports only B's.
            m_tray->disconnect();
            QObject::connect(m_tray.get(), &QSystemTrayIcon::messageClicked, [&manager, context] {
                if (manager)
                    manager->notificationClicked(context);
            });
            m_tray->showMessage(title, body);
        };
    }
    // The notification's kind is not passed on; the desktop service gets title, text and context.
    void post(const QString& title, const QString& description, const QString&, const QVariantMap& context) override
    {
        m_notifications.notify(title, description, context);
    }

private:
    DesktopNotifications m_notifications;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

// Answers null without a main window controller, and also when its navigator is missing or of
// another class, so callers test the result.
NavigatorViewController* navigatorOf(const KivoDesktopHost& host)
{
    const MainWindowController* main = host.mainWindowController();
    return main ? dynamic_cast<NavigatorViewController*>(main->navigator()) : nullptr;
}

} // namespace

// Answers the manager's questions from the real windows and carries out its requests. It owns the
// manager and the bridge, and the order of its fields matters: m_manager comes before m_bridge,
// which refers to it, and m_managerOwner comes last, so the manager is destroyed first, while the
// sound and the bridge it uses still exist.
class ShellServices::NotificationHost : public NotificationManagerHost {
public:
    NotificationHost(KivoDesktopHost& host, KivoAppDelegate& delegate)
        : m_host(host), m_delegate(delegate), m_bridge(std::make_shared<DesktopNotificationBridge>(m_manager)),
          m_managerOwner(std::make_unique<NotificationManager>(
              *this, m_bridge, [this](const QString& name, double volume) { return playSound(name, volume); }))
    {
        m_manager = m_managerOwner.get();
        NotificationManager::setSharedInstance(m_manager);
        // The manager is the connection's context object, so the connection ends when the manager
        // is destroyed.
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, m_manager,
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 m_manager->applicationDidBecomeActive();
                         });
    }
    ~NotificationHost() override
    {
        NotificationManager::setSharedInstance(nullptr);
        // The bridge reads this pointer, so a click that arrives during the teardown is ignored.
        m_manager = nullptr;
    }

    // Empty until setScreenSharingQuery is called; isSharingScreen() answers false meanwhile.
    std::function<bool()> screenSharing;

    bool isApplicationActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
    bool isMainWindowMain() const override
    {
        const QWidget* main = m_host.mainWindow();
        // Compares with the active window itself, so with the about window in front this is false
        // and a message for the conversation on screen is still posted.
        return main && QApplication::activeWindow() == main;
    }
    std::shared_ptr<AbstractTextConversation> activeConversation() const override
    {
        const MainWindowController* main = m_host.mainWindowController();
        return main && main->navigator() ? main->navigator()->activeConversation() : nullptr;
    }
    bool isCallInProgress() const override { return m_host.isCallInProgress(); }
    bool isSharingScreen() const override { return screenSharing && screenSharing(); }
    void updateTabsWithMention(const std::shared_ptr<ChatRoomMention>& mention) override
    {
        if (NavigatorViewController* navigator = navigatorOf(m_host))
            navigator->updateTabsWithMention(mention);
    }
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow) override
    {
        if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager())
            calls->presentJoinPanelForMeeting(meeting, forceShow);
    }
    void showActiveMeeting() override
    {
        if (NavigatorViewController* navigator = navigatorOf(m_host))
            navigator->showActiveMeeting();
    }
    std::shared_ptr<ChatRoom> meetingWindowChatRoom() const override
    {
        const std::shared_ptr<CallManager> calls = MainWindowController::callManager();
        return calls ? calls->meetingWindowChatRoom() : nullptr;
    }
    void showMeetingWindowRightPanel() override
    {
        if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager())
            calls->showMeetingWindow();
    }
    std::shared_ptr<AbstractTextConversation> findConversation(const QString& klass, qint64 modelId) const override
    {
        // Text conversations come from their shared manager and can be found without a main
        // window; chat rooms come from the navigator, so without one the answer is null.
        if (klass == QLatin1String("TextConversation"))
            return findDravoModelWithId(TextConversationsManager::sharedInstance()->conversations(), modelId);
        const NavigatorViewController* navigator = navigatorOf(m_host);
        return navigator ? findDravoModelWithId(navigator->chatRooms(), modelId) : nullptr;
    }
    void showConversation(const std::shared_ptr<AbstractTextConversation>& conversation) override
    {
        const MainWindowController* main = m_host.mainWindowController();
        // With no navigator to show the conversation, the window is not brought forward either.
        if (!main || !main->navigator())
            return;
        main->navigator()->showConversation(conversation);
        if (QWidget* window = m_host.mainWindow()) {
            window->show();
            window->raise();
            window->activateWindow();
        }
    }
    void requestUserAttention() override
    {
        // A duration of 0 sets no time limit on the alert; it lasts until the window becomes
        // active.
        if (QWidget* window = m_host.mainWindow())
            QApplication::alert(window, 0);
    }
    void beep() override { m_host.beep(); }
    void muteCall() override { m_delegate.performMenuAction(QStringLiteral("muteCall")); }
    void updatePushClient(const std::shared_ptr<OsxDevice>& device) override
    {
        // The device must not be null; the manager calls this only after a successful cast to
        // OsxDevice.
        KivoLoginManager::configurePushChannel(*device);
    }

private:
    bool playSound(const QString& name, double volume)
    {
        // The name "newMessage" becomes "sounds/newMessage.wav", and the folder is chosen by
        // whether it holds that very file.
        const QString file = QStringLiteral("sounds/%1.wav").arg(name);
        // play() answers 0 on success, while the manager expects true; a false here leads to its
        // beep.
        return m_sound.play(QDir(programDataFolder(file)).filePath(file), volume) == 0;
    }

    KivoDesktopHost& m_host;
    KivoAppDelegate& m_delegate;
    NotificationManager* m_manager = nullptr;
    EventSound m_sound;
    std::shared_ptr<NotificationBridge> m_bridge;
    std::unique_ptr<NotificationManager> m_managerOwner;
};

// The login manager must not be null. The notification host is built before the handlers below are
// set, so the shared manager is there when a session or device arrives.
ShellServices::ShellServices(KivoDesktopHost& host, KivoAppDelegate& delegate,
                             std::shared_ptr<LoginManager> loginManager)
    : m_host(host), m_delegate(delegate), m_loginManager(std::move(loginManager)),
      m_notificationHost(std::make_unique<NotificationHost>(host, delegate))
{
    m_loginManager->setSessionHandler([](const std::shared_ptr<Profile>& session) {
        // Looked up at each event instead of captured, so the handler holds no pointer that could
        // outlive the manager.
        if (NotificationManager* notifications = NotificationManager::sharedInstance())
            notifications->setSession(session);
    });
    m_loginManager->setDeviceHandler([](const std::shared_ptr<Device>& device) {
        if (NotificationManager* notifications = NotificationManager::sharedInstance())
            notifications->setDevice(device);
    });
    KivoDiagnostics* diagnostics = KivoDiagnostics::sharedInstance();
    // A weak reference, so that the process-wide diagnostics do not keep the login manager alive.
    // Once it is gone, or while it has no device, the push URL is empty.
    std::weak_ptr<LoginManager> weakLogin = m_loginManager;
    diagnostics->setPushUrlComponents([weakLogin] {
        const std::shared_ptr<LoginManager> login = weakLogin.lock();
        const std::shared_ptr<Device> device = login ? login->device() : nullptr;
        return device ? device->juggernautURLComponents() : QUrl();
    });
    diagnostics->setMainWindow([this] { return m_host.mainWindow(); });
    diagnostics->setHasSession([this] { return m_host.hasCurrentSession(); });
    diagnostics->setRunNetworkDiagnostic([this] { runNetworkDiagnostic(); });
    m_loginManager->setReachabilityConfigHandler([](const std::shared_ptr<ReachabilityConfig>& config) {
        // The new config is handed over before the silent run is started.
        KivoDiagnostics::sharedInstance()->setReachabilityConfig(config);
        KivoDiagnostics::sharedInstance()->runSilentNetworkDiagnostic();
    });

    m_delegate.registerMenuHandler(QStringLiteral("showFeedback"), [this](QAction*) { showFeedback(); });
    m_delegate.registerMenuHandler(QStringLiteral("userSelectedAbout"), [this](QAction*) { showAbout(); });
    m_delegate.registerMenuHandler(QStringLiteral("runNetworkDiagnostic"),
                                   [this](QAction*) { runNetworkDiagnostic(); });
    m_updateWatcher = std::make_unique<UpdateWatcher>();
    QObject::connect(m_updateWatcher.get(), &UpdateWatcher::updateInstalled, [this] {
        // The program's path is copied into the callback when the signal arrives; the callback
        // itself runs only when the restart window calls it.
        updateInstalled([this, program = m_updateWatcher->program()] {
            // The new program waits for this one's quit steps to end.
            if (!QProcess::startDetached(program, {QStringLiteral("--after-update")}))
                KLOG_ERROR("the updated program could not be started");
            m_host.terminate();
        });
    });
    m_host.registerUserWindowCloser(KivoDesktopHost::UserWindow::NetworkDiagnostic, [this] {
        // The window may never have been opened, or may have deleted itself on close, so the
        // pointer is tested at the time of the call.
        if (m_networkDiagnostic)
            m_networkDiagnostic->close();
    });
    m_host.setAnonymousFeedbackOpener([this] { showAnonymousFeedback(); });
    m_host.registerUserWindowCloser(KivoDesktopHost::UserWindow::Feedback, [this] {
        if (m_feedback)
            m_feedback->close();
    });
    // Unlike the windows around it, this one is destroyed and not just closed, since a new one is
    // made for each call.
    m_host.registerUserWindowCloser(KivoDesktopHost::UserWindow::CallFeedback, [this] { m_callFeedback.reset(); });
    m_host.registerUserWindowCloser(KivoDesktopHost::UserWindow::About, [this] {
        if (m_about)
            m_about->close();
    });
}

ShellServices::~ShellServices()
{
    m_delegate.unregisterMenuHandler(QStringLiteral("showFeedback"));
    m_delegate.unregisterMenuHandler(QStringLiteral("userSelectedAbout"));
    m_delegate.unregisterMenuHandler(QStringLiteral("runNetworkDiagnostic"));
    // The opener captures this, as the menu handlers and the diagnostics callbacks do, and the
    // host, the delegate and the diagnostics are not owned here, so each must let go of its
    // callback now.
    m_host.setAnonymousFeedbackOpener(nullptr);
    m_loginManager->setSessionHandler(nullptr);
    m_loginManager->setDeviceHandler(nullptr);
    m_loginManager->setReachabilityConfigHandler(nullptr);
    KivoDiagnostics* diagnostics = KivoDiagnostics::sharedInstance();
    diagnostics->setMainWindow(nullptr);
    diagnostics->setHasSession(nullptr);
    diagnostics->setRunNetworkDiagnostic(nullptr);
    // These two windows are not owned by a smart pointer and would stay open otherwise. Deleting
    // null does nothing, so a window that is already closed needs no test.
    delete m_about.data();
    delete m_networkDiagnostic.data();
}

AboutWindowController* ShellServices::aboutWindow() const
{
    return m_about.data();
}

NetworkDiagnosticWindowController* ShellServices::networkDiagnosticWindow() const
{
    return m_networkDiagnostic.data();
}

// Replaces the query the notification host uses to decide whether the user's screen is shared; an
// empty function counts as not sharing.
void ShellServices::setScreenSharingQuery(std::function<bool()> query)
{
    m_notificationHost->screenSharing = std::move(query);
}

namespace {
// Showing comes first, because a hidden window can be neither raised nor activated to any effect.
void bringForward(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

void ShellServices::showFeedback()
{
    // The session is checked on each call, so the same menu entry opens the anonymous form before
    // sign-in and the normal one after it. Each form is made at first use and then reused.
    if (!m_host.hasCurrentSession()) {
        if (!m_anonymousFeedback)
            m_anonymousFeedback = std::make_unique<AnonymousFeedbackWindowController>();
        bringForward(m_anonymousFeedback.get());
        return;
    }
    if (!m_feedback)
        m_feedback = std::make_unique<FeedbackWindowController>();
    bringForward(m_feedback.get());
}

void ShellServices::showAnonymousFeedback()
{
    // The sign-in window's button: a new window each time, which goes when closed.
    auto* window = new AnonymousFeedbackWindowController;
    // No member holds this window, so the attribute is what frees it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    bringForward(window);
}

void ShellServices::showFeedbackForCall(const QString& callId)
{
    // Assigning destroys the window of an earlier call, so at most one call feedback window
    // exists.
    m_callFeedback = std::make_unique<CallFeedbackWindowController>(callId);
    bringForward(m_callFeedback.get());
}

void ShellServices::runNetworkDiagnostic()
{
    // A diagnostic window that is still on screen is brought forward and not restarted.
    if (m_networkDiagnostic && m_networkDiagnostic->isVisible()) {
        bringForward(m_networkDiagnostic.data());
        return;
    }
    // A closed window is deleted a little later by the event loop, so a hidden one can still exist
    // here; it goes before the new one takes its place.
    delete m_networkDiagnostic.data();
    m_networkDiagnostic = new NetworkDiagnosticWindowController;
    m_networkDiagnostic->setAttribute(Qt::WA_DeleteOnClose);
    bringForward(m_networkDiagnostic.data());
}

void ShellServices::updateInstalled(std::function<void()> restart)
{
    // The first installed update makes the window; a later signal finds it and returns, so the
    // first restart callback stays in force.
    if (m_updateRestart)
        return;
    // Passed as functions and not as values, so the window can ask for the state of the moment,
    // such as a call that has begun since.
    KivoUpdateRestartWindowController::Obstacles obstacles;
    obstacles.hasActiveCall = [] { return Call::activeCall() != nullptr; };
    obstacles.hasLoadedJoinableMeetings = [this] {
        const NavigatorViewController* navigator = navigatorOf(m_host);
        return navigator && navigator->hasLoadedJoinableMeetings();
    };
    obstacles.joinableMeetingsEmpty = [this] {
        const NavigatorViewController* navigator = navigatorOf(m_host);
        // Without a navigator the list counts as empty, which agrees with
        // hasLoadedJoinableMeetings answering false in that case.
        return !navigator || navigator->joinableMeetings().isEmpty();
    };
    obstacles.hasSession = [this] { return m_host.hasCurrentSession(); };
    obstacles.coachMarksVisible = [this] { return m_host.coachMarksVisible(); };
    m_updateRestart = std::make_unique<KivoUpdateRestartWindowController>(std::move(restart), std::move(obstacles));
    m_updateRestart->showWindow();
}

void ShellServices::showAbout()
{
    // The pointer becomes null when the window is closed and deleted, so the next call makes a new
    // one; until then the open window is reused.
    if (!m_about) {
        m_about = new AboutWindowController([] { return Session::currentProfile(); });
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringForward(m_about.data());
}

} // namespace kivo
