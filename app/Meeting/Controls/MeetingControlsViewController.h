#pragma once

// The meeting's control bar: audio/mute, video, screen, more, settings and end/leave, the
// meeting-ID button with the lock, record and event-mode icons, the chat badge and the
// exit-full-screen button. Made from one of two layouts, the meeting window's toolbar
// ("MeetingControlsViewController") or the floating bar ("MeetingControlsViewControllerNarrow");
// a control the layout lacks is null and every operation on it does nothing.
//
// The bar keeps no meeting: each operation asks MeetingWindowController::current() for the window
// and takes its call and meeting; with no window the operations act on nothing. Its observers are
// registered in the constructor with the bar as weak owner, so a released bar hears nothing even
// from notifications already queued. It posts "kMuteButtonStateUpdated" after each toggle of the
// microphone and "kEnableOrDisalbeAudioNotification" after each toggle of computer audio.
//
// In the toolbar's layout the meeting-ID button and its icons stand in the strip left of the
// buttons, the button against the strip's right end and the icons stepping left from it; a bar
// narrower than it was made keeps its buttons at its right end and truncates the button's title in
// the middle. In the narrow layout the button has a row of its own and is centred in it.
//
// The three menu buttons pop their menus right-aligned under the button. The menus are built in
// code once; what they show is worked out again every time: the screen menu's and the more menu's
// items by updateControls, the settings menu's device lists just before it opens and on every
// audio device event, and every item with an action is validated as its menu is about to show
// (the bar's own rule first, then the call manager's: with no active call every item is off).
// Sharing itself is the meeting window's; the device lists and the saved choices are the audio
// client's and the video client's. Main thread only.

#include "app/Media/MeetingVideoClient.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/MeetingPinButton.h"
#include "media/audio_client/client/AudioDevice.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;

namespace kivo {

class AudioClient;
class Call;
class ConferenceCallManager;
class Meeting;
class MeetingWindowController;

inline constexpr const char* kEnableOrDisalbeAudioNotification = "kEnableOrDisalbeAudioNotification";
inline constexpr const char* kVideoButtonStateUpdatedNotification = "kVideoButtonStateUpdated";
inline constexpr const char* kVideoSendingStateKey = "videoSendingState";
inline constexpr const char* kScreenClientStoppedSharingNotification = "kScreenClientStoppedSharing";
inline constexpr const char* kScreenClientStartedSharingNotification = "kScreenClientStartedSharing";
inline constexpr const char* kIsRemoteControllingKey = "isRemoteControlling";
inline constexpr const char* kViewScreenItemUpdateNotification = "kViewScreenItemUpdateNotification";
inline constexpr const char* kDoNotNotifyForAllCallEvents = "kDoNotNotifyForAllCallEvents";

// The share types the screen menu starts.
inline constexpr int kShareTypeScreen = 1;
inline constexpr int kShareTypeWindow = 2;
inline constexpr int kShareTypeSelectScreen = 3;
inline constexpr int kShareTypeAllScreens = 4;

class MeetingControlsViewController : public QWidget {
    Q_OBJECT

public:
    enum class Layout { Toolbar, Narrow };
    // The property of a menu item that names its action for validation.
    static constexpr const char* kMenuItemActionProperty = "kivoMenuItemAction";

    // `manager` is the call manager whose window the bar asks for (null: the process's).
    explicit MeetingControlsViewController(Layout layout, QWidget* parent = nullptr,
                                           ConferenceCallManager* manager = nullptr);
    ~MeetingControlsViewController() override;

    // The outlets (null when the layout lacks the control).
    HoverButton* audioOrMuteButton() const { return m_audioOrMuteButton; }
    HoverButton* videoButton() const { return m_videoButton; }
    HoverButton* screenButton() const { return m_screenButton; }
    HoverButton* moreButton() const { return m_moreButton; }
    HoverButton* settingsButton() const { return m_settingsButton; }
    HoverButton* endButton() const { return m_endButton; }
    MeetingPinButton* meetingPinButton() const { return m_meetingPinButton; }
    HoverButton* unreadCountButton() const { return m_unreadCountButton; }
    HoverButton* exitFullScreenButton() const { return m_exitFullScreenButton; }
    QMenu* screenMenu() const { return m_screenMenu; }
    QMenu* moreMenu() const { return m_moreMenu; }
    QMenu* settingsMenu() const { return m_settingsMenu; }
    QLabel* recordMeetingIconImageView() const { return m_recordIcon; }
    QLabel* lockMeetingIconImageView() const { return m_lockIcon; }
    QLabel* eventModeIconImageView() const { return m_eventIcon; }
    QMenu* audioDevicesMenu() const { return m_audioDevicesMenu; }
    QMenu* videoDevicesMenu() const { return m_videoDevicesMenu; }
    QMenu* shareScreenSubmenu() const { return m_shareScreenSubmenu; }

