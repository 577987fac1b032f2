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
// "kKivoMeetingWindowClosed". Closing the window with its close box does not close it: the control
// bar ends or leaves as its end button does.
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
// Layout (MeetingWindow.ui, MeetingWindowLayout.cpp): a toolbar inside the window with the
// meeting's summary, the control bar (centred in its container; when the container is narrower,
// its right edge on the container's so that its buttons stay whole), the chat's unread badge and the button that opens and closes the right panel; below it the content area
// (the video over the shared screen, or the home view with its big buttons) beside the right panel
// of 320 with the roster over the chat. The window makes its panes through the factories of its
// environment (MeetingWindowPanes.h) and decides what the content area shows from whether the
// video is in a window (this one or the side window), whether a screen viewer exists and whether
// the side window is shown. The dividers of the content area and of the right panel cannot be
// dragged; the one between roster and chat can, for a user who may send messages.
//
// Full screen: Qt tells only after the fact, so every change of full screen goes through
// setFullScreen, which calls windowWillEnterFullScreen before it asks for full screen; the
// did-methods follow from the window's state change, whoever made it. Entering hides the toolbar,
// collapses the right panel and shows the banner, which fades out over 4 seconds. A double click,
// Escape or "EscKeyPressedNotification" leaves full screen; Ctrl+Meta+F and F11 (and
// "UserPressedFullScreenShortCut") toggle it while the window is active. In full screen every move
// of the pointer over the window asks for the floating controls.

#include "app/Calls/MeetingWindow.h"
#include "app/Chat/ChatEntryController.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Meeting/Window/MeetingWindowPanes.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Calls/CallScreenClient.h"
#include "media/audio_client/client/AudioDevice.h"

#include <QDBusConnection>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSplitter;
class QToolBar;

namespace Ui {
class MeetingWindow;
}

namespace kivo {

class Alert;
class Button;
class Call;
class CallParticipation;
class CallScreenClient;
class ChatRoom;
class ChooseMeetingAudioWindowController;
class Clock;
class ConferenceCallManager;
class HoverButton;
class ContactsPickerViewController;
class DisplaySleepInhibitor;
class KivoLaunchpadWindow;
class KivoPopover;
class MeetingInfoWindowController;
class MeetingPopoverContentViewController;
class ParticipationsPickerViewController;
class DravoModelError;
class KivoDesktopHost;
class Meeting;
class MeetingControlsViewController;
class MeetingControlsWindowController;
class NotificationObserver;
class ProcessRunner;
class Profile;
class ScreenViewController;
class ShellServices;

inline constexpr const char* kMeetingJoinedNotification = "kMeetingJoinedNotification";
inline constexpr const char* kMuteButtonStateUpdatedNotification = "kMuteButtonStateUpdated";
inline constexpr const char* kMutedStateKey = "mutedState";
inline constexpr const char* kMeetingWindowDidUpdateWindowMinSizeNotification =
    "kMeetingWindowDidUpdateWindowMinSizeNotification";
inline constexpr const char* kMeetingControlUpdateNotification = "kMeetingControlUpdateNotification";
// The window's sizes: the right panel's width, the content's widths and least height.
inline constexpr int kMeetingRightPanelWidth = 320;
inline constexpr int kMeetingWindowWideWidth = 972;
inline constexpr int kMeetingWindowNarrowWidth = 652;
inline constexpr int kMeetingWindowMinimumHeight = 508;
// How long the full-screen banner takes to fade out, in milliseconds.
inline constexpr int kFullScreenBannerFadeMs = 4000;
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
        // "Feature Disabled" with what the administrator disabled.
        std::function<void(const QString& text)> showFeatureDisabledAlert;
        // Whether the user's own video is previewed (the call manager's setting).
        std::function<bool()> showPreviewForMyOwnVideo;
        // The main window's navigator: a room was read (its row and the unread badge follow).
        std::function<void(const std::shared_ptr<ChatRoom>&)> roomWasRead;
        // The panes (no factory: no such pane; the roster and the chat have the program's).
        MeetingWindowPanes panes;
        // How many screens the computer has (none: the screens Qt knows).
        std::function<int()> screenCount;
        // What the floating controls' dismiss timer runs on (none: the system's clock).
        std::shared_ptr<Clock> controlsClock;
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
    Q_INVOKABLE void showAddCallersWindow(QObject* sender) override;
    void showAddPresentersWindow(QObject* sender) override;
    bool isRecording() const override { return m_isRecording; }
    // The video panel's running video switches to the camera (the Video preferences' choice);
    // without a panel nothing happens here.
    void setVideoDevice(const VideoDevice& device) override;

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
    bool isRemoteControlling() const { return m_isRemoteControlling; }
    void setIsRemoteControlling(bool controlling) { m_isRemoteControlling = controlling; }
    bool shouldShowMutedNotificationBanner() const { return m_shouldShowMutedNotificationBanner; }
    void setShouldShowMutedNotificationBanner(bool show) { m_shouldShowMutedNotificationBanner = show; }
    bool hasReachedAudioServer() const { return m_hasReachedAudioServer; }
    // The screen-sharing client is reconnecting / has reached its server in this meeting.
    bool isScreenClientReconnecting() const { return m_isScreenClientReconnecting; }
    void setIsScreenClientReconnecting(bool reconnecting) { m_isScreenClientReconnecting = reconnecting; }
    bool hasReachedScreenServer() const { return m_hasReachedScreenServer; }
    void setHasReachedScreenServer(bool reached) { m_hasReachedScreenServer = reached; }
    bool isDisplaySleepInhibited() const { return m_assertionTaken; }
    qint64 suggestTurnOffVideoAlertCount() const { return m_suggestTurnOffVideoAlertCount; }
    qint64 suggestDialInAlertCount() const { return m_suggestDialInAlertCount; }
    // Whether the window has a video panel.
    bool hasVideoPanel() const { return !m_videoPane.isNull(); }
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

