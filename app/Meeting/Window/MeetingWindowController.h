#pragma once

// The window of the running meeting or call. The call manager makes it through the factory that
// install() gives it (one window at a time, kept by the manager only), shows it, and asks it to
// leave or end. The window obtains the full meeting (a new meeting is saved first; a list summary
// is loaded again by its kind, and only a kind of meeting the record registry knows is made),
// takes the meeting's call, becomes the delegate of the meeting, the call and the call's
// screen-sharing client, tells the call to join, and follows the call's states as the audio engine
// reports them ("ActiveCallStateChanged"), turning trouble into the call alerts below. While it
// exists the display is kept awake. Leaving unsubscribes and hangs up, closes the window (with
// "Call Ended" on the main window when someone else ended the meeting) and runs the clean-up,
// which any number of further runs leave as it is. A guest who leaves goes back to the sign-in
// window and the guest session ends; a signed-in user's main window hears
// "kKivoMeetingWindowClosed". Closing the window with its close box does not close it: it leaves
// (the control bar's end-or-leave question comes with the control bar).
//
// The call alerts go through the alert queue as sheets of this window (those that end the meeting
// on the main window); each one first clears the window's queued alerts, and their buttons hold the
// window only weakly. The three firewall alerts (audio, screen sharing, push) are shown at most
// once per window; each poor-network suggestion at most twice.
//
// Threads: "ActiveCallStateChanged" may be posted on any thread. The handler only checks that the
// notification is about this window's call (or the active call): no object at all is a programming
// error (an assertion in debug builds, a log line and nothing else in release builds), another
// call's states are not this window's business; everything else runs on the main thread, in
// posting order. All the rest is main-thread only. Logs channels and ids, never PINs or names.
//
// Layout in MeetingWindow.ui; the panes, control bar and the rest of the layout come with their
// own code (the operations for them are here, empty until then).

#include "app/Calls/MeetingWindow.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "media/audio_client/client/AudioDevice.h"

#include <QDBusConnection>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class MeetingWindow;
}

namespace kivo {

class Alert;
class Call;
class CallScreenClient;
class ChatRoom;
class ChooseMeetingAudioWindowController;
class ConferenceCallManager;
class DisplaySleepInhibitor;
class DravoModelError;
class KivoDesktopHost;
class Meeting;
class NotificationObserver;
class ProcessRunner;
class ShellServices;

inline constexpr const char* kMeetingJoinedNotification = "kMeetingJoinedNotification";
inline constexpr const char* kMuteButtonStateUpdatedNotification = "kMuteButtonStateUpdated";
inline constexpr const char* kMutedStateKey = "mutedState";
// What the display-sleep lock is taken for.
inline constexpr const char* kMeetingDisplaySleepReason = "Kivo Confererence Call is open.";

class MeetingWindowController : public QMainWindow, public MeetingWindow {
    Q_OBJECT

public:
    // What the window reaches outside itself; every empty hook takes the program's own.
    struct Environment {
        // The main window's window (alerts that outlive the meeting window, "Call Ended").
        std::function<QWidget*()> mainWindow;
        // The meeting of the last "Call Ended" alert, kept by the main window for its feedback.
        std::function<std::shared_ptr<Meeting>()> lastEndedMeeting;
        std::function<void(const std::shared_ptr<Meeting>&)> setLastEndedMeeting;
        // The main window's navigator reloads its table and picks its default tab.
        std::function<void()> reloadMainWindow;
        std::function<void(const std::shared_ptr<ChatRoom>&)> updateChatRoomSettings;
        std::function<void(const std::shared_ptr<Call>&)> showFeedbackForCall;
        // A guest's way back: the sign-in window on its first view, then the guest session ends.
        std::function<void()> showSignInWindow;
        std::function<void()> logoutAnonymousSession;
        std::function<void(const QString& url)> openURL;
        // The proxy settings, after a proxy asked for a password.
        std::function<void()> showProxySettings;
        // The "Muted" desktop notification and its removal.
        std::function<void(const QString& title, const QString& subtitle)> presentMutedNotification;
        std::function<void()> dismissMutedNotification;
        // Runs the sound-service restart.
        std::shared_ptr<ProcessRunner> processRunner;
        // The audio devices (the process's audio client).
        std::function<QList<AudioDevice>()> audioDevices;
        std::function<std::optional<QString>()> savedInputDeviceId;
        std::function<std::optional<QString>()> savedOutputDeviceId;
        // Both an input and an output device are in use.
        std::function<bool()> hasInputAndOutputDevice;
        // Uses the device for both directions and saves the choice (none: saves an empty choice).
        std::function<void(const std::optional<AudioDevice>& device)> useAudioDevice;
        // The buses of the display-sleep lock.
        std::optional<QDBusConnection> sessionBus;
        std::optional<QDBusConnection> systemBus;
    };

    // Creation as the manager asks for it (see the class comment); the window is loaded, not shown.
    MeetingWindowController(ConferenceCallManager& manager, const std::shared_ptr<Meeting>& meeting, bool audioEnabled,
                            Callbacks callbacks = {}, Environment environment = {});
    ~MeetingWindowController() override;

    // Gives the manager the factory of this window (with the program's environment).
    static void install(ConferenceCallManager& manager, KivoDesktopHost& host, ShellServices& shell);
    // A factory over `environment` (tests give theirs).
    static Factory factory(Environment environment);
    // The manager's meeting window, when it is one of these (the process's manager without one).
    static MeetingWindowController* current(const ConferenceCallManager& manager);
    static MeetingWindowController* current();

