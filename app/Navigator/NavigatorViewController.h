#pragma once

// The conversation navigator of the main window's left pane: one list in five sections (the open
// message search, the calls and meetings that can be joined, the chat rooms, the favourite and the
// recent conversations). It holds what is active (a conversation, room or search list, or else a
// selected meeting) and tells the main window, its delegate, which chat view to show.
//
// Tabs: rooms (ids in display order, stored per signed-in profile as JSON under
// "NS_USER_DEFAULTS_ORDERED_ROOM_TABS_KEY"), favourites (the service's list, reordered by dragging,
// each move saved as the favourite's position) and recent conversations (newest first, at most 25
// shown, never a favourite), plus unsaved or outside conversations shown among the recent ones.
// Closing a recent tab hides it on the service; closing a room tab tells the service. Tabs step
// forward and back from the menus, wrapping and skipping headers.
//
// Updates: the joinable meetings are loaded at start (noisy ones offered to the call manager once)
// and replaced by every list pushed on the device's channel, each change announced with
// "kKivoTextConversationsViewControllerJoinableMeetingsUpdatedNotificationName"; messages pushed
// to rooms not in view count as unread unless they mention the user; a pushed room the user left
// or that was deleted closes its tab with an alert; the unread total goes to the badge sink. The
// presence it follows (its user's, each one-to-one row's from the row's first showing until its
// tab closes) ends when the navigator goes.
//
// The default tab is chosen once all three tab lists have answered, including at start-up: each
// load marks its list loaded and then asks. Each list answer also offers the main window's tour.
//
// Made by the main window through the registered factory; owns its view. Records hold the
// navigator's listener weakly except for the loads it starts, which report to it until it goes
// (tear-down clears their delegates). Main thread only. Failed loads show their error's alert;
// nothing here logs message texts.

#include "app/MainWindow/ConversationNavigator.h"
#include "app/Navigator/NavigatorModel.h"
#include "app/Navigator/NavigatorRows.h"
#include "app/Navigator/NavigatorServices.h"
#include "app/Navigator/RecordIdIndex.h"
#include "common/Models/Base/ModelProperty.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace Ui {
class NavigatorView;
}

namespace kivo {

class AbstractTextConversation;
class ChatRoom;
class ChatRoomMention;
class DravoModelError;
class FavoriteTextConversation;
class JoinableMeeting;
class Meeting;
class NavigatorRowDelegate;
class NavigatorTableView;
class Profile;
class RecentTextConversation;
class SearchResultsList;
class TextConversation;
class TextConversationsManager;
class TextMessage;
class Device;

inline constexpr const char* kNavigatorJoinableMeetingsUpdatedNotification =
    "kKivoTextConversationsViewControllerJoinableMeetingsUpdatedNotificationName";
inline constexpr const char* kNavigatorJoinableMeetingsUpdatedMeetingsKey =
    "kKivoTextConversationsViewControllerJoinableMeetingsUpdatedNotificationMeetingsKey";
inline constexpr const char* kOrderedRoomTabsKey = "NS_USER_DEFAULTS_ORDERED_ROOM_TABS_KEY";
inline constexpr const char* kOrderedConversationTabsKey = "NS_USER_DEFAULTS_ORDERED_CONVERSATION_TABS_KEY";

class NavigatorViewController : public QObject, public ConversationNavigator {
    Q_OBJECT

public:
    using ConversationPtr = std::shared_ptr<AbstractTextConversation>;
    using TextConversationPtr = std::shared_ptr<TextConversation>;
    using RoomPtr = std::shared_ptr<ChatRoom>;

    // What the navigator asks of the application and the main window; unset hooks take the
    // defaults (the application's state, the navigator's window, the main window it is the
    // navigator of).
    struct Environment {
        std::function<bool()> applicationIsActive;
        std::function<bool()> windowIsMain;
        std::function<void()> showHomeScreen;
        std::function<void()> showCoachMark;
        std::shared_ptr<NavigatorCallHost> calls;
        std::shared_ptr<NavigatorBadgeSink> badge;
    };

