#pragma once

// The program's own KivoAppHost: the real libraries, the application's login manager, the sign-in
// window, the main window and the shell window that carries the menu bar until there is a main
// window, and the preferences window (made once, kept until it closes). While it exists the host puts the alert queue's alerts on screen (KivoAlertPresenter).
//
// Joining a meeting hands the meeting to the join hand-over that the call manager registers. Until
// one is registered, joining is off: the sign-in window's Join buttons are disabled and a meeting
// link only tells the user so.
//
// The sign-in window and the main window are never shown together. The main window exists only for
// a signed-in, non-guest session: createMainWindow() makes it once (under a lock, loaded but not
// shown), showMainWindow() shows it and then closes the sign-in window, showSignInWindow() drops
// it. The sign-in window closes only once the window after it shows (the main window, a join
// panel, the post-sign-up window); with none to show, it stays. The user closing it is handed to
// the sign-in-window-closed handler (the delegate's quit); the program's own closes, and those at
// quit, are not. The user closing the post-sign-up window leaves no process without a window either:
// signed in (its invite step) it goes on to the main window as its "Skip" does; signed out (its
// verify step) it is handed on as the sign-in window's close is.
//
// The media libraries and the TLS layer are set up by the launch steps and ended by the quit
// steps only; the destructor ends no library.

#include "app/Preferences/PreferencesWindowController.h"
#include "app/Shell/KivoAppHost.h"
#include "app/SignIn/PostSignUpWindowController.h"
#include "app/SignIn/SignInOrUpWindowController.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QMainWindow;

