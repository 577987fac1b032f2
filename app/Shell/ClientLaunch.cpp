#include "app/Shell/ClientLaunch.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/JoinPanelWindowController.h"
#include "app/Calls/Sheets/MeetingSheets.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/Navigator/RoomSheets.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/ScreenSharing/SharingScreenshots.h"
#include "app/Shell/DesktopEntry.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/Shell/ServiceAddress.h"
#include "app/Shell/ShellServices.h"
#include "app/Shell/SingleInstance.h"
#include "app/Shell/TerminationSignals.h"
#include "app/Shell/WindowScreenshots.h"
#include "app/SignIn/LoginManager.h"
#include "app/SignIn/SignInOrUpWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Utilities/DravoSettings.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/screen_client/client/ScreenClient.h"
#include "platform/Log.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopServices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <variant>

namespace kivo {

namespace {

using namespace std::chrono_literals;

// How long launch may wait for the saved settings, the sign-in through the window may take, and
// the main window may take to settle (the push channel connected, no network banner) before its
// pictures are taken; each picture has a bound of its own (WindowScreenshots).
constexpr auto kLaunchWait = 30s;
constexpr auto kSignInWait = 30s;
constexpr auto kSettleWait = 30s;
// How long a client restarted into an update waits for the one before to quit.
constexpr int kUpdateRestartWaitMs = 30000;
constexpr auto kPollInterval = 100ms;

// Runs `then` once `pending` answers nothing, or once `timeout` has passed, checking now and then;
// `then` receives what was still pending (empty when nothing).
void whenReady(std::function<QString()> pending, std::chrono::milliseconds timeout,
               std::function<void(const QString& missing)> then)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* poll = new QTimer(qApp);
    poll->setInterval(kPollInterval);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, pending, deadline, then] {
        const QString missing = pending();
        if (!missing.isEmpty() && std::chrono::steady_clock::now() < deadline)
            return;
        poll->stop();
        poll->deleteLater();
        then(missing);
    });
    poll->start();
}

long long seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The sharing windows over the signed-in main window, a small window covering part of it; the
// pictures' names end in "_composited" when a compositor runs, and in "_scale2" when the screen's
// scale is 2 (QT_SCALE_FACTOR).
bool saveSharingPictures(const QString& folder, QWidget* main)
{
    main->setGeometry(120, 120, 900, 560);
    QWidget cover;
    cover.setWindowTitle(QStringLiteral("Cover"));
    cover.setGeometry(820, 500, 320, 240);
    cover.show();
    QString suffix = SharingDisplay::shared().isComposited() ? QStringLiteral("_composited") : QString();
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->devicePixelRatio() != 1.0)
        suffix += QStringLiteral("_scale%1").arg(screen->devicePixelRatio());
    SharingScreenshots pictures(folder, suffix);
    return pictures.save(main, &cover);
}

// What the command line asks for.
struct LaunchOptions {
    QString url;
    QString email;
    QString password;
    QString screenshots;
    // One scene of pictures in place of the whole walk ("sharing": the sharing windows; "meeting":
    // the meeting windows and their controls; "preferences": the preferences window's panes; "road":
    // the demo meeting joined for real).
    QString scene;
    std::optional<QString> mediaCa;
    bool afterUpdate = false;
};