    // The menu items (every one exists in both layouts).
    QAction* inviteOthersMenuItem() const { return m_inviteOthersMenuItem; }
    QAction* addPresentersMenuItem() const { return m_addPresentersMenuItem; }
    QAction* firstSeparatorMenuItem() const { return m_firstSeparatorMenuItem; }
    QAction* recordMeetingMenuItem() const { return m_recordMeetingMenuItem; }
    QAction* lockMeetingMenuItem() const { return m_lockMeetingMenuItem; }
    QAction* secondSeparatorMenuItem() const { return m_secondSeparatorMenuItem; }
    QAction* muteAllOthersMenuItem() const { return m_muteAllOthersMenuItem; }
    QAction* attendeeUnmuteMenuItem() const { return m_attendeeUnmuteMenuItem; }
    QAction* eventModeMenuItem() const { return m_eventModeMenuItem; }
    QAction* notifyForAllCallEventsMenuItem() const { return m_notifyForAllCallEventsMenuItem; }
    QAction* showPreviewForMyOwnVideoMenuItem() const { return m_showPreviewForMyOwnVideoMenuItem; }
    QAction* shareScreenMenuItem() const { return m_shareScreenMenuItem; }
    QAction* shareScreenSubmenuMenuItem() const { return m_shareScreenSubmenuMenuItem; }
    QAction* selectScreenMenuItem() const { return m_selectScreenMenuItem; }
    QAction* shareAllScreensMenuItem() const { return m_shareAllScreensMenuItem; }
    QAction* shareOrSelectWindowMenuItem() const { return m_shareOrSelectWindowMenuItem; }
    QAction* stopShareScreenMenuItem() const { return m_stopShareScreenMenuItem; }
    QAction* screenShareSeparatorMenuItem() const { return m_screenShareSeparatorMenuItem; }
    QAction* viewScreenShareMenuItem() const { return m_viewScreenShareMenuItem; }
    QAction* requestOrStopSharedControlMenuItem() const { return m_requestOrStopSharedControlMenuItem; }
    QAction* audioDevicesMenuItem() const { return m_audioDevicesMenuItem; }
    QAction* audioDevicesMenuInputItem() const { return m_audioDevicesMenuInputItem; }
    QAction* audioDevicesMenuOutputItem() const { return m_audioDevicesMenuOutputItem; }
    QAction* enableOrDisableAudioMenuItem() const { return m_enableOrDisableAudioMenuItem; }
    QAction* switchToDialInMenuItem() const { return m_switchToDialInMenuItem; }
    QAction* videoDevicesMenuItem() const { return m_videoDevicesMenuItem; }

    // The audio client whose devices the settings menu lists (null: the process's).
    void setAudioClient(std::shared_ptr<AudioClient> client) { m_audioClient = std::move(client); }
    std::shared_ptr<AudioClient> audioClient() const;

    // The lookups, through the call manager's current window.
    MeetingWindowController* meetingWindowController() const;
    std::shared_ptr<Call> getCurrentCall() const;
    std::shared_ptr<Meeting> getCurrentMeeting() const;
    bool isFullScreen() const;
    bool isMyVideoEnabled() const;
    static constexpr double iconWidthAndMargin() { return 25.0; }

    // The updates the windows call.
    void updateControls();
    void updateLayout(bool fullScreen);
    void updateUnreadCountButton(const QString& count);
    void updateMeetingPinButtonAndIcons();
    void configureMeetingPinButton();
    void setupMeetingStateIcons();
    double meetingPinButtonMaximunWidth() const;
    void setMuteButtonState(bool muted);
    void setVideoButtonState(bool on);
    void updateControlsFrameForAnonymousProfile();