    // Refreshes the window from the meeting and the call, at once.
    void updateLayout();
    // Asks for one refresh on the next turn of the event loop: pushed copies and call events ask
    // for it, so a burst of them, or a roster announcing many people, refreshes the window once.
    // Any updateLayout before that turn answers the request.
    void setNeedsLayout();
    bool needsLayout() const { return m_layoutPending; }
    // Ends the add-callers sheet (cancel) when there is one; its picker stays until the next sheet.
    void cancelAddCallers();

    // Layout (MeetingWindowLayout.cpp).
    void initializeMeetingControl();
    void finalizeMeetingControl();
    void initializeRosterView();
    void finalizeRosterView();
    void initializeChatView();
    void finalizeChatView();
    void initializeWindowSize();
    void updateWindowMinSize();
    // Video in the meeting window and in the side window.
    void initializeVideoViewWithMyVideoEnabled(bool myVideoEnabled);
    void showVideoViewToMeetingWindow();
    void hideVideoViewFromMeetingWindow();
    void showVideoWindowWithMyVideoEnabled(bool myVideoEnabled);
    void showSideVideoWindow();
    void closeVideoWindow();
    void closeSideVideoWindow();
    void finalizeVideoView();
    void finalizeVideoWindow();
    bool isShowingVideoSideWindow() const { return !m_sideVideoWindow.isNull(); }
    // The shared screen.
    void initializeScreenShareView();
    void showScreenViewWindow();
    void closeScreenViewWindow();
    void finalizeScreenShareView();
    // What the content area shows (see the class comment).
    void adjustVideoAndScreenWindow();
    void refreshVideoAndScreenLayouts();
    // The right panel.
    void expandOrCollapseRightPanel();
    void showRightPanelView();
    QWidget* rightPanelView() const;
    bool isRightPanelCollapsed() const;
    void centerHomeContentView();
    // The home view's buttons and the unread badge.
    void initializeHomeViewButtons();
    void updateStateForButton(HoverButton* button);
    void resetHoverButtonsState();
    static void configureHoverButton(Button* button);
    static void updateFrameOfHoverButton(Button* button);
    void updateStartVideoButton();
    void updateMeetingChatUnreadCount();
    // The badge's text ("" at 0, "99" at most), as the floating controls show it.
    QString unreadCountText() const { return m_unreadCountText; }
    bool othersSharingVideo() const;
    std::shared_ptr<Profile> screenPresenter() const { return m_screenPresenter; }
    void setScreenPresenter(const std::shared_ptr<Profile>& presenter) { m_screenPresenter = presenter; }
    bool isStartingVideoFromRelayPush() const { return m_isStartingVideoFromRelayPush; }
    void setIsStartingVideoFromRelayPush(bool starting) { m_isStartingVideoFromRelayPush = starting; }
    QRect previousSideVideoWindowFrame() const { return m_previousSideVideoWindowFrame; }
    void setPreviousSideVideoWindowFrame(const QRect& frame) { m_previousSideVideoWindowFrame = frame; }
    bool isRequiredToMinimizeWindow() const { return m_isRequiredToMinimizeWindow; }
    void setIsRequiredToMinimizeWindow(bool required) { m_isRequiredToMinimizeWindow = required; }
    // The panes while they exist.
    MeetingRosterPane* meetingRosterViewController() const { return m_rosterPane.data(); }
    MeetingChatPane* meetingChatViewController() const { return m_chatPane.data(); }
    MeetingVideoPane* videoViewController() const { return m_videoPane.data(); }
    MeetingScreenPane* screenViewController() const { return m_screenPane.data(); }
    MeetingSideVideoWindow* meetingSideVideoWindowController() const { return m_sideVideoWindow.data(); }

