#pragma once

// The main window, where a signed-in user lives: a toolbar with the six launchpad buttons, the
// profile item and the search field; below it a split view whose left pane is the conversation
// navigator (200 to 400 pixels wide, keeping its width when the window resizes) and whose right
// pane, the content area, shows exactly one view at a time: the home pane, a conversation's chat
// view or the meeting-ongoing pane. Over the window it lays the network banner (driven by the
// connectivity notifications) and, once per user account, the first-run tour.
//
// The application makes one controller per signed-in, non-guest session and drops it at sign-out;
// every other part reaches it through currentMainWindowController(). The controller owns its
// window (layout MainWindow.ui), loaded in the constructor without being shown, and sets itself
// up there (observers, toolbar, home pane). Timers (the banner's 5-second wait and its 1-second
// fade) run on the clock it is given, so tests drive them. Main thread only. Logs the connectivity states it reacts to, never a text the
// user typed.

#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "platform/NotificationCenter.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QMenu;
class QSplitter;
class QToolBar;
class QGraphicsOpacityEffect;
class QLabel;

namespace Ui {
class MainWindow;
}

namespace kivo {

class ChatRoom;
class Clock;
class HoverButton;
class Meeting;
class NetworkAbnormalBannerWindowController;
class Timer;

inline constexpr const char* kShowedCoachMarkTutorialKey = "ShowedCoachMarkTutorial";
inline constexpr const char* kKivoMeetingWindowClosedNotification = "kKivoMeetingWindowClosed";

class MainWindowController : public QObject, public HomeScreenViewControllerDelegate {
    Q_OBJECT

public:
    // Tags of the Room menu: the recent rooms' header and the "Loading..." item under it.
    static constexpr int kRecentRoomsHeaderTag = 1000;
    static constexpr int kRecentRoomsLoadingTag = 1001;
    static constexpr int kMaximumRecentRooms = 20;
    static constexpr int kNavigatorMinimumWidth = 200;
    static constexpr int kNavigatorMaximumWidth = 400;
    static constexpr int kWindowMinimumSize = 180;

    // `installMenuBar` puts the application's menu bar on the window before the Room menu is set up.
    explicit MainWindowController(std::shared_ptr<Clock> clock = nullptr,
                                  const std::function<void(QMainWindow&)>& installMenuBar = {},
                                  QObject* parent = nullptr);
    ~MainWindowController() override;

    // The main window of the signed-in user, or null before sign-in and after sign-out.
    static MainWindowController* currentMainWindowController();
    static void setCurrentMainWindowController(MainWindowController* controller);

    QMainWindow* window() const { return m_window.data(); }
    QToolBar* toolbar() const;
    QWidget* customToolbarView() const;
    HoverButton* homeToolbarButton() const;
    HoverButton* messageToolbarButton() const;
    HoverButton* callToolbarButton() const;
    HoverButton* roomsToolbarButton() const;
    HoverButton* meetingToolbarButton() const;
    HoverButton* inviteToolbarButton() const;
    QWidget* currentProfileToolbarView() const;
    QLineEdit* searchField() const;
    QSplitter* splitView() const;
    QWidget* navigatorView() const;
    // Split view subview 1, and the one view it holds now (null when empty).
    QWidget* contentArea() const;
    QWidget* contentView() const { return m_contentView.data(); }
    QMenu* meetingsMenu() const { return m_meetingsMenu.get(); }
    bool isMeetingsMenuShowing() const { return m_isMeetingsMenuShowing; }

    HomeScreenViewController* homeScreenViewController() const { return m_homeScreenViewController.data(); }
    MeetingOngoingViewController* meetingOngoingViewController() const { return m_meetingOngoingViewController.data(); }
    NetworkAbnormalBannerWindowController* networkAbnormalBannerWindowController() const
    {
        return m_networkAbnormalBannerWindowController.get();
    }
    CoachMarkWindowController* coachMarkWindowController() const { return m_coachMarkWindowController.data(); }
    // The meeting the meeting window stored when it last ended; nothing else is done with it here.
    const std::shared_ptr<Meeting>& lastEndedMeeting() const { return m_lastEndedMeeting; }
    void setLastEndedMeeting(std::shared_ptr<Meeting> meeting) { m_lastEndedMeeting = std::move(meeting); }

