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
// fade) run on the clock it is given, so tests drive them.
//
// The navigator (left pane) and the chat views (content area) are reached only through their
// interfaces (ConversationNavigator, ChatView); the ones registered when the controller is made are
// used. The content area switches away from a chat view only after its draft was saved, and the
// chat view is cleaned up before it is dropped. The Room menu's recent rooms come from one chat-room
// find at a time; a failed find is only dropped, so the next look at the menu asks again. The
// controller stays the login manager's device's idle delegate while it lives. Tear-down (the
// destructor, or tearDown() first) clears every delegate it set and stops its observers.
//
// Main thread only; the idle device is swapped under the controller's own lock. Logs the
// connectivity states it reacts to, never a text the user typed.

#include "app/MainWindow/ChatView.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "common/Models/Base/ModelProperty.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAction;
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

class AbstractTextConversation;
class ChatRoom;
class Clock;
class ContactSuggestion;
class Device;
class HoverButton;
class Meeting;
class NetworkAbnormalBannerWindowController;
class OsxDeviceDelegate;
class Profile;
class SearchAutocompleteController;
class Timer;

inline constexpr const char* kShowedCoachMarkTutorialKey = "ShowedCoachMarkTutorial";
inline constexpr const char* kKivoMeetingWindowClosedNotification = "kKivoMeetingWindowClosed";