    // With `startLoading` the lists are loaded as at launch (the tab lists only with the messaging
    // permission, the joinable meetings always).
    explicit NavigatorViewController(Environment environment = {}, bool startLoading = true);
    ~NavigatorViewController() override;

    // The factory the application registers with the main window.
    static void registerNavigator();
    // Sign-out: the stored tab lists go.
    static void clearTabs();

    // ConversationNavigator.
    QWidget* view() override;
    void setDelegate(ConversationNavigatorDelegate* delegate) override { m_delegate = delegate; }
    bool validateMenuItem(const QString& action, int tag) override;
    bool activeConversationIsOpenRoomOrCurrentUserIsAdmin() override;
    ConversationPtr activeConversation() override { return m_activeConversation; }
    bool isConversationInFavorites(const ConversationPtr& conversation) override;
    bool activeConversationTabsContain(const ConversationPtr& conversation) override;
    void closeActiveConversation() override;
    void showConversation(const ConversationPtr& conversation) override;
    void showConversationForProfiles(const QList<std::shared_ptr<Profile>>& profiles) override;
    void createNewConversation() override;
    void activateNextTab() override;
    void activatePreviousTab() override;
    void deselectAnyTab() override;
    void deselectCallTab() override;
    void reloadTable() override { reload(); }
    void performSearch(const QString& query, const QString& displayString) override;

    NavigatorTableView* tableView() const { return m_tableView; }
    NavigatorModel* model() const { return m_model; }

    // Selection and showing.
    void showConversation(const ConversationPtr& conversation, bool fromSearchResults);
    void setActiveConversation(const ConversationPtr& conversation);
    std::shared_ptr<Meeting> selectedMeeting() const { return m_selectedMeeting; }
    void setSelectedMeeting(const std::shared_ptr<Meeting>& meeting);
    bool shouldSelectRow(int row);
    void selectTableSection(int section, int item);
    void selectRow(int row);
    void setDefaultTabIfNecessary();
    void showActiveMeeting();
    void didAnswerCallWithMeeting(const std::shared_ptr<Meeting>& meeting);
    bool isNewConversationHighlighted() const;
    const TextConversationPtr& newConversation() const { return m_newConversation; }
    void replaceNewConversation(const TextConversationPtr& conversation) override;
    // An open tab's placeholder was loaded as the full record: the rows are drawn again.
    void replaceOpenTextConversationWithTextConversation(const TextConversationPtr& conversation) override;
    // A search hit's conversation, its jump target set, is shown like any other.
    void showConversationFromSearchResults(const ConversationPtr& conversation) override;
    // A room was read: its row is drawn again and the unread badge updated.
    void roomWasRead(const RoomPtr& room) override;
    bool activeConversationIsChatRoom() const;

    // Rows.
    NavigatorSectionCounts sectionCounts() const;
    QList<std::shared_ptr<SearchResultsList>> searchResults() const { return m_searchResults; }
    int rowIndexForConversation(const ConversationPtr& conversation) const;
    int rowIndexForActiveConversation() const { return rowIndexForConversation(m_activeConversation); }
    RoomPtr chatRoomWithModelId(std::optional<qint64> id) const;
    TextConversationPtr favoriteConversationWithModelId(std::optional<qint64> id) const;