// Reads the command line (the help option ends the process here), points the settings at the
// service it names and reads the password; the exit code when the command line is refused.
std::variant<LaunchOptions, int> readLaunchOptions(const QApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Kivo desktop client."));
    parser.addHelpOption();
    const QCommandLineOption apiUrlOption(QStringLiteral("api-url"), QStringLiteral("The service's REST API."),
                                          QStringLiteral("url"));
    const QCommandLineOption emailOption(QStringLiteral("email"),
                                         QStringLiteral("Sign in with this e-mail (the password on standard input)."),
                                         QStringLiteral("email"));
    const QCommandLineOption screenshotsOption(
        QStringLiteral("screenshots"), QStringLiteral("Save pictures of the signed-in windows here, then quit."),
        QStringLiteral("folder"));
    const QCommandLineOption mediaCaOption(
        QStringLiteral("media-ca"),
        QStringLiteral("Trust this certificate authority's media servers too, for this run only."),
        QStringLiteral("file"));
    const QCommandLineOption afterUpdateOption(
        QStringLiteral("after-update"), QStringLiteral("Started by the running client to restart into an update."));
    const QCommandLineOption sceneOption(
        QStringLiteral("screenshots-scene"),
        QStringLiteral("With --screenshots, only this scene's pictures (sharing: the screen-sharing windows; "
                       "meeting: the meeting windows and their controls; preferences: the preferences window; "
                       "road: the demo meeting joined, with its video and shared screen)."),
        QStringLiteral("scene"));
    parser.addOptions({apiUrlOption, emailOption, screenshotsOption, sceneOption, mediaCaOption, afterUpdateOption});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A kivo: link to open."),
                                 QStringLiteral("[url]"));
    parser.process(application);

    LaunchOptions options;
    options.url = parser.positionalArguments().value(0);
    options.email = parser.value(emailOption);
    options.screenshots = parser.value(screenshotsOption);
    options.scene = parser.value(sceneOption);
    if (!options.scene.isEmpty()
        && ((options.scene != QLatin1String("sharing") && options.scene != QLatin1String("meeting")
             && options.scene != QLatin1String("preferences") && options.scene != QLatin1String("road"))
            || options.screenshots.isEmpty())) {
        std::fprintf(stderr,
                     "kivo: --screenshots-scene takes \"sharing\", \"meeting\", \"preferences\" or \"road\", "
                     "with --screenshots\n");
        return 64;
    }
    if (parser.isSet(apiUrlOption) && !pointSettingsAtServiceURL(QUrl(parser.value(apiUrlOption), QUrl::StrictMode))) {
        std::fprintf(stderr, "kivo: --api-url takes an http or https address\n");
        return 64;
    }
    if (!options.screenshots.isEmpty() && options.email.isEmpty()) {
        std::fprintf(stderr, "kivo: --screenshots needs --email\n");
        return 64;
    }
    if (!options.email.isEmpty()) {
        QTextStream input(stdin);
        options.password = input.readLine();
        if (options.password.isEmpty()) {
            std::fprintf(stderr, "kivo: no password on standard input\n");
            return 64;
        }
    }
    if (parser.isSet(mediaCaOption))
        options.mediaCa = parser.value(mediaCaOption);
    options.afterUpdate = parser.isSet(afterUpdateOption);
    return options;
}

} // namespace