class MainWindowController : public QObject,
                             public HomeScreenViewControllerDelegate,
                             public ConversationNavigatorDelegate {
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

    // What makes the navigator and the chat views of the main windows made from now on (none: the
    // left pane keeps its label, conversations open no chat view).
    using NavigatorFactory = std::function<std::unique_ptr<ConversationNavigator>()>;
    static void registerNavigatorFactory(NavigatorFactory factory);
    static void registerChatViewFactory(std::shared_ptr<ChatViewFactory> factory);
    // Sheets that other areas make for the main window, each registered under its kind by its area
    // (none registered: the sheet is not shown, and that is logged). The factory makes the sheet
    // for this window from the argument of the request; the window begins it as its sheet.
    enum class SheetKind { PeopleYouMayKnow };
    using SheetFactory = std::function<QWidget*(MainWindowController& main, const std::shared_ptr<void>& argument)>;
    static void registerSheetFactory(SheetKind kind, SheetFactory factory);
    // This window's navigator (its view goes into the left pane) and chat-view factory.
    void setNavigator(std::unique_ptr<ConversationNavigator> navigator);
    void setChatViewFactory(std::shared_ptr<ChatViewFactory> factory) { m_chatViewFactory = std::move(factory); }
    ConversationNavigator* navigator() const { return m_navigator.get(); }
    ChatView* chatView() const { return m_chatView.get(); }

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
    // The search field's autocomplete, made when the field first takes the focus with a navigator.
    SearchAutocompleteController* searchAutocompleteController() const { return m_searchAutocompleteController.get(); }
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
    // The meetings menu, popped up under the Meetings button's side of the toolbar.
    void showMeetingsMenu();

    // Conversations. The draft of the open chat view is kept before every switch of the content
    // area (and at quit), when the navigator still has its conversation among its tabs.
    void saveCurrentTextConversationDraftMessage();
    void showConversationWithProfiles(const QList<std::shared_ptr<Profile>>& profiles);
    void showChatRoomWithRoom(const std::shared_ptr<ChatRoom>& room);
    // The open chat view takes the room's new settings when it shows that room; the navigator's
    // list is reloaded in every case.
    void updateChatRoomSettings(const std::shared_ptr<ChatRoom>& room);
    // The room just made through the create-room sheet; the chat view that opens it clears it.
    const std::shared_ptr<ChatRoom>& createdNewRoom() const { return m_createdNewRoom; }
    void setCreatedNewRoom(std::shared_ptr<ChatRoom> room) { m_createdNewRoom = std::move(room); }
    // A window became key: the open chat view's entry field takes the focus.
    void becomeKeyWindow();

    // As the navigator's delegate: a chat view for the conversation selected or started.
    void navigatorDidSelectConversation(ConversationNavigator& navigator,
                                        const std::shared_ptr<AbstractTextConversation>& conversation) override;
    void navigatorDidCreateNewConversation(ConversationNavigator& navigator,
                                           const std::shared_ptr<AbstractTextConversation>& conversation) override;

    // Menu items the main window answers for while it is the active window (action name and tag).
    bool respondsToMenuAction(const QString& action) const;
    bool validateMenuItem(const QString& action, int tag);
    // Menu actions handed on to the navigator or the chat view.
    void activateNextTab();
    void activatePreviousTab();
    void inviteToChatRoom();
    // The conversation the item holds (a recent room of the Room menu), shown by the navigator.
    void openRecentRoom(QAction* sender);
    void createChatRoom();
    void openChatRoom();
    // The application's Close: the navigator's active conversation unless it is a favourite or the
    // main window is not the active window; otherwise the active window closes on the next turn of
    // the event loop, unless it is a sheet or has no close button.
    void closeActiveConversationOrWindow();

    // The user's idle state, watched through the login manager's device (the application gives it
    // once the window is made): the controller is that device's idle delegate and does nothing more.
    void observeUserIdleStatus(const std::shared_ptr<Device>& device);
    void unobserveUserIdleStatus();
    std::shared_ptr<OsxDeviceDelegate> idleDelegate() const { return m_idleDelegate; }

    // Clears the delegates the controller set (navigator, home pane, chat-room finder, idle device),
    // cleans up and drops the chat view and stops observing; the destructor runs it too.
    void tearDown();

    // Sheets of the launchpad, the meetings menu and the home pane.
    void showCallWindow(QObject* sender = nullptr);
    void showMessageWindow(QObject* sender = nullptr);
    void showRoomsWindow(QObject* sender = nullptr);
    void showInviteWindow(QObject* sender = nullptr);
    void showJoinMeetingWindow(QObject* sender = nullptr);
    void showMeetingWindow(QObject* sender = nullptr);
    void showScheduleWindow(QObject* sender = nullptr);
    // The people-you-may-know sheet for `suggestion`, replacing an earlier one; a suggestion without
    // suggested people gets the no-suggestion alert instead.
    void showPeopleYouMayKnowWindowControllerWithContactSuggestion(
        const std::shared_ptr<ContactSuggestion>& suggestion);
    void showNoContactSuggestionAlert();
    QWidget* peopleYouMayKnowSheet() const { return m_peopleYouMayKnowSheet.data(); }
    // The Diagnostics menu, for a session with the "alpha" feature: check and reset the onboarding
    // tasks. Null without it.
    QMenu* diagnosticsMenu() const { return m_diagnosticsMenu.data(); }

    // Room menu: "Loading..." under the recent rooms' header until the rooms are known; then at
    // most 20 rooms in the order given (none for an empty list). Items above the header are never
    // touched.
    static QMenu* roomsMenu();
    void resetRecentRoomsMenu();
    void updateRecentRoomsMenuItemsWithRooms(const std::vector<std::shared_ptr<ChatRoom>>& rooms);
    // Starts a find of all chat rooms for the Room menu, unless nobody is signed in or one runs.
    void loadRecentRooms();
    bool isLoadingRecentRooms() const { return m_roomFinder != nullptr; }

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
    class RoomFinderDelegate;
    class IdleDelegate;

    QMenu* windowRoomsMenu() const;
    void installDiagnosticsMenu();
    void roomFinderDidLoad(const std::shared_ptr<ChatRoom>& finder, const ModelList& objects);
    void roomFinderDidFail(const std::shared_ptr<ChatRoom>& finder);
    // Switches the content area to `next` (null: none), the old chat view cleaned up and dropped.
    void showChatView(std::unique_ptr<ChatView> next);
    void dropChatView();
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

    std::unique_ptr<ConversationNavigator> m_navigator;
    std::unique_ptr<SearchAutocompleteController> m_searchAutocompleteController;
    QPointer<QWidget> m_peopleYouMayKnowSheet;
    QPointer<QMenu> m_diagnosticsMenu;
    std::shared_ptr<ChatViewFactory> m_chatViewFactory;
    std::unique_ptr<ChatView> m_chatView;
    std::shared_ptr<ChatRoom> m_createdNewRoom;
    std::shared_ptr<ChatRoom> m_roomFinder;
    std::shared_ptr<RoomFinderDelegate> m_roomFinderDelegate;

    std::mutex m_idleLock;
    std::shared_ptr<Device> m_observedDevice;
    std::shared_ptr<OsxDeviceDelegate> m_idleDelegate;
    bool m_tornDown = false;
};

} // namespace kivo