    // Tabs.
    const QList<qint64>& activeRoomTabs() const { return m_activeRoomTabs; }
    const QList<qint64>& favoriteConversationTabs() const { return m_favoriteConversationTabs; }
    const QList<qint64>& recentConversationTabs() const { return m_recentConversationTabs; }
    const QList<TextConversationPtr>& closeableConversations() const { return m_closeableConversations; }
    const QList<RoomPtr>& chatRooms() const { return m_chatRooms; }
    QList<TextConversationPtr> visibleRecentTextConversationTabs() const;
    QList<TextConversationPtr> activeConversations() const;
    QList<TextConversationPtr> recentConversations() const;
    bool containsTabForConversation(const ConversationPtr& conversation) const;
    void openTabForRoom(const RoomPtr& room);
    void openTabForConversation(const TextConversationPtr& conversation);
    void openTabForFavoriteConversation(const TextConversationPtr& conversation);
    RoomPtr addRoom(const RoomPtr& room);
    void closeTabAtIndex(int row);
    void closeConversation(const ConversationPtr& conversation) override;
    void advanceActivatedTabIndex(int step);
    int rowForActiveTab() const;
    void bubbleConversation(const TextConversationPtr& conversation);
    // The chat view's request: a text conversation moves to the front; a room has no such place.
    void bubbleConversation(const ConversationPtr& conversation) override;
    bool reconcileCloseableConversations();
    void removeTabsNotBackedByConversation();
    void addFavoriteConversation(const ConversationPtr& conversation) override;
    void removeFavoriteConversation(const ConversationPtr& conversation) override;
    // Dragging: the row starts a drag (a room or favourite), a drop above `row` is accepted, lands.
    bool beginDragAtRow(int row);
    bool acceptsDropAboveRow(int row) const;
    bool dropAboveRow(int row);
    // The room tabs stored for the signed-in profile; none without a session or a stored list.
    static std::optional<QList<qint64>> unarchivedActiveRoomTabs();
    void archiveActiveRoomTabs();
    void saveTabs() { archiveActiveRoomTabs(); }
    void loadAllRooms();
    void loadAllFavoriteConversations();
    void loadAllRecentConversations();
    // What the three list loads hand over, in one go (for programs that fill the navigator
    // without the service).
    void takeLoadedLists(const ModelList& rooms, const ModelList& favorites, const ModelList& recent);
    bool initialChatRoomsLoaded() const { return m_initialChatRoomsLoaded; }
    bool initialFavoriteConversationsLoaded() const { return m_initialFavoriteConversationsLoaded; }
    bool initialRecentConversationsLoaded() const { return m_initialRecentConversationsLoaded; }

    // Updates.
    const QList<std::shared_ptr<JoinableMeeting>>& joinableMeetings() const { return m_joinableMeetings; }
    void setJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& meetings);
    bool hasLoadedJoinableMeetings() const { return m_hasLoadedJoinableMeetings; }
    void loadJoinableMeetings();
    void ringJoinableMeetingsIfNecessary();
    void userDidClickJoinButtonWithMeeting(const std::shared_ptr<Meeting>& meeting) override;
    std::shared_ptr<Device> device() const { return m_device; }
    void setDevice(const std::shared_ptr<Device>& device);
    void subscribeRoom(const RoomPtr& room);
    void unsubscribeRoom(const RoomPtr& room);
    void subscribeAllActiveRoomTabs();
    void unsubscribeAllRooms();
    void replaceOpenChatRoomWithChatRoom(const RoomPtr& room) override;
    void updateTabsWithMention(const std::shared_ptr<ChatRoomMention>& mention);
    // The unread total: favourite and recent tabs (the active one only while the application is
    // not in front), every room tab, and one per badgeable meeting.
    quint64 unreadTotal() const;
    void setDockBadge();

    // What records, the conversations manager and the profile manager report (public for the
    // listener; tests call them as those would).
    void didLoadObjects(const ModelPtr& model, const ModelList& objects);
    void didLoadObject(const ModelPtr& model, const ModelPtr& object);
    void didFailWithError(const ModelPtr& model, const DravoModelError& error);
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type);
    void managerDidUpdateConversations();
    void managerDidReceiveMessage(const std::shared_ptr<TextMessage>& message, const TextConversationPtr& conversation);
    void managerDidUpdateConversation(const TextConversationPtr& conversation);
    void managerDidLoadConversation(const TextConversationPtr& conversation);
    void profileDidChangePresence(std::optional<qint64> profileId);

    // The row's close button was clicked, or its Join button.
    void didCloseRow(int row);
    // The row's context menu: "Add to Favorites" or "Remove from Favorites" for a one-to-one or
    // group conversation; none for rooms, searches and a conversation being composed.
    QMenu* contextMenuForRow(int row);

    // Every row is made and painted again.
    void reload();

