#include "app/Shell/KivoDesktopHost.h"

#include "app/Chat/TextConversationViewController.h"
#include "app/Contacts/PeopleYouMayKnowWindowController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Media/CallAudioClientAdapter.h"
#include "app/Media/CallScreenClientAdapter.h"
#include "app/Media/VideoClientAdapter.h"
#include "app/Preferences/PreferencesWindowController.h"
#include "app/ScreenSharing/ScreenSharingWindows.h"
#include "app/SignIn/LoginManager.h"
#include "app/SignIn/ProxyWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoAlertPresenter.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/PinJoin.h"
#include "common/Models/People/Profile.h"
#include "common/Services/AppLogger.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "media/screen_client/client/ScreenClient.h"
#include "platform/Log.h"
#include "platform/desktop/DisplaySleepInhibitor.h"
#include "push/Juggernaut/Juggernaut.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>

#include <utility>

namespace kivo {

KivoDesktopHost::KivoDesktopHost(std::shared_ptr<LoginManager> loginManager, QMainWindow* shellWindow)
    : m_loginManager(std::move(loginManager)), m_shellWindow(shellWindow)
{
    // Every reset (sign-out, a refused session) ends on the sign-in window.
    m_loginManager->setShowSignInWindowHandler([this] { showSignInWindow(); });
    PeopleYouMayKnowWindowController::registerSheet();
    TextConversationViewController::registerChatViewFactory();
    // The alert queue's alerts (record errors among them) come up on screen.
    m_alertPresenter = std::make_shared<KivoAlertPresenter>();
    ErrorMessageCoodinator::sharedInstance().setPresenter(m_alertPresenter);
    registerUserWindowCloser(UserWindow::Main, [this] { closeMainWindow(); });
    registerUserWindowCloser(UserWindow::PostSignUp, [this] {
        if (const QPointer<PostSignUpWindowController> window = std::exchange(m_postSignUpWindow, nullptr))
            window->close();
    });
    registerUserWindowCloser(UserWindow::Preferences, [this] {
        if (const QPointer<PreferencesWindowController> window = std::exchange(m_preferencesWindow, nullptr))
            window->close();
    });
}

void KivoDesktopHost::registerUserWindowCloser(UserWindow window, std::function<void()> close)
{
    m_userWindowClosers[window] = std::move(close);
}

void KivoDesktopHost::closeUserWindows()
{
    // A copy: a window's close may register or drop closers.
    const std::map<UserWindow, std::function<void()>> closers = m_userWindowClosers;
    for (const auto& [window, close] : closers)
        if (close)
            close();
}

KivoDesktopHost::~KivoDesktopHost()
{
    m_loginManager->setShowSignInWindowHandler(nullptr);
    // The alerts on screen go with the presenter; those still waiting wait for another.
    if (ErrorMessageCoodinator::sharedInstance().presenter() == m_alertPresenter)
        ErrorMessageCoodinator::sharedInstance().setPresenter(nullptr);
    m_alertPresenter.reset();
    delete m_signInWindow.data();
    delete m_postSignUpWindow.data();
    closeMainWindow();
}

void KivoDesktopHost::startLogging()
{
    AppLogger::init();
}

void KivoDesktopHost::installMediaAdapters()
{
    // From here on the calls drive the process's AudioClient.
    CallAudioClientAdapter::install();
    initializeScreenSharing();
}

void KivoDesktopHost::initializeScreenSharing()
{
    // The calls open their screen-sharing clients over ScreenClient; while one is open or sharing,
    // the session's screen saver is held off.
    CallScreenClientAdapter::install();
    // Our windows: the selection windows and toasts of sharing, and every window kept out of the
    // shared picture.
    installScreenSharingWindows();
    ScreenClient::setActivitySource([](const QString& reason) {
        // The lock lasts as long as the handle: the inhibitor gives it back when it goes.
        auto inhibitor = std::make_shared<DisplaySleepInhibitor>();
        inhibitor->setApplicationName(QCoreApplication::applicationName());
        inhibitor->inhibit(reason);
        return std::shared_ptr<void>(inhibitor);
    });
}

void KivoDesktopHost::initializeMediaLibraries()
{
    Call::init();
    // With the audio library set up (the adapter answers the result of its one initialisation).
    const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance();
    if (audio && audio->globalInitialize()) {
        installPolyMode();
        // The device layer's devices and streams: the session's sound server through libpulse.
        AudioClient::installSoundServer();
        // The device gains learnt per device pair are kept from call to call beside the user
        // defaults; without the file they last for this run.
        AudioClient::globalInitialize(AudioClient::GlobalPart::GainMemory);
    } else {
        KLOG_ERROR("the audio library could not be set up; calls will not connect");
    }
}

void KivoDesktopHost::installPolyMode()
{
    // Without its certificate the client still joins calls, only never as a room's hub or member;
    // the reason is in the log.
    AudioClient::globalInitialize(AudioClient::GlobalPart::RoomSharing);
}

int KivoDesktopHost::initializeTLS()
{
    return AudioClient::globalInitialize(AudioClient::GlobalPart::Tls) ? 0 : 1;
}

void KivoDesktopHost::clearURLCache()
{
    // The REST client keeps no response cache.
}

void KivoDesktopHost::initializeVideo()
{
    // Without the video library the application runs on without camera video.
    try {
        video::VideoClient::globalInitialize();
    } catch (const video::VideoClientException& exception) {
        KLOG_ERROR("%s: %s", qPrintable(exception.name()), qPrintable(exception.reason()));
        return;
    }
    // The video panel's sessions and the camera lists from here on are VideoClient's.
    VideoClientAdapter::install();
}

void KivoDesktopHost::startConnectivityManager()
{
    KivoConnectivityManager::sharedInstance()->start();
}

void KivoDesktopHost::stopConnectivityManager()
{
    KivoConnectivityManager::sharedInstance()->stop();
}

void KivoDesktopHost::activateApplication()
{
    if (m_signInWindow) {
        m_signInWindow->show();
        m_signInWindow->raise();
        m_signInWindow->activateWindow();
        return;
    }
    if (m_mainWindowController) {
        QMainWindow* window = m_mainWindowController->window();
        window->raise();
        window->activateWindow();
        return;
    }
    if (m_shellWindow && hasCurrentSession() && !isGuestSession()) {
        m_shellWindow->show();
        m_shellWindow->raise();
        m_shellWindow->activateWindow();
    }
}

void KivoDesktopHost::terminate()
{
    m_terminating = true;
    // Ends the event loop as asked. QApplication::quit() would first ask every window to close and
    // give up when one refuses, as the quit confirmation does while its own handler runs.
    QCoreApplication::exit(0);
}

void KivoDesktopHost::beep()
{
    QApplication::beep();
}

void KivoDesktopHost::saveDraft()
{
    if (m_mainWindowController)
        m_mainWindowController->saveCurrentTextConversationDraftMessage();
}

void KivoDesktopHost::closeEverything()
{
    if (m_closeEverything)
        m_closeEverything();
}

void KivoDesktopHost::disconnectPushClient()
{
    Juggernaut::sharedInstance()->disconnect();
}

void KivoDesktopHost::terminateMediaLibraries()
{
    Call::terminate();
    // Ends room sharing only when launch switched it on.
    AudioClient::globalTerminate(AudioClient::GlobalPart::RoomSharing);
    AudioClient::globalTerminate(AudioClient::GlobalPart::GainMemory);
}

void KivoDesktopHost::terminateTLS()
{
    // Ends the TLS layer only when launch set it up.
    AudioClient::globalTerminate(AudioClient::GlobalPart::Tls);
}

bool KivoDesktopHost::hasCurrentSession() const
{
    return Session::currentSession() != nullptr;
}

bool KivoDesktopHost::isGuestSession() const
{
    return Session::currentSessionIsAnonymous();
}

bool KivoDesktopHost::hasLoginCredentials() const
{
    return m_loginManager->hasLoginCredentials();
}

bool KivoDesktopHost::canLogout() const
{
    return m_loginManager->canLogout();
}

bool KivoDesktopHost::isCallInProgress() const
{
    const std::shared_ptr<Call> call = Call::activeCall();
    return call && call->inProgress();
}

bool KivoDesktopHost::canJoinMeetings() const
{
    return bool(m_joinHandOver);
}

void KivoDesktopHost::setJoinHandOver(JoinHandOver handOver)
{
    m_joinHandOver = std::move(handOver);
    // The Join buttons follow.
    if (m_signInWindow)
        m_signInWindow->validateRequiredTextFields();
    updateHomePaneJoinButton();
}

void KivoDesktopHost::updateHomePaneJoinButton()
{
    const HomeScreenViewController* home =
        m_mainWindowController ? m_mainWindowController->homeScreenViewController() : nullptr;
    if (!home)
        return;
    const bool joining = canJoinMeetings();
    home->joinMeetingButton()->setEnabled(joining);
    home->joinMeetingButton()->setToolTip(
        applicationString(joining ? "Join an existing or upcoming meeting" : kJoiningMeetingsUnavailableText));
}

QWidget* KivoDesktopHost::mainWindow() const
{
    if (m_mainWindowController)
        return m_mainWindowController->window();
    return m_shellWindow.data();
}

bool KivoDesktopHost::signInWindowExists() const
{
    return m_signInWindow != nullptr;
}

bool KivoDesktopHost::coachMarksVisible() const
{
    return m_mainWindowController && m_mainWindowController->isCoachMarkVisible();
}

SignInOrUpWindowController* KivoDesktopHost::makeSignInWindow()
{
    if (!m_signInWindow) {
        m_signInWindow = new SignInOrUpWindowController(m_loginManager, this);
        m_signInWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    return m_signInWindow;
}

void KivoDesktopHost::showSignInWindow()
{
    // The windows of the signed-in user go first.
    closeUserWindows();
    if (m_shellWindow)
        m_shellWindow->hide();
    SignInOrUpWindowController* window = makeSignInWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

void KivoDesktopHost::closeSignInWindows()
{
    closeSignInWindow();
    if (const QPointer<PostSignUpWindowController> window = std::exchange(m_postSignUpWindow, nullptr))
        window->close();
}

void KivoDesktopHost::closeSignInWindow()
{
    // Let go of it first: a close of the window the host no longer holds is the program's own.
    if (const QPointer<SignInOrUpWindowController> window = std::exchange(m_signInWindow, nullptr))
        window->close();
}

void KivoDesktopHost::signInWindowDidClose(SignInOrUpWindowController* window)
{
    if (m_terminating || !window || window != m_signInWindow)
        return;
    m_signInWindow = nullptr;
    if (m_signInWindowClosed)
        m_signInWindowClosed();
}

void KivoDesktopHost::createMainWindow()
{
    const std::lock_guard<std::mutex> lock(m_mainWindowLock);
    if (m_mainWindowController)
        return;
    m_mainWindowController = std::make_unique<MainWindowController>(nullptr, m_menuBarInstaller);
    m_mainWindowController->observeUserIdleStatus(m_loginManager->device());
    MainWindowController::setCurrentMainWindowController(m_mainWindowController.get());
    updateHomePaneJoinButton();
}

void KivoDesktopHost::closeMainWindow()
{
    std::unique_ptr<MainWindowController> controller;
    {
        const std::lock_guard<std::mutex> lock(m_mainWindowLock);
        controller = std::move(m_mainWindowController);
    }
    if (!controller)
        return;
    controller->window()->close();
    if (MainWindowController::currentMainWindowController() == controller.get())
        MainWindowController::setCurrentMainWindowController(nullptr);
}

void KivoDesktopHost::showMainWindow()
{
    // A guest, or nobody signed in, gets no main window: the sign-in window stays.
    if (!hasCurrentSession() || isGuestSession())
        return;
    createMainWindow();
    // The main window takes over from the shell window and its menu bar.
    if (m_shellWindow)
        m_shellWindow->hide();
    QMainWindow* window = m_mainWindowController->window();
    window->show();
    window->raise();
    window->activateWindow();
    closeSignInWindows();
    // The tour waits for the navigator's first answer; without a navigator, it is offered once the
    // window shows.
    if (!m_mainWindowController->navigator())
        m_mainWindowController->showCoachMarkWindowController();
}

void KivoDesktopHost::showPreferencesWindow()
{
    if (!m_preferencesWindow) {
        auto* window = new PreferencesWindowController;
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The clean-up at its close lets it go: the next opening makes a new one.
        window->setDidCloseHandler([this, window] {
            if (m_preferencesWindow == window)
                m_preferencesWindow = nullptr;
        });
        m_preferencesWindow = window;
    }
    const QPointer<PreferencesWindowController> window = m_preferencesWindow;
    if (const std::shared_ptr<Profile> profile = Session::currentProfile())
        profile->refreshSettingsWithSuccess([window] {
            if (window)
                window->refreshUI();
        });
    window->refreshData();
    window->show();
    window->raise();
    window->activateWindow();
}

void KivoDesktopHost::signOut()
{
    if (Session::currentSessionIsAnonymous())
        m_loginManager->logoutAnonymousSession();
    else
        m_loginManager->logout();
}

void KivoDesktopHost::signInAutomatically(std::function<void()> done)
{
    const bool started = makeSignInWindow()->autoLoginWithSuccessHandler(
        [done] {
            if (done)
                done();
        },
        [done](const DravoModelError&) {
            if (done)
                done();
        });
    // Nothing to sign in with: the sign-in has ended already.
    if (!started && done)
        done();
}

QString KivoDesktopHost::signInWindowMeetingName()
{
    return makeSignInWindow()->meetingNameTextField()->text();
}

void KivoDesktopHost::showSignInJoinView(const QString& meetingId)
{
    SignInOrUpWindowController* window = makeSignInWindow();
    if (!window->isVisible())
        showSignInWindow();
    window->showContentView(SignInOrUpWindowController::JoinMeetingNoPin);
    window->meetingPINTextField()->setText(meetingId);
    window->makeTextFieldFirstResponder(window->meetingNameTextField());
    window->validateRequiredTextFields();
}

void KivoDesktopHost::loginWithSSOURL(const QString& url, std::function<void()> success,
                                      std::function<void(const DravoModelError&)> failure)
{
    m_loginManager->loginWithSSOURL(QUrl(url, QUrl::StrictMode), std::move(success), std::move(failure));
}

void KivoDesktopHost::joinWithPIN(const QString& meetingId,
                                  std::function<void(const std::shared_ptr<Meeting>&)> success,
                                  std::function<void(const DravoModelError&)> failure)
{
    PinJoin::joinWithPIN(meetingId, std::move(success), std::move(failure));
}

void KivoDesktopHost::createAnonymousSession(
    const QString& meetingId, const QString& fullName, std::function<void(const std::shared_ptr<Meeting>&)> success,
    std::function<void(const DravoModelError&, const QString&, const QString&)> failure)
{
    m_loginManager->createAnonymousSessionWithPasscode(
        meetingId, fullName,
        [success](const std::shared_ptr<AnonymousSession>& session) {
            if (success)
                success(session ? session->meeting() : nullptr);
        },
        std::move(failure));
}

bool KivoDesktopHost::presentJoinPanel(const std::shared_ptr<Meeting>& meeting)
{
    if (!m_joinHandOver) {
        KLOG_INFO("joining meetings is not part of this program yet");
        return false;
    }
    m_joinHandOver(meeting);
    return true;
}

void KivoDesktopHost::showModalAlert(const QString& title, const QString& text)
{
    KivoAlert* alert = KivoAlert::alertWithMessageText(title, QStringLiteral("OK"), {}, {}, text);
    alert->runModal();
    alert->deleteLater();
}

void KivoDesktopHost::showErrorAlert(const DravoModelError& error)
{
    showModelErrorAlert(error);
}

void KivoDesktopHost::confirmLeavingCall(std::function<void()> leave)
{
    // A sheet on the main window while it shows, else an alert of its own.
    QWidget* window = m_mainWindowController && m_mainWindowController->window()->isVisible()
        ? m_mainWindowController->window()
        : nullptr;
    LaunchpadDecorator::activeCallConfirmationAlertForWindow(
        window, applicationString("You are in a call. Leave it to join the meeting of this link?"),
        applicationString("Leave and Join Meeting"), [leave] {
            if (const std::shared_ptr<Call> call = Call::activeCall(); call && call->inProgress())
                call->hangup();
            if (leave)
                leave();
        });
}

void KivoDesktopHost::showPostSignUpWindow(const std::shared_ptr<Email>& email)
{
    if (!m_postSignUpWindow) {
        m_postSignUpWindow = new PostSignUpWindowController(m_loginManager, this);
        m_postSignUpWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    if (email)
        m_postSignUpWindow->switchToVerifyEmail(email);
    else
        m_postSignUpWindow->switchToInviteContactsView();
    m_postSignUpWindow->show();
    m_postSignUpWindow->raise();
    m_postSignUpWindow->activateWindow();
    if (m_signInWindow)
        m_lastSignInContentViewType = m_signInWindow->currentContentViewType();
    closeSignInWindow();
}

void KivoDesktopHost::showSignInWindowOnContentView(qint32 type)
{
    if (m_shellWindow)
        m_shellWindow->hide();
    SignInOrUpWindowController* window = makeSignInWindow();
    window->show();
    window->showContentView(type);
    window->raise();
    window->activateWindow();
}

void KivoDesktopHost::postSignUpWindowDidClose(PostSignUpWindowController* window)
{
    // The host lets go of the window before its own closes of it: this one is the user's.
    if (m_terminating || !window || window != m_postSignUpWindow)
        return;
    m_postSignUpWindow = nullptr;
    if (hasCurrentSession() && !isGuestSession())
        window->dismissTheWindowAndGoToMain();
    else if (m_signInWindowClosed)
        m_signInWindowClosed();
}

void KivoDesktopHost::presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (presentJoinPanel(meeting))
        closeSignInWindows();
}

void KivoDesktopHost::showAnonymousFeedbackWindow()
{
    if (m_anonymousFeedbackOpener)
        m_anonymousFeedbackOpener();
}

void KivoDesktopHost::openURL(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    if (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(address);
    else
        KLOG_WARNING("not opening an address that is not a web page");
}

void KivoDesktopHost::showProxySettings()
{
    if (!m_proxyWindow) {
        m_proxyWindow = std::make_unique<ProxyWindowController>();
        m_proxyWindow->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    m_proxyWindow->showWindow();
}

void KivoDesktopHost::verifyPassword(const QString& password, std::function<void(bool)> handler)
{
    Session::verifyPassword(password, [handler](bool verified, const QByteArray&) {
        if (handler)
            handler(verified);
    });
}

} // namespace kivo