    // Sharing the user's screen, remote control and the camera (MeetingWindowSharing.cpp). The
    // entries the control bar's screen menu calls are virtual, so that its tests can stand in.
    //
    // Every share entry first asks isScreenSharingAvailable (no while the screen client
    // reconnects: the screen-share firewall alert instead). The client is asked for the screen
    // under the pointer or all screens (shared at once), a window or a screen the user picks
    // (selecting until the client reports); a refusal is "Error Starting Screen". An accepted
    // request leaves full screen and moves the video panel to the side window, marked as moved
    // for the share, when a panel exists and no side window shows; it goes back (the camera as it
    // was) when sharing stops or the selection is cancelled. While the user picks a window or
    // shares, the main and meeting windows are minimised (best effort: a window manager may
    // refuse) and restored after. The flags change only as the client reports; a stop the
    // floating controls caused by switching what is shared is swallowed. "kScreenClientStartedSharing"
    // and "kScreenClientStoppedSharing" are posted on the main queue after the handler that decides
    // them; "kViewScreenItemUpdateNotification" at once.
    //
    // Remote control of another's screen: the viewer's status goes 0 → 1 (asked) → 2 (granted) or
    // 0 (refused, "Request Denied" as a sheet of its own, outside the alert queue) and back to 0.
    // As presenter, a request is asked by the floating controls while they show, else by a sheet
    // of this window; while someone controls the user's desktop the application's windows are
    // visible to the capture.
    Q_INVOKABLE virtual void startSharingScreen(QObject* sender);
    Q_INVOKABLE virtual void startSharingAllScreens(QObject* sender);
    void startSharingOneOrAllScreens(bool all);
    Q_INVOKABLE virtual void startSharingWindow(QObject* sender);
    Q_INVOKABLE virtual void userTouchedSelectScreenMenuItem(QObject* sender);
    void startSelectingDesktop();
    // Shares a source the screen client described (opaque here).
    void startSharingWindowWithSource(const void* source);
    bool isScreenSharingAvailable();
    // Ends another's control of the user's desktop (when `endBeingControlled`), else leaves the
    // control of another's screen, else stops sharing; the flags follow the client's reports.
    virtual void stopSharingScreenOrRemoteControl(bool endBeingControlled);
    // The home view's share button: stop while sharing; with two screens or more the menu of
    // shareScreenMenu() at the pointer; else the control bar's share item.
    Q_INVOKABLE void userTouchedShareScreenButton(QObject* sender);
    Q_INVOKABLE void userTouchedShareSelectScreen(QObject* sender);
    Q_INVOKABLE void userTouchedShareAllScreen(QObject* sender);
    Q_INVOKABLE void userTouchedViewSharedScreenButton(QObject* sender);
    QMenu* shareScreenMenu();
    void updateViewScreenUI();
    void updateShareScreenButton();
    void hideWindowsForWindowSelection();
    void unhideWindowsForWindowSelection();
    Q_INVOKABLE virtual void sharedControlMenuItemAction(QObject* sender);
    void changeRemoteControlMenuItemToJoin();
    void changeRemoteControlMenuItemToStop();
    void showScreenErrorAlert();
    bool isRemoteControlled() const { return m_isRemoteControlled; }
    bool isShowingSideVideoAutomaticallyDueToSharingScreen() const
    {
        return m_isShowingSideVideoAutomaticallyDueToSharingScreen;
    }
    bool shouldRestoreMainWindow() const { return m_shouldRestoreMainWindow; }
    bool shouldRestoreMeetingWindow() const { return m_shouldRestoreMeetingWindow; }
    // The camera: on (the panel made, placed and told), or off when it runs; refused as the
    // account or the meeting says, with an alert. In conference-room mode the first start pops
    // the video out.
    Q_INVOKABLE void startVideo(QObject* sender);
    Q_INVOKABLE void stopVideo(QObject* sender);
    // Tells the user when sending video is refused here; answers whether it did.
    bool showShareVideoDisabledAlert();
    // An application-wide alert with the one button "OK", its window titled `title`.
    void doShowShareScreenOrVideoDisabledAlertWithTitle(const QString& title, const QString& message);
    bool isVideoFirstAppears() const { return m_isVideoFirstAppears; }
    // The screen client's events (through the window's receiver).
    void didReceiveFrame(CallScreenClient* client, int width, int height, const QByteArray& pixels);
    void screenClientDidOpen(CallScreenClient* client);
    void screenClientIsReconnecting(CallScreenClient* client);
    void screenClientDidClose(CallScreenClient* client);
    void screenClientDidStartSharing(CallScreenClient* client);
    void screenClientDidStopSharing(CallScreenClient* client);
    void screenClientDidCancelSelection(CallScreenClient* client);
    void screenClientDidFail(CallScreenClient* client);
    void screenClientDidTransmitHeartbeatRequest(CallScreenClient* client);
    void screenClientDidTransmitHeartbeatResponse(CallScreenClient* client);
    void screenClientDidReceiveHeartbeatRequest(CallScreenClient* client);
    void screenClientDidReceiveHeartbeatResponse(CallScreenClient* client);
    void screenClientDidTimeoutHeartbeatRequest(CallScreenClient* client);
    void screenClientDidProxyAuth(CallScreenClient* client);
    void screenClientDidAcceptRemoteControl(CallScreenClient* client, CallScreenClientMouseFunction mouse,
                                            CallScreenClientKeyFunction key);
    void screenClientDidRejectRemoteControl(CallScreenClient* client);
    void screenClientRemoteControlEnded(CallScreenClient* client);
    void screenClientDidStartRemoteControlled(CallScreenClient* client);
    void screenClientDidEndRemoteControlled(CallScreenClient* client);
    // A viewer asks for control: named as the call's roster names the profile the request names
    // (when present in the call and not the user), else by the request's own name, one line.
    void screenClientShowJoinRequestDialog(CallScreenClient* client, quint32 profileId, const QString& name,
                                           std::function<void(bool allow)> completion);
    void screenClientShowAppShareFailureDialog(CallScreenClient* client, quint32 profileId, const QString& name,
                                               std::function<void()> completion);
    // The control bar in the toolbar (null before the window is built and after the clean-up).
    MeetingControlsViewController* meetingControlsViewController() const;
    // The floating controls: made on first use (kept out of captures, on top), shown with the
    // window's full-screen state, closed and released (the next use makes new ones).
    MeetingControlsWindowController* externalMeetingControlsWindowController();
    // The floating controls while they exist, without making them.
    MeetingControlsWindowController* existingMeetingControlsWindowController() const;
    void showMeetingControlsWindow();
    void closeMeetingControlsWindow();