namespace kivo {

class KivoAlertPresenter;
class LoginManager;
class MainWindowController;
class ProxyWindowController;

class KivoDesktopHost : public KivoAppHost,
                        public SignInOrUpWindowControllerDelegate,
                        public PostSignUpWindowControllerDelegate {
public:
    KivoDesktopHost(std::shared_ptr<LoginManager> loginManager, QMainWindow* shellWindow);
    ~KivoDesktopHost() override;

    void startLogging() override;
    void installMediaAdapters() override;
    // The calls' screen-sharing library and its process activity.
    void initializeScreenSharing();
    void initializeMediaLibraries() override;
    int initializeTLS() override;
    void clearURLCache() override;
    void initializeVideo() override;
    void startConnectivityManager() override;
    void stopConnectivityManager() override;
    void activateApplication() override;
    void terminate() override;
    void beep() override;

    void saveDraft() override;
    void closeEverything() override;
    void disconnectPushClient() override;
    void terminateMediaLibraries() override;
    void terminateTLS() override;

    bool hasCurrentSession() const override;
    bool isGuestSession() const override;
    bool hasLoginCredentials() const override;
    bool canLogout() const override;
    bool isCallInProgress() const override;
    bool canJoinMeetings() const override;

    QWidget* mainWindow() const override;
    bool signInWindowExists() const override;
    bool coachMarksVisible() const override;
    void showSignInWindow() override;
    void showMainWindow() override;
    void closeSignInWindows() override;
    void showPreferencesWindow() override;
    void signOut() override;
    void signInAutomatically(std::function<void()> done) override;
    QString signInWindowMeetingName() override;
    void showSignInJoinView(const QString& meetingId) override;

    void loginWithSSOURL(const QString& url, std::function<void()> success,
                         std::function<void(const DravoModelError&)> failure) override;
    void joinWithPIN(const QString& meetingId, std::function<void(const std::shared_ptr<Meeting>&)> success,
                     std::function<void(const DravoModelError&)> failure) override;
    void createAnonymousSession(
        const QString& meetingId, const QString& fullName, std::function<void(const std::shared_ptr<Meeting>&)> success,
        std::function<void(const DravoModelError&, const QString& title, const QString& message)> failure) override;
    bool presentJoinPanel(const std::shared_ptr<Meeting>& meeting) override;
    void showModalAlert(const QString& title, const QString& text) override;
    void showErrorAlert(const DravoModelError& error) override;
    void confirmLeavingCall(std::function<void()> leave) override;
    void verifyPassword(const QString& password, std::function<void(bool verified)> handler) override;

    // The sign-in window's requests.
    void showPostSignUpWindow(const std::shared_ptr<Email>& email) override;
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    void showAnonymousFeedbackWindow() override;
    void openURL(const QString& url) override;
    void signInWindowDidClose(SignInOrUpWindowController* window) override;

    // The post-sign-up window's requests.
    void showSignInWindowOnContentView(qint32 type) override;
    qint32 lastSignInContentViewType() const override { return m_lastSignInContentViewType; }
    void postSignUpWindowDidClose(PostSignUpWindowController* window) override;
    PostSignUpWindowController* postSignUpWindowController() const { return m_postSignUpWindow.data(); }
    PreferencesWindowController* preferencesWindowController() const { return m_preferencesWindow.data(); }

    // The proxy sign-in dialog, made once and kept.
    void showProxySettings();
    SignInOrUpWindowController* signInOrUpWindowController() const { return m_signInWindow.data(); }

    // Who takes a meeting to join; null takes the hand-over away (joining off).
    using JoinHandOver = std::function<void(const std::shared_ptr<Meeting>& meeting)>;
    void setJoinHandOver(JoinHandOver handOver);

    // What puts the application's menu bar on a new main window.
    void setMenuBarInstaller(std::function<void(QMainWindow&)> installer) { m_menuBarInstaller = std::move(installer); }
    // What opens a customer-care window for the sign-in window's feedback button.
    void setAnonymousFeedbackOpener(std::function<void()> opener) { m_anonymousFeedbackOpener = std::move(opener); }
    // What runs when the user closes the sign-in window.
    void setSignInWindowClosedHandler(std::function<void()> handler) { m_signInWindowClosed = std::move(handler); }
    // The call manager's closeEverything, run by the quit steps; none until a call manager registers.
    void setCloseEverythingHandler(std::function<void()> handler) { m_closeEverything = std::move(handler); }
    // Makes the main window once, without showing it.
    void createMainWindow() override;

    // The signed-in user's windows that showSignInWindow closes and drops, in this order. The main
    // window's is built in; each other window registers its own when it is made part of the program.
    enum class UserWindow {
        Main,
        Preferences,
        PostSignUp,
        Feedback,
        AnonymousFeedback,
        CallFeedback,
        About,
        NetworkDiagnostic
    };
    void registerUserWindowCloser(UserWindow window, std::function<void()> close);
    void closeUserWindows();
    MainWindowController* mainWindowController() const override { return m_mainWindowController.get(); }

private:
    SignInOrUpWindowController* makeSignInWindow();
    // The sign-in window only; the post-sign-up window stays.
    void closeSignInWindow();
    // The home pane's Join Meeting is off, saying why, while nothing takes a meeting.
    void updateHomePaneJoinButton();
    void closeMainWindow();
    // Room sharing (poly mode) with the room-sharing pair of the settings or the built-in one.
    void installPolyMode();

    std::shared_ptr<LoginManager> m_loginManager;
    QPointer<QMainWindow> m_shellWindow;
    QPointer<SignInOrUpWindowController> m_signInWindow;
    QPointer<PostSignUpWindowController> m_postSignUpWindow;
    QPointer<PreferencesWindowController> m_preferencesWindow;
    qint32 m_lastSignInContentViewType = 0;
    std::unique_ptr<ProxyWindowController> m_proxyWindow;
    // Set once the application was asked to quit: the windows closing from then on are not the user's.
    bool m_terminating = false;
    std::function<void(QMainWindow&)> m_menuBarInstaller;
    std::function<void()> m_signInWindowClosed;
    std::function<void()> m_anonymousFeedbackOpener;
    std::function<void()> m_closeEverything;
    std::mutex m_mainWindowLock;
    std::unique_ptr<MainWindowController> m_mainWindowController;
    std::shared_ptr<KivoAlertPresenter> m_alertPresenter;
    JoinHandOver m_joinHandOver;
    std::map<UserWindow, std::function<void()>> m_userWindowClosers;
};

} // namespace kivo