    // The actions.
    bool muteCall(QObject* sender);
    void audioOrMuteAction(QObject* sender);
    void startOrStopVideoAction(QObject* sender);
    void toggleVideo();
    void endOrLeaveAction(QObject* sender);
    void userClickedScreenButton(QObject* sender);
    void userClickedMoreButton(QObject* sender);
    void userClickedSettingsButton(QObject* sender);
    void userClickedMeetingPinButton(QObject* sender);
    void userClickedUnreadCountButton(QObject* sender);
    void userClickedExitFullScreenButton(QObject* sender);

    // Validation: the bar's own rule for the item's action, then the call manager's; answers
    // whether the item is enabled (and may set its title, check mark or visibility).
    bool validateMenuItem(QAction& item);
    // Validates every item of `menu` that has an action, as the menu does before it shows.
    void validateMenu(QMenu* menu);

    // The more menu (MeetingControlsViewControllerMoreMenu.cpp).
    void updateMoreMenuItems();
    void setNotifyForAllCallEventsMenuItemState();
    void setShowPreviewForMyOwnVideoMenuItemState();
    void userTouchedAddACallerMenuItem(QObject* sender);
    void userTouchedAddPresentersMenuItem(QObject* sender);
    void userClickedRecordButton(QObject* sender);
    void startOrStopRecordMeeting(bool start);
    void userTouchedLockUnlockMeetingMenuItem(QObject* sender);
    void userTouchedMuteAllMenuItem(QObject* sender);
    void userClickedAttendeeUnmute(QObject* sender);
    void userClickedEventModeMenuItem(QObject* sender);
    void userTouchedNotifyForAllCallEventsMenuItem(QObject* sender);
    void userClickedShowPreviewForMyOwnVideoMenuItem(QObject* sender);

    // The screen menu (MeetingControlsViewControllerScreenMenu.cpp).
    void updateShareControls();
    void updateViewScreenControls();
    void hideOrShowRequestOrStopSharedControlMenuItem(bool presenterIsMe);
    // Controlling as given, or (none) as the window's shared-screen viewer reports it.
    void updateRemoteControlMenuItem(std::optional<bool> controlling);
    void updateRemoteControlMenuItemTitle(bool controlling);
    void setIsSwitchingShareType();
    void userTouchedShareScreenMenuItem(QObject* sender);
    void userTouchedShareWindowMenuItem(QObject* sender);
    void userTouchedSelectScreenMenuItem(QObject* sender);
    void userTouchedShareAllScreensMenuItem(QObject* sender);
    void startSharingWithType(int type, QObject* sender);
    void startSharingWithBlock(std::function<void()> block);
    void showShareScreenOrVideoDisabledAlertWithTitle(const QString& title, const QString& message);
    void userTouchedStopSharingScreenMenuItem(QObject* sender);
    void userTouchedViewOtherScreenMenuItem(QObject* sender);
    void sharedControlMenuItemAction(QObject* sender);

    // The settings menu (MeetingControlsViewControllerSettingsMenu.cpp).
    void updateDeviceMenuItems();
    void updateVideoDeviceMenuItems();
    void setInputDevice(QAction* item);
    void setOutputDevice(QAction* item);
    void userSelectedVideoDeviceMenuItem(QAction* item);
    void userTouchedEnableOrDisableAudioMenuItem(QObject* sender);
    void userTouchedDialInButton(QObject* sender);

