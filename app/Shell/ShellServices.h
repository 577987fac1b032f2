#pragma once

// The program's shell services, made once by the client's launch: the notification manager over the
// desktop's notification service (the tray icon's message when none answers) and event sounds, and
// the small windows of the application menu and the Help menu: "Send Feedback" (signed in) or
// "Contact Customer Care" (signed out), "Call Feedback", the about box, and the network diagnostics:
// the silent run after each sign-in once the login manager has loaded the reachability
// configuration, and the "Network Diagnostics" window (one at a time; a visible one is brought
// forward); and the update prompt when the package manager replaces the installed program
// (UpdateWatcher), whose restart quits through the quit steps and starts the new program. Each window registers its
// menu handler with the application delegate and its closer with the host, so that signing out
// closes it. The feedback and about windows are made on first use and kept; a call-feedback window
// is made for each rated call and replaces the one before.
//
// The notification manager learns from the host, the main window's navigator and the call manager
// what it needs; whether this user shares the screen is asked of `screenSharing` (false until the
// screen-sharing client answers it). Main thread only.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace kivo {

class AboutWindowController;
class AnonymousFeedbackWindowController;
class CallFeedbackWindowController;
class FeedbackWindowController;
class KivoUpdateRestartWindowController;
class UpdateWatcher;
class KivoAppDelegate;
class KivoDesktopHost;
class LoginManager;
class NetworkDiagnosticWindowController;
class NotificationManager;

class ShellServices {
public:
    ShellServices(KivoDesktopHost& host, KivoAppDelegate& delegate, std::shared_ptr<LoginManager> loginManager);
    ~ShellServices();

    void showFeedback();
    void showAnonymousFeedback();
    void showFeedbackForCall(const QString& callId);
    void showAbout();
    void runNetworkDiagnostic();
    // Shows the update prompt, whose restart runs `restart`.
    void updateInstalled(std::function<void()> restart);

    // Whether this user's screen is being shared now; the screen-sharing client answers it.
    void setScreenSharingQuery(std::function<bool()> query);

    FeedbackWindowController* feedbackWindow() const { return m_feedback.get(); }
    AnonymousFeedbackWindowController* anonymousFeedbackWindow() const { return m_anonymousFeedback.get(); }
    CallFeedbackWindowController* callFeedbackWindow() const { return m_callFeedback.get(); }
    AboutWindowController* aboutWindow() const;
    NetworkDiagnosticWindowController* networkDiagnosticWindow() const;
    KivoUpdateRestartWindowController* updateRestartWindow() const { return m_updateRestart.get(); }

private:
    class NotificationHost;
    KivoDesktopHost& m_host;
    KivoAppDelegate& m_delegate;
    std::shared_ptr<LoginManager> m_loginManager;
    std::unique_ptr<NotificationHost> m_notificationHost;
    std::unique_ptr<FeedbackWindowController> m_feedback;
    std::unique_ptr<AnonymousFeedbackWindowController> m_anonymousFeedback;
    std::unique_ptr<CallFeedbackWindowController> m_callFeedback;
    QPointer<AboutWindowController> m_about;
    QPointer<NetworkDiagnosticWindowController> m_networkDiagnostic;
    std::unique_ptr<UpdateWatcher> m_updateWatcher;
    std::unique_ptr<KivoUpdateRestartWindowController> m_updateRestart;
};

} // namespace kivo
