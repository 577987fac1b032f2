#pragma once

// The program's own KivoAppHost: the real libraries, the login manager, the main window and the
// shell window that carries the menu bar until there is a main window. The sign-in and preferences
// windows and the join panel are not part of the program yet; until they are, what would open them
// is logged and the shell window stands in for them.
//
// The main window exists only for a signed-in, non-guest session: createMainWindow() makes it once
// (under a lock, loaded but not shown), showMainWindow() shows it, showSignInWindow() drops it.

#include "app/Shell/KivoAppHost.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class QMainWindow;

namespace kivo {

class KivoLoginManager;
class MainWindowController;

class KivoDesktopHost : public KivoAppHost {
public:
    KivoDesktopHost(std::shared_ptr<KivoLoginManager> loginManager, QMainWindow* shellWindow);
    ~KivoDesktopHost() override;

    void startLogging() override;
    int initializeAudio() override;
    int initializeScreenSharing() override;
    int initializeTLS() override;
    void clearURLCache() override;
    void initializeVideo() override;
    void startConnectivityManager() override;
    void stopConnectivityManager() override;
    void activateApplication() override;
    void terminate() override;
    void beep() override;

    bool hasCurrentSession() const override;
    bool isGuestSession() const override;
    bool hasLoginCredentials() const override;
    bool canLogout() const override;
    bool isCallInProgress() const override;

    QWidget* mainWindow() const override;
    bool signInWindowExists() const override;
    bool coachMarksVisible() const override;
    void showSignInWindow() override;
    void showMainWindow() override;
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
    void presentJoinPanel(const std::shared_ptr<Meeting>& meeting) override;
    void showModalAlert(const QString& title, const QString& text) override;
    void showErrorAlert(const DravoModelError& error) override;
    void confirmLeavingCall(std::function<void()> leave) override;
    void verifyPassword(const QString& password, std::function<void(bool verified)> handler) override;

    // What puts the application's menu bar on a new main window.
    void setMenuBarInstaller(std::function<void(QMainWindow&)> installer) { m_menuBarInstaller = std::move(installer); }
    // Makes the main window once, without showing it.
    void createMainWindow();
    MainWindowController* mainWindowController() const { return m_mainWindowController.get(); }

private:
    void closeMainWindow();

    std::shared_ptr<KivoLoginManager> m_loginManager;
    QPointer<QMainWindow> m_shellWindow;
    bool m_tlsInitialized = false;
    bool m_audioInitialized = false;
    std::function<void(QMainWindow&)> m_menuBarInstaller;
    std::mutex m_mainWindowLock;
    std::unique_ptr<MainWindowController> m_mainWindowController;
};

} // namespace kivo
