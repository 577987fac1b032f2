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
// The three menu buttons pop their menus right-aligned under the button. Main thread only.

#include "app/UIKit/HoverButton.h"
#include "app/UIKit/MeetingPinButton.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace kivo {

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

class MeetingControlsViewController : public QWidget {
    Q_OBJECT

public:
    enum class Layout { Toolbar, Narrow };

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
    QList<ObserverToken> m_observers;
    bool m_didAwakeFromNib = false;
    bool m_lastNotifiedForSendingStateOn = false;
    int m_buttonRowRightMargin = -1; // known once the layout is set up
};

} // namespace kivo
