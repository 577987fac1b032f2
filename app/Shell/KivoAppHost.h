#pragma once

// What the application delegate needs from the rest of the program: the process-wide services it
// starts and ends in order, the signed-in state, the top-level windows and the guest join. The
// program gives the real ones (KivoDesktopHost); tests give doubles that record what was asked.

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
    // The media clients' adapters, through which the call record drives the media libraries.
    virtual void installMediaAdapters() = 0;
    // The media libraries' global initialisation through the call record (the audio library,
    // then the screen-sharing library), and room sharing; a failure is the host's to log.
    virtual void initializeMediaLibraries() = 0;
    // The TLS layer of the media transports: status 0 when it worked.
    virtual int initializeTLS() = 0;
    virtual void clearURLCache() = 0;
    virtual void initializeVideo() = 0;
    virtual void startConnectivityManager() = 0;
    virtual void stopConnectivityManager() = 0;
    virtual void activateApplication() = 0;
    // Asks the application to quit; its end runs the quit steps below.
    virtual void terminate() = 0;
    // The user's alert sound.
    virtual void beep() = 0;

    // Quit, in the order the delegate calls them, once.
    // The main window's draft of its open conversation.
    virtual void saveDraft() = 0;
    // The call manager's: the active call left, every join panel and the choose-audio window closed.
    virtual void closeEverything() = 0;
    virtual void disconnectPushClient() = 0;
    // The call record's end of the media libraries (a queued session stop first), then room sharing.
    virtual void terminateMediaLibraries() = 0;
    virtual void terminateTLS() = 0;

    // Signed-in state.
    virtual bool hasCurrentSession() const = 0;
    virtual bool isGuestSession() const = 0;
    virtual bool hasLoginCredentials() const = 0;
    virtual bool canLogout() const = 0;
    // The active call is joining, joined or rejoining.
    virtual bool isCallInProgress() const = 0;
    // Whether a meeting can be joined now (something takes the meeting of presentJoinPanel).
    virtual bool canJoinMeetings() const = 0;

    // Windows. The main window is null while there is none.
    virtual QWidget* mainWindow() const = 0;
    // The main window's controller, null while there is none.
    virtual MainWindowController* mainWindowController() const = 0;
    virtual bool signInWindowExists() const = 0;
    virtual bool coachMarksVisible() const = 0;
    virtual void showSignInWindow() = 0;
    // Closes the sign-in and post-sign-up windows, when shown, and drops them.
    virtual void closeSignInWindows() = 0;
    // Shows the main window for a signed-in user; the sign-in window closes only after it (and
    // stays for a guest, or with nobody signed in).
    virtual void showMainWindow() = 0;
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
    // True when a window now shows the meeting; false when there is nothing to show it in.
    virtual bool presentJoinPanel(const std::shared_ptr<Meeting>& meeting) = 0;
    // An application-modal alert with the button "OK".
    virtual void showModalAlert(const QString& title, const QString& text) = 0;
    // The error's own alert.
    virtual void showErrorAlert(const DravoModelError& error) = 0;
    // A web page (http or https only) in the user's browser.
    virtual void openURL(const QString& url) = 0;
    // Asks whether to leave the call in progress ("Leave Ongoing Call?"); only when the user
    // agrees is the call hung up, and then `leave` runs.
    virtual void confirmLeavingCall(std::function<void()> leave) = 0;

    // The password check of the conference-room lock.
    virtual void verifyPassword(const QString& password, std::function<void(bool verified)> handler) = 0;
};

} // namespace kivo