    // Full screen (see the class comment).
    void setFullScreen(bool fullScreen);
    void userPressedFullScreenShortCut();
    void exitFullScreen();
    void pressEscToExitFullScreen() { exitFullScreen(); }
    bool isWindowInFullScreenMode() const { return isFullScreen(); }
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();
    // Called with "will" before full screen is asked for and "did" once the window is in it or out
    // of it ("will enter", "did enter", "did exit").
    void setFullScreenObserver(std::function<void(const QString&)> observer)
    {
        m_fullScreenObserver = std::move(observer);
    }
    // The banner's fade while it runs (null otherwise).
    QPropertyAnimation* fullScreenBannerAnimation() const { return m_bannerAnimation.data(); }

    // The record callbacks (through the window's receiver).
    void didLoadObject(const ModelPtr& model, const ModelPtr& object);
    void didFailWithError(const ModelPtr& model, const DravoModelError& error);
    // A pushed record: a call's "update" is merged into the held call, then, when the call is
    // connected, the creator's connect callback runs once; else a one-to-one call someone declined
    // ends and the decline callback runs once.
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type);

    // The call's events (MeetingWindowCallEvents.cpp). Desktop notifications go through the
    // process's NotificationManager, titled with the meeting's summary; those about other people
    // (added, status, presenting) are not posted while "kDoNotNotifyForAllCallEvents" is set or
    // the meeting is in event mode, the recording ones always are. A status is announced once per
    // change and person ("Joined" for present or checked in, never "Invited").
    void didAddParticipation(const std::shared_ptr<Call>& call,
                             const std::shared_ptr<CallParticipation>& participation);
    void didUpdateStatusForParticipation(const std::shared_ptr<Call>& call,
                                         const std::shared_ptr<CallParticipation>& participation);
    void didUpdateCurrentUserIsPresenter(const std::shared_ptr<Call>& call, bool isPresenter);
    void screenPresentationStartedByCallParticipation(const std::shared_ptr<CallParticipation>& participation);
    void screenPresentationTakenOverByCallParticipation(const std::shared_ptr<CallParticipation>& participation);
    void screenPresentationEnded();
    // The active call's volumes and signal strengths, to the roster pane.
    void volumeStateDidChange(const std::shared_ptr<Call>& call);
    void signalStrengthDidChange(const std::shared_ptr<Call>& call);
    // Only with computer audio: the mute-on-join alert, or "You were muted by …" as an alert with
    // "Unmute" while this window is the active one, else the muted notification; then
    // "kMuteButtonStateUpdated".
    void callParticipationWasMuted(const std::shared_ptr<CallParticipation>& participation, bool byMuteOnJoin);
    void videoConnectionsStartedForCall(const std::shared_ptr<Call>& call);
    void videoConnectionsStoppedForCall(const std::shared_ptr<Call>& call);
    void didStartRecordingCall(const std::shared_ptr<Call>& call);
    void didStopRecordingCall(const std::shared_ptr<Call>& call);
    // The audio engine's status reports: 76 asks for the proxy's password, 59 is a poor network.
    void didUpdateCallStatus(int status);
    // The last status text announced for each person (by profile id).
    const QMap<qint64, QString>& oldStatus() const { return m_oldStatus; }

    // Bringing people in and acting on them (MeetingWindowInvitations.cpp). The invite sheet (the
    // contact picker "Invite", registered people who are not attendees yet) and the add-presenters
    // sheet (the call's participants who are not presenters) are launchpad sheets of this window,
    // one at a time, never over another sheet; the floating controls hide first. Each invited
    // person is asked for on the service on their own; a failure is logged and shown with its
    // error's alert while the others go on. Remote mute of someone else is refused with "Muting
    // Disabled" unless the user may mute others. The meeting-ID menu (not for a locked meeting)
    // opens above the control bar's button, below it without room, and closes after each choice.
    void initializeContactsPicker();
    void finalizeContactsPicker();
    void initializeParticipationsPicker();
    void finalizeParticipationsPicker();
    void didSelectContacts(ContactsPickerViewController* picker, const QList<std::shared_ptr<Profile>>& contacts);
    void didSelectParticipations(ParticipationsPickerViewController* picker,
                                 const QList<std::shared_ptr<CallParticipation>>& participations);
    void userTouchedRemoteMuteProfile(const std::shared_ptr<Profile>& profile);
    void showMeetingPinMenu(QWidget* view);
    // Made on first use; refreshed on every call.
    KivoPopover* meetingPinPopover();
    void selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName);
    ContactsPickerViewController* contactsViewController() const;
    ParticipationsPickerViewController* participationsViewController() const;
    KivoLaunchpadWindow* addCallersWindow() const;
    const QList<std::shared_ptr<Profile>>& attendeesAddedByCurrentUser() const { return m_attendeesAddedByCurrentUser; }
    MeetingPopoverContentViewController* meetingPinPopoverContentViewController() const;
    MeetingInfoWindowController* meetingInfoWindowController() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Receiver;

    void registerForNotifications();
    void unregisterForNotifications();
    void turnOffScreenSleepMode();
    void turnOnScreenSleepMode();
    // The window receives the events of the call's screen-sharing client (made on first use).
    void becomeScreenClientDelegate();
    void promptForExternalAudioDevice();
    void muteButtonStateUpdate(const QVariantMap& userInfo);
    // Clears the window's alerts, then queues `alert` on `target` (this window when null) with the
    // buttons' work; answers the alert.
    // `keyEquivalents` gives buttons (by index) the key they answer in place of the presenter's rule.
    std::shared_ptr<Alert> pushCallAlert(const QString& message, const QString& informative, const QStringList& buttons,
                                         std::function<void()> first = {}, std::function<void()> second = {},
                                         QObject* target = nullptr, const QMap<int, QString>& keyEquivalents = {});
    void closeJoinPanelWindow();
    void programEnvironment();
    void initializeUIElements();
    void initializeAutomationIdentifiers();
    void markMeetingChatRead();
    void setRightPanelOpen(bool open);
    void applySplitHandles();
    void setEscObserved(bool observed);
    // Centres the control bar in its container at the width it was made with, or gives it the
    // container's width when the container is narrower (the bar then narrows its meeting-ID strip).
    void placeMeetingControl();
    // Shows as much of the meeting's summary as the toolbar leaves beside the control bar with its
    // meeting-ID strip, cut at the end when it does not fit.
    void fitMeetingSummaryLabel();
    // Follows the pointer over the whole window (its children too) while in full screen.
    void setPointerTracked(bool tracked);
    // Puts divider 0 of `split` at `position` (the first subview's size), the rest to the second.
    static void setDividerPosition(QSplitter* split, int position);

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
    bool m_isScreenClientReconnecting = false;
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

    // Layout.
    QPointer<MeetingControlsViewController> m_meetingControls;
    QPointer<MeetingControlsWindowController> m_floatingControls;
    QPointer<MeetingRosterPane> m_rosterPane;
    QPointer<MeetingChatPane> m_chatPane;
    QPointer<MeetingVideoPane> m_videoPane;
    QPointer<MeetingScreenPane> m_screenPane;
    QPointer<MeetingSideVideoWindow> m_sideVideoWindow;
    std::shared_ptr<Profile> m_screenPresenter;
    QRect m_previousSideVideoWindowFrame;
    bool m_isStartingVideoFromRelayPush = false;
    bool m_isRequiredToMinimizeWindow = false;
    bool m_lastEventModeStatus = false;
    // A refresh is asked for and not yet run (setNeedsLayout).
    bool m_layoutPending = false;
    bool m_wasFullScreen = false;
    bool m_uiInitialized = false;
    bool m_rightPanelOpen = true;
    bool m_shownOnce = false;
    bool m_isRemoteControlling = false;
    bool m_pointerTracked = false;
    QString m_unreadCountText;
    QToolBar* m_toolBar = nullptr;
    QString m_meetingSummary;
    int m_meetingControlsWidth = 0;
    int m_meetingControlsRoomyWidth = 0;
    QPointer<QPropertyAnimation> m_bannerAnimation;
    std::shared_ptr<NotificationObserver> m_escObserver;
    std::function<void(const QString&)> m_fullScreenObserver;

    // The call's events.
    // Other participants may be announced: the default allows it and the meeting is not in event
    // mode.
    bool mayNotifyAboutOthers() const;
    void presentMeetingNotification(const QString& subtitle);
    QMap<qint64, QString> m_oldStatus;

    // Inviting people and presenters, the meeting-ID menu.
    class InvitationsReceiver;
    // Closes the sheet window of the pickers and lets it go with the picker it holds.
    void dropAddCallersWindow();
    std::shared_ptr<InvitationsReceiver> m_invitationsReceiver;
    QPointer<ContactsPickerViewController> m_contactsViewController;
    QPointer<ParticipationsPickerViewController> m_participationsViewController;
    QPointer<KivoLaunchpadWindow> m_addCallersWindow;
    QList<std::shared_ptr<Profile>> m_attendeesAddedByCurrentUser;
    QPointer<KivoPopover> m_meetingPinPopover;
    QPointer<MeetingPopoverContentViewController> m_meetingPinPopoverContentViewController;
    QPointer<MeetingInfoWindowController> m_meetingInfoWindowController;

    // Sharing, remote control and the camera.
    // The shared-screen viewer, when the screen pane is one.
    ScreenViewController* screenViewer() const;
    // The call's screen client, when there is one.
    std::shared_ptr<CallScreenClient> screenClient() const;
    // The video panel to the side window for a share, and back to this window after it, the
    // camera as it is.
    void moveVideoToSideWindowForSharing();
    void moveVideoBackFromSideWindow();
    // The one way the camera's and the share's code puts the video panel in the side window.
    void popVideoOutToSideWindow();
    // The control bar's share item of `shareType` (1 the screen under the pointer, 3 a screen
    // picked, 4 all screens), with the bar's checks.
    void shareFromControlBar(int shareType, QObject* sender);
    // Posts `name` from this window on the main queue, after the running handler.
    void postSharingNotificationLater(const char* name, const QVariantMap& userInfo = {});
    void setViewerRemoteControlStatus(int status);
    bool m_isRemoteControlled = false;
    bool m_isShowingSideVideoAutomaticallyDueToSharingScreen = false;
    bool m_shouldRestoreMainWindow = false;
    bool m_isVideoFirstAppears = true;
    QPointer<QMenu> m_shareScreenMenu;
};

} // namespace kivo