    // Content area.
    void showHomeScreenView(QObject* sender = nullptr);
    // Shows the pane for `meeting`; a pane for another meeting is replaced by a new one.
    void showMeetingOngoingViewControllerWithMeeting(const std::shared_ptr<Meeting>& meeting);
    // On "kKivoMeetingWindowClosed": drops the pane; an empty content area then shows home.
    void removeMeetingOngoingViewController();
    // Saves the draft of the open chat view's conversation when the navigator holds it among its
    // active tabs; run before every content switch and by the application at quit.
    void saveCurrentTextConversationDraftMessage();

    // The meetings menu, popped up under the Meetings button's side of the toolbar.
    void showMeetingsMenu();

    // Sheets of the launchpad, the meetings menu and the home pane.
    void showCallWindow(QObject* sender = nullptr);
    void showMessageWindow(QObject* sender = nullptr);
    void showRoomsWindow(QObject* sender = nullptr);
    void showInviteWindow(QObject* sender = nullptr);
    void showJoinMeetingWindow(QObject* sender = nullptr);
    void showMeetingWindow(QObject* sender = nullptr);
    void showScheduleWindow(QObject* sender = nullptr);

    // Room menu: "Loading..." under the recent rooms' header until the rooms are known; then at
    // most 20 rooms in the order given (none for an empty list). Items above the header are never
    // touched.
    static QMenu* roomsMenu();
    void resetRecentRoomsMenu();
    void updateRecentRoomsMenuItemsWithRooms(const std::vector<std::shared_ptr<ChatRoom>>& rooms);

    // Network banner.
    void handleConnectivityChanged(const Notification& notification);
    void handleConnectivityState(std::uint64_t state);
    void showNetworkAbnormalBannerWindowController();
    void resetNetworkAbnormalBannerWindowOrigin();
    void removeNetworkAbnormalBannerWindowController();
    void fadeOutNetworkAbnormalBanner();
    void stopNetworkBannerTimer();
    bool hasNetworkBannerTimer() const;

    // First-run tour.
    bool isCoachMarkVisible() const;
    void showCoachMarkWindowController();
    void removeCoachMarkWindowController();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* windowRoomsMenu() const;
    void configureCustomToolbarItems();
    void initializeAutomationIdentifiers();
    void loadProfileToolbarItem();
    void replaceContentView(QWidget* view);
    void dropContentView();
    void windowDidResize();
    void windowDidUpdate();
    void setBannerOpacity(double opacity);

    std::shared_ptr<Clock> m_clock;
    QPointer<QMainWindow> m_window;
    std::unique_ptr<Ui::MainWindow> m_ui;
    std::unique_ptr<QMenu> m_meetingsMenu;
    bool m_isMeetingsMenuShowing = false;

    QPointer<QWidget> m_contentView;
    QPointer<HomeScreenViewController> m_homeScreenViewController;
    QPointer<MeetingOngoingViewController> m_meetingOngoingViewController;
    std::shared_ptr<Meeting> m_lastEndedMeeting;

    std::unique_ptr<NetworkAbnormalBannerWindowController> m_networkAbnormalBannerWindowController;
    std::shared_ptr<Timer> m_bannerTimer;
    std::shared_ptr<Timer> m_fadeTimer;
    QPointer<QGraphicsOpacityEffect> m_bannerOpacity;

    QPointer<CoachMarkWindowController> m_coachMarkWindowController;
    QSize m_savedMinimumSize;
    QSize m_savedMaximumSize;

    std::vector<ObserverToken> m_observers;
};

} // namespace kivo
