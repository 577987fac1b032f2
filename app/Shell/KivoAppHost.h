#pragma once

// What the application delegate needs from the rest of the program: the process-wide services it
// starts in order, the signed-in state, the top-level windows and the guest join. The program
// gives the real ones (KivoDesktopHost); tests give doubles that record what was asked.

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace kivo {

class DravoModelError;
class MainWindowController;
class Meeting;

class KivoAppHost {
public:
    virtual ~KivoAppHost() = default;

    // Launch, in the order the delegate calls them.
    virtual void startLogging() = 0;
    // The media libraries' global initialisation: status 0 when it worked.
    virtual int initializeAudio() = 0;
    virtual int initializeScreenSharing() = 0;
    // The TLS layer of the media transports: status 0 when it worked.
    virtual int initializeTLS() = 0;
    virtual void clearURLCache() = 0;
    virtual void initializeVideo() = 0;
    virtual void startConnectivityManager() = 0;
    virtual void stopConnectivityManager() = 0;
    virtual void activateApplication() = 0;
    virtual void terminate() = 0;
    // The user's alert sound.
    virtual void beep() = 0;

    // Signed-in state.
    virtual bool hasCurrentSession() const = 0;
    virtual bool isGuestSession() const = 0;
    virtual bool hasLoginCredentials() const = 0;
    virtual bool canLogout() const = 0;
    virtual bool isCallInProgress() const = 0;

    // Windows. The main window is null while there is none.
    virtual QWidget* mainWindow() const = 0;
    // The main window's controller, null while there is none.
    virtual MainWindowController* mainWindowController() const = 0;
    virtual bool signInWindowExists() const = 0;
    virtual bool coachMarksVisible() const = 0;
    virtual void showSignInWindow() = 0;
    virtual void showMainWindow() = 0;
    // Closes the sign-in and post-sign-up windows, when shown, and drops them.
    virtual void closeSignInWindows() = 0;
    virtual void showPreferencesWindow() = 0;
    virtual void signOut() = 0;
    // The sign-in window signs in with the saved credentials; `done` runs when that ends, however.
    virtual void signInAutomatically(std::function<void()> done) = 0;
    // The sign-in window's meeting-name field (launch completed) ...
    virtual QString signInWindowMeetingName() = 0;
    // ... and the sign-in window shown on its join view with the meeting ID filled in.
    virtual void showSignInJoinView(const QString& meetingId) = 0;

    // Logins and joins.
    virtual void loginWithSSOURL(const QString& url, std::function<void()> success,
                                 std::function<void(const DravoModelError&)> failure) = 0;
    virtual void joinWithPIN(const QString& meetingId, std::function<void(const std::shared_ptr<Meeting>&)> success,
                             std::function<void(const DravoModelError&)> failure) = 0;
    virtual void createAnonymousSession(
        const QString& meetingId, const QString& fullName, std::function<void(const std::shared_ptr<Meeting>&)> success,
        std::function<void(const DravoModelError&, const QString& title, const QString& message)> failure) = 0;
    virtual void presentJoinPanel(const std::shared_ptr<Meeting>& meeting) = 0;
    // An application-modal alert with the button "OK".
    virtual void showModalAlert(const QString& title, const QString& text) = 0;
    // The error's own alert.
    virtual void showErrorAlert(const DravoModelError& error) = 0;
    // A web page (http or https only) in the user's browser.
    virtual void openURL(const QString& url) = 0;
    // Asks whether to leave the call in progress; `leave` runs only when the user agrees.
    virtual void confirmLeavingCall(std::function<void()> leave) = 0;

    // The password check of the conference-room lock.
    virtual void verifyPassword(const QString& password, std::function<void(bool verified)> handler) = 0;
};

} // namespace kivo