    Layout layout() const { return m_layout; }
    bool lastNotifiedForSendingStateOn() const { return m_lastNotifiedForSendingStateOn; }
    void setLastNotifiedForSendingStateOn(bool on) { m_lastNotifiedForSendingStateOn = on; }

protected:
    // The toolbar's bar keeps its buttons at its right end and fits the meeting-ID strip to what
    // is left of its width.
    void resizeEvent(QResizeEvent* event) override;

private:
    ConferenceCallManager& callManager() const;
    void addObservers();
    void awakeFromNib();
    void configureButtons();
    void initializeMeetingStateIcons();
    void initializeAutomationIdentifiers();
    void initializeAutomationIdentifiersForEndButton();
    void refreshAudioButton();
    void muteButtonStateUpdated(const Notification& notification);
    void videoButtonStateUpdated(const Notification& notification);
    void setTitle(HoverButton* button, const QString& title);
    void setImages(HoverButton* button, const QString& normal, const QString& hover, const QString& pressed);
    void popUp(QMenu* menu, QWidget* button);
    void buildMenus();
    void buildMoreMenu();
    void buildScreenMenu();
    void buildSettingsMenu();
    void setInitialMenuTitles();
    // An item of `menu` titled `title` that runs `action` with itself as sender; `name` is the
    // action's name for validation.
    QAction* addMenuItem(QMenu* menu, const QString& title, const char* name,
                         void (MeetingControlsViewController::*action)(QObject*));
    void updateSwitchToDialInMenuItem();
    void updateEnableOrDisableAudioMenuItem(bool audioEnabled);
    QWidget* alertWindow() const;
    // The toolbar's strip for the meeting-ID button: from the bar's left edge to a gap before the
    // first button.
    double meetingPinStripRight() const;
    // The six main buttons the layout has.
    QList<QWidget*> buttonRow() const;
    // Moves the toolbar's buttons, as one row, to the right margin they were made with.
    void placeButtonRow();

    Layout m_layout;
    ConferenceCallManager* m_manager = nullptr;
    QPointer<HoverButton> m_audioOrMuteButton;
    QPointer<HoverButton> m_videoButton;
    QPointer<HoverButton> m_screenButton;
    QPointer<HoverButton> m_moreButton;
    QPointer<HoverButton> m_settingsButton;
    QPointer<HoverButton> m_endButton;
    QPointer<MeetingPinButton> m_meetingPinButton;
    QPointer<HoverButton> m_unreadCountButton;
    QPointer<HoverButton> m_exitFullScreenButton;
    QPointer<QMenu> m_screenMenu;
    QPointer<QMenu> m_moreMenu;
    QPointer<QMenu> m_settingsMenu;
    QLabel* m_recordIcon = nullptr;
    QLabel* m_lockIcon = nullptr;
    QLabel* m_eventIcon = nullptr;
    QPointer<QMenu> m_audioDevicesMenu;
    QPointer<QMenu> m_videoDevicesMenu;
    QPointer<QMenu> m_shareScreenSubmenu;
    QAction* m_inviteOthersMenuItem = nullptr;
    QAction* m_addPresentersMenuItem = nullptr;
    QAction* m_firstSeparatorMenuItem = nullptr;
    QAction* m_recordMeetingMenuItem = nullptr;
    QAction* m_lockMeetingMenuItem = nullptr;
    QAction* m_secondSeparatorMenuItem = nullptr;
    QAction* m_muteAllOthersMenuItem = nullptr;
    QAction* m_attendeeUnmuteMenuItem = nullptr;
    QAction* m_eventModeMenuItem = nullptr;
    QAction* m_notifyForAllCallEventsMenuItem = nullptr;
    QAction* m_showPreviewForMyOwnVideoMenuItem = nullptr;
    QAction* m_shareScreenMenuItem = nullptr;
    QAction* m_shareScreenSubmenuMenuItem = nullptr;
    QAction* m_selectScreenMenuItem = nullptr;
    QAction* m_shareAllScreensMenuItem = nullptr;
    QAction* m_shareOrSelectWindowMenuItem = nullptr;
    QAction* m_stopShareScreenMenuItem = nullptr;
    QAction* m_screenShareSeparatorMenuItem = nullptr;
    QAction* m_viewScreenShareMenuItem = nullptr;
    QAction* m_requestOrStopSharedControlMenuItem = nullptr;
    QAction* m_audioDevicesMenuItem = nullptr;
    QAction* m_audioDevicesMenuInputItem = nullptr;
    QAction* m_audioDevicesMenuOutputItem = nullptr;
    QAction* m_enableOrDisableAudioMenuItem = nullptr;
    QAction* m_switchToDialInMenuItem = nullptr;
    QAction* m_videoDevicesMenuItem = nullptr;
    // The devices the items built in code stand for, until the next rebuild.
    QHash<QAction*, AudioDevice> m_audioDeviceItems;
    QHash<QAction*, VideoDevice> m_videoDeviceItems;
    std::shared_ptr<AudioClient> m_audioClient;
    QList<ObserverToken> m_observers;
    bool m_didAwakeFromNib = false;
    bool m_lastNotifiedForSendingStateOn = false;
    int m_buttonRowRightMargin = -1; // known once the layout is set up
};

} // namespace kivo
