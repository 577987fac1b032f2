#pragma once

// The application delegate: the order in which the process's services start at launch and end at
// quit, which top-level window launch opens, the URLs of the "kivo" scheme, which menu items are
// enabled, and the confirmations before signing out or quitting, with the password lock of
// conference-room mode in front of sign-out, quit and the preferences.
//
// Launch: applicationWillFinishLaunching, then URLs may arrive (handleURL), then
// applicationDidFinishLaunching. A URL that arrives before launch has completed keeps launch from
// opening the sign-in window. A URL is read strictly (parseKivoURL); a meeting URL that arrives
// while a call is in progress asks before it joins. While the host cannot join meetings, a meeting
// URL only queues the notice that joining is not available (one, however many links arrive while
// it is up) and starts nothing: no sign-in, no guest session, no join request.
//
// The program never stays on with no window for a user who is not signed in: the user closing
// the sign-in window quits, and starting the program again shows the sign-in window. Quit, however
// it was asked for (the menu, a signal, the session's end), ends in applicationWillTerminate,
// whose steps run once.
//
// The conference-room prompt verifies the password with the service before the guarded action
// runs; one prompt at a time, a second request while it is shown is dropped.
//
// Menu items run through one table: the handler registered under the item's action name. An item
// whose action has no handler is disabled; the delegate registers the handlers of what the program
// has (sign-out, quit, preferences, close, help, the recent rooms) and each window adds its own.
// While the main window is the active window, the items it answers for follow its own rules.
// Main thread only.

#include "app/Shell/KivoAccessoryViewRequiredPassword.h"
#include "app/Shell/KivoURLRequest.h"
#include "app/UIKit/KivoAlert.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;

namespace kivo {

class Alert;
class DravoModelError;
class KivoAppHost;
class Meeting;

inline constexpr const char* kDisableAppUpdatesKey = "DisableAppUpdates";
inline constexpr const char* kJoinMeetingNameValueKey = "JoinMeetingNameValue";

class KivoAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit KivoAppDelegate(KivoAppHost& host, QObject* parent = nullptr);
    ~KivoAppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool appDidFinishLaunching() const { return m_appDidFinishLaunching; }
    bool appWasLaunchedByURL() const { return m_appWasLaunchedByURL; }

    // A URL handed to the program (on its command line or by a later instance).
    void handleURL(const QString& text);

    // The program started again without a URL: shows the sign-in window while nobody is signed in
    // (or while it is up), else brings the main window to the front when
    // shouldBringMainWindowToFront(). Always answers true.
    bool applicationShouldHandleReopen();
    // Signed in (not as a guest), the main window neither visible nor minimised, and no sign-in
    // window.
    bool shouldBringMainWindowToFront() const;

    // Menu items by their action's name and tag (MenuValidation, and the main window's rules while
    // it is the active window); never enabled without a handler.
    bool validateMenuItem(const QString& action, int tag = 0);
    // The one table of what menu items run, by action name; a later registration replaces one.
    using MenuHandler = std::function<void(QAction* sender)>;
    void registerMenuHandler(const QString& action, MenuHandler handler);
    void unregisterMenuHandler(const QString& action);
    bool hasMenuHandler(const QString& action) const;
    // Runs the handler of `action` when the item is enabled now; answers whether it ran.
    bool performMenuAction(const QString& action, QAction* sender = nullptr);

    // Makes the main window when there is none (signed in, not as a guest).
    void makeCertainMainWindowIsVisible();
    void userCloseActiveConversationOrWindow();
    // The help site in the user's browser ("KivoHelpSiteURL", web addresses only).
    void showHelp();
    // The room the item holds, shown by the main window's navigator.
    void openRecentRoom(QAction* sender);

    void userSelectedSignOut();
    void userSelectedQuit();
    void userSelectedPreferences();

    // The user closed the sign-in window. Nobody signed in: the quit action. A guest session: the
    // application ends at once, since the sign-in window stays up for a guest only while no other
    // window shows the meeting, and so no window is left to ask on.
    void signInWindowClosed();
    // The application is about to end: the main window's draft, the call manager's
    // closeEverything, the push client's disconnect, the media libraries, the TLS layer. Runs once;
    // later calls do nothing.
    void applicationWillTerminate();

    static bool isConferenceRoomMode();
    static bool appUpdatesDisabled();

    // The conference-room prompt: `handler` runs only after the service verified the password.
    void showAlertRequirePassword(const QString& informativeText, const QString& defaultButtonTitle,
                                  std::function<void()> handler);
    void showSignInFailedAlert();

    KivoAlert* shouldTerminateAlert() const { return m_shouldTerminateAlert.data(); }
    KivoAlert* alertRequiredPassword() const { return m_alertRequiredPassword.data(); }
    KivoAccessoryViewRequiredPassword* accessoryViewRequiredPassword() const
    {
        return m_accessoryViewRequiredPassword.data();
    }

private:
    void joinMeeting(const QString& meetingId);
    void showJoiningUnavailableAlert();
    void joinStep(const QString& meetingId);
    void showJoinError(const DravoModelError& error, const QString& title = {}, const QString& message = {});
    bool mainWindowHasSheet() const;
    void passwordPromptEnded(int returnCode, std::function<void()> handler);
    void terminateNow();

    KivoAppHost& m_host;
    QHash<QString, MenuHandler> m_menuHandlers;
    bool m_appDidFinishLaunching = false;
    bool m_appWasLaunchedByURL = false;
    bool m_willTerminateRan = false;
    QPointer<KivoAlert> m_shouldTerminateAlert;
    QPointer<KivoAlert> m_alertRequiredPassword;
    QPointer<KivoAccessoryViewRequiredPassword> m_accessoryViewRequiredPassword;
    std::weak_ptr<Alert> m_joiningUnavailableAlert;
};

} // namespace kivo
