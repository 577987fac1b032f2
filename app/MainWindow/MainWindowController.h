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

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/MainWindow/CallManager.h"
#include "app/MainWindow/ChatView.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/LaunchpadDecorator.h"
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
class AdHocMeeting;
class ChatRoom;
class Clock;
class ContactSuggestion;
class Device;
class DravoModelError;
class HoverButton;
class InviteWindowController;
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
    // (none registered: the action that opens it is disabled, and calling it only logs). The factory
    // makes the sheet for this window from the argument of the request (a ChatRoom for the room
    // settings, a ContactSuggestion for the people suggestions, null otherwise); null means no sheet.
    // The window begins the sheet and hears its return code; a sheet ends itself through
    // WindowSheets::endSheet. The rooms list is a pane the window wraps in its "Open Chat Room"
    // sheet. What the join, start (codes 0 to 4), enable (code 1: enable) and create-room sheets
    // report comes back through the window's public operations below.
    enum class SheetKind {
        JoinMeeting,
        StartMeeting,
        ScheduleMeeting,
        EnableScheduling,
        RoomsList,
        CreateRoom,
        RoomSettings,
        PeopleYouMayKnow
    };
    using SheetFactory = std::function<QWidget*(MainWindowController& main, const std::shared_ptr<void>& argument)>;
    // Registering (or removing, with an empty factory) updates the current main window's actions.
    static void registerSheetFactory(SheetKind kind, SheetFactory factory);
    static bool hasSheetFactory(SheetKind kind);
    // The call manager that calls and started meetings are handed to (null: none; the call and
    // meeting actions stay disabled).
    static void registerCallManager(std::shared_ptr<CallManager> callManager);
    static std::shared_ptr<CallManager> callManager();

    // The actions that open something, and whether this window can run them now: each needs its
    // sheet and the piece it hands over to (call manager, navigator). A control of an action that
    // cannot run is disabled and its tool tip says why.
    enum class Action {
        Call,
        GroupCall,
        Message,
        NewMessage,
        Rooms,
        NewRoom,
        JoinMeeting,
        StartMeeting,
        Schedule,
        Invite
    };
    // Empty when `action` can run; otherwise the sentence the disabled control shows.
    QString unavailableReason(Action action) const;
    bool isActionAvailable(Action action) const { return unavailableReason(action).isEmpty(); }
    // Sets the launchpad buttons, the meetings menu and the home pane from what can run now.
    void updateActionAvailability();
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
    // The profile item (ProfileToolbarItemView) once loaded.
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

    // Sheets of the launchpad, the meetings menu, the home pane and the menus. The four launchpad
    // sheets (call, group call, message, rooms) open only while none of them is open and no other
    // sheet is attached to the window. Calling, starting and scheduling need the session's
    // start-meeting permission, adding a contact its contacts permission; a refusal shows "Feature
    // Disabled" and opens nothing.
    void showCallWindow(QObject* sender = nullptr);
    void showGroupCallWindow(QObject* sender = nullptr);
    void showMessageWindow(QObject* sender = nullptr);
    void showRoomsWindow(QObject* sender = nullptr);
    void showNewRoomWindow(QObject* sender = nullptr);
    void showInviteWindow(QObject* sender = nullptr);
    void showJoinMeetingWindow(QObject* sender = nullptr);
    void showMeetingWindow(QObject* sender = nullptr);
    void showScheduleWindow(QObject* sender = nullptr);
    // The navigator starts a new conversation whose recipients are still to be chosen.
    void createNewConversation();
    void showEditRoomSettingsSheetWithRoom(const std::shared_ptr<ChatRoom>& room);
    // "Feature Disabled" with `text` (what the administrator disabled) and "OK", on the alert queue
    // as a network-type alert without a window: one waiting alert of that type takes the new text.
    static void showFeatureDisabledAlert(const QString& text);
    // Saves a new ad-hoc meeting (asking first while a call is in progress) and hands it to the call
    // manager once the service answers.
    void createAdHocMeetingWithAddCallers(bool addCallers, bool createBridgePasscode);
    // Asks the service to enable scheduled meetings; then opens the calendar sheet, or warns.
    void enableMeetAtKivo();

    // What the sheets' contents report.
    void contactsViewControllerDidSelectContact(ContactsViewController& list, const std::shared_ptr<Profile>& contact);
    void contactsPickerViewControllerDidSelectContacts(ContactsPickerViewController& picker,
                                                       const QList<std::shared_ptr<Profile>>& contacts);
    void roomsViewControllerDidSelectRoom(QWidget* roomsList, const std::shared_ptr<ChatRoom>& room);
    void createRoomWindowControllerDidCreateRoom(QWidget* createRoomSheet, const std::shared_ptr<ChatRoom>& room);
    // The answers of the ad-hoc meetings this window saved.
    void meetingDidLoad(const std::shared_ptr<AdHocMeeting>& meeting);
    void meetingDidFail(const std::shared_ptr<AdHocMeeting>& meeting, const DravoModelError& error);

    // The sheets open now (null when none).
    KivoLaunchpadWindow* callSheet() const { return m_callSheet.data(); }
    KivoLaunchpadWindow* groupCallSheet() const { return m_groupCallSheet.data(); }
    KivoLaunchpadWindow* messageSheet() const { return m_messageSheet.data(); }
    KivoLaunchpadWindow* roomsSheet() const { return m_roomsSheet.data(); }
    KivoAlert* startNewCallAlert() const { return m_startNewCallAlert.data(); }
    QWidget* startMeetingSheet() const { return m_startMeetingSheet.data(); }
    QWidget* joinMeetingSheet() const { return m_joinMeetingSheet.data(); }
    QWidget* scheduleSheet() const { return m_scheduleSheet.data(); }
    QWidget* enableSchedulingSheet() const { return m_enableSchedulingSheet.data(); }
    QWidget* createRoomSheet() const { return m_createRoomSheet.data(); }
    InviteWindowController* inviteWindowController() const { return m_inviteWindowController.get(); }
    // The ad-hoc meetings saved and not yet answered.
    const std::shared_ptr<AdHocMeeting>& newMeeting() const { return m_newMeeting; }
    const std::shared_ptr<AdHocMeeting>& newMeetingWithPicker() const { return m_newMeetingWithPicker; }
    const std::shared_ptr<AdHocMeeting>& newGroupCall() const { return m_newGroupCall; }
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
    class MeetingDelegate;

    bool launchpadSheetGuard(const KivoLaunchpadWindow* sheet) const;
    void beginLaunchpadSheet(KivoLaunchpadWindow* sheet);
    void launchpadSheetDidEnd(KivoLaunchpadWindow* sheet);
    void openCallSheet();
    // A contact list whose choice comes back to contactsViewControllerDidSelectContact.
    ContactsViewController* newContactList();
    // An extra button of a launchpad sheet that ends `sheet` and then runs `then`.
    LaunchpadDecorator::ButtonDescription sheetEndingButton(const char* title, double width, const char* identifier,
                                                            QPointer<KivoLaunchpadWindow> MainWindowController::*sheet,
                                                            std::function<void(MainWindowController&)> then);
    void startMeetingSheetDidEnd(int returnCode);
    void otherSheetDidEnd(QWidget* sheet);
    void saveAdHocMeeting(bool addCallers, bool createBridgePasscode);
    QWidget* makeSheet(SheetKind kind, const std::shared_ptr<void>& argument);
    bool checkAvailable(Action action, const char* what) const;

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
    QPointer<QWidget> m_profileToolbarItem;
    QPointer<KivoLaunchpadWindow> m_callSheet;
    QPointer<KivoLaunchpadWindow> m_groupCallSheet;
    QPointer<KivoLaunchpadWindow> m_messageSheet;
    QPointer<KivoLaunchpadWindow> m_roomsSheet;
    QPointer<ContactsViewController> m_callContactList;
    QPointer<ContactsPickerViewController> m_groupCallPicker;
    QPointer<ContactsViewController> m_messageContactList;
    QPointer<QWidget> m_roomsList;
    QPointer<KivoAlert> m_startNewCallAlert;
    QPointer<QWidget> m_createRoomSheet;
    QPointer<QWidget> m_startMeetingSheet;
    QPointer<QWidget> m_joinMeetingSheet;
    QPointer<QWidget> m_scheduleSheet;
    QPointer<QWidget> m_enableSchedulingSheet;
    QPointer<QWidget> m_editRoomSettingsSheet;
    std::unique_ptr<InviteWindowController> m_inviteWindowController;
    std::shared_ptr<AdHocMeeting> m_newMeeting;
    std::shared_ptr<AdHocMeeting> m_newMeetingWithPicker;
    std::shared_ptr<AdHocMeeting> m_newGroupCall;
    std::shared_ptr<MeetingDelegate> m_meetingDelegate;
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