private:
    class Listener;
    friend class Listener;

    bool applicationIsActive() const;
    bool windowIsMain() const;
    void showHomeScreen();
    void offerCoachMark();
    ConversationNavigatorDelegate* delegate() const { return m_delegate; }
    std::shared_ptr<TextConversationsManager> manager() const { return m_manager; }
    ModelPtr rowObject(int section, int item) const;
    bool rowIsActive(const ModelPtr& object);
    // The manager's conversations by id.
    const QHash<qint64, TextConversationPtr>& conversationsById() const;
    // Makes the rows anew from what the navigator holds; the rows that show something else are
    // painted again.
    void rebuildRows();
    // After a favourite was added or removed: the main window's chat view of that conversation
    // shows its favourite state again.
    void updateFavoriteButtonsOfChatView(const ConversationPtr& conversation);
    // Subscribes a conversation's presence channel once while the navigator holds it.
    void subscribePresenceChannel(const QString& channel);
    void clearDraft(const ConversationPtr& conversation);
    void dropOtherDrafts();
    void roomsDidLoad(const ModelList& objects);
    void recentConversationsDidLoad(const ModelList& objects, bool answered);
    void favoritesDidLoad(const ModelList& objects, bool answered);
    void updateActiveRoomTabs();
    void updateTabsWithRemoteOpenChatRoomTabs();
    void joinableMeetingsDidLoad(const ModelList& objects);
    void roomMessagePushed(const RoomPtr& room, const ModelPtr& message, const QString& type);
    void roomPushed(const RoomPtr& room, const QString& type);
    bool roomIsInView(const RoomPtr& room);
    void reloadRow(int row);
    void alert(const QString& text);

    Environment m_environment;
    std::unique_ptr<Ui::NavigatorView> m_ui;
    QPointer<QWidget> m_view;
    NavigatorTableView* m_tableView = nullptr;
    NavigatorModel* m_model = nullptr;
    NavigatorRowDelegate* m_rowDelegate = nullptr;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<TextConversationsManager> m_manager;
    ConversationNavigatorDelegate* m_delegate = nullptr;

    std::shared_ptr<ChatRoom> m_findAll;
    std::shared_ptr<FavoriteTextConversation> m_findAllFavoriteConversations;
    std::shared_ptr<RecentTextConversation> m_findAllRecentConversations;
    std::shared_ptr<JoinableMeeting> m_joinableMeetingFinder;
    std::optional<qint64> m_conversationTabBeingDragged;
    std::optional<qint64> m_roomTabBeingDragged;
    bool m_initialChatRoomsLoaded = false;
    bool m_initialRecentConversationsLoaded = false;
    bool m_initialFavoriteConversationsLoaded = false;
    bool m_hasLoadedJoinableMeetings = false;
    bool m_roomTabsRestored = false;
    std::shared_ptr<Device> m_device;
    TextConversationPtr m_newConversation;
    QList<qint64> m_recentConversationTabs;
    QList<std::shared_ptr<SearchResultsList>> m_searchResults;
    ConversationPtr m_activeConversation;
    std::shared_ptr<Meeting> m_selectedMeeting;
    QList<qint64> m_activeRoomTabs;
    QList<qint64> m_favoriteConversationTabs;
    QList<std::shared_ptr<JoinableMeeting>> m_joinableMeetings;
    QList<RoomPtr> m_chatRooms;
    QList<TextConversationPtr> m_closeableConversations;
    // Calls loaded to ring their meetings, by the call's record.
    QList<std::pair<ModelPtr, std::shared_ptr<Meeting>>> m_ringingCalls;
    bool m_tornDown = false;
    // Look-ups by id over the manager's conversations and the rooms held.
    mutable RecordIdIndex<TextConversation> m_conversationIndex;
    mutable RecordIdIndex<ChatRoom> m_roomIndex;
    // The presence channels the navigator subscribed (its user's and its rows').
    QSet<QString> m_presenceChannels;
};

} // namespace kivo