void prepareLaunch()
{
    // Presenting and being controlled work through X11: inside a Wayland session that still offers
    // an X server, the client runs as an X11 client unless the user chose a platform.
    const char* display = getenv("DISPLAY");
    if (display && *display && !getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb", 0);
    SecretStore::standardStore()->prepare();
}

int runClient(QApplication& application)
{
    QApplication::setApplicationName(QStringLiteral("Kivo"));
    // A signed-in user's closed main window leaves the client running (for calls and messages;
    // starting it again brings the window back). A user who is not signed in never gets there:
    // closing the sign-in window quits (KivoAppDelegate::signInWindowClosed).
    QApplication::setQuitOnLastWindowClosed(false);
    // The menu bar stays in each window, where the sheets come out under it, and the start does not
    // wait on the session bus to ask whether the desktop shows a global one instead.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // Before the settings: they open the autostart entries.
    installSystemDesktopServices();

    std::variant<LaunchOptions, int> read = readLaunchOptions(application);
    if (const int* refused = std::get_if<int>(&read))
        return *refused;
    // The font database is read from the system's font configuration the first time text is laid
    // out: the sign-in window's. Read on a thread of its own while the launch goes on, it is ready
    // by then (the database locks itself). After the command line, whose help ends the process.
    std::future<void> fontsRead = std::async(std::launch::async, [] { QFontDatabase::families(); });
    const LaunchOptions& options = std::get<LaunchOptions>(read);
    const QString& url = options.url;
    const QString& email = options.email;
    const QString& password = options.password;
    const QString& screenshots = options.screenshots;
    const QString& scene = options.scene;
    // Registered, not stored: it holds for this run only and never reaches the settings file.
    if (options.mediaCa)
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), *options.mediaCa}});
    // The pictures name their widgets by automation identifier.
    if (!screenshots.isEmpty())
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));

    SingleInstance instance;
    // Restarted into an update: the client before quits first (bounded).
    if (options.afterUpdate && !instance.waitForRunningInstanceToEnd(kUpdateRestartWaitMs))
        KLOG_WARNING("the client before the update still runs");
    if (instance.forwardToRunningInstance(url))
        return 0;
    if (!instance.listen()) {
        // Another start may have won the race; it takes the URL.
        if (instance.forwardToRunningInstance(url))
            return 0;
        std::fprintf(stderr, "kivo: cannot become the running instance\n");
        return 1;
    }

    QMainWindow shellWindow;
    shellWindow.setWindowTitle(QStringLiteral("Kivo"));
    shellWindow.resize(960, 640);
    const std::shared_ptr<LoginManager> loginManager = LoginManager::sharedInstance();
    // The room windows: the main window's room sheets and the Room menu's items.
    registerRoomSheets();
    KivoDesktopHost host(loginManager, &shellWindow);
    // Calls and meetings: the call manager takes the host's joins, its quit step and the main window's calls.
    ConferenceCallManager::install(host);
    // The main window's join-meeting and start-meeting sheets, which hand over to the call manager.
    registerMeetingSheets();
    // The main window's left pane: the conversation navigator.
    NavigatorViewController::registerNavigator();
    KivoAppDelegate delegate(host);
    installMenuBar(shellWindow, delegate);
    host.setMenuBarInstaller([&delegate](QMainWindow& window) { installMenuBar(window, delegate); });
    host.setSignInWindowClosedHandler([&delegate] { delegate.signInWindowClosed(); });
    // Notifications, feedback and the about box, each with its menu item.
    ShellServices shellServices(host, delegate, loginManager);
    shellServices.setScreenSharingQuery([] { return ScreenClient::isSharingScreen(); });
    // The meeting window, which the call manager makes for every join.
    MeetingWindowController::install(*ConferenceCallManager::sharedInstance(), host, shellServices);
    // The join panels, which the call manager makes for every meeting that rings or is opened.
    JoinPanelWindowController::install(*ConferenceCallManager::sharedInstance(), host);
    // However the quit was asked for, its steps run once, before the loop's end returns here.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &KivoAppDelegate::applicationWillTerminate);
    // SIGTERM and SIGINT quit the application; the quit steps above run as for any other quit.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &delegate,
                     [&host](int signalNumber) {
                         KLOG_INFO("quitting on signal %d", signalNumber);
                         host.terminate();
                     });

    delegate.applicationWillFinishLaunching();
    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate, [&](const QString& received) {
        if (received.isEmpty()) {
            delegate.applicationShouldHandleReopen();
            return;
        }
        delegate.handleURL(received);
        host.activateApplication();
    });
    if (!url.isEmpty())
        delegate.handleURL(url);

    // Whether the sign-up's pictures, taken before the sign-in, were all written.
    bool signUpPictures = true;
    // The pictures: once signed in, the push channel connected, the navigator's lists answered and
    // any network banner gone; the walk ends with the quit confirmation, which it cancels.
    const auto takeScreenshots = [&host, &delegate, &shellServices, screenshots, scene, &signUpPictures] {
        const auto unsettled = [&host] {
            const MainWindowController* main = host.mainWindowController();
            if (!main)
                return QStringLiteral("there is no main window");
            if (const auto state = KivoConnectivityManager::sharedInstance()->state(); state != 3)
                return QStringLiteral("the push channel is not connected (connectivity state %1)").arg(state);
            if (main->networkAbnormalBannerWindowController())
                return QStringLiteral("the network banner is shown");
            // The tour is offered when the navigator's lists answer.
            if (const auto* navigator = dynamic_cast<const NavigatorViewController*>(main->navigator()))
                if (!navigator->initialChatRoomsLoaded() || !navigator->initialFavoriteConversationsLoaded()
                    || !navigator->initialRecentConversationsLoaded() || !navigator->hasLoadedJoinableMeetings())
                    return QStringLiteral("the navigator's lists have not all answered");
            return QString();
        };
        whenReady(unsettled, kSettleWait,
                  [&host, &delegate, &shellServices, screenshots, scene, &signUpPictures](const QString& missing) {
                      MainWindowController* main = host.mainWindowController();
                      if (!missing.isEmpty() || !main) {
                          std::fprintf(stderr,
                                       "kivo: the main window did not settle for its pictures within %lld s: %s\n",
                                       seconds(kSettleWait), qPrintable(missing));
                          QApplication::exit(2);
                          return;
                      }
                      if (scene == QLatin1String("sharing")) {
                          QApplication::exit(saveSharingPictures(screenshots, main->window()) ? 0 : 1);
                          return;
                      }
                      WindowScreenshots pictures(screenshots);
                      if (scene == QLatin1String("meeting")) {
                          QApplication::exit(pictures.saveMeetingWindows(*main) ? 0 : 1);
                          return;
                      }
                      if (scene == QLatin1String("preferences")) {
                          QApplication::exit(pictures.savePreferencesWindows(host) ? 0 : 1);
                          return;
                      }
                      if (scene == QLatin1String("road")) {
                          QApplication::exit(pictures.saveMeetingRoad(*main) ? 0 : 1);
                          return;
                      }
                      const bool attachments = pictures.saveAttachmentWindows();
                      const bool chatViews = pictures.saveChatViews();
                      const bool chooseAudio = pictures.saveChooseAudioWindows();
                      const bool preferences = pictures.savePreferencesWindows(host);
                      const bool mainWindow = pictures.saveMainWindow(*main, &delegate);
                      // After the main window's walk: the failure sheet on its home pane, the tour done.
                      const bool shellWindows = pictures.saveShellWindows(shellServices, *main);
                      const bool meetingWindows = pictures.saveMeetingWindows(*main);
                      const bool joinPanels = pictures.saveJoinPanels();
                      const bool screenViewer = pictures.saveScreenViewer();
                      const bool videoPanel = pictures.saveVideoPanel();
                      QApplication::exit(mainWindow && attachments && signUpPictures && chatViews && chooseAudio
                                                 && preferences && shellWindows && meetingWindows && joinPanels
                                                 && screenViewer && videoPanel
                                             ? 0
                                             : 1);
                  });
    };

    // With --email the sign-in goes through the sign-in window, as a user's would: the e-mail and
    // password typed into its sign-in view, then its Sign In button. Its own alerts report a refusal.
    const auto signInThroughWindow = [&](SignInOrUpWindowController* window) {
        if (!screenshots.isEmpty() && scene.isEmpty()) {
            // First the sign-up's windows, over a new account; they end on a new sign-in window.
            WindowScreenshots pictures(screenshots);
            signUpPictures = pictures.saveSignUpWindows(host);
            window = host.signInOrUpWindowController();
            if (!window) {
                std::fprintf(stderr, "kivo: no sign-in window after the sign-up's pictures\n");
                QApplication::exit(1);
                return;
            }
        }
        window->showContentView(SignInOrUpWindowController::SignIn);
        window->emailTextField()->setText(email);
        window->passwordTextField()->setText(password);
        window->validateRequiredTextFields();
        if (!screenshots.isEmpty() && scene.isEmpty()) {
            WindowScreenshots pictures(screenshots);
            if (!pictures.saveWindow(window, QStringLiteral("sign_in_window"))) {
                QApplication::exit(1);
                return;
            }
        }
        window->signInButton()->click();
        // Done once the main window is there, or the window has stopped signing in without it.
        const auto signingIn = [&host] {
            const SignInOrUpWindowController* signIn = host.signInOrUpWindowController();
            return host.mainWindowController() || !signIn || !signIn->isLoading()
                ? QString()
                : QStringLiteral("the sign-in window is still signing in");
        };
        whenReady(signingIn, kSignInWait, [&](const QString& missing) {
            if (!missing.isEmpty()) {
                std::fprintf(stderr, "kivo: the sign-in did not end within %lld s\n", seconds(kSignInWait));
                if (!screenshots.isEmpty())
                    QApplication::exit(2);
                return;
            }
            if (!host.mainWindowController()) {
                KLOG_ERROR("sign-in through the sign-in window failed");
                if (!screenshots.isEmpty())
                    QApplication::exit(1);
                return;
            }
            if (!screenshots.isEmpty())
                takeScreenshots();
        });
    };

    if (!screenshots.isEmpty()) {
        whenReady(
            [&delegate] {
                return delegate.appDidFinishLaunching() ? QString()
                                                        : QStringLiteral("the secret store has not answered");
            },
            kLaunchWait,
            [](const QString& missing) {
                if (missing.isEmpty())
                    return;
                std::fprintf(stderr, "kivo: launch did not complete within %lld s: %s\n", seconds(kLaunchWait),
                             qPrintable(missing));
                QApplication::exit(2);
            });
    }

    // Launch decides on the sign-in from what is saved, so it waits for the secret store's answer.
    QTimer::singleShot(0, &delegate, [&] {
        DravoSettings::settings()->whenLoaded([&] {
            delegate.applicationDidFinishLaunching();
            // The launcher entry and the kivo: link handler are written once the first window is
            // up: they are files (synced to disk) that the first start of a new user creates.
            QTimer::singleShot(0, &delegate, [] {
                if (installDesktopEntry(QApplication::applicationFilePath()))
                    registerDefaultSchemeHandler();
            });
            if (email.isEmpty())
                return;
            SignInOrUpWindowController* window = host.signInOrUpWindowController();
            if (window && window->isVisible() && !window->isLoading()) {
                signInThroughWindow(window);
                return;
            }
            // No sign-in window to type into (launched by a link, or signing in with what is saved).
            loginManager->loginWithEmail(
                email, password,
                [&] {
                    host.showMainWindow();
                    if (!screenshots.isEmpty())
                        takeScreenshots();
                },
                [&](const DravoModelError& error) {
                    KLOG_ERROR("sign-in failed: %s", qPrintable(error.errorMessage()));
                    if (!screenshots.isEmpty())
                        QApplication::exit(1);
                });
        });
    });
    const int exitCode = application.exec();
    // The archive's writers finish and its store closes while the process is still whole: work
    // left running into static destruction would meet a database layer already torn down.
    DravoCoreDataManager::sharedManager().close();
    log::flush();
    return exitCode;
}

} // namespace kivo