    // MeetingWindow
    std::shared_ptr<Meeting> meeting() const override { return m_meeting; }
    QWidget* window() const override { return const_cast<MeetingWindowController*>(this); }
    // Shows the window and posts "kMeetingJoinedNotification" with the meeting, each time.
    void showWindow() override;
    void toggleFullScreen() override;
    void endMeeting() override;
    void leaveMeeting() override;
    void showAddCallersWindow(QObject* sender) override;
    void showAddPresentersWindow(QObject* sender) override;
    bool isRecording() const override { return m_isRecording; }

    // The model entry points.
    void setMeeting(const std::shared_ptr<Meeting>& meeting);
    std::shared_ptr<Call> call() const { return m_call; }
    void setCall(const std::shared_ptr<Call>& call);
    void joinCall(const std::shared_ptr<Call>& call);
    bool callAudioEnabled() const { return m_callAudioEnabled; }

    // Leaving and closing.
    void leaveMeetingWithReloadingMainWindow();
    void leaveCall();
    void closeMeetingWindow();
    void cleanUp();
    void proxyAuthRequired();
    bool shouldShowMeetingEndedAlert() const;

    // Queries.
    bool isCallConnected() const;
    bool isMeetingInEventMode() const;
    bool isSharing() const { return m_isSharing; }
    bool isSelecting() const { return m_isSelecting; }
    bool isSharingOrSelecting() const { return m_isSharing || m_isSelecting; }
    void setIsSharing(bool sharing);
    void setIsSelecting(bool selecting);
    void setIsRecording(bool recording) { m_isRecording = recording; }
    bool shouldShowMutedNotificationBanner() const { return m_shouldShowMutedNotificationBanner; }
    void setShouldShowMutedNotificationBanner(bool show) { m_shouldShowMutedNotificationBanner = show; }
    bool hasReachedAudioServer() const { return m_hasReachedAudioServer; }
    bool isDisplaySleepInhibited() const { return m_assertionTaken; }
    qint64 suggestTurnOffVideoAlertCount() const { return m_suggestTurnOffVideoAlertCount; }
    qint64 suggestDialInAlertCount() const { return m_suggestDialInAlertCount; }
    // Whether the window has a video panel (none until the video panel comes).
    bool hasVideoPanel() const { return false; }
    void setChooseMeetingAudioWindowController(ChooseMeetingAudioWindowController* controller);

    // The call-state dispatch, on the main thread.
    virtual void handleCallState(int state, int status);
    // The audio engine's poor-network report.
    void handlePoorNetworkEvent();

    // The call alerts.
    void showCallReconnecting();
    void showScreenViewFirewallAlert();
    void showScreenShareFirewallAlert();
    void showAudioFirewallAlert();
    void showPushFirewallAlert();
    void showPolyFailed(int reason);
    void showAudioSystemFailed();
    void showAudioSystemNoDevices();
    void restartAudioSystem();
    void showCallFailed();
    void showCallHungup(int reason);
    void showSuggestTurnOffVideoAlert();
    void showSuggestDialInAlert();
    const std::shared_ptr<Alert>& meetingReconnectingAlert() const { return m_meetingReconnectingAlert; }

    // Operations that the layout, panes and control bar fill in.
    void updateLayout();
    void cancelAddCallers() { }
    void finalizeVideoWindow() { }
    void closeScreenViewWindow() { }

    // The record callbacks (through the window's receiver).
    void didLoadObject(const ModelPtr& model, const ModelPtr& object);
    void didFailWithError(const ModelPtr& model, const DravoModelError& error);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Receiver;

    void registerForNotifications();
    void unregisterForNotifications();
    void turnOffScreenSleepMode();
    void turnOnScreenSleepMode();
    void promptForExternalAudioDevice();
    void muteButtonStateUpdate(const QVariantMap& userInfo);
    // Clears the window's alerts, then queues `alert` on `target` (this window when null) with the
    // buttons' work; answers the alert.
    std::shared_ptr<Alert> pushCallAlert(const QString& message, const QString& informative, const QStringList& buttons,
                                         std::function<void()> first = {}, std::function<void()> second = {},
                                         QObject* target = nullptr);
    void programEnvironment();

    ConferenceCallManager& m_manager;
    Environment m_environment;
    std::unique_ptr<Ui::MeetingWindow> m_ui;
    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<Meeting> m_meeting;
    std::shared_ptr<Call> m_call;
    std::weak_ptr<CallScreenClient> m_screenClient;
    bool m_callAudioEnabled = false;
    Callbacks m_callbacks;

    bool m_shouldRestoreMeetingWindow = false;
    bool m_shouldShowMutedNotificationBanner = false;
    bool m_isSharing = false;
    bool m_isSelecting = false;
    bool m_isRecording = false;
    bool m_hasReachedAudioServer = false;
    bool m_hasReachedScreenServer = false;
    bool m_hasReachedPushServer = false;
    qint64 m_suggestTurnOffVideoAlertCount = 0;
    qint64 m_suggestDialInAlertCount = 0;
    std::shared_ptr<Alert> m_meetingReconnectingAlert;
    std::shared_ptr<Alert> m_audioFirewallAlert;
    std::shared_ptr<Alert> m_screenFirewallAlert;
    std::shared_ptr<Alert> m_pushFirewallAlert;

    bool m_assertionTaken = false;
    DisplaySleepInhibitor* m_inhibitor = nullptr;
    QList<std::shared_ptr<NotificationObserver>> m_observers;
    std::shared_ptr<NotificationObserver> m_juggernautObserver;
    QPointer<ChooseMeetingAudioWindowController> m_chooseMeetingAudioWindowController;
    // The window closes through closeMeetingWindow only.
    bool m_closing = false;
    bool m_cleanedUp = false;
};

} // namespace kivo
